#pragma once

#include <cerrno>
#include <cstddef>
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
    Fd(Fd &&o) noexcept : _fd(o.release()) {}
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o) {
            if (_fd >= 0)
                ::close(_fd);
            _fd = o.release();
        }
        return *this;
    }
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

// Calls f(line) for each line read from fd until its end, the line cut to
// N - 1 characters and ended by '\0' in place of its '\n'; a last line
// without one is dropped. Allocates nothing: the guard reads its pipe so.
template <size_t N, typename F> void forEachLine(int fd, char (&line)[N], const F &f)
{
    char block[4096];
    size_t used = 0;
    for (;;) {
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = block[i];
            if (c != '\n') {
                if (used < N - 1)
                    line[used++] = c;
                continue;
            }
            line[used] = '\0';
            used = 0;
            f(line);
        }
    }
}

} // namespace lv
