#pragma once

#include <QByteArray>
#include <QByteArrayList>

namespace lv {

// The cache list names one file a line; a CR just before the LF belongs to
// the line end. The list is read in pieces of at most 1023 bytes (a line
// buffer of 1024), so a long line comes as several pieces, each a name of
// its own. This turns those pieces into names.
class CacheListLines
{
public:
    // The next piece, as the line read delivered it (up to and including a
    // LF, or as much as fitted). Appends the names it completes to *names.
    void feed(const char *piece, qsizetype length, QByteArrayList *names);
    // The list has ended: a piece still held back is a name with its CR.
    void finish(QByteArrayList *names);

private:
    // A piece ending in CR but not in LF: only the next piece shows whether
    // that CR is the first half of the line end.
    QByteArray _held;
};

// The size of the line buffer the list is read with.
constexpr int cacheListLineBuffer = 1024;

// Every name of a whole list, read in the same pieces as the warmer reads
// it; empty names are left out.
QByteArrayList cacheListNames(const QByteArray &list);

} // namespace lv
