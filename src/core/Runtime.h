#pragma once

#include <QString>

namespace lv {

// The directory of Qt plugins a medium carries beside the program named by
// argv0 ("plugins"), or an empty string when argv0 names no path (a program
// found through PATH is an installed one and uses the installed Qt).
//
// Needed because a program on a FAT stick, which has no execute bits, is
// started through the dynamic loader: Qt then takes the loader's directory
// for the program's and would look for qt.conf and the plugins there.
QString bundledPluginDir(const char *argv0);

} // namespace lv
