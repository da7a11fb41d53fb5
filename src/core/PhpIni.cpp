#include "core/PhpIni.h"

#include "core/OsText.h"
#include "core/TextRules.h"
#include "core/Trace.h"
#include "core/platform/Platform.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace lv {

namespace {

// The template goes through in blocks of this size, so a template of any
// size needs no more memory than a few of them.
constexpr qint64 blockSize = 64 * 1024;

// Replaces the placeholder in a stream of pieces. What may be the start of
// a placeholder that the next piece ends is kept back until that piece
// comes (the placeholder cannot overlap itself, so the first match from the
// left is the one a replacement in the whole text finds).
class Replacer
{
public:
    Replacer(QByteArray placeholder, QByteArray replacement)
        : _placeholder(std::move(placeholder))
        , _replacement(std::move(replacement))
    {
    }
    // The text to write for this piece; valid until the next call. The
    // buffers are kept from piece to piece, so memory stays that of a block.
    const QByteArray &feed(const char *data, qsizetype size)
    {
        _pending.append(data, size);
        _out.resize(0);
        qsizetype pos = 0;
        for (qsizetype hit; (hit = _pending.indexOf(_placeholder, pos)) >= 0; pos = hit + _placeholder.size()) {
            _out.append(_pending.constData() + pos, hit - pos);
            _out.append(_replacement);
        }
        const qsizetype keep = std::max(pos, _pending.size() - (_placeholder.size() - 1));
        _out.append(_pending.constData() + pos, keep - pos);
        _pending.remove(0, keep);
        return _out;
    }
    // What was kept back, at the end.
    const QByteArray &finish()
    {
        _out = _pending;
        return _out;
    }

private:
    const QByteArray _placeholder;
    const QByteArray _replacement;
    QByteArray _pending;
    QByteArray _out;
};

} // namespace

RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir)
{
    Platform &p = platform();
    const File in = p.openFile(toOs(templatePath), Platform::FileMode::Read);
    if (!in)
        return RenderResult::MissingTemplate;
    // Every byte one character, a zero byte too; read before php.ini is
    // made, so that an empty template leaves none.
    const std::unique_ptr<char[]> block(new char[blockSize]);
    qint64 n = p.readFile(*in, block.get(), blockSize);
    if (n <= 0)
        return RenderResult::EmptyTemplate;
    const QString newIniFile = joinPath(tmpDir, QStringLiteral("php.ini"));
    trace("ini-file: ", newIniFile);
    File out = p.openFile(toOs(newIniFile), Platform::FileMode::Write);
    if (!out)
        return RenderResult::CannotWrite;
    // The content is bytes as Latin-1, so the path goes in as its bytes too.
    Replacer replacer(mediumPlaceholder.toLatin1(), toOs(myPwd));
    // A php.ini cut short (a full disk) would start the server with half a
    // configuration: that is no success.
    bool written = true;
    const auto write = [&](const QByteArray &bytes) {
        written = written && p.writeFile(*out, bytes.constData(), bytes.size()) == bytes.size();
    };
    do {
        write(replacer.feed(block.get(), static_cast<qsizetype>(n)));
    } while (written && (n = p.readFile(*in, block.get(), blockSize)) > 0);
    if (written)
        write(replacer.finish());
    if (!Platform::close(out) || !written)
        return RenderResult::CannotWrite;
    return RenderResult::Written;
}

} // namespace lv
