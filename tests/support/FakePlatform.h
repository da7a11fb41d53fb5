#pragma once

#include "platform/Platform.h"
#include "platform/posix/PosixPlatform.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <map>
#include <optional>

// The real POSIX layer with hooks for the failures a test cannot produce for
// real (the tests run as root, so no access check ever fails by permission).
// A hook left empty passes the call through to the real layer.
class FakePlatform : public lv::PosixPlatform
{
public:
    // Return a value to answer instead of the real call.
    std::function<std::optional<int>(const QByteArray &path, AccessMode mode)> onAccess;
    // Environment overrides: a key present answers its value (nullopt: unset).
    std::map<QByteArray, std::optional<QByteArray>> env;
    std::optional<std::optional<QByteArray>> cwd; // set: answers this instead
    std::function<std::optional<OpenResult>(qint64 pid, qint64 group, int *handle)> onOpenGroupMember;
    std::function<std::optional<bool>(int handle)> onTerminate;
    std::function<std::optional<bool>(int handle, int ms)> onWaitForEnd;
    std::function<std::optional<ConnectResult>(quint16 port)> onConnect;
    bool socketsStart = true;
    int failSocketCount = 0; // so many openTcpSocket calls fail first
    bool realSleeps = false;

    QList<int> sleeps;
    int connectCalls = 0;
    int socketCalls = 0;
    QList<qint64> openedPids;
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
    int openTcpSocket() override
    {
        ++socketCalls;
        if (failSocketCount > 0) {
            --failSocketCount;
            return -1;
        }
        return PosixPlatform::openTcpSocket();
    }
    ConnectResult connectLoopback(int socket, quint16 port) override
    {
        ++connectCalls;
        if (onConnect)
            if (auto r = onConnect(port))
                return *r;
        return PosixPlatform::connectLoopback(socket, port);
    }
    bool killProcessGroup(qint64 leader) override
    {
        killedGroups.append(leader);
        return PosixPlatform::killProcessGroup(leader);
    }
    OpenResult openGroupMember(qint64 pid, qint64 group, int *handle) override
    {
        openedPids.append(pid);
        if (onOpenGroupMember)
            if (auto r = onOpenGroupMember(pid, group, handle))
                return *r;
        return PosixPlatform::openGroupMember(pid, group, handle);
    }
    bool waitForEnd(int handle, int ms) override
    {
        if (onWaitForEnd)
            if (auto r = onWaitForEnd(handle, ms))
                return *r;
        return PosixPlatform::waitForEnd(handle, ms);
    }
    bool terminate(int handle) override
    {
        if (onTerminate)
            if (auto r = onTerminate(handle))
                return *r;
        return PosixPlatform::terminate(handle);
    }
    void closeProcess(int handle) override
    {
        if (handle >= 0)
            PosixPlatform::closeProcess(handle);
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
