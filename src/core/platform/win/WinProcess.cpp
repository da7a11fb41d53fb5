// The server's processes on Windows: its job object, the child named in
// its log, the run's mark.
// rand_s is declared only when asked for.
#define _CRT_RAND_S

#include "core/platform/win/WinPlatform.h"

#include <QList>
#include <QProcess>

#include <winsock2.h>
#include <windows.h>
// After winsock2.h, which must come before windows.h.
#include "core/platform/win/WinCleanUp.h"
#include "core/platform/win/WinHandle.h"
#include <aclapi.h>
#include <sddl.h>

#include <direct.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lv {

namespace {

using win::Handle;

// The jobs of the servers we started, by the id of their first process.
// Held until the launcher ends, however it ends: the OS closes the handles
// then, and kill-on-close takes every process of the server with them.
std::mutex jobsLock;
std::map<qint64, std::shared_ptr<Handle>> jobs;

std::shared_ptr<Handle> jobOf(qint64 leader)
{
    std::lock_guard<std::mutex> lock(jobsLock);
    auto it = jobs.find(leader);
    return it == jobs.end() ? nullptr : it->second;
}

} // namespace

namespace {

BOOL CALLBACK killCallback(HWND handle, LPARAM param)
{
    DWORD dwID = 0;
    ::GetWindowThreadProcessId(handle, &dwID);
    if (dwID == static_cast<DWORD>(param))
        ::PostMessageA(handle, WM_CLOSE, 0, 0);
    return TRUE;
}

// The processes of a job that are asked to close their windows.
struct CloseAsk {
    DWORD leader = 0;
    std::vector<DWORD> members;
    std::vector<DWORD> asked;
};

BOOL CALLBACK askMemberToClose(HWND handle, LPARAM param)
{
    auto *ask = reinterpret_cast<CloseAsk *>(param);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(handle, &pid);
    if (pid == 0 || pid == ask->leader
        || std::find(ask->members.begin(), ask->members.end(), pid) == ask->members.end())
        return TRUE;
    ::PostMessageA(handle, WM_CLOSE, 0, 0);
    if (std::find(ask->asked.begin(), ask->asked.end(), pid) == ask->asked.end())
        ask->asked.push_back(pid);
    return TRUE;
}

} // namespace

void WinPlatform::putInOwnProcessGroup(QProcess *process)
{
    // The server starts suspended, joins a job of its own with kill-on-close
    // and only then runs: every process it starts is in the job from its
    // first instruction, and all die with the launcher however it ends.
    auto info = std::make_shared<PROCESS_INFORMATION *>(nullptr);
    process->setCreateProcessArgumentsModifier([info](QProcess::CreateProcessArguments *args) {
        args->flags |= CREATE_SUSPENDED;
        *info = args->processInformation;
    });
    QObject::connect(process, &QProcess::started, process, [process, info] {
        PROCESS_INFORMATION *pi = *info;
        if (!pi)
            return;
        auto job = std::make_shared<Handle>(::CreateJobObjectA(nullptr, nullptr));
        if (*job) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
            std::memset(&limits, 0, sizeof limits);
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (::SetInformationJobObject(job->get(), JobObjectExtendedLimitInformation, &limits,
                                          sizeof limits)
                && ::AssignProcessToJobObject(job->get(), pi->hProcess)) {
                std::lock_guard<std::mutex> lock(jobsLock);
                jobs[process->processId()] = job;
            }
        }
        // Run it even without a job (an old Windows inside a job that
        // allows no nesting): the server is still killed by its id.
        ::ResumeThread(pi->hThread);
        *info = nullptr;
    }, Qt::DirectConnection);
}

bool WinPlatform::killProcessGroup(qint64 leader)
{
    if (std::shared_ptr<Handle> job = jobOf(leader))
        return ::TerminateJobObject(job->get(), 1) != 0;
    if (leader <= 0 || leader > UINT_MAX)
        return false;
    Handle h(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(leader)));
    return h && ::TerminateProcess(h.get(), 1);
}

bool WinPlatform::killOrphanedGroup(qint64 leader)
{
    // A job names its processes, not an id that could be reused.
    if (std::shared_ptr<Handle> job = jobOf(leader))
        return ::TerminateJobObject(job->get(), 1) != 0;
    return false;
}

bool WinPlatform::waitForGroupEnd(qint64 group, int ms)
{
    std::shared_ptr<Handle> job = jobOf(group);
    if (!job)
        return true;
    for (int waited = 0;; waited += 20) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
        if (!::QueryInformationJobObject(job->get(), JobObjectBasicAccountingInformation, &accounting,
                                         sizeof accounting, nullptr)
            || accounting.ActiveProcesses == 0)
            return true;
        if (waited >= ms)
            return false;
        ::Sleep(20);
    }
}

Platform::OpenResult WinPlatform::openGroupMember(qint64 pid, qint64 group, ProcessHandle *handle)
{
    // 0 is the idle process and 4 the system: never a process of the server.
    if (pid <= 4 || pid > UINT_MAX)
        return OpenResult::NoProcess;
    std::shared_ptr<Handle> job = jobOf(group);
    if (!job)
        return OpenResult::NoProcess;
    // Wine answers the job question only with the full query right; Windows
    // takes the limited one too, and gives only that for some processes.
    const DWORD access = SYNCHRONIZE | PROCESS_TERMINATE;
    Handle h(::OpenProcess(access | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h && ::GetLastError() == ERROR_ACCESS_DENIED)
        h = Handle(::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!h)
        return ::GetLastError() == ERROR_INVALID_PARAMETER ? OpenResult::NoProcess : OpenResult::Failed;
    // Checked while the handle is held, so the id cannot pass to another
    // process between the check and the signals.
    BOOL inJob = FALSE;
    if (!::IsProcessInJob(h.get(), job->get(), &inJob))
        return OpenResult::Failed;
    if (!inJob)
        return OpenResult::NoProcess;
    DWORD exitCode = 0;
    if (::GetExitCodeProcess(h.get(), &exitCode) && exitCode != STILL_ACTIVE)
        return OpenResult::NoProcess;
    *handle = ProcessHandle(this, reinterpret_cast<qintptr>(h.release()), pid, group);
    return OpenResult::Opened;
}

namespace {

HANDLE nativeOf(const ProcessHandle &handle)
{
    return handle.isOpen() && handle.native() != -1 ? reinterpret_cast<HANDLE>(handle.native()) : nullptr;
}

} // namespace

bool WinPlatform::askToEnd(ProcessHandle &handle)
{
    if (!nativeOf(handle))
        return false;
    // The close message to every top-level window of the process. Windows
    // lists only the windows of the caller's desktop, and so does Wine.
    ::EnumWindows(killCallback, static_cast<LPARAM>(handle.pid()));
    return true;
}

bool WinPlatform::waitForEnd(ProcessHandle &handle, int ms)
{
    HANDLE h = nativeOf(handle);
    return h && ::WaitForSingleObject(h, static_cast<DWORD>(std::max(ms, 0))) == WAIT_OBJECT_0;
}

bool WinPlatform::terminate(ProcessHandle &handle)
{
    HANDLE h = nativeOf(handle);
    if (!h)
        return false;
    if (::TerminateProcess(h, 0))
        return true;
    // Already gone: it has ended, which is what was wanted.
    DWORD exitCode = 0;
    return ::GetExitCodeProcess(h, &exitCode) && exitCode != STILL_ACTIVE;
}

void WinPlatform::closeProcessHandle(qintptr native)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(native));
}

QByteArray WinPlatform::runMark()
{
    // Never destroyed: the forced close on the way out of exit() still
    // needs it after the statics made later than its handler are gone.
    static QByteArray &mark = *new QByteArray;
    if (mark.isEmpty()) {
        for (int i = 0; i < 4; ++i) {
            unsigned int word = 0;
            if (::rand_s(&word) != 0)
                word = static_cast<unsigned int>(::GetTickCount()) ^ ::GetCurrentProcessId() ^ (i * 0x9e3779b9u);
            mark += QByteArray::number(word, 16).rightJustified(8, '0');
        }
    }
    return mark;
}

bool WinPlatform::endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *)
{
    // The job holds every process of the server, however it was started:
    // none can leave it, so the mark is not needed to find them.
    if (mark.isEmpty())
        return true;
    std::shared_ptr<Handle> job = jobOf(group);
    if (!job)
        return true;
    // What a page started and shows a window of (an editor) is asked first,
    // with WM_CLOSE as the log's child is, and has a second to save and go;
    // the server itself has no window and goes with the job.
    CloseAsk ask;
    ask.leader = static_cast<DWORD>(group);
    std::vector<unsigned char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 256 * sizeof(ULONG_PTR));
    auto *list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST *>(buffer.data());
    if (::QueryInformationJobObject(job->get(), JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                    nullptr)) {
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
            ask.members.push_back(static_cast<DWORD>(list->ProcessIdList[i]));
    }
    if (ask.members.size() > 1)
        ::EnumWindows(askMemberToClose, reinterpret_cast<LPARAM>(&ask));
    std::vector<Handle> asked;
    for (DWORD pid : ask.asked) {
        Handle h(::OpenProcess(SYNCHRONIZE, FALSE, pid));
        if (h)
            asked.push_back(std::move(h));
    }
    const ULONGLONG until = ::GetTickCount64() + 1000;
    for (size_t at = 0; at < asked.size(); at += MAXIMUM_WAIT_OBJECTS) {
        HANDLE some[MAXIMUM_WAIT_OBJECTS];
        const size_t n = std::min<size_t>(MAXIMUM_WAIT_OBJECTS, asked.size() - at);
        for (size_t i = 0; i < n; ++i)
            some[i] = asked[at + i].get();
        const ULONGLONG now = ::GetTickCount64();
        ::WaitForMultipleObjects(static_cast<DWORD>(n), some, TRUE, now < until ? static_cast<DWORD>(until - now) : 0);
    }
    ::TerminateJobObject(job->get(), 1);
    return waitForGroupEnd(group, ms);
}

std::optional<QByteArray> WinPlatform::leftoverServerMark(qint64, const QByteArray &)
{
    // Kill-on-close ends the server of a launcher that was killed or
    // crashed: no earlier run leaves one behind.
    return std::nullopt;
}

bool WinPlatform::startGuard()
{
    // The job's kill-on-close is the guard: the OS ends the server when the
    // launcher's last handle to the job goes, however the launcher ends.
    return true;
}

void WinPlatform::guardServerGroup(qint64)
{
}

void WinPlatform::guardSweepEndedRuns()
{
    // A killed launcher's job takes its server with it: nothing is left.
}

void WinPlatform::guardPath(GuardPath, const QByteArray &)
{
    // No guard process to tell: the job ends the server, the next start the files.
}

void WinPlatform::stopGuard()
{
    // The job stays: it must still take the server should anything of it live on.
}

} // namespace lv
