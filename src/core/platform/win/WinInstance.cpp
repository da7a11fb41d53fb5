// One launcher per user on Windows: a mutex of the session, and a named
// pipe as the front door a second start knocks at.
#include "core/platform/win/WinPlatform.h"

#include <QList>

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
using win::TokenSids;
using win::currentSids;
using win::userSid;
using win::tokenInfo;

} // namespace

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

} // namespace lv
