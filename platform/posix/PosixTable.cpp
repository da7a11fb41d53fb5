// The launcher's read of the process table at its close. The launcher may
// allocate and start threads, which the guard may not: the guard reads the
// table on its own, with forEachProcess.
#include "platform/posix/PosixProcFs.h"

#include <vector>

namespace lv::posixproc {

bool forEachCandidate(unsigned long long since, long long group, const std::function<void(pid_t)> &f)
{
    // The whole listing first, then each entry: the callback kills.
    std::vector<pid_t> all;
    bool listed = false;
    forEachProcess([&](pid_t pid) {
        listed = true;
        all.push_back(pid);
    });
    for (const pid_t pid : all) {
        ProcStat st;
        if (readStat(pid, &st) && mayBeOfRun(st, group, since))
            f(pid);
    }
    return listed;
}

} // namespace lv::posixproc
