#pragma once

// What the Windows run suites ask of Windows: files of their media, the
// processes the launcher starts, the server's port.
#include <QDir>
#include <QFile>
#include <QString>

#include <winsock2.h>
#include <windows.h>

namespace winrun {

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

inline QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

inline bool running(DWORD pid)
{
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h)
        return false;
    const bool alive = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return alive;
}

inline bool awaitEnd(DWORD pid, int ms)
{
    for (int waited = 0; waited < ms; waited += 50) {
        if (!running(pid))
            return true;
        Sleep(50);
    }
    return !running(pid);
}

// Something accepts a connection on 127.0.0.1:8081.
inline bool portAnswers()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    closesocket(s);
    WSACleanup();
    return ok;
}

} // namespace winrun
