#pragma once

#include <QByteArray>
#include <QList>

namespace lv {

// The directory the medium's start made for this launcher's font
// configuration and caches (LORVANE_FONT_CACHE), when it is one: a real
// directory of ours named lorvane-fonts.*. Empty otherwise.
QByteArray fontCacheDir(const QByteArray &named, bool ownDirectory);

// The marks an older fontconfig leaves in the font directories it scans
// (.uuid), for the directories the start listed as having none, each with
// the directory's modification time to put back ("SECONDS.FRACTION DIR" a
// line, as find -printf '%T@ %p' writes it).
struct UuidMark
{
    QByteArray dir;
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    bool operator==(const UuidMark &o) const
    {
        return dir == o.dir && seconds == o.seconds && nanoseconds == o.nanoseconds;
    }
};
QList<UuidMark> uuidMarks(const QByteArray &listed);

// Removes that directory and the marks of the run: the font caches of a run
// stay nowhere.
void removeFontCache();
// The same for dir, a run's font directory (its marks put back as listed).
void removeFontCacheDir(const QByteArray &dir);

} // namespace lv
