#include "core/ErrorLog.h"

#include "core/OsText.h"
#include "core/Trace.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <cstring>
#include <memory>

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
    // The log's text is its chunks of 1023 bytes, each up to a zero byte in
    // it. Read a thousand chunks at once; a block without a zero byte is
    // its own text whole, only one with a zero byte is cut chunk by chunk.
    constexpr qint64 chunk = 1023;
    constexpr qint64 blockSize = chunk * 128;
    const std::unique_ptr<char[]> block(new char[blockSize]);
    const auto take = [&](const char *text, qsizetype size) {
        scanner.feed(text, size);
        tracePiece(text, size);
        if (piece)
            piece(text, size);
    };
    qint64 n;
    while ((n = p.readFile(*log, block.get(), blockSize)) > 0) {
        const char *data = block.get();
        if (!std::memchr(data, '\0', static_cast<size_t>(n))) {
            take(data, static_cast<qsizetype>(n));
        } else {
            for (qint64 at = 0; at < n; at += chunk) {
                const qint64 size = std::min(chunk, n - at);
                const void *zero = std::memchr(data + at, '\0', static_cast<size_t>(size));
                take(data + at, zero ? static_cast<const char *>(zero) - (data + at) : size);
            }
        }
        if (!piece && !tracing && scanner.finished())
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
    while (content.size() < limit
           && (n = p.readFile(*f, buffer, std::min<qint64>(sizeof buffer, limit - content.size()))) > 0)
        content.append(buffer, n);
    return QString::fromLatin1(content);
}

} // namespace lv
