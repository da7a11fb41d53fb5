#pragma once

#include <QPixmap>
#include <QString>

namespace lv {

// A PNG of our own resources, which carry no suffix: read as PNG straight
// away. Left to guess, Qt loads every image plugin to ask each one.
QPixmap pngPixmap(const QString &path);

} // namespace lv
