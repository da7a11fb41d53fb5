// The process side of the POSIX layer: the server's group, opened processes,
// the run's mark and the end signals (the guard and the sweep it shares with
// the close are in PosixGuard.cpp).
#include "core/platform/posix/PosixEnd.h"
#include "core/platform/posix/PosixGuardWords.h"
#include "core/platform/posix/PosixPlatform.h"
#include "core/platform/posix/PosixProcFs.h"

#include <QProcess>

#include <memory>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

namespace posixproc {
int guardWriteFd = -1;
RunId ownRun;
unsigned long long serverExeDev = 0;
unsigned long long serverExeIno = 0;
} // namespace posixproc

namespace {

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
    // The close may allocate: its targets are kept on the heap, as many as
    // a busy server has, and cost only the pages they fill.
    struct Os
    {
        explicit Os(PosixPlatform *platform) : p(platform) {}
        PosixPlatform *p;
        std::unique_ptr<enddetail::Target[]> store{new enddetail::Target[32768]};
        int pidfdOpen(pid_t pid) { return p->pidfdOpen(pid); }
        int pidfdSignal(int fd, int sig) { return p->pidfdSignal(fd, sig); }
        int pidfdSignalGroup(int fd, int sig)
        {
            return static_cast<int>(
                ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, enddetail::pidfdToGroup));
        }
        enddetail::Target *targets(int *capacity)
        {
            *capacity = 32768;
            return store.get();
        }
    } os(this);
    Accounts seen;
    const bool gone = endMarked(os, mark.constData(), static_cast<size_t>(mark.size()), group,
                                server, ms, accounts ? &seen : nullptr);
    if (accounts) {
        for (int i = 0; i < seen.count; ++i) {
            if (!accounts->contains(seen.ids[i]))
                accounts->append(seen.ids[i]);
        }
    }
    // Confirmed empty: the guard has nothing left to look for.
    if (gone && own)
        sendToGuard(guardWriteFd, GuardWord::Empty);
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
        procPath(path, pid, "exe");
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

namespace {

// The start named in LORVANE_START_PID, 0 when none or not a number.
long namedStarter()
{
    const char *named = std::getenv("LORVANE_START_PID");
    if (!named)
        return 0;
    char *end = nullptr;
    errno = 0;
    const long pid = std::strtol(named, &end, 10);
    return errno == 0 && end != named && *end == '\0' && pid > 1 ? pid : 0;
}

} // namespace

void PosixPlatform::tellStarterWindowUp()
{
    const long pid = namedStarter();
    // Nothing started later (server, browser) inherits it.
    ::unsetenv("LORVANE_START_PID");
    // Only the start that is still this process's parent: a pid taken over
    // by another program after the start ended gets nothing.
    if (pid != 0 && static_cast<long>(::getppid()) == pid)
        (void)::kill(static_cast<pid_t>(pid), SIGUSR1);
}

void PosixPlatform::endWithStarter()
{
    const long pid = namedStarter();
    if (pid == 0 || static_cast<long>(::getppid()) != pid)
        return;
    (void)::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Gone already between the check and the call: no signal would come.
    if (static_cast<long>(::getppid()) != pid)
        ::_exit(1);
}

void PosixPlatform::takeStarterStderr()
{
    const char *named = std::getenv("LORVANE_STDERR_FD");
    if (!named)
        return;
    char *end = nullptr;
    errno = 0;
    const long fd = std::strtol(named, &end, 10);
    ::unsetenv("LORVANE_STDERR_FD");
    if (errno != 0 || end == named || *end != '\0' || fd <= STDERR_FILENO || fd > INT_MAX)
        return;
    if (::fcntl(static_cast<int>(fd), F_GETFD) == -1)
        return;
    (void)::dup2(static_cast<int>(fd), STDERR_FILENO);
    (void)::close(static_cast<int>(fd));
}

} // namespace lv
