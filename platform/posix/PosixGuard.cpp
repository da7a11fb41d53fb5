// The guard, and the sweep it shares with the close: a process forked at the
// launcher's start that ends the run's processes when the launcher has
// ended, however it ended. Everything here is async-signal-safe.
#include "platform/posix/PosixFd.h"
#include "platform/posix/PosixPlatform.h"
#include "platform/posix/PosixProcFs.h"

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

using namespace posixproc;

namespace {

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

} // namespace

// One pass over the process table finds the set (every process select
// takes, and the members of group once one of them is marked); the server's
// own processes are killed, the others asked with SIGTERM and given termMs
// to go, then killed. A process counts as gone only when it is: its pidfd
// says so, or its /proc entry is gone, a zombie or another process's. Then
// only the ids handed out since the pass are looked at, for what the set
// started meanwhile. Nothing allocates: the guard runs this too.
template <typename Select>
bool PosixPlatform::endWhere(const Select &select, unsigned long long since, qint64 group,
                             ExeKey server, int termMs, int ms, Accounts *accounts, bool threads)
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

    // A process held by fd (its pidfd, or -1) becomes a target.
    auto take = [&](pid_t pid, int fd, const ProcStat &st, bool isServer, bool marked) {
        Target &x = t[n++];
        x.pid = pid;
        x.fd = fd;
        x.start = st.start;
        x.server = isServer;
        x.marked = marked;
        x.ended = false;
        x.uid = accounts ? userOf(pid) : -1;
    };
    auto consider = [&](pid_t pid) {
        ProcStat st;
        if (!readStat(pid, &st) || !mayBeOfRun(st, group, since))
            return;
        for (int i = 0; i < n; ++i) {
            if (t[i].pid == pid && t[i].start == st.start)
                return;
        }
        const bool inGroup = haveGroup && st.pgrp == group;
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
        take(pid, fd, st, sameExe(pid, server.dev, server.ino), marked);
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

    // The whole table; with threads, only the processes consider would not
    // turn away at once reach it.
    const auto considerAll = [&] {
        if (threads)
            return forEachCandidate(since, haveGroup ? group : 0, consider);
        bool listed = false;
        forEachProcess([&](pid_t pid) {
            listed = true;
            consider(pid);
        });
        return listed;
    };
    // The server's own processes (the group's leader and its children that
    // run the server program) go first, before the table is read, as they
    // take a while to die. Checked while their pidfds are held, they are
    // ours, and so is the group; dying, they can be read no more (neither
    // their program nor their mark), so these pidfds are what they are
    // waited for by.
    if (haveGroup && server.ino != 0) {
        pid_t pids[256];
        const int count = leaderAndChildren(group, pids, 256);
        for (int i = 0; i < count && n < maxTargets; ++i) {
            const int fd = pidfdOpen(pids[i]);
            if (fd < 0)
                continue;
            ProcStat st;
            if (!readStat(pids[i], &st) || st.pgrp != group || st.state == 'Z' || st.state == 'X' ||
                !sameExe(pids[i], server.dev, server.ino)) {
                ::close(fd);
                continue;
            }
            take(pids[i], fd, st, true, true);
            groupIsOurs = true;
        }
        signalNew();
    }
    if (!considerAll() && haveGroup) {
        // No /proc: the group is all that can be reached.
        closeAll();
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
            considerAll();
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
                              Accounts *accounts, bool threads)
{
    if (markLen == 0)
        return true;
    // A process started before the launcher cannot carry its mark: only the
    // later ones are read.
    RunId run;
    const unsigned long long since = parseMark(mark, markLen, &run) ? run.start : 0;
    const auto select = [&](pid_t pid, const ProcStat &) { return carriesMark(pid, mark, markLen); };
    return endWhere(select, since, group, server, politeEndMs, ms, accounts, threads);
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
    endWhere(select, 0, 0, ExeKey(), politeEndMs, ms, nullptr, false);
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

    // The guard. The launcher may have threads, so from here on only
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
    ExeKey server;
    // The launcher's close confirmed that nothing of the run is left.
    bool empty = false;
    bool swept = false;
    char line[96];
    forEachLine(reader, line, [&](const char *l) {
        long long value = 0;
        const char *at = l + 6;
        if (std::strncmp(l, "group ", 6) == 0 && parseInt(&at, &value)) {
            group = value;
            server = ExeKey();
            if (!parseU64(&at, &server.dev) || !parseU64(&at, &server.ino))
                server = ExeKey();
            empty = false;
        } else if (std::strcmp(l, "empty") == 0) {
            empty = true;
        } else if (std::strcmp(l, "sweep") == 0 && !swept) {
            // What earlier runs left because their guard died with them (an
            // OOM kill takes both): their launcher has ended, so they go now.
            swept = true;
            endEndedRuns(5000);
        }
    });
    if (!empty)
        endMarked(markData, markLen, group, server, 5000, nullptr, false);
    ::_exit(0);
}

void PosixPlatform::guardSweepEndedRuns()
{
    if (guardWriteFd < 0)
        return;
    ssize_t w;
    do {
        w = ::write(guardWriteFd, "sweep\n", 6);
    } while (w < 0 && errno == EINTR);
}

void PosixPlatform::stopGuard()
{
    // The end of the pipe is the guard's signal, as at the launcher's end.
    if (guardWriteFd >= 0) {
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

} // namespace lv
