#pragma once

#include <QByteArray>

namespace lv {

// The directory the medium's start made for this launcher's font
// configuration and caches (LORVANE_FONT_CACHE), when it is one: a real
// directory of ours named lorvane-fonts.*. Empty otherwise.
QByteArray fontCacheDir(const QByteArray &named, bool ownDirectory);

// Removes that directory: the font caches of a run stay nowhere.
void removeFontCache();

} // namespace lv
