#include "core/Catalogue.h"

#include "core/OsText.h"
#include "core/platform/Platform.h"

#include <QList>

#include <climits>
#include <cstring>

namespace lv {

namespace {

const uchar qmMagic[16] = {0x3c, 0xb8, 0x64, 0x18, 0xca, 0xef, 0x9c, 0x95,
                           0xcd, 0x21, 0x1c, 0xbf, 0x60, 0xa1, 0xbd, 0xdd};

// The block tags of a .qm file, and the field tags of a message.
enum : uchar { Contexts = 0x2f, Hashes = 0x42, Messages = 0x69, Dependencies = 0x96 };
enum : uchar { End = 1, Translation = 3, Obsolete1 = 5, SourceText = 6, Context = 7, Comment = 8 };

// No catalogue of ours comes near this; a larger file is not read at all.
constexpr qint64 maxCatalogueSize = 64 * 1024 * 1024;

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 be16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

struct Block {
    const uchar *data = nullptr;
    quint32 size = 0;
};

// The messages, walked the way Qt walks one when a lookup lands on it. A
// walk from a given place always goes the same way, so each place is judged
// once: the check stays linear however many entries share a message.
class MessageCheck
{
public:
    explicit MessageCheck(const Block &messages) : _m(messages), _verdict(qsizetype(messages.size), Unknown) {}

    bool soundFrom(quint32 start)
    {
        if (start >= _m.size)
            return false;
        QList<quint32> walked;
        quint32 pos = start;
        bool sound = true;
        for (;;) {
            if (pos >= _m.size)
                break; // Qt reads no tag beyond the end: the walk stops there
            if (_verdict.at(pos) != Unknown) {
                sound = _verdict.at(pos) == Sound;
                break;
            }
            walked.append(pos);
            const uchar tag = _m.data[pos];
            quint32 next = pos + 1;
            if (tag == Translation || tag == SourceText || tag == Context || tag == Comment) {
                if (_m.size - next < 4) {
                    sound = false;
                    break;
                }
                const quint32 length = be32(_m.data + next);
                next += 4;
                // An odd translation length makes Qt give up on the message
                // before it uses it (lrelease writes an empty translation as
                // 0xffffffff); an even one it takes as a signed number.
                if (tag == Translation && (length & 1))
                    break;
                if ((tag == Translation && length > quint32(INT_MAX)) || length > _m.size - next) {
                    sound = false;
                    break;
                }
                // Qt looks at the first byte of a comment even when it is empty.
                if (tag == Comment && length == 0 && next >= _m.size) {
                    sound = false;
                    break;
                }
                next += length;
            } else if (tag == Obsolete1) {
                if (_m.size - next < 4) {
                    sound = false;
                    break;
                }
                next += 4;
            } else {
                break; // the end, or a tag at which Qt gives up
            }
            pos = next;
        }
        for (quint32 p : walked)
            _verdict[p] = sound ? Sound : Unsound;
        return sound;
    }

private:
    enum Verdict : char { Unknown, Sound, Unsound };
    Block _m;
    QList<char> _verdict;
};

bool contextsSound(const Block &contexts)
{
    if (contexts.size == 0)
        return true;
    if (contexts.size < 2)
        return false;
    const quint32 buckets = be16(contexts.data);
    const quint32 tableEnd = 2 + 2 * buckets;
    if (buckets == 0 || tableEnd > contexts.size)
        return false;
    for (quint32 g = 0; g < buckets; ++g) {
        const quint32 off = be16(contexts.data + 2 + 2 * g);
        if (off == 0)
            continue;
        // A list of names, each a length byte and its bytes, ended by a zero.
        quint32 c = tableEnd + 2 * off;
        for (;;) {
            if (c >= contexts.size)
                return false;
            const quint32 length = contexts.data[c++];
            if (length == 0)
                break;
            if (length > contexts.size - c)
                return false;
            c += length;
        }
    }
    return true;
}

} // namespace

bool catalogueLooksSound(const QByteArray &qm)
{
    const auto *data = reinterpret_cast<const uchar *>(qm.constData());
    const qsizetype size = qm.size();
    if (size < 16 || size > maxCatalogueSize || std::memcmp(data, qmMagic, 16) != 0)
        return false;

    // The blocks, read as Qt reads them: a later block of a kind replaces
    // an earlier one, and a zero tag or length ends the list.
    Block contexts, hashes, messages;
    qsizetype pos = 16;
    while (pos < size - 5) {
        const uchar tag = data[pos];
        const quint32 length = be32(data + pos + 1);
        pos += 5;
        if (tag == 0 || length == 0)
            break;
        if (quint64(size - pos) < length)
            return false;
        const Block block{data + pos, length};
        if (tag == Contexts)
            contexts = block;
        else if (tag == Hashes)
            hashes = block;
        else if (tag == Messages)
            messages = block;
        else if (tag == Dependencies)
            return false; // would load further files, unchecked
        pos += length;
    }

    if (!contextsSound(contexts))
        return false;
    if (hashes.size == 0)
        return true;
    // Pairs of hash and message offset; each offset is walked into the messages.
    if (hashes.size % 8 != 0 || messages.size == 0)
        return false;
    MessageCheck check(messages);
    for (quint32 i = 0; i < hashes.size; i += 8) {
        if (!check.soundFrom(be32(hashes.data + i + 4)))
            return false;
    }
    return true;
}

} // namespace lv

namespace lv {

QByteArray missingRunKey(const QTranslator &catalogue)
{
    for (const char *key : {"startapache", "startfirefox", "php5-ini-template", "zqt-hrn-apache-vx0815"}) {
        if (catalogue.translate("LvWindow", key).isEmpty())
            return key;
    }
    return QByteArray();
}

bool Catalogue::loadChecked(const QString &path)
{
    lv::Platform &p = lv::platform();
    const lv::File f = p.openFile(lv::toOs(path), lv::Platform::FileMode::Read);
    if (!f)
        return false;
    QByteArray data;
    char buffer[64 * 1024];
    qint64 n;
    while ((n = p.readFile(*f, buffer, sizeof buffer)) > 0) {
        data.append(buffer, n);
        if (data.size() > lv::maxCatalogueSize)
            return false;
    }
    if (!lv::catalogueLooksSound(data))
        return false;
    _data = data;
    if (load(reinterpret_cast<const uchar *>(_data.constData()), int(_data.size())))
        return true;
    _data.clear();
    return false;
}

QString Catalogue::translate(const char *context, const char *sourceText,
                             const char *disambiguation, int n) const
{
    const QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    return text.isEmpty() ? QString() : text;
}

namespace {
bool catalogueDamaged = false;
} // namespace

void setDiskCatalogueDamaged(bool damaged)
{
    catalogueDamaged = damaged;
}

bool diskCatalogueDamaged()
{
    return catalogueDamaged;
}

} // namespace lv
