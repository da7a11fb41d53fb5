/*
 * Finds the directory that holds the medium and makes it the working directory. enterMedium
 * gathers the candidates and chooseMediumRoot takes the first that passes holdsMedium, handed in
 * as a function. Relative names used later, as in checkInstallation, depend on this change.
 */
#include "core/MediumRoot.h"

#include "core/OsText.h"
#include "core/TextRules.h"
#include "core/platform/Platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cstring>

namespace lv {

bool holdsMedium(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    Platform &p = platform();
    for (const QString &name : {QStringLiteral("apache22"), QStringLiteral("php5")})
        if (p.access(toOs(joinPath(dir, name)), Platform::Read) != 0)
            return false;
    return true;
}

QString chooseMediumRoot(const QString &cwd, const QString &programDir, const QStringList &mounts,
                         const std::function<bool(const QString &)> &holds)
{
    QStringList candidates{cwd, programDir};
    candidates += mounts;
    for (const QString &dir : candidates)
        if (!dir.isEmpty() && holds(dir))
            return dir;
    return cwd;
}

QString programDirectory(const char *argv0)
{
    // A bare name was found through PATH and tells no directory. A relative path is resolved
    // against the working directory, so this must run before that changes.
    if (argv0 && std::strchr(argv0, '/'))
        return QFileInfo(QFile::decodeName(argv0)).absolutePath();
    return QCoreApplication::applicationDirPath();
}

void enterMedium(const char *argv0)
{
    Platform &p = platform();
    // An unknown working directory becomes an empty name, which holdsMedium refuses.
    const QString cwd = fromOs(p.currentDir().value_or(QByteArray()));
    // Only a medium already in the working directory saves the look at the
    // mounts.
    if (holdsMedium(cwd))
        return;
    QStringList mounts;
    for (const QByteArray &m : p.mediaMountPoints())
        mounts.append(fromOs(m));
    const QString root = chooseMediumRoot(cwd, programDirectory(argv0), mounts, holdsMedium);
    // Also equal when no candidate held a medium; the process then stays where it is.
    if (root != cwd)
        p.changeDir(toOs(root));
}

} // namespace lv
