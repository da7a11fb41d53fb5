#include "platform/Platform.h"

#ifdef _WIN32
#include "platform/win/WinPlatform.h"
#else
#include "platform/posix/PosixPlatform.h"
#endif

#include <atomic>

namespace lv {

namespace {

std::atomic<Platform *> current{nullptr};

// Never destroyed: exit() runs the static destructors while the cache warmer
// may still be calling through the platform from its own thread.
Platform &native()
{
#ifdef _WIN32
    static Platform *const instance = new WinPlatform;
#else
    static Platform *const instance = new PosixPlatform;
#endif
    return *instance;
}

} // namespace

Platform &platform()
{
    Platform *p = current.load();
    return p ? *p : native();
}

Platform *setPlatform(Platform *p)
{
    Platform *previous = current.exchange(p);
    return previous ? previous : &native();
}

} // namespace lv
