/*
 * Finds and prepares a writable scratch directory, renders php.ini, deletes session files and
 * checks whether a local server still answers. chooseScratchBase names the base; prepareScratchDir
 * makes the directory or empties a leftover one through cleanUpTree; renderPhpIni can write only
 * once its target directory exists. Changes to files go through platform(), while Qt lists the
 * directories, so paths pass between QString and bytes by toOs and fromOs. No function here keeps
 * state of its own between calls.
 */
#include "lv/rules.h"

#include "lv/Trace.h"
#include "platform/PathStyle.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <climits>

namespace lv {

const QString mediumPlaceholder = QStringLiteral("E:\\portable_apache\\");
const QString tempPlaceholder = QStringLiteral("%TEMP%");

QByteArray toOs(const QString &path)
{
    return QFile::encodeName(path);
}

QString fromOs(const QByteArray &path)
{
    return QFile::decodeName(path);
}

void replacePlaceholder(QString &text, const QString &placeholder, const QString &replacement)
{
    // An empty placeholder matches at any position, so the loop below would never end.
    if (placeholder.isEmpty())
        return;
    qsizetype pos = 0;
    while ((pos = text.indexOf(placeholder, pos, Qt::CaseSensitive)) >= 0) {
        text.replace(pos, placeholder.size(), replacement);
        // A match at 4 with a 10-character replacement resumes at 14; a replacement that contains
        // the placeholder therefore cannot loop.
        pos += replacement.size();
    }
}

QString joinPath(const QString &dir, const QString &name)
{
    // Either separator counts on any platform. An empty dir ends in neither, so the result is the
    // separator and then name.
    if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char(pathSeparator) + name;
}

QString quoteForCommand(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    return quoted;
}

bool hasBadPhpChars(const QByteArray &bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // 32 to 125 pass, the space and the backslash among them; '~' (126) and every byte of a
        // non-ASCII UTF-8 character do not.
        if (b < 32 || b > 125)
            return true;
    }
    return false;
}

SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory)
{
    if (baseName.isEmpty() || isDirectory || !baseName.startsWith(QLatin1String("sess_")))
        return SessionEntry::Other;
    // Keeps at(5) below in range: "sess_" alone has five characters.
    if (baseName.size() < 6)
        return SessionEntry::Traced;
    const QChar c = baseName.at(5);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    return hex ? SessionEntry::Delete : SessionEntry::Traced;
}

ChildPid scanChildPid(const QString &log)
{
    ChildPid found;
    found.index = static_cast<int>(log.indexOf(QLatin1String("Child "), 0, Qt::CaseSensitive));
    // pid stays 0 here, as it does when no digit follows "Child ".
    if (found.index < 0)
        return found;
    for (qsizetype i = found.index + 6; i < log.size(); ++i) {
        const QChar c = log.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            break;
        if (found.pid < 0)
            continue; // overflowed: keep consuming the digits, name no process
        const int digit = c.unicode() - '0';
        // Tested before multiplying, so the value never passes INT_MAX (2147483647). From
        // 214748364 a digit 7 still fits, as (INT_MAX - 7) / 10 is 214748364; a digit 8 gives
        // 214748363 and so -1.
        if (found.pid > (INT_MAX - digit) / 10)
            found.pid = -1;
        else
            found.pid = found.pid * 10 + digit;
    }
    return found;
}

std::optional<QString> chooseScratchBase(const QString &scratchName)
{
    Platform &p = platform();
    std::optional<QByteArray> candidate;
    // An unset variable and an empty one count alike: both let the next source be tried.
    auto held = [&candidate] { return candidate && !candidate->isEmpty(); };
    auto discardUnwritable = [&](const char *label) {
        if (held() && p.access(*candidate, Platform::Write) != 0) {
            traceBytes(label, *candidate);
            candidate.reset();
        }
    };

    // Stays false when USERPROFILE is unset or empty, so TEMP is then tried.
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
                // baseName() ends at the first dot, so it is empty for "." and "..", which must
                // not be probed as sub-directories.
                if (entry.baseName().isEmpty() || !entry.isDir())
                    continue;
                trace("try: ", entry.absoluteFilePath());
                const QByteArray probe = toOs(joinPath(entry.absoluteFilePath(), scratchName));
                // Really creating a file is the first test; a sub-directory where that fails is
                // passed over.
                Platform::FileHandle f = p.openFile(probe, Platform::FileMode::Write);
                if (!f)
                    continue;
                p.writeFile(f, "test", 4);
                p.closeFile(f);
                const bool writable = p.access(probe, Platform::Write) == 0;
                // Removed whatever the access test said, so that no probe stays behind and the
                // name is free again.
                p.removeFile(probe);
                if (writable)
                    return entry.absoluteFilePath();
            }
            candidate = allUsers;
            discardUnwritable("no access 3: ");
        }
    }
    if (!held()) {
        // The last resort is tested through rootTestPath, but it is rootBase that is returned.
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
        // false keeps the directory itself, whose ownership was just checked, and removes only its
        // content.
        cleanUpTree(dir, false);
        break;
    case Platform::PathType::Other:
        // A file or a link stands where the directory belongs.
        p.removeFile(path);
        p.makeDir(path);
        break;
    }
    // The results of makeDir and removeFile are not looked at above; this check alone decides, so
    // a failed creation ends in false.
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
            // Skips "." and "..", which this filter lists too: without it the recursion would
            // climb into the parent directory.
            if (entry.baseName().isEmpty())
                continue;
            // isDir() follows a link to its target, so isSymLink() is needed to keep the recursion
            // out of linked directories.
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
    // Up to five more tries after pauses of 300, 600, 900, 1200 and 1500 ms, 4.5 seconds in all.
    for (int counter = 1; counter <= 5 && ret == -1; ++counter) {
        if (traceEnabled()) {
            traceBytes("rmdir: ", path + " = " + QByteArray::number(ret) + " err: "
                                      + QByteArray::number(err));
        }
        p.sleepMs(counter * 300);
        ret = p.removeDir(path, &err);
    }
}

namespace {

// Reads the whole file in chunks of at most 1023 bytes. With stopAtZero a
// zero byte ends its chunk's text, as a C string would.
std::optional<QString> readChunks(const QByteArray &path, bool stopAtZero)
{
    Platform &p = platform();
    Platform::FileHandle f = p.openFile(path, Platform::FileMode::Read);
    if (!f)
        return std::nullopt;
    QString content;
    char databuffer[1024];
    qint64 n;
    // 1023 leaves room in the buffer for the zero byte set at index n.
    while ((n = p.readFile(f, databuffer, 1023)) > 0) {
        databuffer[n] = '\0';
        // A chunk "ab", zero, "cd" adds "ab" here and all five characters in the other branch; the
        // next chunk is appended either way. Latin-1 has one byte a character, so a chunk's end
        // splits none.
        if (stopAtZero)
            content += QString::fromLatin1(databuffer);
        else
            content += QString::fromLatin1(databuffer, n);
    }
    p.closeFile(f);
    return content;
}

} // namespace

std::optional<QString> readLatin1File(const QString &path)
{
    return readChunks(toOs(path), true);
}

RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir)
{
    // Keep every byte of the template, a zero byte too.
    std::optional<QString> iniContent = readChunks(toOs(templatePath), false);
    if (!iniContent)
        return RenderResult::MissingTemplate;
    if (iniContent->isEmpty())
        return RenderResult::EmptyTemplate;
    // The content is bytes as Latin-1, so the path goes in as its bytes too.
    replacePlaceholder(*iniContent, mediumPlaceholder, QString::fromLatin1(toOs(myPwd)));
    // The target is opened only after the template proved readable and not empty, so those two
    // failures leave an existing php.ini as it was.
    const QString newIniFile = joinPath(tmpDir, QStringLiteral("php.ini"));
    trace("ini-file: ", newIniFile);
    Platform &p = platform();
    Platform::FileHandle f = p.openFile(toOs(newIniFile), Platform::FileMode::Write);
    if (!f)
        return RenderResult::CannotWrite;
    // No character is above 0xFF here, so this gives the bytes back: a path's C3 A9 went in as two
    // characters and comes out as the same two bytes.
    const QByteArray bytes = iniContent->toLatin1();
    p.writeFile(f, bytes.constData(), bytes.size());
    p.closeFile(f);
    return RenderResult::Written;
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
        // A Traced name may be just "sess_", which has no character at 5.
        if (baseName.size() > 5)
            trace("pos 5:", QString(baseName.at(5)));
        if (kind == SessionEntry::Delete)
            platform().removeFile(toOs(entry.absoluteFilePath()));
    }
}

ProbeOutcome probeServer(quint16 port)
{
    Platform &p = platform();
    if (!p.startSockets())
        return ProbeOutcome::NoSocketLayer;
    // A connection or a refusal is final at once; other results are tried three times, with a
    // longer pause when no socket could be opened.
    for (int retries = 0; retries < 3; ++retries) {
        const int s = p.openTcpSocket();
        if (s < 0) {
            p.sleepMs(60);
            continue;
        }
        const Platform::ConnectResult r = p.connectLoopback(s, port);
        // Closed before the result is judged, so that no way out of the loop leaves the socket
        // open.
        p.closeSocket(s);
        if (r == Platform::ConnectResult::Connected)
            return ProbeOutcome::Answered;
        if (r == Platform::ConnectResult::Refused)
            return ProbeOutcome::Refused;
        p.sleepMs(30);
    }
    return ProbeOutcome::NoAnswer;
}

} // namespace lv
