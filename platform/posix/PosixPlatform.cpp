#include "platform/posix/PosixPlatform.h"

#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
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

void PosixPlatform::sleepMs(int ms)
{
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace {

// Plain descriptors rather than stdio, so that a reader on another thread
// never races exit()'s flushing of the stdio streams.
struct File {
    int fd;
    int pos = 0;
    int len = 0;
    char buf[1024];
};

bool fill(File *f)
{
    ssize_t n;
    do {
        n = ::read(f->fd, f->buf, sizeof f->buf);
    } while (n < 0 && errno == EINTR);
    f->pos = 0;
    f->len = n > 0 ? static_cast<int>(n) : 0;
    return f->len > 0;
}

} // namespace

Platform::FileHandle PosixPlatform::openFile(const QByteArray &path, FileMode mode)
{
    // Non-blocking only for the open: a FIFO planted where a file belongs
    // must not hang the caller.
    const int flags = mode == FileMode::Read ? O_RDONLY | O_NONBLOCK | O_CLOEXEC
                                             : O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.constData(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return nullptr;
    // A directory opens for reading here but is no file to read.
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return nullptr;
    }
    File *f = new File;
    f->fd = fd;
    return f;
}

qint64 PosixPlatform::readFile(FileHandle file, char *buffer, qint64 size)
{
    File *f = static_cast<File *>(file);
    qint64 done = 0;
    while (done < size) {
        if (f->pos == f->len) {
            // Large reads go straight to the caller's buffer.
            if (size - done >= static_cast<qint64>(sizeof f->buf)) {
                ssize_t n;
                do {
                    n = ::read(f->fd, buffer + done, static_cast<size_t>(size - done));
                } while (n < 0 && errno == EINTR);
                if (n <= 0)
                    break;
                done += n;
                continue;
            }
            if (!fill(f))
                break;
        }
        const qint64 take = std::min<qint64>(size - done, f->len - f->pos);
        std::memcpy(buffer + done, f->buf + f->pos, static_cast<size_t>(take));
        f->pos += static_cast<int>(take);
        done += take;
    }
    return done;
}

bool PosixPlatform::readLine(FileHandle file, char *buffer, int size)
{
    File *f = static_cast<File *>(file);
    int n = 0;
    while (n < size - 1) {
        if (f->pos == f->len && !fill(f))
            break;
        const char c = f->buf[f->pos++];
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n > 0;
}

qint64 PosixPlatform::writeFile(FileHandle file, const char *data, qint64 size)
{
    File *f = static_cast<File *>(file);
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(f->fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    return done;
}

void PosixPlatform::closeFile(FileHandle file)
{
    File *f = static_cast<File *>(file);
    ::close(f->fd);
    delete f;
}

qint64 PosixPlatform::regularFileSize(FileHandle file)
{
    struct stat st;
    if (::fstat(static_cast<File *>(file)->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<qint64>(st.st_size);
}

void PosixPlatform::readAhead(FileHandle file)
{
    // A larger read-ahead window. Not WILLNEED: on a huge or sparse file it
    // keeps the thread in the kernel for the whole file at once.
    (void)::posix_fadvise(static_cast<File *>(file)->fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

bool PosixPlatform::startSockets()
{
    return true;
}

int PosixPlatform::openTcpSocket()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

Platform::ConnectResult PosixPlatform::connectLoopback(int socket, quint16 port)
{
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != -1)
        return ConnectResult::Connected;
    if (errno == ECONNREFUSED || errno == EHOSTUNREACH)
        return ConnectResult::Refused;
    return ConnectResult::Failed;
}

void PosixPlatform::closeSocket(int socket)
{
    ::close(socket);
}

} // namespace lv
