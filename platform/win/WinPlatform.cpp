// rand_s is declared only when asked for.
#define _CRT_RAND_S

#include "platform/win/WinPlatform.h"

#include <QList>
#include <QProcess>

#include <winsock2.h>
#include <windows.h>
// After winsock2.h, which must come before windows.h.
#include "platform/win/WinCleanUp.h"
#include "platform/win/WinHandle.h"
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
using win::TokenSids;
using win::currentSids;
using win::userSid;
using win::ownerSid;
using win::tokenInfo;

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

DWORD attributesOf(const QByteArray &path)
{
    return ::GetFileAttributesA(path.constData());
}

// A reparse point is a junction, a symbolic link or a mount point: clean-up
// and the scratch directory never go through one.
bool isReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether path (not followed) belongs to this user: its owner is the
// user's SID or the one new objects get (administrators, when elevated).
bool ownedByUser(const QByteArray &path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoA(path.constData(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    const TokenSids sids = currentSids();
    const bool own = owner && ((userSid(sids) && ::EqualSid(owner, userSid(sids)))
                               || (ownerSid(sids) && ::EqualSid(owner, ownerSid(sids))));
    ::LocalFree(sd);
    return own;
}

} // namespace

struct OpenFile {
    Handle h;
};

struct OpenSocket {
    SOCKET s = INVALID_SOCKET;
};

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

int WinPlatform::access(const QByteArray &path, AccessMode mode)
{
    // The runtime looks at the read-only attribute only, not at the access
    // lists: a directory nearly always passes the write test. Whether files
    // can really be made there shows at the next step (Wine answers alike).
    return ::_access(path.constData(), mode);
}

std::optional<QByteArray> WinPlatform::getEnv(const char *name)
{
    // Windows always sets TEMP: no substitute when it is missing.
    if (const char *value = ::getenv(name))
        return QByteArray(value);
    return std::nullopt;
}

int WinPlatform::changeDir(const QByteArray &path)
{
    return ::_chdir(path.constData());
}

QList<QByteArray> WinPlatform::mediaMountPoints()
{
    // CD and DVD drives and sticks, from C: on: the floppy letters would
    // make the drive spin. No "insert a disk" box for an empty drive.
    QList<QByteArray> found;
    const UINT oldMode = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD drives = ::GetLogicalDrives();
    for (int i = 2; i < 26; ++i) {
        if (!(drives & (1u << i)))
            continue;
        const char root[4] = {static_cast<char>('A' + i), ':', '\\', '\0'};
        const UINT type = ::GetDriveTypeA(root);
        if (type == DRIVE_CDROM || type == DRIVE_REMOVABLE)
            found.append(QByteArray(root));
    }
    ::SetErrorMode(oldMode);
    return found;
}

std::optional<QByteArray> WinPlatform::currentDir()
{
    char buffer[MAX_PATH];
    if (!::_getcwd(buffer, MAX_PATH - 1))
        return std::nullopt;
    return QByteArray(buffer);
}

Platform::PathType WinPlatform::pathType(const QByteArray &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return PathType::Absent;
    if (isReparsePoint(attributes))
        return PathType::Other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathType::Directory : PathType::Other;
}

bool WinPlatform::isOwnDirectory(const QByteArray &path)
{
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES || isReparsePoint(attributes)
        || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    return ownedByUser(path);
}

int WinPlatform::makeDir(const QByteArray &path)
{
    // Private: only this user (and the system) may enter, also where the
    // scratch base is shared, as PUBLIC and the root are.
    const TokenSids sids = currentSids();
    char *sidText = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (userSid(sids) && ::ConvertSidToStringSidA(userSid(sids), &sidText)) {
        const QByteArray sddl = QByteArray("D:P(A;OICI;FA;;;") + sidText + ")(A;OICI;FA;;;SY)";
        ::LocalFree(sidText);
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.constData(), SDDL_REVISION_1,
                                                                    &sd, nullptr))
            sd = nullptr;
    }
    if (!sd)
        return ::_mkdir(path.constData());
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    const BOOL made = ::CreateDirectoryA(path.constData(), &sa);
    const DWORD error = made ? 0 : ::GetLastError();
    ::LocalFree(sd);
    if (made)
        return 0;
    errno = error == ERROR_ALREADY_EXISTS ? EEXIST : (error == ERROR_PATH_NOT_FOUND ? ENOENT : EACCES);
    return -1;
}

int WinPlatform::removeDir(const QByteArray &path, int *err)
{
    // On a junction this removes the junction, never what it points to.
    const int ret = ::_rmdir(path.constData());
    if (err)
        *err = ret == 0 ? 0 : errno;
    return ret == 0 ? 0 : -1;
}

int WinPlatform::removeFile(const QByteArray &path)
{
    // By handle, as the clean-up: a link is removed as itself, never what
    // it points to (Wine leaves a link in place, see WinCleanUp.cpp).
    return win::removeEntry(path);
}

void WinPlatform::sleepMs(int ms)
{
    ::Sleep(static_cast<DWORD>(std::max(ms, 0)));
}

void WinPlatform::removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry)
{
    win::removeTree(dir, remove, retry);
}

void WinPlatform::sweepDir(const QByteArray &dir, const QList<qint64> &, const EntryVisitor &visit)
{
    win::sweepDir(dir, visit);
}

bool WinPlatform::ownedByOther(const QByteArray &path)
{
    return attributesOf(path) != INVALID_FILE_ATTRIBUTES && !ownedByUser(path);
}

File WinPlatform::openFile(const QByteArray &path, FileMode mode)
{
    Handle h;
    if (mode == FileMode::Read) {
        // Others may go on writing and deleting: the server keeps its log open.
        h = Handle(::CreateFileA(path.constData(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    } else {
        // Never written through a link: a reparse point in the way is
        // refused, and the open itself does not follow one.
        if (isReparsePoint(attributesOf(path)))
            return File(nullptr, HandleCloser<OpenFile>{this});
        h = Handle(::CreateFileA(path.constData(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 mode == FileMode::CreateNew ? CREATE_NEW : CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    }
    // A directory does not open without backup semantics. Only files on a
    // disk: a pipe or a device name (CON, NUL) would hang or lie to a reader.
    if (!h || ::GetFileType(h.get()) != FILE_TYPE_DISK)
        return File(nullptr, HandleCloser<OpenFile>{this});
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h.get(), &info)
        || (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return File(nullptr, HandleCloser<OpenFile>{this});
    auto *f = new OpenFile;
    f->h = std::move(h);
    return File(f, HandleCloser<OpenFile>{this});
}

qint64 WinPlatform::readFile(OpenFile &f, char *buffer, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<qint64>(size - done, 1 << 20));
        if (!::ReadFile(f.h.get(), buffer + done, want, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    return done;
}

bool WinPlatform::readLine(OpenFile &f, char *buffer, int size)
{
    // Byte by byte through a small buffer of our own, as fgets would.
    int n = 0;
    while (n < size - 1) {
        char c;
        DWORD got = 0;
        if (!::ReadFile(f.h.get(), &c, 1, &got, nullptr) || got == 0)
            break;
        buffer[n++] = c;
        if (c == '\n')
            break;
    }
    buffer[n] = '\0';
    return n > 0;
}

qint64 WinPlatform::writeFile(OpenFile &f, const char *data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<qint64>(size - done, 1 << 20));
        if (!::WriteFile(f.h.get(), data + done, want, &n, nullptr) || n == 0)
            break;
        done += n;
    }
    return done;
}

bool WinPlatform::closeFile(OpenFile *f)
{
    if (!f)
        return true;
    const bool closed = ::CloseHandle(f->h.release()) != 0;
    delete f;
    return closed;
}

qint64 WinPlatform::regularFileSize(OpenFile &f)
{
    // openFile hands out files on a disk only.
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(f.h.get(), &size))
        return -1;
    return static_cast<qint64>(size.QuadPart);
}

void WinPlatform::readAhead(OpenFile &)
{
    // Windows reads ahead on sequential reads by itself.
}

bool WinPlatform::startSockets()
{
    // Each successful start is one reference the process keeps; the layer
    // is given back by the OS when the launcher ends.
    WSADATA wsaData;
    return ::WSAStartup(MAKEWORD(2, 2), &wsaData) == 0;
}

Socket WinPlatform::openTcpSocket()
{
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
        return Socket(nullptr, HandleCloser<OpenSocket>{this});
    auto *socket = new OpenSocket;
    socket->s = s;
    return Socket(socket, HandleCloser<OpenSocket>{this});
}

Platform::ConnectResult WinPlatform::connectLoopback(OpenSocket &socket, quint16 port, int ms)
{
    struct sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Non-blocking, so that a listener that never completes the handshake
    // cannot hold the caller beyond ms.
    u_long nonBlocking = 1;
    if (::ioctlsocket(socket.s, FIONBIO, &nonBlocking) != 0)
        return ConnectResult::Failed;
    int error = 0;
    if (::connect(socket.s, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == SOCKET_ERROR) {
        error = ::WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(socket.s, &writable);
            FD_SET(socket.s, &failed);
            struct timeval tv;
            tv.tv_sec = ms / 1000;
            tv.tv_usec = (ms % 1000) * 1000;
            const int n = ::select(0, nullptr, &writable, &failed, &tv);
            if (n == 0)
                return ConnectResult::TimedOut;
            if (n == SOCKET_ERROR)
                return ConnectResult::Failed;
            error = 0;
            if (FD_ISSET(socket.s, &failed)) {
                int len = sizeof error;
                if (::getsockopt(socket.s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &len) != 0)
                    return ConnectResult::Failed;
                if (error == 0)
                    error = WSAECONNREFUSED;
            }
        }
    }
    if (error == 0)
        return ConnectResult::Connected;
    if (error == WSAECONNREFUSED || error == WSAEHOSTUNREACH) // 10061, 10065
        return ConnectResult::Refused;
    return ConnectResult::Failed;
}

void WinPlatform::closeSocket(OpenSocket *socket)
{
    if (!socket)
        return;
    ::closesocket(socket->s);
    delete socket;
}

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

Platform::InstanceResult WinPlatform::claimInstance(const QByteArray &name, QByteArray *rendezvous)
{
    // A mutex in the session's namespace, named after the user, held until
    // the process ends; the first instance listens on a named pipe of the
    // same name.
    static Handle lock;
    const TokenSids sids = currentSids();
    char *sidText = nullptr;
    if (!userSid(sids) || !::ConvertSidToStringSidA(userSid(sids), &sidText))
        return InstanceResult::Failed;
    const QByteArray user(sidText);
    ::LocalFree(sidText);
    *rendezvous = "lorvane-" + user + '-' + name;
    if (lock)
        return InstanceResult::First;
    const QByteArray mutexName = "Local\\" + *rendezvous;
    Handle mutex(::CreateMutexA(nullptr, FALSE, mutexName.constData()));
    if (!mutex)
        return ::GetLastError() == ERROR_ACCESS_DENIED ? InstanceResult::Second : InstanceResult::Failed;
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return InstanceResult::Second;
    lock = std::move(mutex);
    return InstanceResult::First;
}

void WinPlatform::releaseInstance()
{
    // The mutex and the pipe are kernel objects, not files: they go with
    // the process and leave nothing behind.
}

struct OpenDoor {
    Handle pipe;
    Handle connected; // signalled when a knocker has connected
    Handle io;        // for the reads and writes of one knock
    OVERLAPPED listening;
    // The waits for knockers share one budget (see answerKnocks).
    ULONGLONG budgetStart = 0;
    ULONGLONG spent = 0;
};

namespace {

const char knockWord[] = "front\n";
const char doneWord[] = "done\n";

QByteArray pipePath(const QByteArray &rendezvous)
{
    return "\\\\.\\pipe\\" + rendezvous;
}

// Starts waiting for the next knocker; false when the pipe broke.
bool listenAtDoor(OpenDoor &door)
{
    std::memset(&door.listening, 0, sizeof door.listening);
    door.listening.hEvent = door.connected.get();
    if (::ConnectNamedPipe(door.pipe.get(), &door.listening))
        return ::SetEvent(door.connected.get()) != 0;
    switch (::GetLastError()) {
    case ERROR_IO_PENDING:
        return true;
    case ERROR_PIPE_CONNECTED: // came between the create and the connect
        return ::SetEvent(door.connected.get()) != 0;
    default:
        return false;
    }
}

// One read or write on an overlapped handle, given at most ms.
bool transfer(HANDLE h, HANDLE event, bool write, char *buffer, DWORD size, DWORD *done, ULONGLONG deadline)
{
    OVERLAPPED ov;
    std::memset(&ov, 0, sizeof ov);
    ov.hEvent = event;
    *done = 0;
    const BOOL started = write ? ::WriteFile(h, buffer, size, nullptr, &ov) : ::ReadFile(h, buffer, size, nullptr, &ov);
    if (!started && ::GetLastError() != ERROR_IO_PENDING)
        return false;
    const ULONGLONG now = ::GetTickCount64();
    const DWORD left = deadline > now ? static_cast<DWORD>(deadline - now) : 0;
    if (::WaitForSingleObject(event, left) != WAIT_OBJECT_0) {
        ::CancelIo(h);
        ::GetOverlappedResult(h, &ov, done, TRUE);
        return false;
    }
    return ::GetOverlappedResult(h, &ov, done, FALSE) != 0;
}

bool readWord(HANDLE h, HANDLE event, char *line, DWORD size, ULONGLONG deadline)
{
    DWORD used = 0;
    while (used < size) {
        DWORD n = 0;
        if (!transfer(h, event, false, line + used, size - used, &n, deadline) || n == 0)
            return false;
        used += n;
        if (std::memchr(line, '\n', used))
            return true;
    }
    return false;
}

bool sendWord(HANDLE h, HANDLE event, const char *word, ULONGLONG deadline)
{
    char buffer[16];
    const DWORD size = static_cast<DWORD>(std::strlen(word));
    std::memcpy(buffer, word, size);
    DWORD n = 0;
    return transfer(h, event, true, buffer, size, &n, deadline) && n == size;
}

// The process at the other end of a pipe runs as this user.
bool processIsOwnUser(ULONG pid)
{
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    HANDLE raw = nullptr;
    if (!process || !::OpenProcessToken(process.get(), TOKEN_QUERY, &raw))
        return false;
    Handle token(raw);
    const std::unique_ptr<char[]> user = tokenInfo(token.get(), TokenUser);
    const TokenSids sids = currentSids();
    return user && userSid(sids)
        && ::EqualSid(reinterpret_cast<TOKEN_USER *>(user.get())->User.Sid, userSid(sids));
}

} // namespace

Door WinPlatform::openFrontDoor(const QByteArray &rendezvous)
{
    // Only this user may open the pipe; the first instance of the name is
    // ours, or another process squats it and there is no door.
    const TokenSids sids = currentSids();
    char *sidText = nullptr;
    if (!userSid(sids) || !::ConvertSidToStringSidA(userSid(sids), &sidText))
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    const QByteArray sddl = QByteArray("D:P(A;;GA;;;") + sidText + ")";
    ::LocalFree(sidText);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl.constData(), SDDL_REVISION_1, &sd, nullptr))
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    SECURITY_ATTRIBUTES sa;
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = sd;
    sa.bInheritHandle = FALSE;
    auto door = std::make_unique<OpenDoor>();
    door->pipe = Handle(::CreateNamedPipeA(pipePath(rendezvous).constData(),
                                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           1, 64, 64, 0, &sa));
    ::LocalFree(sd);
    door->connected = Handle(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    door->io = Handle(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!door->pipe || !door->connected || !door->io || !listenAtDoor(*door))
        return Door(nullptr, HandleCloser<OpenDoor>{this});
    return Door(door.release(), HandleCloser<OpenDoor>{this});
}

qintptr WinPlatform::doorWaitable(OpenDoor &door)
{
    return reinterpret_cast<qintptr>(door.connected.get());
}

void WinPlatform::answerKnocks(OpenDoor &door, const std::function<void()> &atKnock)
{
    // One pipe instance: one knock at a time, the next knocker waits for
    // the pipe to be free.
    if (::WaitForSingleObject(door.connected.get(), 0) != WAIT_OBJECT_0)
        return;
    DWORD unused = 0;
    const bool connected = ::GetOverlappedResult(door.pipe.get(), &door.listening, &unused, FALSE)
        || ::GetLastError() == ERROR_PIPE_CONNECTED;
    ::ResetEvent(door.connected.get());
    ULONG client = 0;
    if (connected && ::GetNamedPipeClientProcessId(door.pipe.get(), &client) && processIsOwnUser(client)) {
        // A second start writes its word at once; one that does not is not
        // worth holding the window for. Knockers come one after another
        // through the single pipe, so their waits share one budget: together
        // at most 500 ms in any 5 s, each still a moment.
        const ULONGLONG start = ::GetTickCount64();
        if (start - door.budgetStart >= 5000) {
            door.budgetStart = start;
            door.spent = 0;
        }
        const ULONGLONG wait = std::max<ULONGLONG>(door.spent < 500 ? 500 - door.spent : 0, 20);
        const ULONGLONG deadline = start + wait;
        char line[16];
        if (readWord(door.pipe.get(), door.io.get(), line, sizeof line, deadline)
            && std::memcmp(line, knockWord, sizeof knockWord - 1) == 0) {
            atKnock();
            if (sendWord(door.pipe.get(), door.io.get(), doneWord, deadline + wait)) {
                // Disconnecting drops what the knocker has not read yet:
                // wait, bounded, for it to hang up first.
                char rest[16];
                (void)readWord(door.pipe.get(), door.io.get(), rest, sizeof rest, ::GetTickCount64() + wait);
            }
        }
        door.spent += ::GetTickCount64() - start;
    }
    ::DisconnectNamedPipe(door.pipe.get());
    (void)listenAtDoor(door);
}

bool WinPlatform::knockAtFrontDoor(const QByteArray &rendezvous, int ms)
{
    const ULONGLONG deadline = ::GetTickCount64() + static_cast<ULONGLONG>(ms > 0 ? ms : 0);
    const QByteArray path = pipePath(rendezvous);
    Handle pipe;
    for (;;) {
        // Identification only: the other end may learn who knocks, not act
        // as us.
        pipe = Handle(::CreateFileA(path.constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe)
            break;
        const ULONGLONG now = ::GetTickCount64();
        if (::GetLastError() != ERROR_PIPE_BUSY || now >= deadline)
            return false;
        // Another knock is being answered.
        ::WaitNamedPipeA(path.constData(), static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 100)));
    }
    ULONG server = 0;
    if (!::GetNamedPipeServerProcessId(pipe.get(), &server) || !processIsOwnUser(server))
        return false;
    Handle io(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    char line[16];
    return io && sendWord(pipe.get(), io.get(), knockWord, deadline)
        && readWord(pipe.get(), io.get(), line, sizeof line, deadline)
        && std::memcmp(line, doneWord, sizeof doneWord - 1) == 0;
}

void WinPlatform::closeDoor(OpenDoor *door)
{
    if (!door)
        return;
    // The pending connect writes into the door until it is cancelled.
    if (door->pipe && ::CancelIoEx(door->pipe.get(), &door->listening)) {
        DWORD unused = 0;
        ::GetOverlappedResult(door->pipe.get(), &door->listening, &unused, TRUE);
    }
    delete door;
}

int WinPlatform::catchEndSignals()
{
    // Windows has no such signals: a logout ends the session with window
    // messages, which Qt turns into the window's close, and a killed
    // launcher takes the server with its job.
    return -1;
}

int WinPlatform::takeEndSignal()
{
    return 0;
}

} // namespace lv
