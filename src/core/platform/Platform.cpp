/*
 * Keeps the platform in force, with the build's own as fallback, and closes file, socket, door and
 * process handles through the layer that opened them, even after another was put in force.
 */
#include "core/platform/Platform.h"

#ifdef _WIN32
#include "core/platform/win/WinPlatform.h"
#else
#include "core/platform/posix/PosixPlatform.h"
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
    // A null current stands for the native platform, so the result is never null and can be passed
    // back to restore it.
    return previous ? previous : &native();
}

template <>
void HandleCloser<OpenFile>::operator()(OpenFile *handle) const
{
    owner->closeFile(handle);
}

template <>
void HandleCloser<OpenSocket>::operator()(OpenSocket *handle) const
{
    owner->closeSocket(handle);
}

template <>
void HandleCloser<OpenDoor>::operator()(OpenDoor *handle) const
{
    owner->closeDoor(handle);
}

bool FileOps::close(File &file)
{
    if (!file)
        return true;
    Platform *owner = file.get_deleter().owner;
    // release() empties file first, so its deleter cannot close the handle again, even when this
    // close fails.
    return owner->closeFile(file.release());
}

void ProcessHandle::reset()
{
    // At -1 there is nothing to close, as after a move or an earlier reset(); without an owner the
    // platform in force closes.
    if (_native != -1)
        (_owner ? _owner : static_cast<ProcessOps *>(&platform()))->closeProcessHandle(_native);
    _native = -1;
    _pid = 0;
    _group = 0;
}

} // namespace lv
