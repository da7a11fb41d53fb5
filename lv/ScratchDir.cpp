#include "lv/ScratchDir.h"

#include "lv/OsText.h"
#include "lv/TextRules.h"
#include "lv/Trace.h"
#include "platform/PathStyle.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFileInfo>

namespace lv {

std::optional<QString> chooseScratchBase(const QString &scratchName)
{
    Platform &p = platform();
    std::optional<QByteArray> candidate;
    auto held = [&candidate] { return candidate && !candidate->isEmpty(); };
    auto discardUnwritable = [&](const char *label) {
        if (held() && p.access(*candidate, Platform::Write) != 0) {
            traceBytes(label, *candidate);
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
        discardUnwritable("no access 1: ");
    }
    if (!held()) {
        candidate = p.getEnv("PUBLIC");
        discardUnwritable("no access 2: ");
    }
    if (!held()) {
        const std::optional<QByteArray> allUsers = p.getEnv("ALLUSERSPROFILE");
        if (allUsers) {
            const QFileInfoList entries = QDir(fromOs(*allUsers)).entryInfoList();
            for (const QFileInfo &entry : entries) {
                if (entry.baseName().isEmpty() || !entry.isDir())
                    continue;
                trace("try: ", entry.absoluteFilePath());
                const QByteArray probe = toOs(joinPath(entry.absoluteFilePath(), scratchName));
                Platform::FileHandle f = p.openFile(probe, Platform::FileMode::Write);
                if (!f)
                    continue;
                p.writeFile(f, "test", 4);
                p.closeFile(f);
                const bool writable = p.access(probe, Platform::Write) == 0;
                p.removeFile(probe);
                if (writable)
                    return entry.absoluteFilePath();
            }
            candidate = allUsers;
            discardUnwritable("no access 3: ");
        }
    }
    if (!held()) {
        if (p.access(QByteArray(rootTestPath), Platform::Write) != 0)
            return std::nullopt;
        candidate = QByteArray(rootBase);
    }
    traceBytes("use: ", *candidate);
    return fromOs(*candidate);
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
    Platform &p = platform();
    const QByteArray path = toOs(dir);
    const Platform::PathType type = p.pathType(path);
    if (type == Platform::PathType::Other) {
        // Never enter what a link points to; the link itself goes.
        if (remove)
            p.removeFile(path);
        return;
    }
    if (type == Platform::PathType::Directory) {
        // System too: Qt counts broken links, FIFOs and sockets as such, and
        // left in place they would keep the directory from going.
        const QFileInfoList content = QDir(dir).entryInfoList(QDir::AllEntries | QDir::System);
        for (const QFileInfo &entry : content) {
            if (entry.baseName().isEmpty())
                continue;
            if (entry.isDir() && !entry.isSymLink())
                cleanUpTree(entry.absoluteFilePath(), true);
            else
                p.removeFile(toOs(entry.absoluteFilePath()));
        }
    }
    if (!remove)
        return;
    int err = 0;
    int ret = p.removeDir(path, &err);
    for (int counter = 1; counter <= 5 && ret == -1; ++counter) {
        if (traceEnabled()) {
            traceBytes("rmdir: ", path + " = " + QByteArray::number(ret) + " err: "
                                      + QByteArray::number(err));
        }
        p.sleepMs(counter * 300);
        ret = p.removeDir(path, &err);
    }
}

void sweepSessionFiles(const QString &dir)
{
    const QFileInfoList entries = QDir(dir).entryInfoList();
    for (const QFileInfo &entry : entries) {
        const QString baseName = entry.baseName();
        const SessionEntry kind = classifySessionEntry(baseName, entry.isDir());
        if (kind == SessionEntry::Other)
            continue;
        trace("May delete:", baseName);
        trace("length():", baseName.size());
        if (baseName.size() > 5)
            trace("pos 5:", QString(baseName.at(5)));
        if (kind == SessionEntry::Delete)
            platform().removeFile(toOs(entry.absoluteFilePath()));
    }
}

} // namespace lv
