// The process side of the POSIX layer: the server's group, opened processes,
// the run's mark, the guard and the end signals.
#include "platform/posix/PosixPlatform.h"

#include <QProcess>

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

namespace lv {

namespace {

bool validPid(qint64 pid)
{
    return pid > 1 && pid <= INT_MAX;
}

struct ProcStat {
    char state = 0;
    pid_t pgrp = 0;
};

// "/proc/<pid>/<what>" into path, without stdio: the guard runs this in a
// child forked from a process with threads, where only async-signal-safe
// calls may be made.
void procPath(char *path, pid_t pid, const char *what)
{
    char digits[16];
    int n = 0;
    unsigned long v = static_cast<unsigned long>(pid);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && n < static_cast<int>(sizeof digits));
    std::memcpy(path, "/proc/", 6);
    char *out = path + 6;
    while (n)
        *out++ = digits[--n];
    *out++ = '/';
    const size_t len = std::strlen(what);
    std::memcpy(out, what, len + 1);
}

// A decimal number at *p (after blanks); advances past it.
bool parseInt(const char **p, long long *value)
{
    const char *c = *p;
    while (*c == ' ')
        ++c;
    bool negative = false;
    if (*c == '-') {
        negative = true;
        ++c;
    }
    if (*c < '0' || *c > '9')
        return false;
    long long v = 0;
    while (*c >= '0' && *c <= '9' && v < (1LL << 40))
        v = v * 10 + (*c++ - '0');
    *value = negative ? -v : v;
    *p = c;
    return true;
}

// "pid (comm) S ppid pgrp ...": comm may hold anything, so parse after the last ')'.
bool readStat(pid_t pid, ProcStat *st)
{
    char path[64];
    procPath(path, pid, "stat");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[1024];
    ssize_t n;
    do {
        n = ::read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2])
        return false;
    st->state = close[2];
    const char *c = close + 3;
    long long ppid = 0, pgrp = 0;
    if (!parseInt(&c, &ppid) || !parseInt(&c, &pgrp))
        return false;
    st->pgrp = static_cast<pid_t>(pgrp);
    return true;
}

// Alive (a zombie has ended) and in the group.
bool liveInGroup(qint64 pid, qint64 group)
{
    ProcStat st;
    return validPid(pid) && readStat(static_cast<pid_t>(pid), &st) && st.state != 'Z' && st.state != 'X'
           && st.pgrp == group;
}

QByteArray readWhole(const char *path, qint64 limit)
{
    QByteArray out;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<qsizetype>(n));
        if (out.size() > limit)
            break;
    }
    ::close(fd);
    return out;
}

// The value of the mark variable in a process's environment, empty when it has none.
QByteArray markOf(pid_t pid)
{
    char path[64];
    procPath(path, pid, "environ");
    const QByteArray env = readWhole(path, 4 << 20);
    const QByteArray key = QByteArray(serverMarkName()) + '=';
    qsizetype start = 0;
    while (start < env.size()) {
        qsizetype end = env.indexOf('\0', start);
        if (end < 0)
            end = env.size();
        if (env.mid(start, key.size()) == key)
            return env.mid(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    return QByteArray();
}

// Whether the process's environment holds serverMarkName()=mark, read in
// pieces on the stack, for the same reason as procPath.
bool carriesMark(pid_t pid, const char *mark, size_t markLen)
{
    char path[64];
    procPath(path, pid, "environ");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const char *key = serverMarkName();
    const size_t keyLen = std::strlen(key);
    // Where we are in the current entry, and whether it still reads as
    // key=mark up to there.
    size_t at = 0;
    bool same = true;
    bool found = false;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !found; ++i) {
            const char c = buf[i];
            if (c == '\0') {
                found = same && at == keyLen + 1 + markLen;
                at = 0;
                same = true;
                continue;
            }
            if (same) {
                const char want = at < keyLen ? key[at] : at == keyLen ? '=' : at - keyLen - 1 < markLen ? mark[at - keyLen - 1] : '\0';
                same = want != '\0' && c == want;
            }
            ++at;
        }
        if (found)
            break;
    }
    ::close(fd);
    return found || (same && at == keyLen + 1 + markLen);
}

// Every process but ours and init, read with getdents64 rather than
// opendir, which allocates.
template<typename F>
void forEachProcess(F f)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    const pid_t self = ::getpid();
    alignas(8) char buf[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (long off = 0; off < n;) {
            struct Entry {
                quint64 ino;
                qint64 next;
                unsigned short len;
                unsigned char type;
                char name[1];
            };
            const auto *e = reinterpret_cast<const Entry *>(buf + off);
            off += e->len;
            long long pid = 0;
            const char *c = e->name;
            if (!parseInt(&c, &pid) || *c != '\0' || pid <= 1 || pid == self || pid > INT_MAX)
                continue;
            f(static_cast<pid_t>(pid));
        }
    }
    ::close(proc);
}

int guardWriteFd = -1;
int signalPipe[2] = {-1, -1};

void onEndSignal(int sig)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (::write(signalPipe[1], &byte, 1) < 0) {
        // Full: one queued signal is enough to end the run.
    }
    errno = saved;
}

} // namespace

int PosixPlatform::pidfdOpen(qint64 pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
}

int PosixPlatform::pidfdSignal(int fd, int sig)
{
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

void PosixPlatform::putInOwnProcessGroup(QProcess *process)
{
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([parent] {
        ::setpgid(0, 0);
        // Killed with the launcher however it ends; its group is the guard's job.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
    });
}

bool PosixPlatform::killProcessGroup(qint64 leader)
{
    if (!validPid(leader))
        return false;
    return ::kill(-static_cast<pid_t>(leader), SIGKILL) == 0;
}

bool PosixPlatform::killOrphanedGroup(qint64 leader)
{
    if (!validPid(leader))
        return false;
    if (::kill(static_cast<pid_t>(leader), 0) == 0 || errno != ESRCH)
        return false;
    return ::kill(-static_cast<pid_t>(leader), SIGKILL) == 0;
}

bool PosixPlatform::waitForGroupEnd(qint64 group, int ms)
{
    if (!validPid(group))
        return true;
    // Polled: a group cannot be waited for by anyone but its members'
    // parents. Killed members that nobody has reaped yet have ended.
    for (int waited = 0;; waited += 20) {
        bool alive = false;
        bool listed = false;
        forEachProcess([&](pid_t pid) {
            listed = true;
            if (!alive && liveInGroup(pid, group))
                alive = true;
        });
        if (!listed && (::kill(-static_cast<pid_t>(group), 0) == 0 || errno != ESRCH))
            alive = true; // no /proc: the signal test is all there is
        if (!alive)
            return true;
        if (waited >= ms)
            return false;
        PosixPlatform::sleepMs(20);
    }
}

Platform::OpenResult PosixPlatform::openGroupMember(qint64 pid, qint64 group, ProcessHandle *handle)
{
    // 0 and 1 are the scheduler and init, never a process of the server's.
    if (!validPid(pid) || !validPid(group))
        return OpenResult::NoProcess;
    const int fd = pidfdOpen(pid);
    if (fd < 0 && errno == ESRCH)
        return OpenResult::NoProcess;
    // Check the group after the pidfd is held, so the pid cannot be reused
    // between the check and the signals. Without pidfd (an old kernel, a
    // seccomp filter) the membership stands for the handle: while a member
    // lives, the group's id is taken and nothing else can join it from
    // outside our session, so every later call checks it again.
    if (!liveInGroup(pid, group)) {
        if (fd >= 0)
            ::close(fd);
        return OpenResult::NoProcess;
    }
    *handle = ProcessHandle(this, fd, pid, group);
    return OpenResult::Opened;
}

bool PosixPlatform::askToEnd(ProcessHandle &handle)
{
    if (!handle.isOpen())
        return false;
    if (handle.native() >= 0)
        return pidfdSignal(static_cast<int>(handle.native()), SIGTERM) == 0;
    if (!liveInGroup(handle.pid(), handle.group()))
        return true;
    return ::kill(static_cast<pid_t>(handle.pid()), SIGTERM) == 0;
}

bool PosixPlatform::waitForEnd(ProcessHandle &handle, int ms)
{
    if (!handle.isOpen())
        return true;
    if (handle.native() >= 0) {
        struct pollfd pfd;
        pfd.fd = static_cast<int>(handle.native());
        pfd.events = POLLIN;
        pfd.revents = 0;
        int ret;
        do {
            ret = ::poll(&pfd, 1, ms);
        } while (ret < 0 && errno == EINTR);
        return ret > 0;
    }
    for (int waited = 0;; waited += 10) {
        if (!liveInGroup(handle.pid(), handle.group()))
            return true;
        if (waited >= ms)
            return false;
        PosixPlatform::sleepMs(10);
    }
}

bool PosixPlatform::terminate(ProcessHandle &handle)
{
    if (!handle.isOpen())
        return false;
    if (handle.native() >= 0) {
        if (pidfdSignal(static_cast<int>(handle.native()), SIGKILL) == 0)
            return true;
        // Already gone: it has ended, which is what was wanted.
        return errno == ESRCH;
    }
    if (!liveInGroup(handle.pid(), handle.group()))
        return true;
    return ::kill(static_cast<pid_t>(handle.pid()), SIGKILL) == 0 || errno == ESRCH;
}

void PosixPlatform::closeProcessHandle(qintptr native)
{
    if (native >= 0)
        ::close(static_cast<int>(native));
}

QByteArray PosixPlatform::runMark()
{
    // Never destroyed: the forced close on the way out of exit() still
    // needs it after the statics made later than its handler are gone.
    static QByteArray &mark = *new QByteArray;
    if (mark.isEmpty()) {
        unsigned char bytes[16];
        ssize_t got = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
        if (got != static_cast<ssize_t>(sizeof bytes)) {
            // No entropy yet: id and clock still tell runs of this machine apart.
            struct timespec ts;
            ::clock_gettime(CLOCK_REALTIME, &ts);
            const long long v[2] = {static_cast<long long>(::getpid()) ^ ts.tv_sec, ts.tv_nsec};
            std::memcpy(bytes, v, sizeof bytes);
        }
        // The launcher's id goes with it: a server whose launcher still runs
        // is never taken for one left over.
        mark = QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex() + '-'
               + QByteArray::number(static_cast<qlonglong>(::getpid()));
    }
    return mark;
}

bool PosixPlatform::endMarked(const char *mark, size_t markLen, qint64 group, int ms)
{
    if (markLen == 0)
        return true;
    const bool haveGroup = validPid(group);
    // Once a marked process has been seen in the group, the group is ours:
    // its id stays taken while it has members.
    bool groupIsOurs = false;
    for (int waited = 0;; waited += 20) {
        bool left = false;
        bool groupHasMembers = false;
        forEachProcess([&](pid_t pid) {
            ProcStat st;
            if (!readStat(pid, &st) || st.state == 'Z' || st.state == 'X')
                return;
            const bool inGroup = haveGroup && st.pgrp == group;
            groupHasMembers = groupHasMembers || inGroup;
            // Held before the mark is read, so a reused id cannot be hit.
            const int fd = pidfdOpen(pid);
            if (!carriesMark(pid, mark, markLen)) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            left = true;
            groupIsOurs = groupIsOurs || inGroup;
            if (fd >= 0) {
                pidfdSignal(fd, SIGKILL);
                ::close(fd);
            } else {
                ::kill(pid, SIGKILL);
            }
        });
        if (!groupHasMembers)
            groupIsOurs = false;
        if (groupIsOurs) {
            left = true;
            ::kill(-static_cast<pid_t>(group), SIGKILL);
        }
        if (!left)
            return true;
        if (waited >= ms)
            return false;
        struct timespec ts = {0, 20 * 1000000L};
        while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
}

bool PosixPlatform::endServerProcesses(const QByteArray &mark, qint64 group, int ms)
{
    return endMarked(mark.constData(), static_cast<size_t>(mark.size()), group, ms);
}

std::optional<QByteArray> PosixPlatform::leftoverServerMark(qint64 group, const QByteArray &program)
{
    if (!validPid(group) || program.isEmpty())
        return std::nullopt;
    char real[PATH_MAX];
    if (!::realpath(program.constData(), real))
        return std::nullopt;
    std::optional<QByteArray> found;
    forEachProcess([&](pid_t pid) {
        if (found || !liveInGroup(pid, group))
            return;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/exe", static_cast<int>(pid));
        char exe[PATH_MAX];
        const ssize_t n = ::readlink(path, exe, sizeof exe - 1);
        if (n <= 0)
            return;
        exe[n] = '\0';
        if (std::strcmp(exe, real) != 0)
            return;
        const QByteArray mark = markOf(pid);
        if (mark.isEmpty())
            return;
        // Its launcher still runs (another medium's, or the id is taken by
        // now): not left over, not ours to end.
        bool ok = false;
        const qint64 launcher = mark.mid(mark.lastIndexOf('-') + 1).toLongLong(&ok);
        ProcStat st;
        if (!ok || (validPid(launcher) && readStat(static_cast<pid_t>(launcher), &st) && st.state != 'Z'))
            return;
        found = mark;
    });
    return found;
}

bool PosixPlatform::startGuard()
{
    if (guardWriteFd >= 0)
        return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Taken before the fork: the child only reads it.
    const QByteArray mark = runMark();
    const char *markData = mark.constData();
    const size_t markLen = static_cast<size_t>(mark.size());
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid > 0) {
        ::close(fds[0]);
        guardWriteFd = fds[1];
        return true;
    }

    // The guard. The launcher has threads by now, so from here on only
    // async-signal-safe calls: no allocation, no stdio, no locks. Out of the
    // launcher's group, so that a signal to that group (Ctrl+C, a closed
    // terminal) leaves it alone, and off the medium, which must stay
    // removable. It waits for the end of the pipe: the launcher has ended,
    // however it ended.
    ::close(fds[1]);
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
        // Stays where it is; it opens no files there.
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
    int reader = fds[0];
    if (reader != 3) {
        reader = ::dup2(fds[0], 3) == 3 ? 3 : fds[0];
    }
    if (reader != 3 || ::syscall(SYS_close_range, 4U, ~0U, 0U) != 0) {
        for (int fd = 3; fd < 65536; ++fd) {
            if (fd != reader)
                ::close(fd);
        }
    }
    qint64 group = 0;
    char line[64];
    size_t used = 0;
    for (;;) {
        char c;
        const ssize_t n = ::read(reader, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c != '\n') {
            if (used < sizeof line - 1)
                line[used++] = c;
            continue;
        }
        line[used] = '\0';
        used = 0;
        long long value = 0;
        const char *at = line + 6;
        if (std::strncmp(line, "group ", 6) == 0 && parseInt(&at, &value))
            group = value;
    }
    endMarked(markData, markLen, group, 5000);
    ::_exit(0);
}

void PosixPlatform::guardServerGroup(qint64 group)
{
    if (guardWriteFd < 0)
        return;
    char line[48];
    const int n = std::snprintf(line, sizeof line, "group %lld\n", static_cast<long long>(group));
    ssize_t w;
    do {
        w = ::write(guardWriteFd, line, static_cast<size_t>(n));
    } while (w < 0 && errno == EINTR);
}

int PosixPlatform::catchEndSignals()
{
    if (signalPipe[0] >= 0)
        return signalPipe[0];
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return -1;
    }
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onEndSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &sa, nullptr);
    return signalPipe[0];
}

int PosixPlatform::takeEndSignal()
{
    if (signalPipe[0] < 0)
        return 0;
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(signalPipe[0], &byte, 1);
    } while (n < 0 && errno == EINTR);
    return n == 1 ? byte : 0;
}

} // namespace lv
