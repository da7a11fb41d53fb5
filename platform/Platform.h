#pragma once

#include <QByteArray>
#include <QList>
#include <optional>

class QProcess;

namespace lv {

// The operations the launcher needs from the operating system. The launcher's
// classes reach the OS for these only through here, so a test can put a fake
// in place to produce failures that cannot be produced for real.
class Platform
{
public:
    enum AccessMode { Read = 4, Write = 2 };
    enum class PathType { Absent, Directory, Other };
    enum class ConnectResult { Connected, Refused, Failed };
    enum class OpenResult { Opened, NoProcess, Failed };
    enum class FileMode { Read, Write };

    using FileHandle = void *;

    virtual ~Platform() = default;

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

    // Does not follow a symbolic link: a link is Other.
    virtual PathType pathType(const QByteArray &path) = 0;
    // A real directory (not a link) owned by the effective user.
    virtual bool isOwnDirectory(const QByteArray &path) = 0;
    virtual int makeDir(const QByteArray &path) = 0;
    // 0 or -1; on failure *err receives errno.
    virtual int removeDir(const QByteArray &path, int *err) = 0;
    virtual int removeFile(const QByteArray &path) = 0;
    virtual void sleepMs(int ms) = 0;

    // Files are byte streams. A file opened for writing is never written
    // through a symbolic link.
    virtual FileHandle openFile(const QByteArray &path, FileMode mode) = 0;
    virtual qint64 readFile(FileHandle file, char *buffer, qint64 size) = 0;
    // fgets: at most size - 1 bytes up to and including a line feed, then a
    // zero byte. false at the end of the file or on a read error.
    virtual bool readLine(FileHandle file, char *buffer, int size) = 0;
    virtual qint64 writeFile(FileHandle file, const char *data, qint64 size) = 0;
    virtual void closeFile(FileHandle file) = 0;

    // Sockets for the reachability probe.
    virtual bool startSockets() = 0;
    virtual int openTcpSocket() = 0; // -1 on failure
    virtual ConnectResult connectLoopback(int socket, quint16 port) = 0;
    virtual void closeSocket(int socket) = 0;

    // The server runs as the leader of a process group of its own, so that
    // its workers can be killed with it and its signals to its own group
    // never reach us.
    virtual void putInOwnProcessGroup(QProcess *process) = 0;
    virtual bool killProcessGroup(qint64 leader) = 0;
    // The same for a group whose leader has ended and been reaped: a live
    // process with the leader's id means the id was reused, and nothing is sent.
    virtual bool killOrphanedGroup(qint64 leader) = 0;
    // Waits at most ms for every process of the group to have ended;
    // true when none is left.
    virtual bool waitForGroupEnd(qint64 group, int ms) = 0;
    // Opens the process pid only when it exists and belongs to the group.
    virtual OpenResult openGroupMember(qint64 pid, qint64 group, int *handle) = 0;
    virtual bool askToEnd(int handle) = 0;
    // true when the process has ended within ms.
    virtual bool waitForEnd(int handle, int ms) = 0;
    virtual bool terminate(int handle) = 0;
    virtual void closeProcess(int handle) = 0;
};

// The platform in force. The default is the one chosen at build time.
Platform &platform();
// Puts p in force (nullptr restores the default); returns the previous one.
Platform *setPlatform(Platform *p);

} // namespace lv
