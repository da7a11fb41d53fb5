#pragma once

#include <QByteArray>
#include <QString>

namespace lv {

// Diagnostic trace lines: only the console program writes them, to stderr,
// one label and one value a line, flushed at once.
void setTraceEnabled(bool on);
bool traceEnabled();
void trace(const char *label, const QString &value = QString());
void trace(const char *label, qint64 value);
void traceBytes(const char *label, const QByteArray &value);
// One line written in pieces, for a value too large to hold: the label, then
// each piece as it comes, then the line end.
void traceStart(const char *label);
void tracePiece(const char *data, qsizetype size);
void traceFinish();

} // namespace lv
