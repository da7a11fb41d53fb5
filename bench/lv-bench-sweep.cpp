// The close's sweep alone against the kernel's group kill, in turns: a
// group of COUNT processes (a leader and idle members carrying the run's
// mark, as a server's workers), ended by endServerProcesses (the close's
// call) or by kill(-PGID, SIGKILL); each until every member has exited (its
// pidfd readable). Prints the milliseconds of each, one pair a line.
//   lv-bench-sweep COUNT RUNS
#include "core/platform/Platform.h"

#include <QElapsedTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Group
{
    pid_t leader = 0;
    std::vector<pid_t> pids;
    std::vector<int> fds;
};

pid_t spawn(pid_t group, const char *program, const char *arg, const char *arg2 = nullptr)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, group);
        ::execlp(program, program, arg, arg2, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::setpgid(pid, group == 0 ? pid : group);
    return pid;
}

// A leader running another program than its members, so that the members
// are what a page started: asked to end first, as in the whole close.
Group makeGroup(int count)
{
    Group g;
    g.leader = spawn(0, "tail", "-f", "/dev/null");
    g.pids.push_back(g.leader);
    for (int i = 1; i < count; ++i)
        g.pids.push_back(spawn(g.leader, "sleep", "3600"));
    // Every member is running its program, not still our copy.
    for (const pid_t pid : g.pids) {
        for (int tries = 0; tries < 2000; ++tries) {
            char path[64], exe[256];
            std::snprintf(path, sizeof path, "/proc/%d/exe", pid);
            const ssize_t n = ::readlink(path, exe, sizeof exe - 1);
            if (n > 0 && std::string_view(exe, static_cast<size_t>(n)).find("bench") ==
                             std::string_view::npos)
                break;
            ::usleep(500);
        }
        g.fds.push_back(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    }
    return g;
}

bool allExited(const Group &g)
{
    for (const int fd : g.fds) {
        struct pollfd p = {fd, POLLIN, 0};
        if (::poll(&p, 1, 0) != 1)
            return false;
    }
    return true;
}

void waitExited(const Group &g)
{
    for (const int fd : g.fds) {
        struct pollfd p = {fd, POLLIN, 0};
        ::poll(&p, 1, 20000);
    }
}

void reap(Group &g)
{
    for (const pid_t pid : g.pids)
        ::waitpid(pid, nullptr, 0);
    for (const int fd : g.fds)
        ::close(fd);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 || std::atoi(argv[1]) < 2 || std::atoi(argv[2]) < 1) {
        std::fprintf(stderr, "usage: %s COUNT RUNS\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const int runs = std::atoi(argv[2]);
    lv::Platform &p = lv::platform();
    const QByteArray mark = p.runMark();
    ::setenv("LORVANE_RUN", mark.constData(), 1);
    for (int run = 0; run < runs; ++run) {
        double ms[2] = {0, 0};
        for (int k = 0; k < 2; ++k) {
            const bool sweep = (k == 0) == (run % 2 == 0);
            Group g = makeGroup(count);
            p.guardServerGroup(g.leader);
            QElapsedTimer t;
            t.start();
            if (sweep) {
                QList<qint64> users;
                if (!p.endServerProcesses(mark, g.leader, 3000, &users))
                    std::fprintf(stderr, "sweep: some left\n");
            } else {
                ::kill(-g.leader, SIGKILL);
            }
            waitExited(g);
            ms[sweep ? 0 : 1] = static_cast<double>(t.nsecsElapsed()) / 1e6;
            if (!allExited(g))
                std::fprintf(stderr, "left over\n");
            reap(g);
        }
        std::printf("%.3f %.3f\n", ms[0], ms[1]);
        std::fflush(stdout);
    }
    return 0;
}
