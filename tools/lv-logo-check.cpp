// Says whether Qt loads an image the way the launcher loads the medium's
// logo: exit 0 when it does, 1 when it does not. For scripts/check-medium.sh.

#include <QGuiApplication>
#include <QPixmap>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s IMAGE\n", argv[0]);
        return 2;
    }
    QGuiApplication app(argc, argv);
    QPixmap logo;
    return logo.load(QString::fromLocal8Bit(argv[1])) && !logo.isNull() ? 0 : 1;
}
