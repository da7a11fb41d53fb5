#pragma once

#include <QByteArray>
#include <QString>

namespace lv {

// Paths cross to the OS in its own encoding.
QByteArray toOs(const QString &path);
QString fromOs(const QByteArray &path);

} // namespace lv
