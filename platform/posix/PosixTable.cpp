// The launcher's read of the process table at its close. The launcher may
// allocate and start threads, which the guard may not: the guard reads the
// table on its own, with forEachProcess.
#include "platform/posix/PosixProcFs.h"
#include "platform/posix/PosixThread.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace lv::posixproc {

namespace {

// Below this many entries a thread costs more than it saves.
constexpr size_t entriesPerThread = 128;
// /proc scales to about this many readers here and on the machines we know.
constexpr unsigned maxThreads = 4;

} // namespace

bool forEachCandidate(unsigned long long since, long long group,
                      const std::function<void(pid_t)> &f)
{
    std::vector<pid_t> all;
    bool listed = false;
    forEachProcess([&](pid_t pid) {
        listed = true;
        all.push_back(pid);
    });
    // Each entry is a few microseconds of kernel time, independent of the
    // others: they are read side by side, and the few that pass go on.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const size_t wanted =
        std::min<size_t>({static_cast<size_t>(cores), maxThreads, all.size() / entriesPerThread});
    const size_t shares = std::max<size_t>(1, wanted);
    std::vector<std::vector<pid_t>> found(shares);
    const auto readShare = [&](size_t k) {
        for (size_t i = k; i < all.size(); i += shares) {
            ProcStat st;
            if (readStat(all[i], &st) && mayBeOfRun(st, group, since))
                found[k].push_back(all[i]);
        }
    };
    std::vector<std::thread> threads;
    std::vector<size_t> mine{0};
    for (size_t k = 1; k < shares; ++k) {
        try {
            threads.push_back(threadBeside([&readShare, k] { readShare(k); }));
        } catch (const std::system_error &) {
            // No thread to be had: this one reads that share too.
            mine.push_back(k);
        }
    }
    for (size_t k : mine)
        readShare(k);
    for (std::thread &t : threads)
        t.join();
    for (const std::vector<pid_t> &share : found) {
        for (pid_t pid : share)
            f(pid);
    }
    return listed;
}

} // namespace lv::posixproc
