#include "platform/Platform.h"

#ifdef _WIN32
#include "platform/win/WinPlatform.h"
#else
#include "platform/posix/PosixPlatform.h"
#endif

namespace lv {

namespace {
Platform *current = nullptr;
}

Platform &platform()
{
    if (!current) {
#ifdef _WIN32
        static WinPlatform native;
#else
        static PosixPlatform native;
#endif
        current = &native;
    }
    return *current;
}

Platform *setPlatform(Platform *p)
{
    Platform *previous = current;
    current = p;
    return previous;
}

} // namespace lv
