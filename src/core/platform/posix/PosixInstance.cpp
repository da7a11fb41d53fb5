// The POSIX layer's single instance: the per-user lock and the front door,
// a Unix socket in the same private directory.
#include "core/platform/posix/PosixFd.h"
#include "core/platform/posix/PosixPlatform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace lv {

// A knocker whose word has not come yet.
struct Knocker {
    int fd = -1;
    qint64 since = 0;
    char line[16];
    size_t used = 0;
};

struct OpenDoor {
    int fd = -1;     // listening
    int poller = -1; // the listener and every waiting knocker
    std::vector<Knocker> waiting;
};

namespace {

const char knockWord[] = "front\n";
const char doneWord[] = "done\n";

// A second start writes its word at once: one that has not within this is
// dropped. Knockers wait side by side, never one after another, and at most
// so many at once.
constexpr qint64 knockWaitMs = 500;
constexpr size_t maxKnockers = 16;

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

namespace {

// The instance's files while it runs as the first one.
struct InstanceFiles {
    int lockFd = -1;
    QByteArray lockPath;
    QByteArray socketPath;
    dev_t socketDev = 0;
    ino_t socketIno = 0;
    // A place made for the instance's files alone: removed at the end when
    // they were the last in it.
    QByteArray ownPlace;
};

InstanceFiles &instanceFiles()
{
    static InstanceFiles files;
    return files;
}

// A directory of the effective user's own, not a link, opened. One that
// lets others write to it may hold what they planted, and is no place for
// the lock; one they may only read or enter is left as it is (the lock and
// the socket are 0600, and a socket needs write access to connect).
int openPrivateDir(const QByteArray &path)
{
    Fd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return -1;
    return fd.release();
}

// A private directory at path, made when absent; *made says whether it was.
int makePrivateDir(const QByteArray &path, bool *made)
{
    *made = ::mkdir(path.constData(), 0700) == 0;
    if (!*made && errno != EEXIST)
        return -1;
    return openPrivateDir(path);
}

QByteArray homeDir()
{
    const char *home = ::getenv("HOME");
    if (home && *home == '/')
        return home;
    const struct passwd *pw = ::getpwuid(::geteuid());
    return pw && pw->pw_dir && *pw->pw_dir == '/' ? QByteArray(pw->pw_dir) : QByteArray();
}

// Where the lock and the front door go, opened; *ownPlace is set when the
// place was made for them alone. The session's runtime directory, else one of
// our own below /tmp, else one below the home directory (the /tmp one may
// be squatted by another user, who can make it first).
int openInstancePlace(QByteArray *dir, bool *ownPlace)
{
    const char *runtime = ::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && *runtime == '/' && ::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 077) == 0) {
        const int fd = openPrivateDir(runtime);
        if (fd >= 0) {
            *dir = runtime;
            *ownPlace = false;
            return fd;
        }
    }
    const QByteArray uid = QByteArray::number(static_cast<qulonglong>(::geteuid()));
    *dir = "/tmp/lorvane-" + uid;
    int fd = makePrivateDir(*dir, ownPlace);
    if (fd >= 0)
        return fd;
    const QByteArray home = homeDir();
    // The home itself must be ours and closed to others' writes.
    if (home.isEmpty() || ::stat(home.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return -1;
    *dir = home + "/.lorvane-run-" + uid;
    return makePrivateDir(*dir, ownPlace);
}

} // namespace

Platform::InstanceResult PosixPlatform::claimInstance(const QByteArray &name, QByteArray *rendezvous)
{
    InstanceFiles &files = instanceFiles();
    if (files.lockFd >= 0) {
        *rendezvous = files.socketPath;
        return InstanceResult::First;
    }
    // A first instance that ends removes its files and the place made for
    // them: a lock taken meanwhile on a file it unlinked locks nothing, so
    // the lock counts only while its file is still the one at the path.
    // The place made in an earlier attempt is still one we made.
    QByteArray made;
    for (int attempt = 0; attempt < 5; ++attempt) {
        QByteArray dir;
        bool ownPlace = false;
        const Fd place(openInstancePlace(&dir, &ownPlace));
        if (!place.valid())
            return InstanceResult::Failed;
        if (ownPlace)
            made = dir;
        ownPlace = !made.isEmpty() && made == dir;
        const QByteArray socketPath = dir + '/' + name + ".sock";
        sockaddr_un address;
        if (!unixAddress(socketPath, &address))
            return InstanceResult::Failed;
        *rendezvous = socketPath;
        const QByteArray lockName = name + ".lock";
        int opened;
        do {
            opened = ::openat(place.get(), lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        } while (opened < 0 && errno == EINTR);
        Fd fd(opened);
        if (!fd.valid()) {
            if (errno == ENOENT)
                continue; // the place went meanwhile
            return InstanceResult::Failed;
        }
        struct stat st;
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return InstanceResult::Failed;
        int ret;
        do {
            ret = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (ret != 0 && errno == EINTR);
        if (ret != 0)
            return errno == EWOULDBLOCK ? InstanceResult::Second : InstanceResult::Failed;
        struct stat now;
        if (::fstatat(place.get(), lockName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev
            || now.st_ino != st.st_ino)
            continue;
        // Held until the process ends: the OS releases it however that happens.
        files.lockFd = fd.release();
        files.lockPath = dir + '/' + lockName;
        files.socketPath = socketPath;
        files.ownPlace = ownPlace ? dir : QByteArray();
        guardKnowsFile(posixproc::GuardWord::Lock, files.lockPath);
        if (ownPlace)
            guardKnowsPlace(dir);
        return InstanceResult::First;
    }
    return InstanceResult::Failed;
}

void PosixPlatform::releaseInstance()
{
    InstanceFiles &files = instanceFiles();
    if (files.lockFd < 0)
        return;
    // Still holding the lock, no other instance holds these: the front door
    // only when it is still the one we made, then the lock.
    struct stat st;
    if (files.socketIno != 0 && ::lstat(files.socketPath.constData(), &st) == 0 && S_ISSOCK(st.st_mode)
        && st.st_dev == files.socketDev && st.st_ino == files.socketIno)
        ::unlink(files.socketPath.constData());
    ::unlink(files.lockPath.constData());
    ::close(files.lockFd);
    files.lockFd = -1;
    // Fails while another instance's files are in it.
    if (!files.ownPlace.isEmpty())
        ::rmdir(files.ownPlace.constData());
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
    struct stat st;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(rendezvous.constData(), 0600) != 0 || ::listen(fd.get(), 8) != 0
        || ::lstat(rendezvous.constData(), &st) != 0)
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    // So that the end removes this socket and nothing put in its place.
    InstanceFiles &files = instanceFiles();
    if (rendezvous == files.socketPath) {
        files.socketDev = st.st_dev;
        files.socketIno = st.st_ino;
        guardKnowsFile(posixproc::GuardWord::Socket, rendezvous);
    }
    Fd poller(::epoll_create1(EPOLL_CLOEXEC));
    struct epoll_event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.events = EPOLLIN;
    ev.data.fd = fd.get();
    if (!poller.valid() || ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0)
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    auto *door = new OpenDoor;
    door->fd = fd.release();
    door->poller = poller.release();
    return Door(door, HandleCloser<OpenDoor>{this});
}

qintptr PosixPlatform::doorWaitable(OpenDoor &door)
{
    // Readable when a knocker connects or one that waits has written.
    return door.poller;
}

namespace {

void dropKnocker(OpenDoor &door, size_t i)
{
    ::epoll_ctl(door.poller, EPOLL_CTL_DEL, door.waiting[i].fd, nullptr);
    ::close(door.waiting[i].fd);
    door.waiting.erase(door.waiting.begin() + static_cast<std::ptrdiff_t>(i));
}

// Reads what a knocker has written so far, never waiting. true when it is
// done with: answered, or dropped for an end, an error or a wrong word.
bool hearKnocker(Knocker &k, const std::function<void()> &atKnock)
{
    for (;;) {
        if (k.used == sizeof k.line)
            return true;
        const ssize_t n = ::recv(k.fd, k.line + k.used, sizeof k.line - k.used, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        if (n <= 0)
            return true;
        k.used += static_cast<size_t>(n);
        if (!std::memchr(k.line, '\n', k.used))
            continue;
        if (std::memcmp(k.line, knockWord, sizeof knockWord - 1) == 0) {
            atKnock();
            // A few bytes into an empty socket buffer: they go at once.
            (void)::send(k.fd, doneWord, sizeof doneWord - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return true;
    }
}

} // namespace

void PosixPlatform::answerKnocks(OpenDoor &door, const std::function<void()> &atKnock)
{
    // Never waits: a knocker that says nothing costs the window nothing, and
    // however many there are, they are all heard in one pass.
    const qint64 now = nowMs();
    for (size_t i = door.waiting.size(); i-- > 0;) {
        if (now - door.waiting[i].since >= knockWaitMs)
            dropKnocker(door, i);
    }
    struct epoll_event events[32];
    int n;
    do {
        n = ::epoll_wait(door.poller, events, 32, 0);
    } while (n < 0 && errno == EINTR);
    for (int e = 0; e < n; ++e) {
        const int fd = events[e].data.fd;
        if (fd == door.fd)
            continue;
        for (size_t i = 0; i < door.waiting.size(); ++i) {
            if (door.waiting[i].fd == fd) {
                if (hearKnocker(door.waiting[i], atKnock))
                    dropKnocker(door, i);
                break;
            }
        }
    }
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
        Knocker k;
        k.fd = knocker.get();
        k.since = nowMs();
        if (hearKnocker(k, atKnock))
            continue;
        if (door.waiting.size() >= maxKnockers)
            dropKnocker(door, 0); // the one that has waited longest
        struct epoll_event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.events = EPOLLIN | EPOLLRDHUP;
        ev.data.fd = k.fd;
        if (::epoll_ctl(door.poller, EPOLL_CTL_ADD, k.fd, &ev) != 0)
            continue;
        knocker.release();
        door.waiting.push_back(k);
    }
}

bool PosixPlatform::knockAtFrontDoor(const QByteArray &rendezvous, int ms)
{
    const qint64 deadline = nowMs() + ms;
    sockaddr_un address;
    if (!unixAddress(rendezvous, &address))
        return false;
    // Non-blocking: a door whose queue is full would hold a blocking connect.
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid())
        return false;
    int ret;
    for (;;) {
        ret = ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address);
        if (ret == 0 || (errno != EINTR && errno != EAGAIN) || nowMs() >= deadline)
            break;
        if (errno == EAGAIN)
            ::usleep(20000);
    }
    if (ret != 0 || !peerIsOwnUser(fd.get()) || !sendWord(fd.get(), knockWord, deadline))
        return false;
    char line[16];
    return readWord(fd.get(), line, sizeof line, deadline) && std::memcmp(line, doneWord, sizeof doneWord - 1) == 0;
}

void PosixPlatform::closeDoor(OpenDoor *door)
{
    if (!door)
        return;
    for (const Knocker &k : door->waiting)
        ::close(k.fd);
    if (door->poller >= 0)
        ::close(door->poller);
    if (door->fd >= 0)
        ::close(door->fd);
    delete door;
}

} // namespace lv
