#pragma once

#include <cstddef>

namespace lv::posixproc {

// The guard's whole life, in the process it runs in: the program
// lorvane-guard, or a fork of the launcher where that cannot be started.
// Reads the launcher's words from reader until the launcher has closed it,
// then, unless the launcher said "done", ends what the run left running,
// removes its files and tells the user when the medium cannot be read any
// more. Allocates nothing and needs no page of the medium once running.
[[noreturn]] void guardRun(int reader);

// The words the launcher writes to the guard, one a line. A path travels
// as hex digits, so that any byte, a line feed too, comes through.
// "mark M", "group G DEV INO", "empty", "sweep", "scratch P", "sessions P",
// "medium P", "lock DEV INO P", "socket DEV INO P", "place P",
// "sess DEV INO NAME", "done".
constexpr size_t guardLineMax = 8448;

// hex into out (cap bytes with the final '\0'); false when it is no even
// run of hex digits or does not fit.
bool guardUnhex(const char *hex, char *out, size_t cap);

} // namespace lv::posixproc
