// The application's writable place: made for the user the server's PHP runs
// as, filled from the medium, and removed whole, by descriptors.
#include "core/platform/posix/PosixFd.h"
#include "core/platform/posix/PosixPlatform.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <utility>

namespace lv {

namespace {

// The medium's httpd.conf gives its workers this user and group when root
// starts the server ("nobody" and "nogroup" on every Linux).
constexpr uid_t workersUser = 65534;
constexpr gid_t workersGroup = 65534;
// No application folder nests deeper; a deeper tree is no copy of ours.
constexpr int maxDepth = 64;

int openDirNoFollow(int at, const char *name)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool mayEnter(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return st.st_uid == ::geteuid() || (::geteuid() == 0 && st.st_uid == workersUser);
}

bool copyFileAt(int fromDir, int toDir, const char *name, uid_t owner, gid_t group)
{
    const Fd in(::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (!in.valid() || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    Fd out(::openat(toDir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    if (::geteuid() == 0 && ::fchown(out.get(), owner, group) != 0)
        return false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.get(), buffer + done, size_t(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            done += w;
        }
    }
    // A lost write (a full disk) shows at the close.
    return ::close(out.release()) == 0 || errno == EINTR;
}

bool copyDir(int fromDir, int toDir, uid_t owner, gid_t group, int depth)
{
    if (depth > maxDepth)
        return false;
    bool whole = true;
    for (const QByteArray &name : namesInDir(fromDir)) {
        struct stat st;
        if (::fstatat(fromDir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            whole = copyFileAt(fromDir, toDir, name.constData(), owner, group) && whole;
        } else if (S_ISDIR(st.st_mode)) {
            const Fd from(openDirNoFollow(fromDir, name.constData()));
            if (!from.valid() || ::mkdirat(toDir, name.constData(), 0700) != 0) {
                whole = false;
                continue;
            }
            const Fd to(openDirNoFollow(toDir, name.constData()));
            if (!to.valid() || (::geteuid() == 0 && ::fchown(to.get(), owner, group) != 0)) {
                whole = false;
                continue;
            }
            whole = copyDir(from.get(), to.get(), owner, group, depth + 1) && whole;
        }
        // A link or a device is no part of an application's data.
    }
    return whole;
}

void removeAll(int dirFd, int depth)
{
    for (const QByteArray &name : namesInDir(dirFd)) {
        struct stat st;
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(dirFd, name.constData(), 0);
            continue;
        }
        const Fd sub(openDirNoFollow(dirFd, name.constData()));
        if (!sub.valid()) {
            // Swapped for a link meanwhile: that goes, unfollowed.
            if (errno == ELOOP || errno == ENOTDIR)
                ::unlinkat(dirFd, name.constData(), 0);
            continue;
        }
        if (!mayEnter(sub.get()) || depth >= maxDepth)
            continue;
        removeAll(sub.get(), depth + 1);
        ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR);
    }
}

QByteArray parentOf(const QByteArray &path, QByteArray *name)
{
    QByteArray trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith('/'))
        trimmed.chop(1);
    const qsizetype slash = trimmed.lastIndexOf('/');
    *name = slash < 0 ? trimmed : trimmed.mid(slash + 1);
    return slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : trimmed.left(slash));
}

} // namespace

bool PosixPlatform::makeServerDir(const QByteArray &scratch, const QByteArray &name)
{
    const Fd scratchFd(
        ::open(scratch.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!scratchFd.valid() || ::fstat(scratchFd.get(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    if (::mkdirat(scratchFd.get(), name.constData(), 0700) != 0)
        return false;
    const Fd dir(openDirNoFollow(scratchFd.get(), name.constData()));
    if (!dir.valid() || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid())
        return false;
    if (::geteuid() != 0)
        return true;
    // Root's server serves as the workers' user: the place is theirs, and
    // the scratch directory lets their group pass, to it only (its other
    // files stay unreadable: no read right, and theirs are root's 0600/0644
    // behind a directory nobody else may enter).
    return ::fchown(dir.get(), workersUser, workersGroup) == 0 &&
           ::fchown(scratchFd.get(), static_cast<uid_t>(-1), workersGroup) == 0 &&
           ::fchmod(scratchFd.get(), 0710) == 0;
}

bool PosixPlatform::copyTreeInto(const QByteArray &from, const QByteArray &base,
                                 const QByteArray &relative)
{
    const Fd fromFd(::open(from.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Fd toFd(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fromFd.valid() || !toFd.valid() || ::fstat(toFd.get(), &st) != 0 || !mayEnter(toFd.get()))
        return false;
    // The folders on the way, as base's owner's.
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty() || part == "." || part == "..")
            return false;
        if (::mkdirat(toFd.get(), part.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        Fd next(openDirNoFollow(toFd.get(), part.constData()));
        if (!next.valid() ||
            (::geteuid() == 0 && ::fchown(next.get(), st.st_uid, st.st_gid) != 0) ||
            !mayEnter(next.get()))
            return false;
        toFd = std::move(next);
    }
    return copyDir(fromFd.get(), toFd.get(), st.st_uid, st.st_gid, 0);
}

void PosixPlatform::removeServerDir(const QByteArray &dir)
{
    QByteArray name;
    const QByteArray parent = parentOf(dir, &name);
    if (name.isEmpty() || name == "." || name == "..")
        return;
    // Only in a scratch directory of ours, never through a link to one.
    const Fd parentFd(::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!parentFd.valid() || ::fstat(parentFd.get(), &st) != 0 || st.st_uid != ::geteuid())
        return;
    if (::fstatat(parentFd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parentFd.get(), name.constData(), 0);
        return;
    }
    const Fd fd(openDirNoFollow(parentFd.get(), name.constData()));
    if (!fd.valid() || !mayEnter(fd.get()))
        return;
    removeAll(fd.get(), 0);
    ::unlinkat(parentFd.get(), name.constData(), AT_REMOVEDIR);
}

} // namespace lv
