#pragma once

#include <functional>

class QWidget;

namespace lv {

// Runs work once the window has been put on the screen (its first expose),
// so that work not needed for the first picture does not delay it; at the
// latest after fallbackMs, should no expose ever come.
void afterFirstExpose(QWidget *window, std::function<void()> work, int fallbackMs = 2000);

} // namespace lv
