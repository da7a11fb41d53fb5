#include "gui/Logo.h"

#include "core/OsText.h"
#include "core/platform/Platform.h"

#include <QByteArray>

#include <algorithm>

namespace lv {

namespace {

// A logo is a few hundred KiB; past this it is no logo of ours.
constexpr qint64 maxLogoSize = 16 * 1024 * 1024;

} // namespace

QPixmap mediumLogo(const QString &path)
{
    Platform &p = platform();
    const File f = p.openFile(toOs(path), Platform::FileMode::Read);
    if (!f)
        return QPixmap();
    const qint64 size = p.regularFileSize(*f);
    if (size < 0 || size > maxLogoSize)
        return QPixmap();
    QByteArray data;
    data.reserve(size);
    char buffer[64 * 1024];
    qint64 n;
    while ((n = p.readFile(*f, buffer,
                           std::min<qint64>(sizeof buffer, maxLogoSize + 1 - data.size()))) > 0) {
        data.append(buffer, n);
        if (data.size() > maxLogoSize)
            return QPixmap(); // grew while it was read
    }
    QPixmap logo;
    (void)logo.loadFromData(data);
    return logo;
}

} // namespace lv
