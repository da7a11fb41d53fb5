/*
 * Reads files through the platform layer in bounded pieces, feeding a log to ChildPidScanner or
 * gathering a file's first bytes as Latin-1 text; nullopt means only that the file could not be
 * opened.
 */
#include "lv/ErrorLog.h"

#include "lv/OsText.h"
#include "lv/Trace.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstring>

namespace lv {

std::optional<ChildPid> scanErrorLog(const QString &path, const LogPiece &piece)
{
    Platform &p = platform();
    const File log = p.openFile(toOs(path), Platform::FileMode::Read);
    if (!log)
        return std::nullopt;
    trace("reading file");
    // The trace shows the whole log, written as it is read.
    const bool tracing = traceEnabled();
    traceStart("Logfile:");
    ChildPidScanner scanner;
    char databuffer[1024];
    qint64 n;
    while ((n = p.readFile(*log, databuffer, 1023)) > 0) {
        databuffer[n] = '\0';
        // An embedded zero drops the rest of its piece, so the scanner counts positions over the
        // bytes fed, not the file's offsets.
        const qsizetype text = static_cast<qsizetype>(std::strlen(databuffer));
        scanner.feed(databuffer, text);
        tracePiece(databuffer, text);
        // The scan may stop early only when neither piece nor the trace needs the rest.
        if (piece)
            piece(databuffer, text);
        else if (!tracing && scanner.finished())
            break;
    }
    traceFinish();
    return scanner.result();
}

std::optional<QString> readLatin1File(const QString &path, qint64 limit)
{
    Platform &p = platform();
    const File f = p.openFile(toOs(path), Platform::FileMode::Read);
    if (!f)
        return std::nullopt;
    QByteArray content;
    char buffer[4096];
    qint64 n;
    // With a limit of 5000, a full first read takes 4096 bytes and the next asks for at most 904.
    // A read error ends the loop as the file's end does, keeping what came before.
    while (content.size() < limit
           && (n = p.readFile(*f, buffer, std::min<qint64>(sizeof buffer, limit - content.size()))) > 0)
        content.append(buffer, n);
    return QString::fromLatin1(content);
}

} // namespace lv
