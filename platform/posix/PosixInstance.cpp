// The POSIX layer's single instance: the per-user lock and the front door,
// a Unix socket in the same private directory.
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/PosixFd.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace lv {

struct OpenDoor {
    int fd = -1;
};

namespace {

const char knockWord[] = "front\n";
const char doneWord[] = "done\n";

qint64 nowMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<qint64>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool unixAddress(const QByteArray &path, sockaddr_un *address)
{
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= static_cast<int>(sizeof address->sun_path))
        return false;
    std::memcpy(address->sun_path, path.constData(), static_cast<size_t>(path.size()));
    return true;
}

// The other end runs as our user. The directory keeps others out; this
// holds also where it is no longer private.
bool peerIsOwnUser(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// Waits until fd is ready for events or the deadline (a monotonic time in
// ms) has passed.
bool waitReady(int fd, short events, qint64 deadline)
{
    for (;;) {
        const qint64 left = deadline - nowMs();
        if (left <= 0)
            return false;
        struct pollfd p = {fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Reads up to a line feed into line (at most size bytes); false on a
// timeout, an error or an end before it.
bool readWord(int fd, char *line, size_t size, qint64 deadline)
{
    size_t used = 0;
    while (used < size) {
        const ssize_t n = ::recv(fd, line + used, size - used, MSG_DONTWAIT);
        if (n > 0) {
            used += static_cast<size_t>(n);
            if (std::memchr(line, '\n', used))
                return true;
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(fd, POLLIN, deadline))
            return false;
    }
    return false;
}

bool sendWord(int fd, const char *word, qint64 deadline)
{
    size_t left = std::strlen(word);
    while (left > 0) {
        const ssize_t n = ::send(fd, word, left, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            word += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !waitReady(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

} // namespace

Platform::InstanceResult PosixPlatform::claimInstance(const QByteArray &name, QByteArray *rendezvous)
{
    static int lockFd = -1;
    // A per-user place no other user can write to: the session's runtime
    // directory, else one of our own below /tmp.
    QByteArray dir;
    struct stat st;
    const char *runtime = ::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0) {
        dir = runtime;
    } else {
        dir = "/tmp/lorvane-" + QByteArray::number(static_cast<qulonglong>(::geteuid()));
        if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST)
            return InstanceResult::Failed;
        if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
            || (st.st_mode & 077) != 0)
            return InstanceResult::Failed;
    }
    *rendezvous = dir + '/' + name + ".sock";
    if (lockFd >= 0)
        return InstanceResult::First;
    const QByteArray lockPath = dir + '/' + name + ".lock";
    int fd;
    do {
        fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return InstanceResult::Failed;
    int ret;
    do {
        ret = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (ret != 0 && errno == EINTR);
    if (ret != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? InstanceResult::Second : InstanceResult::Failed;
    }
    // Held until the process ends: the OS releases it however that happens.
    lockFd = fd;
    return InstanceResult::First;
}

Door PosixPlatform::openFrontDoor(const QByteArray &rendezvous)
{
    sockaddr_un address;
    if (!unixAddress(rendezvous, &address))
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    // We hold the lock, so a socket file there is left from a killed run.
    ::unlink(rendezvous.constData());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(rendezvous.constData(), 0600) != 0 || ::listen(fd.get(), 8) != 0)
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    auto *door = new OpenDoor;
    door->fd = fd.release();
    return Door(door, HandleCloser<OpenDoor>{this});
}

qintptr PosixPlatform::doorWaitable(OpenDoor &door)
{
    return door.fd;
}

void PosixPlatform::answerKnocks(OpenDoor &door, const std::function<void()> &atKnock)
{
    for (;;) {
        const int accepted = ::accept4(door.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return; // EAGAIN: none left
        }
        Fd knocker(accepted);
        if (!peerIsOwnUser(knocker.get()))
            continue;
        // A second start writes its word at once; one that does not is not
        // worth holding the window for.
        const qint64 deadline = nowMs() + 500;
        char line[16];
        if (!readWord(knocker.get(), line, sizeof line, deadline)
            || std::memcmp(line, knockWord, sizeof knockWord - 1) != 0)
            continue;
        atKnock();
        (void)sendWord(knocker.get(), doneWord, deadline + 500);
    }
}

bool PosixPlatform::knockAtFrontDoor(const QByteArray &rendezvous, int ms)
{
    const qint64 deadline = nowMs() + ms;
    sockaddr_un address;
    if (!unixAddress(rendezvous, &address))
        return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    int ret;
    do {
        ret = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
    } while (ret != 0 && errno == EINTR);
    if (ret != 0 || !peerIsOwnUser(fd.get()) || !sendWord(fd.get(), knockWord, deadline))
        return false;
    char line[16];
    return readWord(fd.get(), line, sizeof line, deadline) && std::memcmp(line, doneWord, sizeof doneWord - 1) == 0;
}

void PosixPlatform::closeDoor(OpenDoor *door)
{
    if (!door)
        return;
    if (door->fd >= 0)
        ::close(door->fd);
    delete door;
}

} // namespace lv
