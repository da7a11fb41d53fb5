/*
 * Decodes a PNG; a failed read gives a null pixmap.
 */
#include "gui/Png.h"

#include <QImage>
#include <QImageReader>

namespace lv {

QPixmap pngPixmap(const QString &path)
{
    QImageReader reader(path, "png");
    // Keeps Qt from falling back to other formats.
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

} // namespace lv
