/*
 * Clears away a run's font directory and the .uuid marks made during the run. removeFontCache
 * takes the name from the environment and has fontCacheDir check it; removeFontCacheDir then reads
 * the no-uuid list, which uuidMarks parses. The list lies inside the directory, so the tree is
 * removed last.
 */
#include "core/FontCache.h"

#include "core/ErrorLog.h"
#include "core/platform/Platform.h"

QByteArray lv::fontCacheDir(const QByteArray &named, bool ownDirectory)
{
    // "/tmp/lorvane-fonts.42" passes; a trailing slash leaves an empty last part and fails, as
    // does a name directly below "/".
    const qsizetype slash = named.lastIndexOf('/');
    if (!ownDirectory || slash < 1 || !named.startsWith('/') || named.contains("/../") ||
        !named.mid(slash + 1).startsWith("lorvane-fonts."))
        return QByteArray();
    return named;
}

QList<lv::UuidMark> lv::uuidMarks(const QByteArray &listed)
{
    QList<UuidMark> marks;
    for (const QByteArray &line : listed.split('\n')) {
        // Only the first space divides the line, so a directory name may hold spaces itself.
        const qsizetype space = line.indexOf(' ');
        if (space < 1)
            continue;
        const QByteArray time = line.left(space);
        const QByteArray dir = line.mid(space + 1);
        if (!dir.startsWith('/') || dir.contains("/../") || dir.endsWith("/.."))
            continue;
        const qsizetype dot = time.indexOf('.');
        bool ok = false;
        UuidMark mark;
        mark.dir = dir;
        mark.seconds = time.left(dot < 0 ? time.size() : dot).toLongLong(&ok);
        if (!ok || mark.seconds < 0)
            continue;
        if (dot >= 0) {
            // Padding makes the digits nanoseconds: "12.5" gives 12 s and 500000000 ns. Digits
            // past the ninth are cut.
            const QByteArray fraction = (time.mid(dot + 1) + "000000000").left(9);
            mark.nanoseconds = fraction.toLongLong(&ok);
            if (!ok)
                continue;
        }
        marks << mark;
    }
    return marks;
}

void lv::removeFontCache()
{
    static bool done = false;
    if (done)
        return;
    // Set before the work, so a refused name is not tried again either.
    done = true;
    Platform &p = platform();
    const QByteArray named = qgetenv("LORVANE_FONT_CACHE");
    const QByteArray dir = fontCacheDir(named, !named.isEmpty() && p.isOwnDirectory(named));
    if (!dir.isEmpty())
        removeFontCacheDir(dir);
}

void lv::removeFontCacheDir(const QByteArray &dir)
{
    Platform &p = platform();
    const std::optional<QString> listed =
        readLatin1File(QString::fromLatin1(dir + "/no-uuid"), 4 * 1024 * 1024);
    if (listed)
        for (const UuidMark &mark : uuidMarks(listed->toLatin1())) {
            // The time is put back only after the mark is gone, since removing a file changes its
            // directory's time.
            const QByteArray file = mark.dir + "/.uuid";
            // Fontconfig kept the directory's time when it wrote the mark.
            if (p.pathType(file) == Platform::PathType::Other && p.removeFile(file) == 0)
                (void)p.setModifiedTime(mark.dir, mark.seconds, mark.nanoseconds);
        }
    p.removeTree(dir, true, [](const QByteArray &, int attempt, int) { return attempt < 3; });
}
