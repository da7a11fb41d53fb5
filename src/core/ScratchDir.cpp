#include "core/ScratchDir.h"

#include "core/OsText.h"
#include "core/TextRules.h"
#include "core/Trace.h"
#include "core/platform/PathStyle.h"
#include "core/platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>

namespace lv {

namespace {

// A name for a probe file that no one else can have made ready in advance.
QString probeName(const QString &scratchName)
{
    return scratchName + QStringLiteral(".%1-%2.probe")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->generate64(), 0, 36);
}

} // namespace

std::optional<QString> chooseScratchBase(const QString &scratchName, bool *takenByOthers)
{
    Platform &p = platform();
    bool taken = false;
    if (takenByOthers)
        *takenByOthers = false;
    std::optional<QByteArray> candidate;
    auto held = [&candidate] { return candidate && !candidate->isEmpty(); };
    // Someone else's entry with the scratch name rules the place out: it
    // would be neither emptied nor usable.
    auto isTaken = [&](const QByteArray &base) {
        const QByteArray there = toOs(joinPath(fromOs(base), scratchName));
        if (!p.ownedByOther(there))
            return false;
        traceBytes("taken: ", there);
        taken = true;
        return true;
    };
    auto discardUnusable = [&](const char *label) {
        if (!held())
            return;
        if (p.access(*candidate, Platform::Write) != 0) {
            traceBytes(label, *candidate);
            candidate.reset();
        } else if (isTaken(*candidate)) {
            candidate.reset();
        }
    };

    bool badChars = false;
    const std::optional<QByteArray> profile = p.getEnv("USERPROFILE");
    if (profile && !profile->isEmpty()) {
        badChars = hasBadPhpChars(*profile);
        traceBytes("user-profile: ", *profile);
        trace("bad PHP chars: ", badChars ? 1 : 0);
    }

    if (!badChars) {
        candidate = p.getEnv("TEMP");
        discardUnusable("no access 1: ");
    }
    if (!held()) {
        candidate = p.getEnv("PUBLIC");
        discardUnusable("no access 2: ");
    }
    if (!held()) {
        const std::optional<QByteArray> allUsers = p.getEnv("ALLUSERSPROFILE");
        if (allUsers) {
            const QFileInfoList entries = QDir(fromOs(*allUsers)).entryInfoList();
            for (const QFileInfo &entry : entries) {
                if (entry.baseName().isEmpty() || !entry.isDir())
                    continue;
                // Qt lists with '/'; the place is named as the OS spells it.
                const QString place = QDir::toNativeSeparators(entry.absoluteFilePath());
                trace("try: ", place);
                // Whatever has the scratch name there already, a leftover of
                // ours included, keeps the place from being chosen.
                const QByteArray there = toOs(joinPath(place, scratchName));
                if (p.pathType(there) != Platform::PathType::Absent) {
                    if (p.ownedByOther(there))
                        taken = true;
                    continue;
                }
                // Created new under a name of its own: an existing file is
                // never truncated, and never reached through a link.
                const QByteArray probe = toOs(joinPath(place, probeName(scratchName)));
                File f = p.openFile(probe, Platform::FileMode::CreateNew);
                if (!f)
                    continue;
                p.writeFile(*f, "test", 4);
                Platform::close(f);
                const bool writable = p.access(probe, Platform::Write) == 0;
                p.removeFile(probe);
                if (writable)
                    return place;
            }
            candidate = allUsers;
            discardUnusable("no access 3: ");
        }
    }
    if (!held()) {
        if (p.access(QByteArray(rootTestPath), Platform::Write) != 0 || isTaken(QByteArray(rootBase))) {
            if (takenByOthers)
                *takenByOthers = taken;
            return std::nullopt;
        }
        candidate = QByteArray(rootBase);
    }
    traceBytes("use: ", *candidate);
    return fromOs(*candidate);
}

QString sessionDir()
{
    return fromOs(platform().getEnv("TEMP").value_or(QByteArray(rootTestPath)));
}

bool prepareScratchDir(const QString &dir)
{
    Platform &p = platform();
    const QByteArray path = toOs(dir);
    switch (p.pathType(path)) {
    case Platform::PathType::Absent:
        p.makeDir(path);
        break;
    case Platform::PathType::Directory:
        // Someone else's directory is not emptied, only refused.
        if (!p.isOwnDirectory(path))
            return false;
        cleanUpTree(dir, false);
        break;
    case Platform::PathType::Other:
        // A file or a link stands where the directory belongs.
        p.removeFile(path);
        p.makeDir(path);
        break;
    }
    return p.isOwnDirectory(path);
}

void cleanUpTree(const QString &dir, bool remove)
{
    // Each directory that resists gets five more attempts, with pauses of
    // 300 to 1500 ms between them; one already gone is removed.
    platform().removeTree(toOs(dir), remove, [](const QByteArray &path, int attempt, int err) {
        if (err == 0 || err == ENOENT || attempt > 5)
            return false;
        if (traceEnabled())
            traceBytes("rmdir: ", path + " = -1 err: " + QByteArray::number(err));
        platform().sleepMs(attempt * 300);
        return true;
    });
}

void sweepSessionFiles(const QString &dir, const QList<qint64> &serverUsers,
                       const QList<QByteArray> &written)
{
    platform().sweepDir(toOs(dir), serverUsers, [&written](const Platform::DirEntry &entry) {
        const QString name = fromOs(entry.name);
        const QString baseName = name.left(name.indexOf(QLatin1Char('.')));
        const SessionEntry kind = classifySessionEntry(baseName, entry.type == Platform::EntryType::Directory);
        if (kind == SessionEntry::Other)
            return false;
        trace("May delete:", baseName);
        trace("length():", baseName.size());
        if (baseName.size() > 5)
            trace("pos 5:", QString(baseName.at(5)));
        // Only a regular file of our own or of a user our server ran as
        // goes: the platform checks that. Another user's only when our
        // server wrote it.
        return kind == SessionEntry::Delete && (entry.own || written.contains(entry.name));
    });
}

} // namespace lv
