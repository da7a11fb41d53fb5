#include "lv/PhpIni.h"

#include "lv/OsText.h"
#include "lv/TextRules.h"
#include "lv/Trace.h"
#include "platform/Platform.h"

namespace lv {

namespace {

// Reads the whole file in chunks of at most 1023 bytes. With stopAtZero a
// zero byte ends its chunk's text, as a C string would.
std::optional<QString> readChunks(const QByteArray &path, bool stopAtZero)
{
    Platform &p = platform();
    Platform::FileHandle f = p.openFile(path, Platform::FileMode::Read);
    if (!f)
        return std::nullopt;
    QString content;
    char databuffer[1024];
    qint64 n;
    while ((n = p.readFile(f, databuffer, 1023)) > 0) {
        databuffer[n] = '\0';
        if (stopAtZero)
            content += QString::fromLatin1(databuffer);
        else
            content += QString::fromLatin1(databuffer, n);
    }
    p.closeFile(f);
    return content;
}

} // namespace

std::optional<QString> readLatin1File(const QString &path)
{
    return readChunks(toOs(path), true);
}

RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir)
{
    // Keep every byte of the template, a zero byte too.
    std::optional<QString> iniContent = readChunks(toOs(templatePath), false);
    if (!iniContent)
        return RenderResult::MissingTemplate;
    if (iniContent->isEmpty())
        return RenderResult::EmptyTemplate;
    // The content is bytes as Latin-1, so the path goes in as its bytes too.
    replacePlaceholder(*iniContent, mediumPlaceholder, QString::fromLatin1(toOs(myPwd)));
    const QString newIniFile = joinPath(tmpDir, QStringLiteral("php.ini"));
    trace("ini-file: ", newIniFile);
    Platform &p = platform();
    Platform::FileHandle f = p.openFile(toOs(newIniFile), Platform::FileMode::Write);
    if (!f)
        return RenderResult::CannotWrite;
    const QByteArray bytes = iniContent->toLatin1();
    p.writeFile(f, bytes.constData(), bytes.size());
    p.closeFile(f);
    return RenderResult::Written;
}

} // namespace lv
