#pragma once

#include <unistd.h>

namespace lv {

// A descriptor of the POSIX layer's own that closes itself.
class Fd
{
public:
    explicit Fd(int fd = -1) : _fd(fd) {}
    ~Fd()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return _fd; }
    bool valid() const { return _fd >= 0; }
    // Hands the descriptor over; it is no longer closed here.
    int release()
    {
        const int fd = _fd;
        _fd = -1;
        return fd;
    }

private:
    int _fd;
};

} // namespace lv
