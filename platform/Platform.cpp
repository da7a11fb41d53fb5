#include "platform/Platform.h"

#include "platform/posix/PosixPlatform.h"

namespace lv {

namespace {
Platform *current = nullptr;
}

Platform &platform()
{
    if (!current) {
        static PosixPlatform native;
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
