// The scan of the server's error log for "Child " and a process id.
#include "FuzzInput.h"
#include "lv/rules.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString log = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const lv::ChildPid found = lv::scanChildPid(log);

    FUZZ_CHECK(found.index == log.indexOf(QLatin1String("Child ")));
    if (found.index < 0) {
        FUZZ_CHECK(found.pid == 0);
        return 0;
    }
    // The digits right after it, as a number that fits a process id, or -1.
    qsizetype end = found.index + 6;
    while (end < log.size() && log.at(end) >= QLatin1Char('0') && log.at(end) <= QLatin1Char('9'))
        ++end;
    const QString digits = log.mid(found.index + 6, end - found.index - 6);
    bool ok = false;
    const qulonglong value = digits.toULongLong(&ok);
    if (digits.isEmpty())
        FUZZ_CHECK(found.pid == 0);
    else if (ok && value <= static_cast<qulonglong>(INT_MAX))
        FUZZ_CHECK(found.pid == static_cast<qint64>(value));
    else
        FUZZ_CHECK(found.pid == -1);
    return 0;
}
