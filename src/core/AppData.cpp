/*
 * Sets up and clears two directories under a run's scratch directory, one for application data and
 * one for sessions. writableFolders filters a setting into relative paths, and prepareAppData
 * copies those from htdocs/ without checking them again, so its list has to be filtered
 * beforehand. Making and removing take their names from the same two functions, so both act on the
 * same directories.
 */
#include "core/AppData.h"

#include "core/OsText.h"
#include "core/TextRules.h"
#include "core/Trace.h"
#include "core/platform/Platform.h"

#include <QRegularExpression>

namespace lv {

namespace {

// Its name in the scratch directory.
QString placeName()
{
    return QStringLiteral("data");
}

QString sessionsPlaceName()
{
    return QStringLiteral("sessions");
}

} // namespace

QString sessionsDir(const QString &tmpDir)
{
    return joinPath(tmpDir, sessionsPlaceName());
}

QString appDataDir(const QString &tmpDir)
{
    return joinPath(tmpDir, placeName());
}

QStringList writableFolders(const QString &setting, const QString &key)
{
    QStringList folders;
    if (setting == key)
        return folders;
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (QString word : setting.split(blanks, Qt::SkipEmptyParts)) {
        // Trailing slashes go first, so "cache/" and "cache" count as one folder, and "/" shrinks
        // to an empty word that is refused below.
        while (word.endsWith(QLatin1Char('/')))
            word.chop(1);
        const QStringList parts = word.split(QLatin1Char('/'));
        // An empty part means a leading or doubled slash: "/etc" splits into "" and "etc".
        const bool inside = !word.isEmpty() && !word.contains(QLatin1Char('\\')) &&
                            !word.contains(QLatin1Char(':')) && !parts.contains(QString()) &&
                            !parts.contains(QStringLiteral("..")) &&
                            !parts.contains(QStringLiteral("."));
        if (inside && !folders.contains(word))
            folders.append(word);
        else if (!inside)
            trace("not a folder of htdocs: ", word);
    }
    return folders;
}

bool prepareAppData(const QString &tmpDir, const QStringList &folders)
{
    Platform &p = platform();
    removeAppData(tmpDir);
    if (!p.makeServerDir(toOs(tmpDir), toOs(placeName())) ||
        !p.makeServerDir(toOs(tmpDir), toOs(sessionsPlaceName())))
        return false;
    const QByteArray base = toOs(appDataDir(tmpDir));
    for (const QString &folder : folders) {
        const QByteArray from = toOs(QStringLiteral("htdocs/") + folder);
        if (p.pathType(from) != Platform::PathType::Directory) {
            trace("no folder to copy: ", folder);
            continue;
        }
        // A failed copy leaves both directories and the earlier copies in place until
        // removeAppData runs, at the latest in the next prepareAppData for this tmpDir.
        if (!p.copyTreeInto(from, base, toOs(folder))) {
            trace("copy not whole: ", folder);
            return false;
        }
    }
    return true;
}

void removeAppData(const QString &tmpDir)
{
    platform().removeServerDir(toOs(appDataDir(tmpDir)));
    platform().removeServerDir(toOs(sessionsDir(tmpDir)));
}

} // namespace lv
