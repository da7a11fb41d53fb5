#pragma once

namespace lv {

// Tells the user that the launcher already runs; the note closes itself.
void tellAlreadyRunning();

// There is no safe place for the lock that keeps a second start out: says
// so and asks whether to start all the same. true to start.
bool startWithoutInstanceLock();

} // namespace lv
