#pragma once

#include <QtGlobal>

class QProcess;

namespace lv {

class ProcessOps;

// A process opened for signalling and waiting. It closes itself, through the
// layer that opened it (a test may have put another in force since); it can
// be moved, not copied.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessOps *owner, qintptr native, qint64 pid, qint64 group)
        : _owner(owner), _native(native), _pid(pid), _group(group)
    {
    }
    ~ProcessHandle() { reset(); }
    ProcessHandle(ProcessHandle &&o) noexcept : _owner(o._owner), _native(o._native), _pid(o._pid), _group(o._group)
    {
        o._native = -1;
        o._pid = 0;
    }
    ProcessHandle &operator=(ProcessHandle &&o) noexcept
    {
        if (this != &o) {
            reset();
            _owner = o._owner;
            _native = o._native;
            _pid = o._pid;
            _group = o._group;
            o._native = -1;
            o._pid = 0;
        }
        return *this;
    }
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    bool isOpen() const { return _pid > 0; }
    // The OS handle; -1 where the OS gave none (then pid and group stand for it).
    qintptr native() const { return _native; }
    qint64 pid() const { return _pid; }
    qint64 group() const { return _group; }
    void reset();

private:
    ProcessOps *_owner = nullptr;
    qintptr _native = -1;
    qint64 _pid = 0;
    qint64 _group = 0;
};

// The server's processes.
class ProcessOps
{
public:
    enum class OpenResult { Opened, NoProcess, Failed };

    virtual ~ProcessOps() = default;

    // The server runs as the leader of a process group of its own, so that
    // its workers can be killed with it and its signals to its own group
    // never reach us. It also dies with the launcher (parent-death signal).
    virtual void putInOwnProcessGroup(QProcess *process) = 0;
    virtual bool killProcessGroup(qint64 leader) = 0;
    // The same for a group whose leader has ended and been reaped: a live
    // process with the leader's id means the id was reused, and nothing is sent.
    virtual bool killOrphanedGroup(qint64 leader) = 0;
    // Waits at most ms for every process of the group to have ended;
    // true when none is left.
    virtual bool waitForGroupEnd(qint64 group, int ms) = 0;
    // Opens the process pid only when it exists and belongs to the group.
    // Where the OS has no process handles (no pidfd), the handle holds the
    // id and the group, and every later call checks the membership again.
    virtual OpenResult openGroupMember(qint64 pid, qint64 group, ProcessHandle *handle) = 0;
    virtual bool askToEnd(ProcessHandle &handle) = 0;
    // true when the process has ended within ms.
    virtual bool waitForEnd(ProcessHandle &handle, int ms) = 0;
    virtual bool terminate(ProcessHandle &handle) = 0;
    // Closes an OS handle; ProcessHandle calls it, nothing else does.
    virtual void closeProcessHandle(qintptr native) = 0;
};

} // namespace lv
