// The launcher's side of the guard: starting it, and the words that tell it
// what the run has (PosixGuardWords.h; the guard's own work is in
// PosixGuardRun.cpp).
#include "core/platform/posix/PosixFd.h"
#include "core/platform/posix/PosixGuardRun.h"
#include "core/platform/posix/PosixGuardWords.h"
#include "core/platform/posix/PosixPlatform.h"
#include "core/platform/posix/PosixProcFs.h"

#include <sys/mman.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

extern char **environ;

// The guard's program (lorvane-guard), built into the launcher.
extern "C" const char lv_guard_image[];
extern "C" const char lv_guard_image_end[];

namespace lv {

using namespace posixproc;

namespace {

void tellGuardPath(GuardWord word, const QByteArray &path, const struct stat *st = nullptr)
{
    const unsigned long long numbers[] = {st ? static_cast<unsigned long long>(st->st_dev) : 0,
                                          st ? static_cast<unsigned long long>(st->st_ino) : 0};
    sendToGuard(guardWriteFd, word, numbers, path.constData(), static_cast<size_t>(path.size()));
}

} // namespace

void guardKnowsFile(GuardWord word, const QByteArray &path)
{
    struct stat st;
    if (::lstat(path.constData(), &st) == 0)
        tellGuardPath(word, path, &st);
}

void guardKnowsPlace(const QByteArray &path)
{
    tellGuardPath(GuardWord::Place, path);
}

void guardKnowsSession(unsigned long long dev, unsigned long long ino, const QByteArray &name)
{
    const unsigned long long numbers[] = {dev, ino};
    sendToGuard(guardWriteFd, GuardWord::Sess, numbers, name.constData(), static_cast<size_t>(name.size()));
}

bool PosixPlatform::startGuard()
{
    if (guardWriteFd >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // The guard's program in memory: once it runs, no page of it is on
    // the medium, which may be pulled, and it maps nothing of the launcher.
    const size_t size = static_cast<size_t>(lv_guard_image_end - lv_guard_image);
    int image =
        size > 0 ? static_cast<int>(::syscall(SYS_memfd_create, "lorvane-guard", MFD_CLOEXEC)) : -1;
    if (image >= 0) {
        size_t done = 0;
        while (done < size) {
            const ssize_t w = ::write(image, lv_guard_image + done, size - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                break;
            done += static_cast<size_t>(w);
        }
        if (done != size) {
            ::close(image);
            image = -1;
        }
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        if (image >= 0)
            ::close(image);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until the exec.
        ::close(fds[1]);
        int reader = fds[0];
        if (reader == 3)
            ::fcntl(3, F_SETFD, 0);
        else if (::dup2(reader, 3) == 3)
            reader = 3;
        if (image >= 0 && reader == 3) {
            char name[] = "lorvane-guard";
            char *argv[] = {name, nullptr};
            ::syscall(SYS_execveat, image, "", argv, environ, AT_EMPTY_PATH);
        }
        // No memory file or no exec: the same work from the launcher's pages.
        guardRun(reader);
    }
    ::close(fds[0]);
    if (image >= 0)
        ::close(image);
    guardWriteFd = fds[1];
    // The copy's pages of the launcher's file are not needed again.
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0 && size > 0) {
        const auto from =
            (reinterpret_cast<uintptr_t>(lv_guard_image) + static_cast<uintptr_t>(page) - 1) &
            ~(static_cast<uintptr_t>(page) - 1);
        const auto to =
            reinterpret_cast<uintptr_t>(lv_guard_image_end) & ~(static_cast<uintptr_t>(page) - 1);
        if (to > from)
            ::madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
    }
    const QByteArray mark = runMark();
    sendToGuard(guardWriteFd, GuardWord::Mark, nullptr, mark.constData(), static_cast<size_t>(mark.size()));
    return true;
}

void PosixPlatform::guardSweepEndedRuns()
{
    sendToGuard(guardWriteFd, GuardWord::Sweep);
}

void PosixPlatform::guardPath(GuardPath what, const QByteArray &path)
{
    static const GuardWord words[] = {GuardWord::Medium, GuardWord::Scratch, GuardWord::Sessions};
    // Only a medium file that can be read now says, when it cannot later,
    // that the medium went.
    if (what == GuardPath::Medium) {
        struct stat st;
        char byte;
        const Fd fd(::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::pread(fd.get(), &byte, 1, 0) != 1)
            return;
    }
    tellGuardPath(words[static_cast<int>(what)], path);
}

void PosixPlatform::stopGuard()
{
    // Everything of the run is gone: the guard has nothing left to do.
    if (guardWriteFd >= 0) {
        sendToGuard(guardWriteFd, GuardWord::Done);
        ::close(guardWriteFd);
        guardWriteFd = -1;
    }
}

void PosixPlatform::guardServerGroup(qint64 group)
{
    // The program the leader runs by now (it is started): the close and the
    // guard kill its processes at once, where others get a SIGTERM first.
    serverExeDev = serverExeIno = 0;
    char path[64];
    struct stat st;
    if (validPid(group)) {
        procPath(path, static_cast<pid_t>(group), "exe");
        if (::stat(path, &st) == 0) {
            serverExeDev = static_cast<unsigned long long>(st.st_dev);
            serverExeIno = static_cast<unsigned long long>(st.st_ino);
        }
    }
    const unsigned long long numbers[] = {static_cast<unsigned long long>(validPid(group) ? group : 0),
                                          serverExeDev, serverExeIno};
    sendToGuard(guardWriteFd, GuardWord::Group, numbers);
}

} // namespace lv
