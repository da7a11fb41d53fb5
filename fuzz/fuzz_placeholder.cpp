// The placeholder replacement against the plain rule: every occurrence, left
// to right, the search resuming after the inserted text.
#include "FuzzInput.h"
#include "core/TextRules.h"

namespace {

QString reference(const QString &text, const QString &placeholder, const QString &replacement)
{
    QString out;
    qsizetype pos = 0;
    qsizetype at;
    while ((at = text.indexOf(placeholder, pos)) >= 0) {
        out += text.mid(pos, at - pos) + replacement;
        pos = at + placeholder.size();
    }
    return out + text.mid(pos);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    // The first byte picks the placeholder: the medium's, TEMP's, or one
    // from the input.
    const QByteArray head = in.take();
    const int pick = head.isEmpty() ? 0 : static_cast<unsigned char>(head.at(0)) % 3;
    QString placeholder = pick == 0 ? lv::mediumPlaceholder : lv::tempPlaceholder;
    if (pick == 2)
        placeholder = QString::fromLatin1(in.take());
    const QString replacement = QString::fromLatin1(in.take());
    const QString text = QString::fromLatin1(in.rest());
    if (placeholder.isEmpty())
        return 0;

    QString rendered = text;
    lv::replacePlaceholder(rendered, placeholder, replacement);
    FUZZ_CHECK(rendered == reference(text, placeholder, replacement));
    return 0;
}
