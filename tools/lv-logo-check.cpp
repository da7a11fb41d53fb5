// Says whether Qt loads an image the way the launcher loads the medium's
// logo: exit 0 when it does, 1 when it does not. For scripts/check-medium.sh.
// With --fit W H IN OUT it writes IN as a W x H PNG to OUT: scaled to fit,
// its proportions kept, the rest transparent (for an edition's logo).

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <cstdio>
#include <cstring>

namespace {

int fit(int width, int height, const QString &in, const QString &out)
{
    QImage source;
    if (width <= 0 || height <= 0 || !source.load(in) || source.isNull())
        return 1;
    const QImage scaled = source.scaled(width, height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QImage canvas(width, height, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage((width - scaled.width()) / 2, (height - scaled.height()) / 2, scaled);
    painter.end();
    return canvas.save(out, "PNG") ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool fitting = argc == 6 && std::strcmp(argv[1], "--fit") == 0;
    if (argc != 2 && !fitting) {
        std::fprintf(stderr, "usage: %s IMAGE\n       %s --fit WIDTH HEIGHT IMAGE OUT.png\n", argv[0], argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    if (fitting)
        return fit(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt(),
                   QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    QPixmap logo;
    return logo.load(QString::fromLocal8Bit(argv[1])) && !logo.isNull() ? 0 : 1;
}
