#include "lv/Catalogue.h"
#include "lv/LvWindow.h"
#include "lv/Trace.h"
#include "platform/Platform.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

static struct option options[] = {
    {"help", 0, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

static void usage(const char *progname)
{
    const QByteArray first = QObject::tr("Usage", "usage").toLatin1() + ": " + progname + " "
                             + QObject::tr("option", "usage").toLatin1();
    std::fprintf(stderr, "%s\n", first.constData());
    std::fflush(stderr);
    const QByteArray second = QByteArray("\t--help         -h              ")
                              + QObject::tr("this output", "usage").toLatin1();
    std::fprintf(stderr, "%s\n", second.constData());
    std::fflush(stderr);
}

// Set once the window is up: decoding the 256x256 image before the window
// exists delays the window by as long, and the usage text needs no icon.
static void setProgramIcon()
{
    // The resource has no suffix to tell the format; sniffing loads every
    // image plugin.
    QApplication::setWindowIcon(QIcon(QPixmap(QStringLiteral(":/images/prog-icon"), "PNG")));
}

int main(int argc, char *argv[])
{
#ifdef LV_CONSOLE
    lv::setTraceEnabled(true);
#endif
    // Qt needs a display only to show windows: without one, or with one that
    // cannot be reached, the usage text still works and the window's absence
    // is said plainly. A platform the user chose is left alone.
#ifdef _WIN32
    // Windows always has its desktop; the windows platform is built in.
    const bool noDisplay = false;
    QApplication app(argc, argv);
#else
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!platformChosen) {
        QByteArray platforms;
        if (qEnvironmentVariableIsSet("DISPLAY"))
            platforms = "xcb;";
        else if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
            platforms = "wayland;";
        qputenv("QT_QPA_PLATFORM", platforms + "offscreen");
    }
    QApplication app(argc, argv);
    const bool noDisplay = !platformChosen && QGuiApplication::platformName() == QLatin1String("offscreen");
    if (!platformChosen)
        qunsetenv("QT_QPA_PLATFORM"); // not for the server and the browser
#endif
    Catalogue transLorvane;
    if (lv::platform().access(QByteArrayLiteral("lorvane_de.qm"), lv::Platform::Read) == 0)
        (void)transLorvane.load(QStringLiteral("lorvane_de.qm"));
    else
        (void)transLorvane.load(QStringLiteral(":/text/lorvane_de"));
    QCoreApplication::installTranslator(&transLorvane);
    QObject::connect(&app, SIGNAL(lastWindowClosed()), &app, SLOT(quit()));

    const int opt = getopt_long(argc, argv, "h", options, nullptr);
    switch (opt) {
    case -1: {
        if (noDisplay) {
            std::fprintf(stderr, "%s: no display to show the window on\n", argv[0]);
            std::exit(1);
        }
        LvWindow *theWindow = LvWindow::getInstance();
        theWindow->show();
        QTimer::singleShot(0, &app, setProgramIcon);
        QApplication::exec();
        std::exit(0);
    }
    case 'h':
        usage(argv[0]);
        std::exit(0);
    default:
        usage(argv[0]);
        std::exit(1);
    }
}
