#include "gui/FontWarmup.h"

#ifndef _WIN32
#include <QByteArray>
#include <QtGlobal>

#include <fontconfig/fontconfig.h>

#include <cstdlib>
#include <thread>
#endif

namespace lv {

#ifdef _WIN32

void startFontWarmup() {}
void finishFontWarmup() {}

#else

namespace {

std::thread warmup;

} // namespace

void startFontWarmup()
{
    if (warmup.joinable())
        return;
    // Qt's X plugin removes the desktop's start notice from the environment
    // while fontconfig reads it. Last in the list, its removal moves no
    // other entry under a reader's feet.
    if (qEnvironmentVariableIsSet("DESKTOP_STARTUP_ID")) {
        const QByteArray id = qgetenv("DESKTOP_STARTUP_ID");
        qunsetenv("DESKTOP_STARTUP_ID");
        qputenv("DESKTOP_STARTUP_ID", id);
    }
    // Qt's font database then finds fontconfig's configuration loaded
    // (FcInit returns at once); should the thread not start, Qt loads it
    // itself, as without this.
    try {
        warmup = std::thread([] { (void)FcInit(); });
    } catch (...) {
        return;
    }
    // Every exit() on the way to the window, so that no library's tidying
    // at exit meets fontconfig still loading.
    std::atexit(finishFontWarmup);
}

void finishFontWarmup()
{
    if (warmup.joinable())
        warmup.join();
}

#endif

} // namespace lv
