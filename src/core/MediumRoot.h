#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace lv {

// A directory holds a medium when the server's and PHP's directories can be
// read in it, the same test the start page makes.
bool holdsMedium(const QString &dir);

// The directory the launcher works in: the working directory when it holds
// a medium; else the program's own directory when that holds one (a medium
// carries its launcher at its root, so a double click from a file manager
// finds it whatever directory it starts in); else the first mounted medium
// (the installed launcher started from the desktop's menu); else the working
// directory, whose start page then says what is missing. Empty names are
// never tried.
QString chooseMediumRoot(const QString &cwd, const QString &programDir, const QStringList &mounts,
                         const std::function<bool(const QString &)> &holds);

// The directory of the program: that of argv0 when argv0 names a path (a
// program on a FAT stick is started through the dynamic loader, which Qt
// would take for the program), else the one Qt reports.
QString programDirectory(const char *argv0);

// Changes to the directory chooseMediumRoot picks for this process, before
// anything reads the medium.
void enterMedium(const char *argv0);

} // namespace lv
