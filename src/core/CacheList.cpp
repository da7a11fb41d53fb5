#include "core/CacheList.h"

#include <cstring>

namespace lv {

namespace {

void add(QByteArrayList *names, const QByteArray &name)
{
    if (!name.isEmpty())
        names->append(name);
}

} // namespace

void CacheListLines::feed(const char *piece, qsizetype length, QByteArrayList *names)
{
    if (length <= 0)
        return;
    if (!_held.isEmpty()) {
        QByteArray held;
        held.swap(_held);
        if (piece[0] == '\n') {
            held.chop(1); // the CR and this LF are the line end
            add(names, held);
            piece += 1;
            length -= 1;
            if (length == 0)
                return;
        } else {
            add(names, held);
        }
    }
    if (piece[length - 1] == '\n') {
        --length;
        if (length > 0 && piece[length - 1] == '\r')
            --length;
        add(names, QByteArray(piece, length));
    } else if (piece[length - 1] == '\r') {
        _held = QByteArray(piece, length);
    } else {
        add(names, QByteArray(piece, length));
    }
}

void CacheListLines::finish(QByteArrayList *names)
{
    QByteArray held;
    held.swap(_held);
    add(names, held);
}

QByteArrayList cacheListNames(const QByteArray &list)
{
    QByteArrayList names;
    CacheListLines lines;
    const char *p = list.constData();
    const char *const end = p + list.size();
    while (p < end) {
        // A line read: up to and including a LF, at most 1023 bytes. What
        // the reader sees of it ends at the first zero byte.
        const qsizetype room = std::min<qsizetype>(end - p, cacheListLineBuffer - 1);
        const void *lf = std::memchr(p, '\n', static_cast<size_t>(room));
        const qsizetype taken = lf ? static_cast<const char *>(lf) - p + 1 : room;
        const void *zero = std::memchr(p, '\0', static_cast<size_t>(taken));
        const qsizetype seen = zero ? static_cast<const char *>(zero) - p : taken;
        lines.feed(p, seen, &names);
        p += taken;
    }
    lines.finish(&names);
    return names;
}

} // namespace lv
