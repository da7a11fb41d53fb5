#pragma once

#include "platform/MarkName.h"

#include <QByteArray>
#include <QList>
#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace lv {

class Platform;

// What an open file or socket is, each implementation says for itself.
struct OpenFile;
struct OpenSocket;
struct OpenDoor;

// Closes a handle through the platform that opened it, so no caller closes
// anything by hand and none is left open on an early return.
template <class T>
struct HandleCloser
{
    Platform *owner = nullptr;
    void operator()(T *handle) const;
};
using File = std::unique_ptr<OpenFile, HandleCloser<OpenFile>>;
using Socket = std::unique_ptr<OpenSocket, HandleCloser<OpenSocket>>;
using Door = std::unique_ptr<OpenDoor, HandleCloser<OpenDoor>>;

// The operations the launcher needs from the operating system. The launcher's
// classes reach the OS for these only through here, so a test can put a fake
// in place to produce failures that cannot be produced for real.
class Platform;

// A process opened for signalling and waiting. It closes itself, through the
// layer that opened it (a test may have put another in force since); it can
// be moved, not copied.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    ProcessHandle(Platform *owner, qintptr native, qint64 pid, qint64 group)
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
    Platform *_owner = nullptr;
    qintptr _native = -1;
    qint64 _pid = 0;
    qint64 _group = 0;
};

class Platform
{
public:
    enum AccessMode { Read = 4, Write = 2 };
    enum class PathType { Absent, Directory, Other };
    // TimedOut: nothing completed the connection within the time given (a
    // listener whose queue is full, or one that never accepts).
    enum class ConnectResult { Connected, Refused, TimedOut, Failed };
    enum class OpenResult { Opened, NoProcess, Failed };
    // Read: only a regular file opens (a FIFO, a device or a directory does
    // not), and the open never waits. Write: creates or truncates a file,
    // never through a link. CreateNew: creates a file that does not exist yet,
    // never through a link.
    enum class FileMode { Read, Write, CreateNew };
    enum class EntryType { Directory, Regular, Link, Other };
    struct DirEntry {
        QByteArray name;
        EntryType type = EntryType::Other; // the entry itself, a link not followed
        // Belongs to the effective user.
        bool own = false;
        // Its owner's user id, -1 where the platform names none.
        qint64 owner = -1;
        // When its content last changed, in ms since the epoch; 0 when unknown.
        qint64 changedMs = 0;
    };
    // Told of every failed directory removal of removeTree: its path, the
    // attempt (1 for the first) and errno. true: try once more.
    using RemovalRetry = std::function<bool(const QByteArray &dir, int attempt, int err)>;
    // Told of every entry of a directory; true: remove it.
    using EntryVisitor = std::function<bool(const DirEntry &entry)>;

    virtual ~Platform() = default;

    // ---- Environment, working directory and the medium's place ----------
    // 0 when the access is allowed.
    virtual int access(const QByteArray &path, AccessMode mode) = 0;
    // std::nullopt when unset. TEMP falls back to TMPDIR, then /tmp.
    virtual std::optional<QByteArray> getEnv(const char *name) = 0;
    // std::nullopt when the directory cannot be determined.
    virtual std::optional<QByteArray> currentDir() = 0;
    // 0 on success.
    virtual int changeDir(const QByteArray &path) = 0;
    // Where the desktop mounts removable media (DVDs, sticks), in mount order.
    virtual QList<QByteArray> mediaMountPoints() = 0;

    // ---- Directories, the scratch directory's clean-up and the sweep -----
    // Does not follow a symbolic link: a link is Other.
    virtual PathType pathType(const QByteArray &path) = 0;
    // A real directory (not a link) owned by the effective user.
    virtual bool isOwnDirectory(const QByteArray &path) = 0;
    virtual int makeDir(const QByteArray &path) = 0;
    // 0 or -1; on failure *err receives errno.
    virtual int removeDir(const QByteArray &path, int *err) = 0;
    virtual int removeFile(const QByteArray &path) = 0;
    // Sets the modification time of path itself (never a link's target);
    // its access time stays. 0 on success.
    virtual int setModifiedTime(const QByteArray &path, qint64 seconds, qint64 nanoseconds) = 0;
    virtual void sleepMs(int ms) = 0;

    // The whole tree below dir, depth first in the order of the names
    // without regard to case, and dir itself when remove is set. Works by
    // descriptors: every directory is opened without following a link, its
    // owner checked on the open directory (only the effective user's are
    // entered), and its entries removed relative to it, so a link swapped in
    // meanwhile is removed, never followed. Entries whose name begins with a
    // dot stay, as hidden ones. A link at dir itself is removed (with
    // remove), a directory of another user is left whole.
    virtual void removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry) = 0;
    // Lists dir (names beginning with a dot left out) in the order of the
    // names without regard to case. An entry the visitor asks for is removed
    // only when it is a regular file that is own (or, for root, belongs to
    // one of the users in alsoOf), never through a link.
    virtual void sweepDir(const QByteArray &dir, const QList<qint64> &alsoOf, const EntryVisitor &visit) = 0;
    // Something stands at path (a link is not followed) that belongs to
    // another user.
    virtual bool ownedByOther(const QByteArray &path) = 0;
    // Watches dir for files that are written and closed, so that the close
    // knows which session files of another user its own server wrote. Only
    // where the watch can tell who wrote (root); a handle to wait on for
    // reading, -1 when none.
    virtual qintptr watchWriters(const QByteArray &dir) = 0;
    // The names of the files in the watched directory written since the
    // last call by a process of group or one carrying mark; the guard is
    // told them too. Never blocks.
    virtual QList<QByteArray> takeWriters(qintptr watch, qint64 group, const QByteArray &mark) = 0;
    virtual void closeWatch(qintptr watch) = 0;

    // ---- The application's writable place in the scratch directory -------
    // Makes the new directory name in the scratch directory scratch for the
    // server's PHP: writable by the user its workers run as and by nobody
    // else. That is the effective user; for root the medium's workers' user
    // (User #65534), to whose group scratch is then opened for passage only.
    // false when it cannot be made so.
    virtual bool makeServerDir(const QByteArray &scratch, const QByteArray &name) = 0;
    // Copies the directory from to base/relative (base made by
    // makeServerDir; relative's folders are made as needed), everything with
    // base's owner: sub-directories and regular files, dot names included;
    // anything else (a link, a device) is left out, never followed. false
    // when something could not be copied whole.
    virtual bool copyTreeInto(const QByteArray &from, const QByteArray &base, const QByteArray &relative) = 0;
    // Removes dir with everything in it, dot names included, by descriptors
    // and never through a link; enters only directories of the effective
    // user or, for root, of the workers' user, and only in a directory of
    // the effective user's (the scratch directory, not a link to one).
    virtual void removeServerDir(const QByteArray &dir) = 0;

    // ---- Files ------------------------------------------------------------
    // Files are byte streams.
    virtual File openFile(const QByteArray &path, FileMode mode) = 0;
    virtual qint64 readFile(OpenFile &file, char *buffer, qint64 size) = 0;
    // fgets: at most size - 1 bytes up to and including a line feed, then a
    // zero byte. false at the end of the file or on a read error.
    virtual bool readLine(OpenFile &file, char *buffer, int size) = 0;
    // The bytes written: fewer than size when the file system refused the
    // rest (a full disk).
    virtual qint64 writeFile(OpenFile &file, const char *data, qint64 size) = 0;
    // Closes file now; false when the close reported that data was lost.
    static bool close(File &file);
    // For the handles only: closes and frees.
    virtual bool closeFile(OpenFile *file) = 0;
    // The size of an open regular file (at least as it was when opened); -1
    // for anything else (a device, a FIFO, a socket), which a reader that
    // wants a file's end must not read.
    virtual qint64 regularFileSize(OpenFile &file) = 0;
    // Advice: the file is about to be read once from start to end.
    virtual void readAhead(OpenFile &file) = 0;

    // ---- Sockets: the probe of the server's port ---------------------------
    // Sockets for the reachability probe.
    virtual bool startSockets() = 0;
    virtual Socket openTcpSocket() = 0; // null on failure
    // Waits at most ms for the connection to complete.
    virtual ConnectResult connectLoopback(OpenSocket &socket, quint16 port, int ms) = 0;
    // For the handles only.
    virtual void closeSocket(OpenSocket *socket) = 0;

    // ---- The server's processes --------------------------------------------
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

    // ---- The run's mark, the close's sweep and the guard -------------------
    // Every process the server starts carries this mark in its environment
    // (serverMarkName()=mark), also the ones that leave its group or session.
    // One mark per launcher process, random, fixed at the first call.
    virtual QByteArray runMark() = 0;
    // Ends every process that carries mark, and the group when a process of
    // it carries the mark: the server's own processes at once, the others
    // (what a page started) asked first and given a moment to save. Waits
    // at most ms until each is really gone; true when none is left. The
    // users they ran as, read before they were signalled, are added to
    // *accounts (when given).
    virtual bool endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *accounts) = 0;
    // A server left by an earlier, killed run: a live process of group that
    // runs program (the server's executable) and carries a mark of a
    // launcher that has ended (by its id and start time: an id that another
    // process has taken since does not keep it alive). Its mark, or std::nullopt when group holds no
    // such process.
    virtual std::optional<QByteArray> leftoverServerMark(qint64 group, const QByteArray &program) = 0;
    // The users the server's leader and its direct children run as now
    // (a server that dies before the close leaves none to read then).
    // Empty where the platform names no users.
    virtual QList<qint64> serverUsers(qint64 group) = 0;

    // A guard process that outlives a killed or crashed launcher just long
    // enough to end every process carrying runMark(). Needed before the
    // server starts; once started, later calls do nothing. The guard makes
    // only async-signal-safe calls, so threads may run. false when it could
    // not start.
    virtual bool startGuard() = 0;
    // The run is real (its window is up): the guard now ends what earlier
    // runs of this user left whose launcher has ended. A second start or a
    // usage text never asks, so they touch nothing of anyone's.
    virtual void guardSweepEndedRuns() = 0;
    // Tells the guard the server's group, so it can end it too.
    virtual void guardServerGroup(qint64 group) = 0;
    // What the guard removes should the launcher end before its close has:
    // the scratch directory, the session files of our user in the session
    // directory; and a file of the medium it reads then, to tell the user
    // when the medium cannot be read any more (it was pulled).
    enum class GuardPath { Medium, Scratch, Sessions };
    virtual void guardPath(GuardPath what, const QByteArray &path) = 0;
    // The run has ended and everything of it is gone (processes, files, the
    // instance's files): the guard ends now and does nothing.
    virtual void stopGuard() = 0;

    // ---- One instance per user: the lock and the front door ---------------
    // One launcher per user. First: this process holds the lock until it
    // ends; *rendezvous then names a per-user place where the first instance
    // listens (a local socket name). Second: another process of this user
    // holds it, *rendezvous names where it listens. Failed: no private place
    // for the lock.
    enum class InstanceResult { First, Second, Failed };
    virtual InstanceResult claimInstance(const QByteArray &name, QByteArray *rendezvous) = 0;
    // At the end of a first instance's run: removes its lock and its front
    // door's file while it still holds the lock, so no other instance holds
    // them, and the place made for them when they were the last in it.
    // Nothing for a process that is no first instance.
    virtual void releaseInstance() = 0;
    // The first instance listens at rendezvous for a second start of the
    // same user: a Unix socket in the private directory, a named pipe only
    // the user may open on Windows. null when it cannot listen.
    virtual Door openFrontDoor(const QByteArray &rendezvous) = 0;
    // What becomes ready when someone knocks: a descriptor to watch for
    // reading, or on Windows an event handle to wait for.
    virtual qintptr doorWaitable(OpenDoor &door) = 0;
    // Answers every knock waiting at door: atKnock runs for each knock of
    // this user (the window comes to the front), then the knocker hears that
    // it did. Never waits long for a knocker that says nothing.
    virtual void answerKnocks(OpenDoor &door, const std::function<void()> &atKnock) = 0;
    // A second start: true when the first instance answered within ms that
    // its window is in front.
    virtual bool knockAtFrontDoor(const QByteArray &rendezvous, int ms) = 0;
    // For the handles only.
    virtual void closeDoor(OpenDoor *door) = 0;

    // ---- End signals ------------------------------------------------------
    // SIGTERM, SIGHUP and SIGINT (a logout, kill, Ctrl+C) are caught and
    // queued; the descriptor becomes readable when one is waiting. -1 when
    // they cannot be caught.
    virtual int catchEndSignals() = 0;
    // The next queued signal, 0 when none.
    virtual int takeEndSignal() = 0;

    // ---- The starter ------------------------------------------------------
    // The window is up: the medium's start, which waits to check the
    // machine's libraries only where the window never comes, hears it
    // (SIGUSR1 to the parent named in LORVANE_START_PID, and only to it).
    // Nothing where no such start waits.
    virtual void tellStarterWindowUp() = 0;
    // The start keeps what the loader says about a launcher that cannot
    // load, and hands the real standard error on (LORVANE_STDERR_FD): once
    // the launcher runs, it writes there again. Called first in main().
    virtual void takeStarterStderr() = 0;
    // A launcher whose start waits for it ends with that start, killed as
    // the start is killed (the start used to become the launcher): the
    // guard then ends the server as after any kill.
    virtual void endWithStarter() = 0;
};

template <>
inline void HandleCloser<OpenFile>::operator()(OpenFile *handle) const
{
    owner->closeFile(handle);
}

template <>
inline void HandleCloser<OpenSocket>::operator()(OpenSocket *handle) const
{
    owner->closeSocket(handle);
}

template <>
inline void HandleCloser<OpenDoor>::operator()(OpenDoor *handle) const
{
    owner->closeDoor(handle);
}

inline bool Platform::close(File &file)
{
    if (!file)
        return true;
    Platform *owner = file.get_deleter().owner;
    return owner->closeFile(file.release());
}

// The platform in force. The default is the one chosen at build time.
Platform &platform();
// Puts p in force (nullptr restores the default); returns the previous one.
Platform *setPlatform(Platform *p);

inline void ProcessHandle::reset()
{
    if (_native != -1)
        (_owner ? _owner : &platform())->closeProcessHandle(_native);
    _native = -1;
    _pid = 0;
    _group = 0;
}

} // namespace lv
