// The rule that picks PHP's session files among a directory's entries.
#include "FuzzInput.h"
#include "core/TextRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool isDirectory = data[0] & 1;
    const QString name = QString::fromLatin1(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    const lv::SessionEntry entry = lv::classifySessionEntry(name, isDirectory);

    // Only "sess_" and a hexadecimal digit, never a directory.
    const bool named = name.startsWith(QLatin1String("sess_"));
    const bool hex = name.size() > 5 && QByteArray("0123456789abcdefABCDEF").contains(name.at(5).toLatin1())
                     && name.at(5).unicode() < 0x80;
    if (entry == lv::SessionEntry::Delete)
        FUZZ_CHECK(!isDirectory && named && hex);
    if (!isDirectory && named && hex)
        FUZZ_CHECK(entry == lv::SessionEntry::Delete);
    if (isDirectory || !named)
        FUZZ_CHECK(entry == lv::SessionEntry::Other);
    return 0;
}
