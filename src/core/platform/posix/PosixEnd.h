#pragma once

// Ending the run's processes, for the close and for the guard: the server's
// group signalled as a whole, one pass over the process table for what left
// it, then the ids handed out since. Nothing allocates (the guard's part):
// how the caller gets and signals pidfds and where the targets are kept
// comes in as os (pidfdOpen, pidfdSignal, pidfdSignalGroup, targets).
#include "core/platform/posix/PosixProcFs.h"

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

// One process the close or the guard has taken, and how it goes on.
// Trivial, so that a store of many costs only the pages it uses.
struct Target
{
    pid_t pid;
    int fd; // its pidfd, -1 where none could be had
    unsigned long long start;
    bool server; // runs the server program: nothing to save, killed at once
    bool marked;
    bool inGroup;
    bool termed; // had the group's SIGTERM already
    // Held only to be waited for: signalled with its group, or alone once
    // read again and found the same process outside it.
    bool waitOnly;
    bool ended;
    long long uid;
};
// What a process a page started gets to save its work after SIGTERM.
constexpr int politeEndMs = 1000;
// So many ids handed out since the pass are looked at one by one; more, and
// the whole table is read again.
constexpr long long maxIdSpan = 2048;
// pidfd_send_signal's flag for the process group of the pidfd's process
// (Linux 6.9); older kernels refuse it with EINVAL.
constexpr unsigned pidfdToGroup = 4;

inline bool goneByStat(const Target &x)
{
    ProcStat st;
    return !readStat(x.pid, &st) || st.state == 'Z' || st.state == 'X' || st.start != x.start;
}

// Clock ticks after boot now, as /proc counts a process's start.
inline unsigned long long ticksNow()
{
    struct timespec ts;
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<unsigned long long>(ts.tv_sec) * 100 +
           static_cast<unsigned long long>(ts.tv_nsec) / 10000000;
}

// The ending of one set: what select takes, and the group once it is known
// to be ours (a process in it runs the server program or carries the mark).
// The group is signalled as a whole, so its members die while the table is
// read; the table is read once, and only what is neither in the group nor
// too old has its mark read. Each step is a member below; run() orders them.
template <typename Os, typename Select> class Ending
{
public:
    Ending(Os &os, const Select &select, unsigned long long since, long long group, ExeKey server,
           int termMs, int ms, Accounts *accounts)
        : _os(os), _select(select), _since(since), _group(group), _haveGroup(validPid(group)),
          _server(server), _accounts(accounts), _killAll(termMs <= 0)
    {
        _t = os.targets(&_cap);
        const long long begin = monotonicMs();
        _termEnd = begin + termMs;
        _end = begin + ms;
    }

    bool run()
    {
        const bool byIds = procIsOurs();
        const long long maxPid = byIds ? lastField("/proc/sys/kernel/pid_max") : -1;
        // Read before the table: whatever starts after it gets a later id.
        long long lastId = byIds ? lastField("/proc/loadavg") : -1;
        takeServerProcesses();
        if (_groupIsOurs)
            signalGroup(SIGTERM);
        signalTaken();
        if (!readTable() && _haveGroup) {
            // No /proc: the group is all that can be reached.
            closeAll();
            ::kill(-static_cast<pid_t>(_group), SIGKILL);
            return ::kill(-static_cast<pid_t>(_group), 0) != 0 && errno == ESRCH;
        }
        for (;;) {
            signalTaken();
            if (!waitAllGone())
                return false;
            const long long nowId = byIds ? lastField("/proc/loadavg") : -1;
            const long long span = idsHandedOut(lastId, nowId, maxPid);
            if (!_overflow && span >= 0 && span <= maxIdSpan) {
                readIdsAfter(lastId, span, maxPid);
            } else {
                _overflow = false;
                readTable();
            }
            lastId = nowId;
            if (_n == 0)
                return true;
            if (monotonicMs() >= _end) {
                closeAll();
                return false;
            }
        }
    }

private:
    // The server's own processes (the group's leader and its children that
    // run the server program) before the table is read, as they take a
    // while to die. Checked while their pidfds are held, they are ours,
    // and so is the group; dying, they can be read no more (neither their
    // program nor their mark), so these pidfds are what they are waited for
    // by. Their users are read here, before any signal.
    void takeServerProcesses()
    {
        if (!_haveGroup || _server.ino == 0)
            return;
        pid_t pids[256];
        const int count = leaderAndChildren(_group, pids, 256);
        for (int i = 0; i < count && _n < _cap; ++i) {
            const int fd = _os.pidfdOpen(pids[i]);
            if (fd < 0)
                continue;
            ProcStat st;
            if (!readStat(pids[i], &st) || st.pgrp != _group || st.state == 'Z' ||
                st.state == 'X' || !sameExe(pids[i], _server.dev, _server.ino)) {
                ::close(fd);
                continue;
            }
            take(pids[i], fd, st, true, true);
            _groupIsOurs = true;
        }
        _preTaken = _n;
    }

    // The whole group at once, through the pidfd of a member that is held
    // (so the id cannot have gone to another group meanwhile) where the
    // kernel can, else by its id.
    void signalGroup(int sig)
    {
        if (sig == SIGTERM) {
            if (_groupTermed)
                return;
            _groupTermed = true;
            _termedAt = ticksNow();
            // Those taken so far were in it when read; the signal is theirs.
            for (int i = 0; i < _n; ++i)
                _t[i].termed = _t[i].termed || _t[i].inGroup;
        }
        for (int i = 0; i < _n; ++i) {
            const Target &x = _t[i];
            if (!x.inGroup || x.fd < 0 || x.ended)
                continue;
            // Read while held: the id still names the process read before
            // its pidfd was taken (so the pidfd is that one's), still in
            // the group.
            ProcStat st;
            if (readStat(x.pid, &st) && st.start == x.start && st.pgrp == _group &&
                _os.pidfdSignalGroup(x.fd, sig) == 0)
                return;
        }
        ::kill(-static_cast<pid_t>(_group), sig);
    }

    // One look at a process of the table (or an id handed out since):
    // taken when it is in the group or select takes it.
    void consider(pid_t pid)
    {
        ProcStat st;
        if (!readStat(pid, &st) || !mayBeOfRun(st, _group, _since) || alreadyTaken(pid, st))
            return;
        const bool inGroup = _haveGroup && st.pgrp == _group;
        if (inGroup && _groupTermed && st.start < _termedAt) {
            // A member that had the group's signal: only waited for, so one
            // more call is all it costs while the group dies around it.
            takeMember(pid, st);
            return;
        }
        // Held, then read again: a signal through the pidfd can only reach
        // the process read, never one that got its id later.
        const int fd = _os.pidfdOpen(pid);
        ProcStat held;
        if (fd >= 0 && (!readStat(pid, &held) || held.start != st.start ||
                        !mayBeOfRun(held, _group, _since))) {
            closeFd(fd);
            return;
        }
        // In a group known to be ours, a member's mark changes nothing.
        const bool marked = inGroup && _groupIsOurs ? false : _select(pid, st);
        if (!marked && !inGroup) {
            closeFd(fd);
            return;
        }
        if (_n == _cap) {
            _overflow = true;
            closeFd(fd);
            return;
        }
        take(pid, fd, st, inGroup && sameExe(pid, _server.dev, _server.ino), marked);
        if (marked && inGroup && !_groupIsOurs) {
            // A marked member: the group is ours, its id stays taken while
            // it has members.
            _groupIsOurs = true;
            signalGroup(SIGTERM);
        }
    }

    void takeMember(pid_t pid, const ProcStat &st)
    {
        if (_n == _cap) {
            _overflow = true;
            return;
        }
        Target &x = _t[_n++];
        x.pid = pid;
        x.fd = _os.pidfdOpen(pid);
        x.start = st.start;
        x.server = false;
        x.marked = false;
        x.inGroup = true;
        x.termed = true;
        x.waitOnly = true;
        x.ended = false;
        x.uid = -1;
    }

    // The server's processes were taken first; a pass reads every id once.
    bool alreadyTaken(pid_t pid, const ProcStat &st) const
    {
        for (int i = 0; i < _preTaken; ++i) {
            if (_t[i].pid == pid && _t[i].start == st.start)
                return true;
        }
        return false;
    }

    void take(pid_t pid, int fd, const ProcStat &st, bool isServer, bool marked)
    {
        Target &x = _t[_n++];
        x.pid = pid;
        x.fd = fd;
        x.start = st.start;
        x.server = isServer;
        x.marked = marked;
        x.inGroup = _haveGroup && st.pgrp == _group;
        // Started in an earlier tick than the group's signal and in the
        // group now: it had the signal.
        x.termed = false;
        x.waitOnly = false;
        x.ended = false;
        x.uid = _accounts ? userOf(pid) : -1;
    }

    bool readTable()
    {
        bool listed = false;
        forEachProcess([&](pid_t pid) {
            listed = true;
            consider(pid);
        });
        return listed;
    }

    // How many ids were handed out from lastId to nowId; -1 when unknown
    // (or gone round past it).
    static long long idsHandedOut(long long lastId, long long nowId, long long maxPid)
    {
        if (lastId < 0 || nowId < 0)
            return -1;
        if (nowId >= lastId)
            return nowId - lastId;
        return maxPid > lastId ? maxPid - 1 - lastId + nowId : -1;
    }

    // What the set started before it got its signal has a later id.
    void readIdsAfter(long long lastId, long long span, long long maxPid)
    {
        const pid_t self = ::getpid();
        for (long long i = 1, id = lastId + 1; i <= span; ++i, ++id) {
            if (id >= maxPid && maxPid > 0)
                id = 2;
            if (id > 1 && id <= INT_MAX && id != self)
                consider(static_cast<pid_t>(id));
        }
    }

    // Each target taken since the last call gets its signal: the server's
    // processes (and all, once the time to save is over) SIGKILL, the
    // others SIGTERM unless the group's reached them.
    void signalTaken()
    {
        for (int i = _signalled; i < _n; ++i) {
            Target &x = _t[i];
            if (!x.marked && !_groupIsOurs) {
                // In a group of that id, but not ours after all.
                x.ended = true;
                continue;
            }
            if (_accounts)
                _accounts->add(x.uid);
            if (x.server || _killAll)
                send(x, SIGKILL);
            else if (!x.termed)
                send(x, SIGTERM);
        }
        _signalled = _n;
    }

    void send(Target &x, int sig)
    {
        if (x.ended)
            return;
        if (x.waitOnly) {
            // Its pidfd was not checked against a second read: now it is.
            // Still in the group, the group's signal reaches it; left it,
            // the same process is signalled alone.
            ProcStat st;
            if (!readStat(x.pid, &st) || st.state == 'Z' || st.state == 'X' ||
                st.start != x.start) {
                x.ended = true;
                return;
            }
            if (st.pgrp == _group)
                return;
            x.waitOnly = false;
        }
        if (x.fd >= 0) {
            if (_os.pidfdSignal(x.fd, sig) != 0 && errno == ESRCH)
                x.ended = true;
        } else if (goneByStat(x)) {
            x.ended = true;
        } else {
            ::kill(x.pid, sig);
        }
    }

    // Waits for the targets, the time to save first; then kills what is
    // left and waits again. The descriptors are closed either way; true
    // when every target went.
    bool waitAllGone()
    {
        bool gone = waitUntil(_killAll ? _end : _termEnd);
        if (!gone && !_killAll) {
            _killAll = true;
            for (int i = 0; i < _n; ++i)
                send(_t[i], SIGKILL);
            if (_groupIsOurs)
                signalGroup(SIGKILL);
            gone = waitUntil(_end);
        }
        closeAll();
        return gone;
    }

    // true once every target has gone; false at until. Each pidfd in turn
    // (they were signalled together, so the wait is as long as the slowest),
    // then those without one, looked at every 10 ms.
    bool waitUntil(long long until)
    {
        for (int i = 0; i < _n; ++i) {
            Target &x = _t[i];
            if (x.ended || x.fd < 0)
                continue;
            struct pollfd p = {x.fd, POLLIN, 0};
            for (;;) {
                const long long left = until - monotonicMs();
                const int ret = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
                if (ret > 0) {
                    x.ended = true;
                    break;
                }
                if (ret == 0)
                    return false;
            }
        }
        for (;;) {
            bool polled = false;
            for (int i = 0; i < _n; ++i) {
                Target &x = _t[i];
                if (x.ended)
                    continue;
                if (goneByStat(x))
                    x.ended = true;
                else
                    polled = true;
            }
            if (!polled)
                return true;
            const long long left = until - monotonicMs();
            if (left <= 0)
                return false;
            pauseMs(left > 10 ? 10 : left);
        }
    }

    static void closeFd(int fd)
    {
        if (fd >= 0)
            ::close(fd);
    }

    void closeAll()
    {
        for (int i = 0; i < _n; ++i)
            closeFd(_t[i].fd);
        _n = 0;
        _preTaken = 0;
        _signalled = 0;
    }

    Os &_os;
    const Select &_select;
    const unsigned long long _since;
    const long long _group;
    const bool _haveGroup;
    const ExeKey _server;
    Accounts *const _accounts;
    Target *_t = nullptr;
    int _cap = 0;
    int _n = 0;
    int _preTaken = 0;
    int _signalled = 0;
    bool _overflow = false;
    bool _groupIsOurs = false;
    bool _groupTermed = false;
    unsigned long long _termedAt = 0;
    bool _killAll;
    long long _termEnd = 0;
    long long _end = 0;
};

} // namespace enddetail

// Ends every process select takes, and the members of group once the group
// is known to be ours: the server's own processes are killed, the others
// asked with SIGTERM and given termMs to go, then killed. A process counts
// as gone only when it is: its pidfd says so, or its /proc entry is gone, a
// zombie or another process's. Then only the ids handed out since the pass
// are looked at, for what the set started meanwhile. Nothing allocates: the
// guard runs this too. os gives the pidfds and the store of targets.
template <typename Os, typename Select>
bool endWhere(Os &os, const Select &select, unsigned long long since, long long group,
              ExeKey server, int termMs, int ms, Accounts *accounts)
{
    enddetail::Ending<Os, Select> ending(os, select, since, group, server, termMs, ms, accounts);
    return ending.run();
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
