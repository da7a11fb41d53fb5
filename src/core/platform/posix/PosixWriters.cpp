// Who writes the session directory: a fanotify watch (root only) names the
// process that closed a file after writing it, so that the close takes only
// the session files its own server wrote, not every one of its user's.
#include "core/platform/posix/PosixPlatform.h"
#include "core/platform/posix/PosixProcFs.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lv {

using namespace posixproc;

namespace {

// The directory the watch was set on, as the kernel names it. Never
// destroyed: the close on the way out of exit() still reads the watch.
QByteArray &watchedDir()
{
    static QByteArray &dir = *new QByteArray;
    return dir;
}

} // namespace

qintptr PosixPlatform::watchWriters(const QByteArray &dir)
{
    char real[PATH_MAX];
    if (::geteuid() != 0 || !::realpath(dir.constData(), real))
        return -1;
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK,
                                   O_RDONLY | O_CLOEXEC | O_LARGEFILE);
    if (fd < 0)
        return -1;
    if (::fanotify_mark(fd, FAN_MARK_ADD, FAN_CLOSE_WRITE | FAN_EVENT_ON_CHILD, AT_FDCWD, real) !=
        0) {
        ::close(fd);
        return -1;
    }
    watchedDir() = real;
    return fd;
}

QList<QByteArray> PosixPlatform::takeWriters(qintptr watch, qint64 group, const QByteArray &mark)
{
    QList<QByteArray> names;
    if (watch < 0)
        return names;
    const QByteArray prefix = watchedDir() + '/';
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(watch), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Copied out of the buffer, which has no alignment of its own.
        struct fanotify_event_metadata event;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof event) <= n; at += event.event_len) {
            std::memcpy(&event, buf + at, sizeof event);
            if (event.event_len < sizeof event || event.vers != FANOTIFY_METADATA_VERSION)
                break;
            const auto *e = &event;
            if (e->fd < 0)
                continue;
            const int fd = e->fd;
            ProcStat st;
            // Asked while the writer lives: the server's workers live on
            // between their requests.
            const pid_t pid = e->pid;
            const bool ours = readStat(pid, &st) && st.state != 'Z' &&
                              ((validPid(group) && st.pgrp == group) ||
                               (!mark.isEmpty() && carriesMark(pid, mark.constData(),
                                                               static_cast<size_t>(mark.size()))));
            struct stat file;
            char path[PATH_MAX];
            char link[64];
            std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
            const ssize_t len = ours ? ::readlink(link, path, sizeof path - 1) : -1;
            if (len > 0 && ::fstat(fd, &file) == 0 && S_ISREG(file.st_mode)) {
                const QByteArray where(path, static_cast<qsizetype>(len));
                const QByteArray name = where.mid(prefix.size());
                if (where.startsWith(prefix) && !name.isEmpty() && !name.contains('/') &&
                    !names.contains(name)) {
                    names.append(name);
                    guardKnowsSession(static_cast<unsigned long long>(file.st_dev),
                                      static_cast<unsigned long long>(file.st_ino), name);
                }
            }
            ::close(fd);
        }
    }
    return names;
}

void PosixPlatform::closeWatch(qintptr watch)
{
    if (watch >= 0)
        ::close(static_cast<int>(watch));
}

} // namespace lv
