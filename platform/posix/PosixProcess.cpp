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
    // Clock ticks after boot: with the id it names one process, as an id
    // alone does not once it has been reused.
    unsigned long long start = 0;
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

// An unsigned decimal number at *p; every digit is consumed, so a large
// one cannot spill into the next field.
bool parseU64(const char **p, unsigned long long *value)
{
    const char *c = *p;
    while (*c == ' ')
        ++c;
    if (*c < '0' || *c > '9')
        return false;
    unsigned long long v = 0;
    for (; *c >= '0' && *c <= '9'; ++c)
        v = v > (~0ULL - 9) / 10 ? ~0ULL : v * 10 + static_cast<unsigned>(*c - '0');
    *value = v;
    *p = c;
    return true;
}

// Reads a small file whole into buf (NUL-terminated); its length, or -1.
ssize_t readSmall(const char *path, char *buf, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t got = 0;
    while (got < size - 1) {
        const ssize_t n = ::read(fd, buf + got, size - 1 - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
        // A line shorter than asked for is all there is: /proc gives such a
        // file in one read, and a second would only find its end.
        if (static_cast<size_t>(n) < size - 1 - (got - static_cast<size_t>(n)) && buf[got - 1] == '\n')
            break;
    }
    ::close(fd);
    buf[got] = '\0';
    return static_cast<ssize_t>(got);
}

// "pid (comm) S ppid pgrp ... starttime ...": comm may hold anything, so
// parse after the last ')'.
bool readStat(pid_t pid, ProcStat *st)
{
    char path[64];
    procPath(path, pid, "stat");
    char buf[1024];
    if (readSmall(path, buf, sizeof buf) <= 0)
        return false;
    const char *close = std::strrchr(buf, ')');
    if (!close || close[1] != ' ' || !close[2])
        return false;
    st->state = close[2];
    const char *c = close + 3;
    long long ppid = 0, pgrp = 0;
    if (!parseInt(&c, &ppid) || !parseInt(&c, &pgrp))
        return false;
    st->pgrp = static_cast<pid_t>(pgrp);
    // Fields 6 to 21, then the start time.
    for (int field = 6; field <= 21; ++field) {
        while (*c == ' ')
            ++c;
        if (!*c)
            return false;
        while (*c && *c != ' ')
            ++c;
    }
    return parseU64(&c, &st->start);
}

// Alive (a zombie has ended) and in the group.
bool liveInGroup(qint64 pid, qint64 group)
{
    ProcStat st;
    return validPid(pid) && readStat(static_cast<pid_t>(pid), &st) && st.state != 'Z' && st.state != 'X'
           && st.pgrp == group;
}

// The value of the mark variable in a process's environment, copied into
// out (NUL-terminated): its length, or -1 when the process has none or it
// does not fit. Read in pieces on the stack, for the same reason as procPath.
long markValue(pid_t pid, char *out, size_t cap)
{
    char path[64];
    procPath(path, pid, "environ");
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const char *key = serverMarkName();
    const size_t keyLen = std::strlen(key);
    // Where we are in the current entry, whether it still reads as "key=",
    // and once it does, the value so far.
    size_t at = 0;
    bool same = true;
    bool inValue = false;
    size_t len = 0;
    bool fits = true;
    long result = -1;
    bool done = false;
    char buf[4096];
    while (!done) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !done; ++i) {
            const char c = buf[i];
            if (c == '\0') {
                if (inValue) {
                    result = fits ? static_cast<long>(len) : -1;
                    done = true;
                }
                at = 0;
                same = true;
                inValue = false;
                continue;
            }
            if (inValue) {
                if (len + 1 < cap)
                    out[len++] = c;
                else
                    fits = false;
            } else if (same) {
                same = at < keyLen ? c == key[at] : c == '=';
                if (same && ++at == keyLen + 1) {
                    inValue = true;
                    len = 0;
                    fits = true;
                }
            }
        }
    }
    ::close(fd);
    if (!done && inValue && fits)
        result = static_cast<long>(len);
    if (result < 0)
        return -1;
    out[result] = '\0';
    return result;
}

// Whether the process's environment holds serverMarkName()=mark.
bool carriesMark(pid_t pid, const char *mark, size_t markLen)
{
    char value[160];
    const long n = markValue(pid, value, sizeof value);
    return n >= 0 && static_cast<size_t>(n) == markLen && std::memcmp(value, mark, markLen) == 0;
}

// Who started a run, as its mark names it: "<random>-<pid>-<start>-<uid>-<pid namespace>".
struct RunId {
    long long pid = 0;
    unsigned long long start = 0;
    long long uid = -1;
    unsigned long long ns = 0;
};

bool parseMark(const char *mark, size_t len, RunId *id)
{
    // A copy that ends, whatever the mark holds.
    char text[160];
    if (len < 34 || len >= sizeof text)
        return false;
    std::memcpy(text, mark, len);
    text[len] = '\0';
    for (size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    if (text[32] != '-')
        return false;
    const char *c = text + 33;
    unsigned long long pid = 0, uid = 0;
    if (!parseU64(&c, &pid) || *c++ != '-' || !parseU64(&c, &id->start) || *c++ != '-' || !parseU64(&c, &uid)
        || *c++ != '-' || !parseU64(&c, &id->ns) || *c != '\0' || pid > INT_MAX || uid > UINT_MAX)
        return false;
    id->pid = static_cast<long long>(pid);
    id->uid = static_cast<long long>(uid);
    return true;
}

// The pid namespace this process sees /proc and ids in; 0 when unknown.
unsigned long long pidNamespace()
{
    struct stat st;
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// The launcher the mark names has ended: no process with its id, a zombie,
// or another process that got the id later. A launcher of another pid
// namespace is not judged (its ids mean other processes here).
bool launcherEnded(const RunId &id, unsigned long long ownNs)
{
    if (id.ns == 0 || id.ns != ownNs || !validPid(id.pid))
        return false;
    ProcStat st;
    if (!readStat(static_cast<pid_t>(id.pid), &st))
        return true;
    return st.state == 'Z' || st.state == 'X' || st.start != id.start;
}

// The effective user a process runs as (/proc/PID/status), -1 when unknown.
long long userOf(pid_t pid)
{
    char path[64];
    procPath(path, pid, "status");
    char buf[4096];
    if (readSmall(path, buf, sizeof buf) <= 0)
        return -1;
    const char *line = std::strstr(buf, "\nUid:");
    if (!line)
        return -1;
    const char *c = line + 5;
    while (*c == '\t' || *c == ' ')
        ++c;
    long long real = 0, effective = 0;
    // The fields are separated by tabs.
    if (!parseInt(&c, &real))
        return -1;
    while (*c == '\t' || *c == ' ')
        ++c;
    return parseInt(&c, &effective) ? effective : -1;
}

long long monotonicMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void pauseMs(long long ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A number file of /proc: the last field of /proc/loadavg is the id handed
// out last in our pid namespace. -1 when unknown.
long long lastField(const char *path)
{
    char buf[256];
    const ssize_t n = readSmall(path, buf, sizeof buf);
    if (n <= 0)
        return -1;
    const char *c = buf + n;
    while (c > buf && (c[-1] == '\n' || c[-1] == ' '))
        --c;
    while (c > buf && c[-1] >= '0' && c[-1] <= '9')
        --c;
    long long v = -1;
    return parseInt(&c, &v) ? v : -1;
}

// /proc shows the ids of our own namespace (not one mounted for another).
bool procIsOurs()
{
    char buf[32];
    const ssize_t n = ::readlink("/proc/self", buf, sizeof buf - 1);
    if (n <= 0)
        return false;
    buf[n] = '\0';
    const char *c = buf;
    long long v = 0;
    return parseInt(&c, &v) && *c == '\0' && v == ::getpid();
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

namespace {

// The identity of this launcher, fixed with its mark (before the guard is
// forked, so the guard only reads it).
RunId ownRun;
// The server program, as its group's leader ran it once started.
unsigned long long serverExeDev = 0;
unsigned long long serverExeIno = 0;

// One process the close or the guard has signalled, and how it goes on.
struct Target {
    pid_t pid;
    int fd; // its pidfd, -1 where none could be had
    unsigned long long start;
    bool server; // runs the server program: nothing to save, killed at once
    bool marked;
    bool ended;
    long long uid;
};
constexpr int maxTargets = 512;
// What a process a page started gets to save its work after SIGTERM.
constexpr int politeEndMs = 1000;
// So many ids handed out since the pass are looked at one by one; more, and
// the whole table is read again.
constexpr long long maxIdSpan = 2048;

bool sameExe(pid_t pid, unsigned long long dev, unsigned long long ino)
{
    if (ino == 0)
        return false;
    char path[64];
    procPath(path, pid, "exe");
    struct stat st;
    return ::stat(path, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev
           && static_cast<unsigned long long>(st.st_ino) == ino;
}

} // namespace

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
        // The launcher goes with it, by id and start time (an id alone is
        // reused), its user and the namespace its id belongs to: a server
        // whose launcher still runs is never taken for one left over.
        ownRun.pid = ::getpid();
        ProcStat st;
        ownRun.start = readStat(::getpid(), &st) ? st.start : 0;
        ownRun.uid = static_cast<long long>(::geteuid());
        ownRun.ns = pidNamespace();
        mark = QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes).toHex() + '-'
               + QByteArray::number(ownRun.pid) + '-' + QByteArray::number(ownRun.start) + '-'
               + QByteArray::number(ownRun.uid) + '-' + QByteArray::number(ownRun.ns);
    }
    return mark;
}

// One pass over the process table finds the set (every process select
// takes, and the members of group once one of them is marked); the server's
// own processes are killed, the others asked with SIGTERM and given termMs
// to go, then killed. A process counts as gone only when it is: its pidfd
// says so, or its /proc entry is gone, a zombie or another process's. Then
// only the ids handed out since the pass are looked at, for what the set
// started meanwhile. Nothing allocates: the guard runs this too.
template <typename Select>
bool PosixPlatform::endWhere(const Select &select, unsigned long long since, qint64 group, ExeKey server,
                             int termMs, int ms, Accounts *accounts)
{
    const bool haveGroup = validPid(group);
    Target t[maxTargets];
    int n = 0;
    int signalled = 0;
    bool overflow = false;
    bool groupIsOurs = false;
    bool killAll = termMs <= 0;
    const long long begin = monotonicMs();
    const long long termEnd = begin + termMs;
    const long long end = begin + ms;
    const bool byIds = procIsOurs();
    const long long maxPid = byIds ? lastField("/proc/sys/kernel/pid_max") : -1;
    // Read before the table: whatever starts after it gets a later id.
    long long lastId = byIds ? lastField("/proc/loadavg") : -1;
    const pid_t self = ::getpid();

    auto consider = [&](pid_t pid) {
        ProcStat st;
        if (!readStat(pid, &st) || st.state == 'Z' || st.state == 'X')
            return;
        for (int i = 0; i < n; ++i) {
            if (t[i].pid == pid && t[i].start == st.start)
                return;
        }
        const bool inGroup = haveGroup && st.pgrp == group;
        // Older than the mark: cannot carry it, and nothing more is read.
        if (!inGroup && st.start < since)
            return;
        // Held before the mark is read, so a reused id cannot be hit.
        const int fd = pidfdOpen(pid);
        const bool marked = select(pid, st);
        if (!marked && !inGroup) {
            if (fd >= 0)
                ::close(fd);
            return;
        }
        if (n == maxTargets) {
            overflow = true;
            if (fd >= 0)
                ::close(fd);
            return;
        }
        Target &x = t[n++];
        x.pid = pid;
        x.fd = fd;
        x.start = st.start;
        x.server = sameExe(pid, server.dev, server.ino);
        x.marked = marked;
        x.ended = false;
        x.uid = accounts ? userOf(pid) : -1;
        // Once a marked process has been seen in the group, the group is
        // ours: its id stays taken while it has members.
        groupIsOurs = groupIsOurs || (marked && inGroup);
    };
    auto send = [&](Target &x, int sig) {
        if (x.ended)
            return;
        if (x.fd >= 0) {
            if (pidfdSignal(x.fd, sig) != 0 && errno == ESRCH)
                x.ended = true;
            return;
        }
        ProcStat st;
        if (!readStat(x.pid, &st) || st.state == 'Z' || st.state == 'X' || st.start != x.start)
            x.ended = true;
        else
            ::kill(x.pid, sig);
    };
    auto signalNew = [&] {
        for (int i = signalled; i < n; ++i) {
            Target &x = t[i];
            if (!x.marked && !groupIsOurs) {
                // In a group of that id, but not ours after all.
                x.ended = true;
                continue;
            }
            if (accounts)
                accounts->add(x.uid);
            send(x, x.server || killAll ? SIGKILL : SIGTERM);
        }
        signalled = n;
    };
    // true once every target has gone; false at until.
    auto waitUntil = [&](long long until) {
        struct pollfd fds[maxTargets];
        int of[maxTargets];
        for (;;) {
            int k = 0;
            bool polled = false;
            for (int i = 0; i < n; ++i) {
                Target &x = t[i];
                if (x.ended)
                    continue;
                if (x.fd >= 0) {
                    fds[k].fd = x.fd;
                    fds[k].events = POLLIN;
                    fds[k].revents = 0;
                    of[k++] = i;
                    continue;
                }
                ProcStat st;
                if (!readStat(x.pid, &st) || st.state == 'Z' || st.state == 'X' || st.start != x.start)
                    x.ended = true;
                else
                    polled = true;
            }
            if (k == 0 && !polled)
                return true;
            const long long now = monotonicMs();
            if (now >= until)
                return false;
            long long wait = until - now;
            if (polled && wait > 10)
                wait = 10;
            if (k == 0) {
                pauseMs(wait);
                continue;
            }
            int ret;
            do {
                ret = ::poll(fds, static_cast<nfds_t>(k), static_cast<int>(wait));
            } while (ret < 0 && errno == EINTR);
            for (int j = 0; ret > 0 && j < k; ++j) {
                if (fds[j].revents != 0)
                    t[of[j]].ended = true;
            }
        }
    };
    auto closeAll = [&] {
        for (int i = 0; i < n; ++i) {
            if (t[i].fd >= 0)
                ::close(t[i].fd);
        }
        n = 0;
        signalled = 0;
    };

    bool listed = false;
    forEachProcess([&](pid_t pid) {
        listed = true;
        consider(pid);
    });
    if (!listed && haveGroup) {
        // No /proc: the group is all that can be reached.
        ::kill(-static_cast<pid_t>(group), SIGKILL);
        return ::kill(-static_cast<pid_t>(group), 0) != 0 && errno == ESRCH;
    }
    for (;;) {
        signalNew();
        bool gone = waitUntil(killAll ? end : termEnd);
        if (!gone && !killAll) {
            killAll = true;
            for (int i = 0; i < n; ++i)
                send(t[i], SIGKILL);
            if (groupIsOurs)
                ::kill(-static_cast<pid_t>(group), SIGKILL);
            gone = waitUntil(end);
        }
        closeAll();
        if (!gone)
            return false;
        // What the set started before it got its signal: a later id, unless
        // the ids went round more than the span.
        const long long nowId = byIds ? lastField("/proc/loadavg") : -1;
        long long span = -1;
        if (lastId >= 0 && nowId >= 0)
            span = nowId >= lastId ? nowId - lastId : (maxPid > lastId ? maxPid - 1 - lastId + nowId : -1);
        if (!overflow && span >= 0 && span <= maxIdSpan) {
            for (long long i = 1, id = lastId + 1; i <= span; ++i, ++id) {
                if (id >= maxPid && maxPid > 0)
                    id = 2;
                if (id > 1 && id <= INT_MAX && id != self)
                    consider(static_cast<pid_t>(id));
            }
        } else {
            overflow = false;
            forEachProcess(consider);
        }
        lastId = nowId;
        if (n == 0)
            return true;
        if (monotonicMs() >= end) {
            closeAll();
            return false;
        }
    }
}

bool PosixPlatform::endMarked(const char *mark, size_t markLen, qint64 group, ExeKey server, int ms,
                              Accounts *accounts)
{
    if (markLen == 0)
        return true;
    // A process started before the launcher cannot carry its mark: only the
    // later ones are read.
    RunId run;
    const unsigned long long since = parseMark(mark, markLen, &run) ? run.start : 0;
    const auto select = [&](pid_t pid, const ProcStat &) { return carriesMark(pid, mark, markLen); };
    return endWhere(select, since, group, server, politeEndMs, ms, accounts);
}

void PosixPlatform::endEndedRuns(int ms)
{
    // Marked by a launcher of this user that has ended (root's: by root):
    // what its guard should have ended and could not.
    const unsigned long long ns = pidNamespace();
    const long long uid = static_cast<long long>(::geteuid());
    const auto select = [&](pid_t pid, const ProcStat &) {
        char value[160];
        const long len = markValue(pid, value, sizeof value);
        RunId run;
        return len > 0 && parseMark(value, static_cast<size_t>(len), &run) && run.uid == uid
               && launcherEnded(run, ns);
    };
    endWhere(select, 0, 0, ExeKey(), politeEndMs, ms, nullptr);
}

namespace {

// The group's leader and its children ("/proc/G/task/G/children"), read
// while the leader lives: once it dies they move to another parent.
int leaderAndChildren(qint64 group, pid_t *pids, int max)
{
    char children[96];
    procPath(children, static_cast<pid_t>(group), "task/");
    char tail[64];
    procPath(tail, static_cast<pid_t>(group), "children");
    std::memcpy(children + std::strlen(children), tail + 6, std::strlen(tail + 6) + 1);
    char line[4096];
    const ssize_t n = readSmall(children, line, sizeof line);
    int count = 0;
    pids[count++] = static_cast<pid_t>(group);
    const char *c = line;
    long long v = 0;
    while (n > 0 && count < max && parseInt(&c, &v)) {
        if (validPid(v))
            pids[count++] = static_cast<pid_t>(v);
    }
    return count;
}

} // namespace

void PosixPlatform::killServerFirst(qint64 group, ExeKey server, Accounts *accounts)
{
    if (!validPid(group) || server.ino == 0)
        return;
    pid_t pids[256];
    const int count = leaderAndChildren(group, pids, 256);
    for (int i = 0; i < count; ++i) {
        const int fd = pidfdOpen(pids[i]);
        if (fd < 0)
            continue;
        ProcStat st;
        // Checked while the pidfd is held: still of the group, still the server.
        if (readStat(pids[i], &st) && st.pgrp == group && sameExe(pids[i], server.dev, server.ino)) {
            if (accounts)
                accounts->add(userOf(pids[i]));
            pidfdSignal(fd, SIGKILL);
        }
        ::close(fd);
    }
}

QList<qint64> PosixPlatform::serverUsers(qint64 group)
{
    QList<qint64> users;
    if (!validPid(group))
        return users;
    pid_t pids[256];
    const int count = leaderAndChildren(group, pids, 256);
    for (int i = 0; i < count; ++i) {
        const long long uid = userOf(pids[i]);
        // Read after the user, so a process that left the group meanwhile is not counted.
        if (uid >= 0 && liveInGroup(pids[i], group) && !users.contains(uid))
            users.append(uid);
    }
    return users;
}

bool PosixPlatform::endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *accounts)
{
    const bool own = !mark.isEmpty() && mark == runMark();
    ExeKey server;
    if (own) {
        server.dev = serverExeDev;
        server.ino = serverExeIno;
    }
    Accounts seen;
    if (own)
        killServerFirst(group, server, accounts ? &seen : nullptr);
    const bool gone = endMarked(mark.constData(), static_cast<size_t>(mark.size()), group, server, ms,
                                accounts ? &seen : nullptr);
    if (accounts) {
        for (int i = 0; i < seen.count; ++i) {
            if (!accounts->contains(seen.ids[i]))
                accounts->append(seen.ids[i]);
        }
    }
    if (gone && own && guardWriteFd >= 0) {
        // Confirmed empty: the guard has nothing left to look for.
        ssize_t w;
        do {
            w = ::write(guardWriteFd, "empty\n", 6);
        } while (w < 0 && errno == EINTR);
    }
    return gone;
}

std::optional<QByteArray> PosixPlatform::leftoverServerMark(qint64 group, const QByteArray &program)
{
    if (!validPid(group) || program.isEmpty())
        return std::nullopt;
    char real[PATH_MAX];
    if (!::realpath(program.constData(), real))
        return std::nullopt;
    const unsigned long long ns = pidNamespace();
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
        char value[160];
        const long len = markValue(pid, value, sizeof value);
        // Its launcher still runs (another medium's), or cannot be told: not
        // left over, not ours to end.
        RunId run;
        if (len <= 0 || !parseMark(value, static_cast<size_t>(len), &run) || !launcherEnded(run, ns))
            return;
        found = QByteArray(value, static_cast<qsizetype>(len));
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
    // What earlier runs left because their guard died with them (an OOM
    // kill takes both): their launcher has ended, so they go now.
    endEndedRuns(5000);
    qint64 group = 0;
    ExeKey server;
    // The launcher's close confirmed that nothing of the run is left.
    bool empty = false;
    char line[96];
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
        if (std::strncmp(line, "group ", 6) == 0 && parseInt(&at, &value)) {
            group = value;
            server = ExeKey();
            if (!parseU64(&at, &server.dev) || !parseU64(&at, &server.ino))
                server = ExeKey();
            empty = false;
        } else if (std::strcmp(line, "empty") == 0) {
            empty = true;
        }
    }
    if (!empty)
        endMarked(markData, markLen, group, server, 5000, nullptr);
    ::_exit(0);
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
    if (guardWriteFd < 0)
        return;
    char line[96];
    const int n = std::snprintf(line, sizeof line, "group %lld %llu %llu\n", static_cast<long long>(group),
                                serverExeDev, serverExeIno);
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
