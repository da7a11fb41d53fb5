// The Windows side of what the tests ask of the OS.
#include "Sys.h"

#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>
#include <tlhelp32.h>
#include <winioctl.h>

#include <cstring>
#include <string>

namespace {

std::wstring wide(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// A kernel handle that closes itself.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle()
    {
        if (h && h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool ok() const { return h && h != INVALID_HANDLE_VALUE; }
};

// The reparse data of a junction (mount point), which the SDK headers of
// MinGW keep to the driver kit.
struct MountPointData {
    DWORD tag;
    WORD dataLength;
    WORD reserved;
    WORD substituteOffset;
    WORD substituteLength;
    WORD printOffset;
    WORD printLength;
    WCHAR buffer[MAX_PATH * 2];
};

bool setJunction(const QString &target, const QString &link)
{
    Handle h(::CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.ok())
        return false;
    const std::wstring substitute = L"\\??\\" + wide(QDir(target).absolutePath());
    const WORD bytes = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    MountPointData data;
    std::memset(&data, 0, sizeof data);
    data.tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(data.buffer, substitute.c_str(), bytes);
    data.substituteLength = bytes;
    data.printOffset = static_cast<WORD>(bytes + sizeof(WCHAR));
    // Offsets and lengths, the substitute and the empty print name, each ended.
    data.dataLength = static_cast<WORD>(4 * sizeof(WORD) + bytes + 2 * sizeof(WCHAR));
    DWORD returned = 0;
    const DWORD size = data.dataLength + 8;
    return ::DeviceIoControl(h.h, FSCTL_SET_REPARSE_POINT, &data, size, nullptr, 0, &returned, nullptr);
}

bool makeJunction(const QString &target, const QString &link)
{
    if (!::CreateDirectoryW(wide(link).c_str(), nullptr))
        return false;
    if (setJunction(target, link))
        return true;
    ::RemoveDirectoryW(wide(link).c_str());
    return false;
}

// The thread start address as the kernel keeps it.
using QueryThread = LONG(WINAPI *)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int threadQuerySetWin32StartAddress = 9;

// The path Wine maps a Windows path to.
QString wineUnixPath(const QString &path)
{
    using ToUnix = char *(CDECL *)(LPCWSTR);
    static const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return QString();
    char *name = toUnix(wide(QDir(path).absolutePath()).c_str());
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// Starts a Unix program under Wine. Plainly: Wine gives it no Windows pipes,
// no handle to wait on and no exit status, so the caller looks at the result.
bool startUnix(const QString &program, const QStringList &args)
{
    QString command = QLatin1Char('"') + program + QLatin1Char('"');
    for (const QString &a : args) {
        if (a.isEmpty())
            return false;
        command += QStringLiteral(" \"") + a + QLatin1Char('"');
    }
    std::wstring line = command.toStdWString();
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info;
    if (!::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &info))
        return false;
    const Handle process(info.hProcess);
    const Handle thread(info.hThread);
    return true;
}

// Whether path (not followed) is owned by a user other than this one.
bool ownedByAnother(const QString &path)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(wide(path).c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                nullptr, nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    bool another = false;
    HANDLE rawToken = nullptr;
    if (owner && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &rawToken)) {
        const Handle token(rawToken);
        char buffer[256];
        DWORD size = 0;
        if (::GetTokenInformation(token.h, TokenUser, buffer, sizeof buffer, &size))
            another = !::EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid);
    }
    ::LocalFree(sd);
    return another;
}

} // namespace

namespace sys {

QString unixPath(const QString &path)
{
    return wineUnixPath(path);
}

bool runUnix(const QString &program, const QStringList &args)
{
    return startUnix(program, args);
}

bool present(const QString &path)
{
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool isLink(const QString &path)
{
    const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool makeEndlessFile(const QString &path)
{
    // Sparse, as on Linux: NTFS would otherwise fill the whole TiB.
    Handle h(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.ok())
        return false;
    DWORD returned = 0;
    ::DeviceIoControl(h.h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER size;
    size.QuadPart = qint64(1) << 40;
    return ::SetFilePointerEx(h.h, size, nullptr, FILE_BEGIN) && ::SetEndOfFile(h.h);
}

bool hasOpen(qint64, const QString &path)
{
    // An open that shares nothing fails while any other handle is open.
    Handle h(::CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return !h.ok() && ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool onWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

bool makeDirLink(const QString &target, const QString &link)
{
    if (makeJunction(target, link))
        return true;
    if (!onWine())
        return false;
    // Wine 8 makes no reparse point (FSCTL_SET_REPARSE_POINT: not
    // supported), but starts Unix programs and shows a Unix link to a
    // directory as a reparse point that is a directory.
    if (!startUnix(QStringLiteral("Z:\\bin\\ln"), {QStringLiteral("-s"), wineUnixPath(target), wineUnixPath(link)}))
        return false;
    // Wine reports no exit status of a Unix program: the link tells.
    for (int i = 0; i < 100 && !isLink(link); ++i)
        ::Sleep(20);
    if (!isLink(link))
        qWarning() << "no link made:" << link;
    return isLink(link);
}

bool giveToAnotherUser(const QString &path)
{
    PSID system = nullptr;
    if (!::ConvertStringSidToSidA("S-1-5-18", &system))
        return false;
    std::wstring name = wide(path);
    ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, system, nullptr, nullptr,
                            nullptr);
    ::LocalFree(system);
    if (ownedByAnother(path))
        return true;
    // Wine keeps no owner it is given, but shows a file of another Unix
    // user as another user's.
    if (!onWine() || !startUnix(QStringLiteral("Z:\\bin\\chown"), {QStringLiteral("4242:4242"), wineUnixPath(path)}))
        return false;
    for (int i = 0; i < 100 && !ownedByAnother(path); ++i)
        ::Sleep(20);
    return ownedByAnother(path);
}

qint64 peakMemoryKb()
{
    PROCESS_MEMORY_COUNTERS counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<qint64>(counters.PeakWorkingSetSize / 1024);
}

QList<quint32> threadIds()
{
    QList<quint32> ids;
    Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.ok())
        return ids;
    const DWORD self = ::GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Thread32First(snapshot.h, &entry); more; more = ::Thread32Next(snapshot.h, &entry)) {
        if (entry.th32OwnerProcessID == self)
            ids.append(entry.th32ThreadID);
    }
    return ids;
}

quint64 threadStart(quint32 tid)
{
    static const auto query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void *>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    Handle thread(::OpenThread(THREAD_QUERY_INFORMATION, FALSE, tid));
    if (!query || !thread.ok())
        return 0;
    void *start = nullptr;
    if (query(thread.h, threadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0)
        return 0;
    return reinterpret_cast<quint64>(start);
}

namespace {

struct WindowSearch {
    DWORD pid;
    std::wstring title;
    HWND found;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM param)
{
    auto *search = reinterpret_cast<WindowSearch *>(param);
    DWORD owner = 0;
    ::GetWindowThreadProcessId(window, &owner);
    if (owner != search->pid || !::IsWindowVisible(window))
        return TRUE;
    wchar_t text[512];
    const int n = ::GetWindowTextW(window, text, 512);
    if (std::wstring(text, static_cast<size_t>(n > 0 ? n : 0)) != search->title)
        return TRUE;
    search->found = window;
    return FALSE;
}

} // namespace

quintptr findWindow(qint64 pid, const QString &title, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    do {
        WindowSearch search{static_cast<DWORD>(pid), title.toStdWString(), nullptr};
        ::EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return reinterpret_cast<quintptr>(search.found);
        QThread::msleep(100);
    } while (t.elapsed() < timeoutMs);
    return 0;
}

bool pressKey(quintptr window, int virtualKey)
{
    const HWND w = reinterpret_cast<HWND>(window);
    // Active first, as under a user's hand: the window's focus widget gets
    // the key then, not the window itself.
    ::SetForegroundWindow(w);
    for (int i = 0; i < 50 && ::GetForegroundWindow() != w; ++i)
        ::Sleep(20);
    QThread::msleep(200);
    const UINT scan = ::MapVirtualKeyW(static_cast<UINT>(virtualKey), MAPVK_VK_TO_VSC);
    const LPARAM down = 1 | (static_cast<LPARAM>(scan) << 16);
    const LPARAM up = down | (LPARAM(1) << 30) | (LPARAM(1) << 31);
    return ::PostMessageW(w, WM_KEYDOWN, static_cast<WPARAM>(virtualKey), down)
           && ::PostMessageW(w, WM_KEYUP, static_cast<WPARAM>(virtualKey), up);
}

} // namespace sys
