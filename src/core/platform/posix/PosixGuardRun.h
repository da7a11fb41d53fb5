#pragma once

namespace lv::posixproc {

// The guard's whole life, in the process it runs in: the program
// lorvane-guard, or a fork of the launcher where that cannot be started.
// Reads the launcher's words (PosixGuardWords.h) from reader until the
// launcher has closed it, then, unless the launcher said "done", ends what
// the run left running, removes its files and tells the user when the
// medium cannot be read any more. Allocates nothing and needs no page of the medium once running.
[[noreturn]] void guardRun(int reader);

} // namespace lv::posixproc
