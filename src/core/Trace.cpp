/*
 * Writes label and value lines to stderr while one process-wide flag, off at first, is on. Text
 * and numbers are turned into bytes for traceBytes; a line in pieces needs traceStart, tracePiece
 * and traceFinish in that order.
 */
#include "core/Trace.h"

#include <QFile>

#include <cstdio>

namespace lv {

namespace {
bool enabled = false;
}

void setTraceEnabled(bool on)
{
    enabled = on;
}

bool traceEnabled()
{
    return enabled;
}

void traceBytes(const char *label, const QByteArray &value)
{
    if (!enabled)
        return;
    std::fputs(label, stderr);
    // Written by length, so a zero byte does not cut the value short.
    std::fwrite(value.constData(), 1, static_cast<size_t>(value.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void traceStart(const char *label)
{
    if (enabled)
        std::fputs(label, stderr);
}

void tracePiece(const char *data, qsizetype size)
{
    if (enabled)
        std::fwrite(data, 1, static_cast<size_t>(size), stderr);
}

void traceFinish()
{
    if (!enabled)
        return;
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void trace(const char *label, const QString &value)
{
    if (enabled)
        traceBytes(label, QFile::encodeName(value));
}

void trace(const char *label, qint64 value)
{
    if (enabled)
        traceBytes(label, QByteArray::number(value));
}

} // namespace lv
