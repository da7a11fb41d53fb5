#pragma once

#include <QPixmap>
#include <QString>

namespace lv {

// The medium's own logo at path, read like every other file of the medium:
// a regular file of a bounded size only. Null for anything else (a FIFO, a
// device, a directory, a huge file, no image at all): there is no logo on
// the medium.
QPixmap mediumLogo(const QString &path);

} // namespace lv
