// The Windows layer: environment, paths, files and sockets (the clean-up by
// handles is in WinCleanUp.cpp, the processes in WinProcess.cpp, the one
// instance in WinInstance.cpp).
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
using win::ownerSid;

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

int WinPlatform::setModifiedTime(const QByteArray &, qint64, qint64)
{
    // Only the Linux medium's font set-up asks for it.
    return -1;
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

qintptr WinPlatform::watchWriters(const QByteArray &)
{
    // The sweep takes only the user's own files here: nothing to tell apart.
    return -1;
}

QList<QByteArray> WinPlatform::takeWriters(qintptr, qint64, const QByteArray &)
{
    return {};
}

void WinPlatform::closeWatch(qintptr) {}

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

void WinPlatform::tellStarterWindowUp() {}

void WinPlatform::takeStarterStderr() {}

void WinPlatform::endWithStarter() {}

} // namespace lv
