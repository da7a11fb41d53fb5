#include "core/Catalogue.h"
#include "core/FontCache.h"
#include "core/FontSetup.h"
#include "core/Instance.h"
#include "core/MediumRoot.h"
#include "core/QtTranslation.h"
#include "core/Runtime.h"
#include "core/Trace.h"
#include "core/UserEnvironment.h"
#include "core/platform/Platform.h"
#include "gui/AfterExpose.h"
#include "gui/BusyFeedback.h"
#include "gui/FontWarmup.h"
#include "gui/InstanceNotes.h"
#include "gui/Logo.h"
#include "gui/LvWindow.h"
#include "gui/Png.h"
#include "gui/WindowLoss.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <getopt.h>

static struct option options[] = {
    {"help", 0, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The window whose run must end with the process, however the process ends.
static LvWindow *runningWindow = nullptr;

// Also reached through exit() from inside Qt, as when the display
// connection breaks, maybe while a close is under way: the run still ends
// properly, waited for without handling events, before the guard hears
// that all is done.
static void endRunAtExit()
{
    if (runningWindow)
        runningWindow->shutDown(false);
    lv::platform().releaseInstance();
    lv::removeFontCache();
    lv::platform().stopGuard();
}

// After the close nothing is left but the libraries' own tidying at exit
// (Qt's plugins, caches), which changes nothing outside and would lengthen
// the close by milliseconds. A sanitizer build checks for leaks at exit.
[[noreturn]] static void exitAfterClose()
{
#ifdef LV_SANITIZE_BUILD
    std::exit(0);
#else
    lv::removeFontCache();
    std::fflush(nullptr);
    std::_Exit(0);
#endif
}

static void usage(const char *progname)
{
    // In the terminal's encoding (UTF-8), as an edition's own words need.
    const QByteArray first = QObject::tr("Usage", "usage").toLocal8Bit() + ": " + progname + " "
                             + QObject::tr("option", "usage").toLocal8Bit();
    std::fprintf(stderr, "%s\n", first.constData());
    std::fflush(stderr);
    const QByteArray second = QByteArray("\t--help         -h              ")
                              + QObject::tr("this output", "usage").toLocal8Bit();
    std::fprintf(stderr, "%s\n", second.constData());
    std::fflush(stderr);
}

// Set once the window is on the screen: decoding images before that delays
// it by as long, and the usage text needs no icon. The sizes a desktop
// shows, not the 256 px image, which would cost more than the whole rest.
static void setProgramIcon()
{
    // The edition's own, for the window and the taskbar.
    const QPixmap own = lv::mediumLogo(QStringLiteral("logos/icon.png"));
    if (!own.isNull()) {
        QApplication::setWindowIcon(QIcon(own));
        return;
    }
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128})
        icon.addPixmap(lv::pngPixmap(QStringLiteral(":/images/window-icon-%1").arg(size)));
    QApplication::setWindowIcon(icon);
}

// Qt's own texts in German. They appear only in Qt's dialogs, so they can
// wait until the window is on the screen; reading and checking the catalogue
// would otherwise delay it. Installed before the edition's catalogue, which is
// then asked first.
static void installQtTexts(QTranslator *qtTexts, QTranslator *editionTexts)
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!lv::loadQtTranslation(*qtTexts))
        return;
    QCoreApplication::removeTranslator(editionTexts);
    QCoreApplication::installTranslator(qtTexts);
    QCoreApplication::installTranslator(editionTexts);
}

int main(int argc, char *argv[])
{
    lv::platform().takeStarterStderr();
    lv::platform().endWithStarter();
    lv::platform().oneHeapForAllThreads();
#ifdef LV_CONSOLE
    lv::setTraceEnabled(true);
#endif
    // The guard ends the server should the launcher be killed or crash.
    // Forked first, while the launcher is small: a fork copies the page
    // tables of all the parent has written, the parent's next writes copy
    // the pages, and at the close the guard's exit tears its copy down
    // again, which for a copy of the running window takes milliseconds.
    lv::platform().startGuard();
    // Qt needs a display only to show windows: without one, or with one that
    // cannot be reached, the usage text still works and the window's absence
    // is said plainly. A platform the user chose is left alone.
#ifdef _WIN32
    // Windows always has its desktop; the windows platform is built in.
    const bool noDisplay = false;
    QApplication app(argc, argv);
#else
    // The user's environment is the browser's; the launcher's own leaves out
    // what would change the medium's Qt, loader or PHP.
    lv::takeUserEnvironment();
    lv::setUpFonts();
    std::atexit(lv::removeFontCache);
    // Only the medium's plugins: Qt would otherwise also look in its
    // compiled-in directory, the machine's Qt's, and in QT_PLUGIN_PATH.
    const QString plugins = lv::bundledPluginDir(argc > 0 ? argv[0] : nullptr);
    QStringList platformFiles;
    if (!plugins.isEmpty() && QFileInfo(plugins).isDir()) {
        QCoreApplication::setLibraryPaths({plugins});
        platformFiles = QDir(plugins + QStringLiteral("/platforms")).entryList(QDir::Files);
    }
    // Of the user's choice of platform what can work here, then native
    // Wayland, X and offscreen: a choice that cannot work (wayland under X
    // alone, a plugin the medium lacks) does not stop the window.
    const QByteArray userPlatform = qgetenv("QT_QPA_PLATFORM");
    const bool hasWayland =
        qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_SOCKET");
    qputenv("QT_QPA_PLATFORM",
            lv::choosePlatforms(userPlatform, qEnvironmentVariableIsSet("DISPLAY"), hasWayland,
                                lv::platformKeys(platformFiles)));
    // The font configuration loads meanwhile; the environment is final
    // until it is done.
    lv::startFontWarmup();
    QApplication app(argc, argv);
    const bool offscreenChosen = userPlatform.split(';').contains("offscreen");
    const bool noDisplay =
        !offscreenChosen && QGuiApplication::platformName() == QLatin1String("offscreen");
#endif
    // Everything below reads the medium relative to the working directory.
    lv::enterMedium(argc > 0 ? argv[0] : nullptr);
    QTranslator transQt;
    lv::Catalogue transLorvane;
    // A file that cannot be read, is no regular file, fails the structural
    // check or lacks a key the run needs counts as unreadable: the embedded
    // catalogue is used.
    if (lv::platform().access(QByteArrayLiteral("lorvane_de.qm"), lv::Platform::Read) != 0) {
        (void)transLorvane.load(QStringLiteral(":/text/lorvane_de"));
    } else if (!transLorvane.loadChecked(QStringLiteral("lorvane_de.qm"))) {
        lv::setDiskCatalogueDamaged(true);
        (void)transLorvane.load(QStringLiteral(":/text/lorvane_de"));
    } else if (const QByteArray key = lv::missingRunKey(transLorvane); !key.isEmpty()) {
        lv::trace("catalogue lacks: ", QString::fromLatin1(key));
        lv::setDiskCatalogueDamaged(true);
        (void)transLorvane.load(QStringLiteral(":/text/lorvane_de"));
    }
    QCoreApplication::installTranslator(&transLorvane);
    // A file the guard reads should the launcher die: when the medium
    // cannot be read any more, it tells the user.
    lv::platform().guardPath(lv::Platform::GuardPath::Medium,
                             QFile::encodeName(QDir::current().absoluteFilePath(
                                 QCoreApplication::translate("LvWindow", "php5-ini-template"))));
    // So that a Wayland desktop pairs the window with the menu entry's icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("de.vorlenta.lorvane"));
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);

    const int opt = getopt_long(argc, argv, "h", options, nullptr);
    switch (opt) {
    case -1: {
        if (noDisplay) {
            const QByteArray why = QObject::tr("Kein Bildschirm gefunden, auf dem das Fenster erscheinen kann.",
                                               "display")
                                       .toLocal8Bit();
            std::fprintf(stderr, "%s: %s\n", argv[0], why.constData());
            std::exit(1);
        }
        lv::Platform &p = lv::platform();
        QByteArray rendezvous;
        const lv::Platform::InstanceResult claim =
            p.claimInstance(lv::instanceName(p.currentDir().value_or(QByteArray())), &rendezvous);
        if (claim == lv::Platform::InstanceResult::Second) {
            // The first one's files, server and sessions are not ours to touch.
            if (!lv::knockAtFirstInstance(rendezvous, 3000)) {
                lv::finishFontWarmup();
                installQtTexts(&transQt, &transLorvane);
                lv::tellAlreadyRunning();
            }
            std::exit(0);
        }
        if (claim == lv::Platform::InstanceResult::Failed) {
            lv::finishFontWarmup();
            installQtTexts(&transQt, &transLorvane);
            if (!lv::startWithoutInstanceLock())
                std::exit(1);
            lv::trace("started without the instance lock");
        }
        // The start page's logo while the font configuration still loads;
        // the window measures its texts as it is built.
        lv::decodeMediumLogoAhead(QStringLiteral("logos/startlogo.png"));
        lv::finishFontWarmup();
#ifndef _WIN32
        qunsetenv("QT_QPA_PLATFORM"); // the browser gets the user's own
#endif
        LvWindow *theWindow = LvWindow::getInstance();
        lv::FrontDoor frontDoor(theWindow, [theWindow] { theWindow->bringToFront(); });
        if (claim == lv::Platform::InstanceResult::First)
            (void)frontDoor.open(rendezvous);
        // A logout, kill or Ctrl+C ends the run as a close does, without
        // the refusals meant for a user at the window.
        const int signalFd = p.catchEndSignals();
        if (signalFd >= 0) {
            auto *endSignals = new QSocketNotifier(signalFd, QSocketNotifier::Read, &app);
            QObject::connect(endSignals, &QSocketNotifier::activated, &app, [theWindow, &p] {
                while (const int sig = p.takeEndSignal())
                    lv::trace("signal: ", sig);
                theWindow->shutDown();
                QCoreApplication::exit(0);
            });
        }
        // A window destroyed by another program is a close.
        lv::WindowLossWatch windowLoss(theWindow, [theWindow] {
            lv::trace("window destroyed");
            theWindow->shutDown();
            QCoreApplication::exit(0);
        });
        app.installNativeEventFilter(&windowLoss);
        runningWindow = theWindow;
        std::atexit(endRunAtExit);
        theWindow->show();
        lv::afterFirstExpose(theWindow, [&transQt, &transLorvane] {
            lv::platform().tellStarterWindowUp();
            lv::platform().guardSweepEndedRuns();
            lv::sweepFontCaches();
            installQtTexts(&transQt, &transLorvane);
            setProgramIcon();
            lv::preloadBusyCursors();
        });
        QApplication::exec();
        // Whatever ended the loop, the run has ended (shutDown does nothing
        // after a close); its lock and front door go with it.
        theWindow->shutDown();
        p.releaseInstance();
        p.stopGuard();
        exitAfterClose();
    }
    case 'h':
        usage(argv[0]);
        std::exit(0);
    default:
        usage(argv[0]);
        std::exit(1);
    }
}
