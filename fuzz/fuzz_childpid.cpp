// The scan of the server's error log for the child it names: the first
// "Child " and its digits (Apache 2.2), else the last "Parent: Created
// child process " with digits (2.4); the same result in any cutting.
#include "FuzzInput.h"
#include "core/TextRules.h"

#include <climits>

namespace {

// The digits at from as a process id: -1 when they pass INT_MAX; empty
// digits give 0 and no digit.
qint64 digitsAt(const QString &log, qsizetype from, bool *any)
{
    qsizetype end = from;
    while (end < log.size() && log.at(end) >= QLatin1Char('0') && log.at(end) <= QLatin1Char('9'))
        ++end;
    const QString digits = log.mid(from, end - from);
    *any = !digits.isEmpty();
    if (digits.isEmpty())
        return 0;
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    return ok && value <= static_cast<qulonglong>(INT_MAX) ? static_cast<qint64>(value) : -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString log = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const lv::ChildPid found = lv::scanChildPid(log);

    FUZZ_CHECK(found.index == log.indexOf(QLatin1String("Child ")));
    bool any = false;
    const qint64 child = found.index < 0 ? 0 : digitsAt(log, found.index + 6, &any);
    if (any) {
        FUZZ_CHECK(found.created == -1);
        FUZZ_CHECK(found.pid == child);
    } else {
        const QLatin1String line("Parent: Created child process ");
        qsizetype last = -1;
        qint64 lastPid = 0;
        for (qsizetype at = log.indexOf(line); at >= 0; at = log.indexOf(line, at + 1)) {
            bool digits = false;
            const qint64 pid = digitsAt(log, at + line.size(), &digits);
            if (digits) {
                last = at;
                lastPid = pid;
            }
        }
        FUZZ_CHECK(found.created == last);
        FUZZ_CHECK(found.pid == (last >= 0 ? lastPid : 0));
    }
    FUZZ_CHECK(found.named() == (found.index >= 0 || found.created >= 0));

    // In pieces, cut where the first two bytes say: the same result.
    if (size >= 2) {
        const qsizetype cut1 = static_cast<qsizetype>(data[0]) % static_cast<qsizetype>(size + 1);
        const qsizetype cut2 = cut1 + static_cast<qsizetype>(data[1]) % static_cast<qsizetype>(size - cut1 + 1);
        const char *bytes = reinterpret_cast<const char *>(data);
        lv::ChildPidScanner scanner;
        scanner.feed(bytes, cut1);
        scanner.feed(bytes + cut1, cut2 - cut1);
        scanner.feed(bytes + cut2, static_cast<qsizetype>(size) - cut2);
        const lv::ChildPid pieces = scanner.result();
        FUZZ_CHECK(pieces.index == found.index && pieces.created == found.created && pieces.pid == found.pid);
    }
    return 0;
}
