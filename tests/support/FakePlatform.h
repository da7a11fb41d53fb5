#pragma once

#include "core/platform/Platform.h"
#ifdef _WIN32
#include "core/platform/win/WinPlatform.h"
namespace lv {
// The hooks pass through to the native layer, whichever it is.
using PosixPlatform = WinPlatform;
}
using lv::PosixPlatform;
#else
#include "core/platform/posix/PosixPlatform.h"
#endif

#include <QByteArray>
#include <cerrno>
#include <QList>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The real POSIX layer with hooks for the failures a test cannot produce for
// real (the tests run as root, so no access check ever fails by permission).
// A hook left empty passes the call through to the real layer. The hooks
// by interface: EnvironmentOps (access, getEnv, currentDir), DirectoryOps
// (sleepMs), SocketOps (startSockets, openTcpSocket, connectLoopback,
// closeSocket), ProcessOps (killProcessGroup, openGroupMember, waitForEnd,
// terminate, closeProcessHandle, the pidfd calls), FileOps (openFile,
// readFile, closeFile: the file record).
class FakePlatform : public lv::PosixPlatform
{
public:
    // Return a value to answer instead of the real call.
    std::function<std::optional<int>(const QByteArray &path, AccessMode mode)> onAccess;
    // Environment overrides: a key present answers its value (nullopt: unset).
    std::map<QByteArray, std::optional<QByteArray>> env;
    std::optional<std::optional<QByteArray>> cwd; // set: answers this instead
    std::function<std::optional<OpenResult>(qint64 pid, qint64 group, lv::ProcessHandle *handle)> onOpenGroupMember;
    std::function<std::optional<bool>(lv::ProcessHandle &handle)> onTerminate;
    std::function<std::optional<bool>(lv::ProcessHandle &handle, int ms)> onWaitForEnd;
    // As on a kernel without pidfd, or under a seccomp filter that denies it.
    bool noPidfd = false;
    int pidfdErrno = ENOSYS;
    std::function<std::optional<ConnectResult>(quint16 port)> onConnect;
    // true: the open fails, as for a file the user may not read.
    std::function<bool(const QByteArray &path, FileMode mode)> refuseOpen;
    bool socketsStart = true;
    int failSocketCount = 0; // so many openTcpSocket calls fail first
    bool realSleeps = false;

    QList<int> sleeps;
    int connectCalls = 0;
    int socketCalls = 0;
    int socketsOpen = 0; // opened and not yet closed
    QList<qint64> openedPids;
    QList<qintptr> closedHandles;
    QList<qint64> killedGroups;

    int access(const QByteArray &path, AccessMode mode) override
    {
        if (onAccess)
            if (auto r = onAccess(path, mode))
                return *r;
        return PosixPlatform::access(path, mode);
    }
    std::optional<QByteArray> getEnv(const char *name) override
    {
        auto it = env.find(QByteArray(name));
        if (it != env.end())
            return it->second;
        return PosixPlatform::getEnv(name);
    }
    std::optional<QByteArray> currentDir() override
    {
        if (cwd)
            return *cwd;
        return PosixPlatform::currentDir();
    }
    void sleepMs(int ms) override
    {
        sleeps.append(ms);
        if (realSleeps)
            PosixPlatform::sleepMs(ms);
    }
    bool startSockets() override { return socketsStart; }
    lv::Socket openTcpSocket() override
    {
        ++socketCalls;
        if (failSocketCount > 0) {
            --failSocketCount;
            return lv::Socket(nullptr, lv::HandleCloser<lv::OpenSocket>{this});
        }
        lv::Socket s = PosixPlatform::openTcpSocket();
        if (s)
            ++socketsOpen;
        return s;
    }
    void closeSocket(lv::OpenSocket *socket) override
    {
        if (socket)
            --socketsOpen;
        PosixPlatform::closeSocket(socket);
    }
    ConnectResult connectLoopback(lv::OpenSocket &socket, quint16 port, int ms) override
    {
        ++connectCalls;
        if (onConnect)
            if (auto r = onConnect(port))
                return *r;
        return PosixPlatform::connectLoopback(socket, port, ms);
    }
    bool killProcessGroup(qint64 leader) override
    {
        killedGroups.append(leader);
        return PosixPlatform::killProcessGroup(leader);
    }
    OpenResult openGroupMember(qint64 pid, qint64 group, lv::ProcessHandle *handle) override
    {
        openedPids.append(pid);
        if (onOpenGroupMember)
            if (auto r = onOpenGroupMember(pid, group, handle))
                return *r;
        return PosixPlatform::openGroupMember(pid, group, handle);
    }
    void closeProcessHandle(qintptr native) override
    {
        closedHandles.append(native);
        PosixPlatform::closeProcessHandle(native);
    }
    bool waitForEnd(lv::ProcessHandle &handle, int ms) override
    {
        if (onWaitForEnd)
            if (auto r = onWaitForEnd(handle, ms))
                return *r;
        return PosixPlatform::waitForEnd(handle, ms);
    }
    bool terminate(lv::ProcessHandle &handle) override
    {
        if (onTerminate)
            if (auto r = onTerminate(handle))
                return *r;
        return PosixPlatform::terminate(handle);
    }

#ifndef _WIN32
    int pidfdOpen(qint64 pid) override
    {
        if (noPidfd) {
            errno = pidfdErrno;
            return -1;
        }
        return PosixPlatform::pidfdOpen(pid);
    }
#endif

    // File record: every openFile with its outcome, the bytes read through
    // each handle and whether it was closed. The cache warmer calls these on
    // its own thread, hence the lock; read it after that thread has ended.
    struct FileRecord {
        QByteArray path;
        FileMode mode;
        bool opened = false;
        qint64 bytesRead = 0;
        bool closed = false;
    };
    bool recordFiles = false;
    QList<FileRecord> fileRecords;
    int openFilesNow = 0;  // recorded handles open at this moment
    int openFilesPeak = 0; // the most that were open at once
    std::mutex fileRecordLock;
    std::map<const lv::OpenFile *, qsizetype> openRecords;

    lv::File openFile(const QByteArray &path, FileMode mode) override
    {
        lv::File h = refuseOpen && refuseOpen(path, mode) ? lv::File(nullptr, lv::HandleCloser<lv::OpenFile>{this})
                                                          : PosixPlatform::openFile(path, mode);
        if (recordFiles) {
            std::lock_guard<std::mutex> lock(fileRecordLock);
            FileRecord r;
            r.path = path;
            r.mode = mode;
            r.opened = h != nullptr;
            fileRecords.append(r);
            if (h) {
                openRecords[h.get()] = fileRecords.size() - 1;
                openFilesPeak = qMax(openFilesPeak, ++openFilesNow);
            }
        }
        return h;
    }
    qint64 readFile(lv::OpenFile &file, char *buffer, qint64 size) override
    {
        const qint64 n = PosixPlatform::readFile(file, buffer, size);
        if (recordFiles && n > 0) {
            std::lock_guard<std::mutex> lock(fileRecordLock);
            auto it = openRecords.find(&file);
            if (it != openRecords.end())
                fileRecords[it->second].bytesRead += n;
        }
        return n;
    }
    bool closeFile(lv::OpenFile *file) override
    {
        if (recordFiles) {
            std::lock_guard<std::mutex> lock(fileRecordLock);
            auto it = openRecords.find(file);
            if (it != openRecords.end()) {
                fileRecords[it->second].closed = true;
                --openFilesNow;
                openRecords.erase(it);
            }
        }
        return PosixPlatform::closeFile(file);
    }
};

// Puts a fake in force for one scope.
class FakePlatformScope
{
public:
    FakePlatformScope() : _previous(lv::setPlatform(&fake)) {}
    ~FakePlatformScope() { lv::setPlatform(_previous); }
    FakePlatform fake;

private:
    lv::Platform *_previous;
};
