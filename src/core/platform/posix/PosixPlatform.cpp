#include "core/platform/posix/PosixPlatform.h"
#include "core/platform/posix/PosixFd.h"

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace lv {

int PosixPlatform::access(const QByteArray &path, AccessMode mode)
{
    return ::access(path.constData(), mode == Read ? R_OK : W_OK);
}

std::optional<QByteArray> PosixPlatform::getEnv(const char *name)
{
    if (const char *value = ::getenv(name))
        return QByteArray(value);
    // A Linux session seldom sets TEMP; find the directory the way PHP does.
    if (std::strcmp(name, "TEMP") == 0) {
        if (const char *tmpdir = ::getenv("TMPDIR"))
            return QByteArray(tmpdir);
        return QByteArray("/tmp");
    }
    return std::nullopt;
}

std::optional<QByteArray> PosixPlatform::currentDir()
{
    char buffer[PATH_MAX];
    if (!::getcwd(buffer, sizeof buffer))
        return std::nullopt;
    return QByteArray(buffer);
}

int PosixPlatform::changeDir(const QByteArray &path)
{
    return ::chdir(path.constData());
}

QList<QByteArray> mediaMountsFrom(const QByteArray &mountTable)
{
    // Where udisks mounts them; /mnt is the administrator's, network
    // shares included, whose access checks may hang.
    static const char *const places[] = {"/media/", "/run/media/"};
    QList<QByteArray> found;
    for (const QByteArray &line : mountTable.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2)
            continue;
        // The table writes space, tab, line feed and backslash as octal escapes.
        const QByteArray &raw = fields.at(1);
        QByteArray dir;
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw.at(i) == '\\' && i + 3 < raw.size() && raw.at(i + 1) >= '0' && raw.at(i + 1) <= '3') {
                bool ok = false;
                const int c = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    dir += char(c);
                    i += 3;
                    continue;
                }
            }
            dir += raw.at(i);
        }
        bool media = false;
        for (const char *place : places)
            media = media || (dir.startsWith(place) && dir.size() > qsizetype(std::strlen(place)));
        if (media && !found.contains(dir))
            found.append(dir);
    }
    return found;
}

QList<QByteArray> PosixPlatform::mediaMountPoints()
{
    // A kernel file of no stated size: QFile reads it to its end.
    QFile table(QStringLiteral("/proc/self/mounts"));
    if (!table.open(QIODevice::ReadOnly))
        return {};
    return mediaMountsFrom(table.readAll());
}

Platform::PathType PosixPlatform::pathType(const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return PathType::Absent;
    return S_ISDIR(st.st_mode) ? PathType::Directory : PathType::Other;
}

bool PosixPlatform::isOwnDirectory(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

int PosixPlatform::makeDir(const QByteArray &path)
{
    return ::mkdir(path.constData(), 0700);
}

int PosixPlatform::removeDir(const QByteArray &path, int *err)
{
    int ret = ::rmdir(path.constData());
    if (err)
        *err = ret == 0 ? 0 : errno;
    return ret == 0 ? 0 : -1;
}

int PosixPlatform::removeFile(const QByteArray &path)
{
    return ::unlink(path.constData());
}

int PosixPlatform::setModifiedTime(const QByteArray &path, qint64 seconds, qint64 nanoseconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(nanoseconds);
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

void PosixPlatform::sleepMs(int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Plain descriptors rather than stdio, so that a reader on another thread
// never races exit()'s flushing of the stdio streams.
struct OpenFile {
    int fd = -1;
    qint64 size = -1; // at the open
    int pos = 0;
    int len = 0;
    char buf[1024];
};

struct OpenSocket {
    int fd = -1;
};

QList<QByteArray> namesInDir(int dirFd)
{
    QList<QByteArray> names;
    const int listFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (listFd < 0)
        return names;
    DIR *d = ::fdopendir(listFd);
    if (!d) {
        ::close(listFd);
        return names;
    }
    ::rewinddir(d);
    while (struct dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(d);
    return names;
}

namespace {

// Deeper trees than this are left in place rather than holding a
// descriptor per level without end.
constexpr int maxTreeDepth = 128;

bool fill(OpenFile &f)
{
    ssize_t n;
    do {
        n = ::read(f.fd, f.buf, sizeof f.buf);
    } while (n < 0 && errno == EINTR);
    f.pos = 0;
    f.len = n > 0 ? static_cast<int>(n) : 0;
    return f.len > 0;
}

bool lessIgnoringCase(const QByteArray &a, const QByteArray &b)
{
    const int c = qstricmp(a.constData(), b.constData());
    return c != 0 ? c < 0 : a < b;
}

// The names in the directory dirFd, without those beginning with a dot,
// sorted without regard to case. dirFd stays open and ours.
QList<QByteArray> namesIn(int dirFd)
{
    QList<QByteArray> names;
    for (QByteArray &name : namesInDir(dirFd)) {
        if (!name.startsWith('.'))
            names.append(std::move(name));
    }
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    return names;
}

int openDirAt(int dirFd, const char *name)
{
    int fd;
    do {
        fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool ownDirectory(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void emptyDir(int dirFd, const QByteArray &path, int depth, const Platform::RemovalRetry &retry);

// Removes the emptied directory name of parentFd. Before each further
// attempt it is emptied once more (dirFd, still open), so an entry swapped
// in meanwhile does not keep it.
void removeDirAt(int parentFd, const char *name, const QByteArray &path, int dirFd, int depth,
                 const Platform::RemovalRetry &retry)
{
    for (int attempt = 1;; ++attempt) {
        if (::unlinkat(parentFd, name, AT_REMOVEDIR) == 0) {
            if (retry)
                retry(path, attempt, 0);
            return;
        }
        const int err = errno;
        if (err == ENOTDIR) {
            // Swapped for a link or a file meanwhile: that goes, unfollowed.
            ::unlinkat(parentFd, name, 0);
            return;
        }
        if (!retry || !retry(path, attempt, err))
            return;
        // One attempt each for what lies inside: their own retries were had.
        if (err == ENOTEMPTY && dirFd >= 0 && depth < maxTreeDepth)
            emptyDir(dirFd, path, depth + 1, Platform::RemovalRetry());
    }
}

void emptyDir(int dirFd, const QByteArray &path, int depth, const Platform::RemovalRetry &retry)
{
    for (const QByteArray &name : namesIn(dirFd)) {
        const QByteArray sub = path + '/' + name;
        // An entry swapped for another kind between the look and the removal
        // is looked at again, a few times.
        for (int tries = 0; tries < 8; ++tries) {
            struct stat st;
            if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                break;
            if (!S_ISDIR(st.st_mode)) {
                if (::unlinkat(dirFd, name.constData(), 0) == 0 || errno != EISDIR)
                    break;
                continue;
            }
            const Fd subFd(openDirAt(dirFd, name.constData()));
            if (!subFd.valid()) {
                if (errno == ELOOP || errno == ENOTDIR)
                    continue;
                break;
            }
            if (!ownDirectory(subFd.get()))
                break;
            if (depth < maxTreeDepth)
                emptyDir(subFd.get(), sub, depth + 1, retry);
            removeDirAt(dirFd, name.constData(), sub, subFd.get(), depth, retry);
            break;
        }
    }
}


} // namespace

void PosixPlatform::removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry)
{
    // Everything below is reached from the parent's descriptor, so the path
    // is resolved once, up to its last name.
    QByteArray trimmed = dir;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    const QByteArray parent = slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : trimmed.left(slash));
    const QByteArray name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        // No name of its own to remove it by: only its content goes.
        const Fd fd(::open(trimmed.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (fd.valid() && ownDirectory(fd.get()))
            emptyDir(fd.get(), trimmed, 0, retry);
        return;
    }
    const Fd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int at = parentFd.valid() ? parentFd.get() : AT_FDCWD;
    const QByteArray &target = parentFd.valid() ? name : trimmed;
    struct stat st;
    if (::fstatat(at, target.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            // A link or a file where the directory belongs: it goes, unfollowed.
            if (remove)
                ::unlinkat(at, target.constData(), 0);
            return;
        }
        const Fd fd(openDirAt(at, target.constData()));
        if (!fd.valid()) {
            if (remove && (errno == ELOOP || errno == ENOTDIR))
                ::unlinkat(at, target.constData(), 0);
            return;
        }
        if (!ownDirectory(fd.get()))
            return;
        emptyDir(fd.get(), trimmed, 0, retry);
        if (remove)
            removeDirAt(at, target.constData(), trimmed, fd.get(), 0, retry);
        return;
    }
    if (remove)
        removeDirAt(at, target.constData(), trimmed, -1, 0, retry);
}

void PosixPlatform::sweepDir(const QByteArray &dir, const QList<qint64> &alsoOf, const EntryVisitor &visit)
{
    const Fd dirFd(::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirFd.valid())
        return;
    const uid_t self = ::geteuid();
    for (const QByteArray &name : namesIn(dirFd.get())) {
        struct stat st;
        if (::fstatat(dirFd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirEntry entry;
        entry.name = name;
        entry.type = S_ISDIR(st.st_mode)   ? EntryType::Directory
                     : S_ISREG(st.st_mode) ? EntryType::Regular
                     : S_ISLNK(st.st_mode) ? EntryType::Link
                                           : EntryType::Other;
        entry.own = st.st_uid == self;
        entry.owner = static_cast<qint64>(st.st_uid);
        entry.changedMs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        entry.changedNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // Root may take another user's file only where the caller names that user.
        const bool takeable = entry.own || (self == 0 && alsoOf.contains(entry.owner));
        if (visit(entry) && entry.type == EntryType::Regular && takeable)
            ::unlinkat(dirFd.get(), name.constData(), 0);
    }
}

bool PosixPlatform::ownedByOther(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && st.st_uid != ::geteuid();
}

File PosixPlatform::openFile(const QByteArray &path, FileMode mode)
{
    // Non-blocking only for the open: a FIFO planted where a file belongs
    // must not hang the caller.
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    if (mode == FileMode::Write)
        flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    else if (mode == FileMode::CreateNew)
        flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return File(nullptr, HandleCloser<OpenFile>{this});
    // Only a regular file: a FIFO, a device or a directory is no file to
    // read or write (a device would never end, a FIFO could wait for ever).
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    // O_NONBLOCK does nothing to a regular file's reads; a writer's
    // descriptor is made blocking as before.
    else if (mode != FileMode::Read && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return File(nullptr, HandleCloser<OpenFile>{this});
    }
    auto *f = new OpenFile;
    f->fd = fd;
    f->size = static_cast<qint64>(st.st_size);
    return File(f, HandleCloser<OpenFile>{this});
}

qint64 PosixPlatform::readFile(OpenFile &f, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        if (f.pos == f.len) {
            // Large reads go straight to the caller's buffer.
            if (size - done >= static_cast<qint64>(sizeof f.buf)) {
                ssize_t n;
                do {
                    n = ::read(f.fd, buffer + done, static_cast<size_t>(size - done));
                } while (n < 0 && errno == EINTR);
                if (n <= 0)
                    break;
                done += n;
                continue;
            }
            if (!fill(f))
                break;
        }
        const qint64 take = std::min<qint64>(size - done, f.len - f.pos);
        std::memcpy(buffer + done, f.buf + f.pos, static_cast<size_t>(take));
        f.pos += static_cast<int>(take);
        done += take;
    }
    return done;
}

bool PosixPlatform::readLine(OpenFile &f, char *buffer, int size)
{
    int n = 0;
    while (n < size - 1) {
        if (f.pos == f.len && !fill(f))
            break;
        const char c = f.buf[f.pos++];
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n > 0;
}

qint64 PosixPlatform::writeFile(OpenFile &f, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(f.fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

bool PosixPlatform::closeFile(OpenFile *f)
{
    if (!f)
        return true;
    // Not retried on EINTR: the descriptor is gone either way on Linux.
    const bool closed = ::close(f->fd) == 0;
    delete f;
    return closed;
}

qint64 PosixPlatform::regularFileSize(OpenFile &file)
{
    // openFile hands out regular files only; its fstat gave the size.
    return file.size;
}

void PosixPlatform::readAhead(OpenFile &file)
{
    // A larger read-ahead window. Not WILLNEED: on a huge or sparse file it
    // keeps the thread in the kernel for the whole file at once.
    (void)::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool PosixPlatform::startSockets()
{
    return true;
}

Socket PosixPlatform::openTcpSocket()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return Socket(nullptr, HandleCloser<OpenSocket>{this});
    auto *s = new OpenSocket;
    s->fd = fd;
    return Socket(s, HandleCloser<OpenSocket>{this});
}

Platform::ConnectResult PosixPlatform::connectLoopback(OpenSocket &socket, quint16 port, int ms)
{
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking: a listener that never completes the handshake would
    // otherwise hold the caller for minutes of SYN retries.
    const int flags = ::fcntl(socket.fd, F_GETFL);
    if (flags < 0 || ::fcntl(socket.fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return ConnectResult::Failed;
    int err = 0;
    if (::connect(socket.fd, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0) {
        err = errno;
        if (err == EINPROGRESS || err == EINTR) {
            struct timespec start;
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (;;) {
                struct timespec now;
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                const qint64 spent =
                    (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
                if (spent >= ms)
                    return ConnectResult::TimedOut;
                struct pollfd p = {socket.fd, POLLOUT, 0};
                const int n = ::poll(&p, 1, static_cast<int>(ms - spent));
                if (n > 0)
                    break;
                if (n < 0 && errno != EINTR)
                    return ConnectResult::Failed;
            }
            socklen_t len = sizeof err;
            if (::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                return ConnectResult::Failed;
        }
    }
    if (err == 0)
        return ConnectResult::Connected;
    if (err == ECONNREFUSED || err == EHOSTUNREACH)
        return ConnectResult::Refused;
    return ConnectResult::Failed;
}

void PosixPlatform::closeSocket(OpenSocket *socket)
{
    if (!socket)
        return;
    ::close(socket->fd);
    delete socket;
}

} // namespace lv
