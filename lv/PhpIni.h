#pragma once

#include <QString>
#include <optional>

namespace lv {

enum class RenderResult { Written, MissingTemplate, EmptyTemplate, CannotWrite };
// Renders the php.ini template into tmpDir/php.ini, the medium placeholder
// replaced by myPwd. Every other byte is copied unchanged.
RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir);

// The whole file as Latin-1 text, one character a byte; std::nullopt when it
// cannot be opened.
std::optional<QString> readLatin1File(const QString &path);

} // namespace lv
