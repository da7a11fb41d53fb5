/*
 * Checks that LORVANE_FONT_CACHE names a directory the launcher may delete, and tries the removal
 * only on the first call.
 */
#include "lv/FontCache.h"

#include "platform/Platform.h"

QByteArray lv::fontCacheDir(const QByteArray &named, bool ownDirectory)
{
    const qsizetype slash = named.lastIndexOf('/');
    // The slash must not be the first character, so /lorvane-fonts.x is refused; a trailing slash
    // leaves an empty last name, refused too.
    if (!ownDirectory || slash < 1 || !named.startsWith('/') || named.contains("/../") ||
        !named.mid(slash + 1).startsWith("lorvane-fonts."))
        return QByteArray();
    return named;
}

void lv::removeFontCache()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    Platform &p = platform();
    const QByteArray named = qgetenv("LORVANE_FONT_CACHE");
    const QByteArray dir = fontCacheDir(named, !named.isEmpty() && p.isOwnDirectory(named));
    if (!dir.isEmpty())
        p.removeTree(dir, true, [](const QByteArray &, int attempt, int) { return attempt < 3; });
}
