/*
 * Declares the Windows side of what the launcher asks of Platform. Its process methods rest on one
 * job object per server, recorded under the id of the server's first process. putInOwnProcessGroup
 * has to come before the process is started, since it arranges the suspended start and the joining
 * of the job; that id is then the leader or group by which the other methods find the job. Much of
 * the guard part is empty or gives a fixed answer, because the job's kill-on-close already ends
 * the server with the launcher.
 */
#pragma once

#include "core/platform/Platform.h"

namespace lv {

class WinPlatform : public Platform
{
public:
    // EnvironmentOps
    int access(const QByteArray &path, AccessMode mode) override;
    std::optional<QByteArray> getEnv(const char *name) override;
    std::optional<QByteArray> currentDir() override;
    int changeDir(const QByteArray &path) override;
    QList<QByteArray> mediaMountPoints() override;

    // DirectoryOps
    PathType pathType(const QByteArray &path) override;
    bool isOwnDirectory(const QByteArray &path) override;
    int makeDir(const QByteArray &path) override;
    int removeDir(const QByteArray &path, int *err) override;
    int removeFile(const QByteArray &path) override;
    int setModifiedTime(const QByteArray &path, qint64 seconds, qint64 nanoseconds) override;
    void sleepMs(int ms) override;

    void removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry) override;
    void sweepDir(const QByteArray &dir, const QList<qint64> &alsoOf, const EntryVisitor &visit) override;
    qintptr watchWriters(const QByteArray &dir) override;
    QList<QByteArray> takeWriters(qintptr watch, qint64 group, const QByteArray &mark) override;
    void closeWatch(qintptr watch) override;
    bool ownedByOther(const QByteArray &path) override;

    // ServerDirOps
    bool makeServerDir(const QByteArray &scratch, const QByteArray &name) override;
    bool copyTreeInto(const QByteArray &from, const QByteArray &base, const QByteArray &relative) override;
    void removeServerDir(const QByteArray &dir) override;

    // FileOps
    File openFile(const QByteArray &path, FileMode mode) override;
    qint64 readFile(OpenFile &file, char *buffer, qint64 size) override;
    bool readLine(OpenFile &file, char *buffer, int size) override;
    qint64 writeFile(OpenFile &file, const char *data, qint64 size) override;
    bool closeFile(OpenFile *file) override;
    qint64 regularFileSize(OpenFile &file) override;
    void readAhead(OpenFile &file) override;

    // SocketOps
    bool startSockets() override;
    Socket openTcpSocket() override;
    ConnectResult connectLoopback(OpenSocket &socket, quint16 port, int ms) override;
    void closeSocket(OpenSocket *socket) override;

    // ProcessOps
    void putInOwnProcessGroup(QProcess *process) override;
    // Without a recorded job, only the process with this id is ended and not those it started. An
    // id outside 1 to UINT_MAX gives false.
    bool killProcessGroup(qint64 leader) override;
    bool killOrphanedGroup(qint64 leader) override;
    // Polls the job's count of live processes every 20 ms: with ms 50 it looks at about 0, 20, 40
    // and 60 ms before giving false. No job, or a failed query, counts as ended.
    bool waitForGroupEnd(qint64 group, int ms) override;
    // Fills in the handle only with Opened; a process that has ended or is outside the group's job
    // gives NoProcess.
    OpenResult openGroupMember(qint64 pid, qint64 group, ProcessHandle *handle) override;
    // True says only that the windows were gone through, even if none belonged to the process, so
    // the end itself must be awaited with waitForEnd.
    bool askToEnd(ProcessHandle &handle) override;
    bool waitForEnd(ProcessHandle &handle, int ms) override;
    bool terminate(ProcessHandle &handle) override;
    void closeProcessHandle(qintptr native) override;

    // GuardOps
    QByteArray runMark() override;
    // The ms bound only the wait after the job is terminated; the second allowed to processes with
    // windows comes on top. The accounts list is left untouched.
    bool endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *accounts) override;
    std::optional<QByteArray> leftoverServerMark(qint64 group, const QByteArray &program) override;
    QList<qint64> serverUsers(qint64) override { return {}; }

    bool startGuard() override;
    void guardPath(GuardPath what, const QByteArray &path) override;
    void stopGuard() override;
    void guardSweepEndedRuns() override;
    void guardServerGroup(qint64 group) override;

    // InstanceOps
    InstanceResult claimInstance(const QByteArray &name, QByteArray *rendezvous) override;
    void releaseInstance() override;
    Door openFrontDoor(const QByteArray &rendezvous) override;
    qintptr doorWaitable(OpenDoor &door) override;
    void answerKnocks(OpenDoor &door, const std::function<void()> &atKnock) override;
    bool knockAtFrontDoor(const QByteArray &rendezvous, int ms) override;
    void closeDoor(OpenDoor *door) override;

    // SignalOps
    int catchEndSignals() override;
    int takeEndSignal() override;
    void tellStarterWindowUp() override;
    void takeStarterStderr() override;
    void endWithStarter() override;
};

} // namespace lv
