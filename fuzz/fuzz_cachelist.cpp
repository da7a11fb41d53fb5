// The cache list's line reader: names from the pieces a 1024-byte line
// buffer takes, a CR LF recognised wherever the pieces fall.
#include "FuzzInput.h"
#include "core/CacheList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray list(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QByteArrayList names = lv::cacheListNames(list);

    qsizetype total = 0;
    for (const QByteArray &name : names) {
        FUZZ_CHECK(!name.isEmpty());
        FUZZ_CHECK(name.size() <= lv::cacheListLineBuffer - 1);
        FUZZ_CHECK(!name.contains('\n'));
        FUZZ_CHECK(!name.contains('\0'));
        total += name.size();
    }
    FUZZ_CHECK(total <= list.size());

    // Without zero bytes, and with no line longer than one piece, the names
    // are the lines that are not empty, each without its LF and a CR before
    // it; a last line without LF is taken whole.
    if (list.contains('\0'))
        return 0;
    QByteArrayList expected;
    qsizetype start = 0;
    while (start < list.size()) {
        const qsizetype lf = list.indexOf('\n', start);
        const qsizetype end = lf >= 0 ? lf : list.size();
        QByteArray line = list.mid(start, end - start);
        if (line.size() > lv::cacheListLineBuffer - 1)
            return 0;
        if (lf >= 0 && line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            expected.append(line);
        start = end + 1;
    }
    FUZZ_CHECK(names == expected);
    return 0;
}
