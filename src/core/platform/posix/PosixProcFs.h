#pragma once

// Reading /proc for the close and the guard: no allocation, no stdio, no
// locks, and no Qt: the guard is a program of its own without any library
// (guard-libc.cpp has the calls it makes). Private to the POSIX layer.
#include "core/platform/MarkName.h"

#include <cerrno>
#include <climits>
#include <cstddef>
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

namespace lv::posixproc {

inline bool validPid(long long pid)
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
inline void procPath(char *path, pid_t pid, const char *what)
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
inline bool parseInt(const char **p, long long *value)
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
inline bool parseU64(const char **p, unsigned long long *value)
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
inline ssize_t readSmall(const char *path, char *buf, size_t size)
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
inline bool readStat(pid_t pid, ProcStat *st)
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

// What the close looks at more closely: alive, and in group or started at
// since (clock ticks after boot) or later. Older than the mark, a process
// cannot carry it, and nothing more of it is read.
inline bool mayBeOfRun(const ProcStat &st, long long group, unsigned long long since)
{
    if (st.state == 'Z' || st.state == 'X')
        return false;
    return (validPid(group) && st.pgrp == group) || st.start >= since;
}

// Alive (a zombie has ended) and in the group.
inline bool liveInGroup(long long pid, long long group)
{
    ProcStat st;
    return validPid(pid) && readStat(static_cast<pid_t>(pid), &st) && st.state != 'Z' && st.state != 'X'
           && st.pgrp == group;
}

// The value of the mark variable in a process's environment, copied into
// out (NUL-terminated): its length, or -1 when the process has none or it
// does not fit. Read in pieces on the stack, for the same reason as procPath.
inline long markValue(pid_t pid, char *out, size_t cap)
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
inline bool carriesMark(pid_t pid, const char *mark, size_t markLen)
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

inline bool parseMark(const char *mark, size_t len, RunId *id)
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
inline unsigned long long pidNamespace()
{
    struct stat st;
    return ::stat("/proc/self/ns/pid", &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
}

// The launcher the mark names has ended: no process with its id, a zombie,
// or another process that got the id later. A launcher of another pid
// namespace is not judged (its ids mean other processes here).
inline bool launcherEnded(const RunId &id, unsigned long long ownNs)
{
    if (id.ns == 0 || id.ns != ownNs || !validPid(id.pid))
        return false;
    ProcStat st;
    if (!readStat(static_cast<pid_t>(id.pid), &st))
        return true;
    return st.state == 'Z' || st.state == 'X' || st.start != id.start;
}

// The effective user a process runs as (/proc/PID/status), -1 when unknown.
inline long long userOf(pid_t pid)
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

inline long long monotonicMs()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

inline void pauseMs(long long ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// A number file of /proc: the last field of /proc/loadavg is the id handed
// out last in our pid namespace. -1 when unknown.
inline long long lastField(const char *path)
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
inline bool procIsOurs()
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

// Every name of a directory but . and .., from its start, read with
// getdents64 rather than readdir, which allocates.
template<std::size_t BufferSize, typename F>
inline void forEachName(int dirFd, const F &f)
{
    ::lseek(dirFd, 0, SEEK_SET);
    alignas(8) char buf[BufferSize];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, dirFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (long off = 0; off < n;) {
            struct Entry {
                unsigned long long ino;
                long long next;
                unsigned short len;
                unsigned char type;
                char name[1];
            };
            const auto *e = reinterpret_cast<const Entry *>(buf + off);
            off += e->len;
            if (e->name[0] == '.' && (e->name[1] == '\0' || (e->name[1] == '.' && e->name[2] == '\0')))
                continue;
            f(static_cast<const char *>(e->name));
        }
    }
}

// Every process but ours and init.
template<typename F>
inline void forEachProcess(F f)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return;
    const pid_t self = ::getpid();
    forEachName<8192>(proc, [&](const char *name) {
        long long pid = 0;
        const char *c = name;
        if (!parseInt(&c, &pid) || *c != '\0' || pid <= 1 || pid == self || pid > INT_MAX)
            return;
        f(static_cast<pid_t>(pid));
    });
    ::close(proc);
}

// The group's leader and its children ("/proc/G/task/G/children"), read
// while the leader lives: once it dies they move to another parent. Their
// number, the leader first.
inline int leaderAndChildren(long long group, pid_t *pids, int max)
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

inline bool sameExe(pid_t pid, unsigned long long dev, unsigned long long ino)
{
    if (ino == 0)
        return false;
    char path[64];
    procPath(path, pid, "exe");
    struct stat st;
    return ::stat(path, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == dev
           && static_cast<unsigned long long>(st.st_ino) == ino;
}

// Shared by the close and the guard; set before the guard is forked, so the
// guard only reads them.
// The write end of the guard's pipe.
extern int guardWriteFd;
// The identity of this launcher, fixed with its mark.
extern RunId ownRun;
// The server program, as its group's leader ran it once started.
extern unsigned long long serverExeDev;
extern unsigned long long serverExeIno;

} // namespace lv::posixproc
