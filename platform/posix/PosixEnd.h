#pragma once

// Ending the run's processes, for the close and for the guard: one pass over
// the process table, then the ids handed out since. Nothing allocates (the
// guard's part): what the caller reads the table with and how it gets
// pidfds comes in as os (pidfdOpen, pidfdSignal, table).
#include "platform/posix/PosixProcFs.h"

namespace lv::posixproc {

// A program file by device and inode; 0 when unknown.
struct ExeKey
{
    unsigned long long dev = 0;
    unsigned long long ino = 0;
};

// The users the ended processes ran as.
struct Accounts
{
    long long ids[16];
    int count = 0;
    void add(long long id)
    {
        if (id < 0 || count == 16)
            return;
        for (int i = 0; i < count; ++i) {
            if (ids[i] == id)
                return;
        }
        ids[count++] = id;
    }
};

namespace enddetail {

// One process the close or the guard has signalled, and how it goes on.
struct Target
{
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

} // namespace enddetail

// One pass over the process table finds the set (every process select
// takes, and the members of group once one of them is marked); the server's
// own processes are killed, the others asked with SIGTERM and given termMs
// to go, then killed. A process counts as gone only when it is: its pidfd
// says so, or its /proc entry is gone, a zombie or another process's. Then
// only the ids handed out since the pass are looked at, for what the set
// started meanwhile. Nothing allocates: the guard runs this too.
template <typename Os, typename Select>
bool endWhere(Os &os, const Select &select, unsigned long long since, long long group,
              ExeKey server, int termMs, int ms, Accounts *accounts)
{
    using namespace enddetail;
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
        const int fd = os.pidfdOpen(pid);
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
            if (os.pidfdSignal(x.fd, sig) != 0 && errno == ESRCH)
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
                if (!readStat(x.pid, &st) || st.state == 'Z' || st.state == 'X' ||
                    st.start != x.start)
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

    // The whole table, as the caller reads it (the close with threads).
    const auto considerAll = [&] { return os.table(since, haveGroup ? group : 0, consider); };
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
            const int fd = os.pidfdOpen(pids[i]);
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
            span = nowId >= lastId ? nowId - lastId
                                   : (maxPid > lastId ? maxPid - 1 - lastId + nowId : -1);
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

template <typename Os>
bool endMarked(Os &os, const char *mark, size_t markLen, long long group, ExeKey server, int ms,
               Accounts *accounts)
{
    if (markLen == 0)
        return true;
    // A process started before the launcher cannot carry its mark: only the
    // later ones are read.
    RunId run;
    const unsigned long long since = parseMark(mark, markLen, &run) ? run.start : 0;
    const auto select = [&](pid_t pid, const ProcStat &) {
        return carriesMark(pid, mark, markLen);
    };
    return endWhere(os, select, since, group, server, enddetail::politeEndMs, ms, accounts);
}

// Every process of this user whose mark names a launcher that has ended.
template <typename Os> void endEndedRuns(Os &os, int ms)
{
    // Marked by a launcher of this user that has ended (root's: by root):
    // what its guard should have ended and could not.
    const unsigned long long ns = pidNamespace();
    const long long uid = static_cast<long long>(::geteuid());
    const auto select = [&](pid_t pid, const ProcStat &) {
        char value[160];
        const long len = markValue(pid, value, sizeof value);
        RunId run;
        return len > 0 && parseMark(value, static_cast<size_t>(len), &run) && run.uid == uid &&
               launcherEnded(run, ns);
    };
    endWhere(os, select, 0, 0, ExeKey(), enddetail::politeEndMs, ms, nullptr);
}

} // namespace lv::posixproc
