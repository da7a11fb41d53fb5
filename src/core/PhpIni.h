#pragma once

#include <QString>

namespace lv {

enum class RenderResult { Written, MissingTemplate, EmptyTemplate, CannotWrite };
// Renders the php.ini template into tmpDir/php.ini, the medium placeholder
// replaced by myPwd. Every other byte is copied unchanged. A template that
// is no regular file counts as missing; php.ini not written whole (a full
// disk) as CannotWrite. The template goes through in blocks: a large one
// is never held whole.
RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir);

} // namespace lv
