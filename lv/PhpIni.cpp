#include "lv/PhpIni.h"

#include "lv/OsText.h"
#include "lv/TextRules.h"
#include "lv/Trace.h"
#include "platform/Platform.h"

namespace lv {

namespace {

// The template, every byte one character, a zero byte too.
std::optional<QString> readTemplate(const QByteArray &path)
{
    Platform &p = platform();
    const File f = p.openFile(path, Platform::FileMode::Read);
    if (!f)
        return std::nullopt;
    QByteArray content;
    char databuffer[1024];
    qint64 n;
    while ((n = p.readFile(*f, databuffer, 1023)) > 0)
        content.append(databuffer, n);
    return QString::fromLatin1(content);
}

} // namespace

RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir)
{
    std::optional<QString> iniContent = readTemplate(toOs(templatePath));
    if (!iniContent)
        return RenderResult::MissingTemplate;
    if (iniContent->isEmpty())
        return RenderResult::EmptyTemplate;
    // The content is bytes as Latin-1, so the path goes in as its bytes too.
    replacePlaceholder(*iniContent, mediumPlaceholder, QString::fromLatin1(toOs(myPwd)));
    const QString newIniFile = joinPath(tmpDir, QStringLiteral("php.ini"));
    trace("ini-file: ", newIniFile);
    Platform &p = platform();
    File f = p.openFile(toOs(newIniFile), Platform::FileMode::Write);
    if (!f)
        return RenderResult::CannotWrite;
    // A php.ini cut short (a full disk) would start the server with half a
    // configuration: that is no success.
    const QByteArray bytes = iniContent->toLatin1();
    const bool written = p.writeFile(*f, bytes.constData(), bytes.size()) == bytes.size();
    if (!Platform::close(f) || !written)
        return RenderResult::CannotWrite;
    return RenderResult::Written;
}

} // namespace lv
