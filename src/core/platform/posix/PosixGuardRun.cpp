// The guard's work after the launcher has ended. Built twice: into the
// launcher (for a system where the guard's own program cannot be started)
// and as lorvane-guard, a program without any library (guard-libc.cpp),
// which the launcher copies into memory at its start. Either way nothing
// here allocates, takes a lock or uses stdio.
#include "core/platform/posix/PosixGuardRun.h"

#include "core/platform/posix/PosixEnd.h"
#include "core/platform/posix/PosixFd.h"
#include "core/platform/posix/PosixGuardWords.h"
#include "core/platform/posix/PosixProcFs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char **environ;

namespace lv::posixproc {

namespace {

// The pidfds by the system calls themselves; the targets in a store of the
// program's own (it runs one ending at a time).
struct RawOs
{
    int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
    int pidfdSignal(int fd, int sig)
    {
        return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
    }
    int pidfdSignalGroup(int fd, int sig)
    {
        return static_cast<int>(
            ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, enddetail::pidfdToGroup));
    }
    enddetail::Target *targets(int *capacity)
    {
        static enddetail::Target store[8192];
        *capacity = 8192;
        return store;
    }
};

// A file the run made, known by device and inode, so that one put in its
// place later is not taken.
struct Known
{
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    char path[PATH_MAX] = {0};
};

constexpr int maxSessions = 64;
constexpr int maxDepth = 128;

struct Words
{
    char mark[160] = {0};
    long long group = 0;
    ExeKey server;
    bool empty = false; // the close found nothing of the run left running
    bool done = false;  // the close has removed everything
    bool swept = false;
    char scratch[PATH_MAX] = {0};
    char sessions[PATH_MAX] = {0};
    char medium[PATH_MAX] = {0};
    char place[PATH_MAX] = {0};
    Known lock;
    Known socket;
    Known sess[maxSessions];
    int sessCount = 0;
};

// A file by the numbers and name of its line.
void takeKnown(const GuardLine &line, Known *k)
{
    k->dev = line.numbers[0];
    k->ino = line.numbers[1];
    std::memcpy(k->path, line.text, sizeof k->path);
}

bool sameFile(const struct stat &st, const Known &k)
{
    return static_cast<unsigned long long>(st.st_dev) == k.dev &&
           static_cast<unsigned long long>(st.st_ino) == k.ino;
}

bool ownDir(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

int openDirAt(int at, const char *name)
{
    int fd;
    do {
        fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Every entry of a directory in f(name); a small buffer, as emptyDir
// nests one a level.
template <typename F> void forEachEntry(int dirFd, const F &f)
{
    forEachName<4096>(dirFd, f);
}

// Empties a directory of our own by its descriptor: links and files go
// unfollowed, sub-directories are entered, never a link to one. Below the
// private top everything is the run's, also what the server's user made in
// the application's place when root started the launcher.
void emptyDir(int dirFd, int depth)
{
    for (int pass = 0; pass < 4; ++pass) {
        bool any = false;
        forEachEntry(dirFd, [&](const char *name) {
            any = true;
            struct stat st;
            if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return;
            if (!S_ISDIR(st.st_mode)) {
                ::unlinkat(dirFd, name, 0);
                return;
            }
            const int sub = openDirAt(dirFd, name);
            if (sub < 0) {
                if (errno == ELOOP || errno == ENOTDIR)
                    ::unlinkat(dirFd, name, 0);
                return;
            }
            if (depth < maxDepth) {
                emptyDir(sub, depth + 1);
                ::unlinkat(dirFd, name, AT_REMOVEDIR);
            }
            ::close(sub);
        });
        if (!any)
            return;
    }
}

// The directory at path and what is in it; one already gone is removed.
void removeTree(const char *path)
{
    char parent[PATH_MAX];
    const size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof parent)
        return;
    std::memcpy(parent, path, len + 1);
    size_t end = len;
    while (end > 1 && parent[end - 1] == '/')
        parent[--end] = '\0';
    char *slash = std::strrchr(parent, '/');
    if (!slash || slash[1] == '\0')
        return;
    const char *name = slash + 1;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return;
    char nameCopy[NAME_MAX + 1];
    if (std::strlen(name) > NAME_MAX)
        return;
    std::strcpy(nameCopy, name);
    if (slash == parent)
        slash[1] = '\0';
    else
        *slash = '\0';
    const int at = ::open(parent, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at < 0)
        return;
    struct stat st;
    if (::fstatat(at, nameCopy, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            ::unlinkat(at, nameCopy, 0);
        } else {
            const int fd = openDirAt(at, nameCopy);
            if (fd >= 0) {
                if (ownDir(fd)) {
                    emptyDir(fd, 0);
                    ::unlinkat(at, nameCopy, AT_REMOVEDIR);
                }
                ::close(fd);
            }
        }
    }
    ::close(at);
}

// PHP's session files: "sess_" and a hex digit.
bool isSessionName(const char *name)
{
    if (std::strncmp(name, "sess_", 5) != 0)
        return false;
    const char c = name[5];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Our user's session files in dir, and those of other users that the run's
// server wrote (known by name and inode), never through a link.
void sweepSessions(const Words &w)
{
    if (w.sessions[0] == '\0')
        return;
    const int dirFd = ::open(w.sessions, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    const uid_t self = ::geteuid();
    forEachEntry(dirFd, [&](const char *name) {
        if (!isSessionName(name))
            return;
        struct stat st;
        if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            return;
        bool take = st.st_uid == self;
        for (int i = 0; !take && i < w.sessCount; ++i)
            take = sameFile(st, w.sess[i]) && std::strcmp(w.sess[i].path, name) == 0;
        if (take)
            ::unlinkat(dirFd, name, 0);
    });
    ::close(dirFd);
}

// The lock and the front door, once the lock can be had: a launcher that
// has started since holds it, and its files are its own.
void releaseInstance(const Words &w)
{
    if (w.lock.path[0] == '\0')
        return;
    const int fd = ::open(w.lock.path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && sameFile(st, w.lock) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (w.socket.path[0] && ::lstat(w.socket.path, &st) == 0 && S_ISSOCK(st.st_mode) &&
            sameFile(st, w.socket))
            ::unlink(w.socket.path);
        if (::lstat(w.lock.path, &st) == 0 && sameFile(st, w.lock))
            ::unlink(w.lock.path);
        // Fails while anything else is in it.
        if (w.place[0])
            ::rmdir(w.place);
    }
    ::close(fd);
}

// The medium answers no more: its file cannot be opened, or read once its
// cached pages are dropped (a stick that was pulled keeps them).
bool mediumGone(const char *probe)
{
    if (probe[0] == '\0')
        return false;
    const int fd = ::open(probe, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return errno != EACCES && errno != EPERM && errno != EMFILE && errno != ENFILE &&
               errno != EINTR;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    char buf[512];
    ssize_t n;
    do {
        n = ::pread(fd, buf, sizeof buf, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n < 0;
}

// Through the first dialog tool the desktop has, as the medium's start
// script tells its messages; the guard becomes that tool.
[[noreturn]] void tellMediumGone()
{
    const char *display = ::getenv("DISPLAY");
    const char *wayland = ::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland))
        ::_exit(0);
    static const char title[] = "Medium nicht mehr lesbar";
    // Wrapped, so that no tool cuts it off.
    static const char text[] =
        "Das Medium kann nicht mehr gelesen werden: Wurde es entfernt?\n"
        "Das Programm wurde beendet; seine Dateien auf diesem Rechner sind\n"
        "entfernt. Bitte legen Sie das Medium wieder ein und starten Sie das\n"
        "Programm erneut.";
    const char *zenity[] = {"zenity",      "--error", "--title", title,
                            "--width=600", "--text",  text,      nullptr};
    const char *kdialog[] = {"kdialog", "--title", title, "--error", text, nullptr};
    const char *gxmessage[] = {"gxmessage", "-center",  "-title", title, "-buttons",
                               "OK",        "-default", "OK",     text,  nullptr};
    const char *xmessage[] = {"xmessage", "-center",  "-title", title, "-buttons",
                              "OK",       "-default", "OK",     text,  nullptr};
    const char *notify[] = {"notify-send", "-u", "critical", title, text, nullptr};
    const char *const *tools[] = {zenity, kdialog, gxmessage, xmessage, notify};
    const char *path = ::getenv("PATH");
    if (!path || !*path)
        path = "/usr/local/bin:/usr/bin:/bin";
    for (const char *const *argv : tools) {
        for (const char *dir = path; *dir;) {
            const char *colon = std::strchr(dir, ':');
            const size_t len = colon ? static_cast<size_t>(colon - dir) : std::strlen(dir);
            char file[PATH_MAX];
            const size_t name = std::strlen(argv[0]);
            // Only absolute entries: the guard's working directory is "/".
            if (len > 0 && dir[0] == '/' && len + 1 + name < sizeof file) {
                std::memcpy(file, dir, len);
                file[len] = '/';
                std::memcpy(file + len + 1, argv[0], name + 1);
                if (::access(file, X_OK) == 0)
                    ::execve(file, const_cast<char *const *>(argv), environ);
            }
            dir += len;
            if (*dir == ':')
                ++dir;
        }
    }
    ::_exit(0);
}

void take(Words &w, const char *l)
{
    static GuardLine line;
    if (!readGuardLine(l, &line))
        return;
    switch (line.word) {
    case GuardWord::Mark:
        if (std::strlen(line.text) < sizeof w.mark)
            std::memcpy(w.mark, line.text, std::strlen(line.text) + 1);
        break;
    case GuardWord::Group:
        w.group = validPid(static_cast<long long>(line.numbers[0]))
                      ? static_cast<long long>(line.numbers[0])
                      : 0;
        w.server.dev = line.numbers[1];
        w.server.ino = line.numbers[2];
        w.empty = false;
        break;
    case GuardWord::Empty:
        w.empty = true;
        break;
    case GuardWord::Done:
        w.done = true;
        break;
    case GuardWord::Sweep:
        if (!w.swept) {
            // What earlier runs left because their guard died with them (an
            // OOM kill takes both): their launcher has ended, so they go now.
            w.swept = true;
            RawOs os;
            endEndedRuns(os, 5000);
        }
        break;
    case GuardWord::Scratch:
        std::memcpy(w.scratch, line.text, sizeof w.scratch);
        break;
    case GuardWord::Sessions:
        std::memcpy(w.sessions, line.text, sizeof w.sessions);
        break;
    case GuardWord::Medium:
        std::memcpy(w.medium, line.text, sizeof w.medium);
        break;
    case GuardWord::Place:
        std::memcpy(w.place, line.text, sizeof w.place);
        break;
    case GuardWord::Lock:
        takeKnown(line, &w.lock);
        break;
    case GuardWord::Socket:
        takeKnown(line, &w.socket);
        break;
    case GuardWord::Sess:
        // A file's name, not a path.
        if (w.sessCount < maxSessions && std::strlen(line.text) <= NAME_MAX &&
            !std::strchr(line.text, '/'))
            takeKnown(line, &w.sess[w.sessCount++]);
        break;
    }
}

} // namespace

void guardRun(int reader)
{
    // Out of the launcher's group, so that a signal to that group (Ctrl+C,
    // a closed terminal) leaves it alone, and off the medium, which must
    // stay removable. It waits for the end of the pipe: the launcher has
    // ended, however it ended.
    ::setpgid(0, 0);
    ::prctl(PR_SET_NAME, "lorvane-guard", 0, 0, 0);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGHUP, SIGTERM, SIGQUIT, SIGPIPE})
        ::sigaction(sig, &ignore, nullptr);
    // The launcher may have blocked some in its threads; the guard needs none.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::chdir("/") != 0) {
        // Stays where it is; it opens nothing relative to it.
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
        for (int fd = 0; fd <= 2; ++fd)
            ::dup2(null, fd);
        if (null > 2)
            ::close(null);
    }
    // Every other descriptor the launcher had open (the display, the front
    // door, files of the run) goes: a door held open by the guard would
    // still take a second start's knock after the launcher has died.
    if (reader != 3)
        reader = ::dup2(reader, 3) == 3 ? 3 : reader;
    if (reader != 3 || ::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != reader)
                ::close(fd);
        }
    }
    static Words w;
    static char line[guardLineMax];
    forEachLine(reader, line, [&](const char *l) { take(w, l); });
    if (w.done)
        ::_exit(0);
    RawOs os;
    bool gone = w.empty;
    if (!gone)
        gone = endMarked(os, w.mark, std::strlen(w.mark), w.group, w.server, 5000, nullptr);
    // Files a server still running could write again stay for the next
    // start, which stops that server first.
    if (gone && w.scratch[0])
        removeTree(w.scratch);
    if (gone)
        sweepSessions(w);
    releaseInstance(w);
    if (mediumGone(w.medium))
        tellMediumGone();
    ::_exit(0);
}

} // namespace lv::posixproc
