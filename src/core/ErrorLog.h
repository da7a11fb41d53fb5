#pragma once

#include "core/TextRules.h"

#include <QString>
#include <functional>
#include <optional>

namespace lv {

// Scans the server's error log for the child it names (ChildPid), as
// text of chunks of 1023 bytes (a zero byte ends its chunk's text), read in
// large blocks and holding none of them longer than its scan. The text goes
// to piece in pieces when one is given; without it the reading stops once
// the child's id is complete. The trace gets "reading file" and the whole
// log after "Logfile:". std::nullopt when the log cannot be opened
// (missing, or no regular file).
using LogPiece = std::function<void(const char *data, qsizetype size)>;
std::optional<ChildPid> scanErrorLog(const QString &path, const LogPiece &piece = LogPiece());

// A small file of the server's (its PID file) as Latin-1 text, one
// character a byte, at most limit bytes of it; std::nullopt when it cannot
// be opened or is no regular file.
std::optional<QString> readLatin1File(const QString &path, qint64 limit = 64 * 1024);

} // namespace lv
