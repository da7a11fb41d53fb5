#pragma once

#include "platform/Platform.h"

namespace lv {

// The mount points in a mount table (/proc/self/mounts) that lie where
// desktops mount removable media: below /media and /run/media.
QList<QByteArray> mediaMountsFrom(const QByteArray &mountTable);

class PosixPlatform : public Platform
{
public:
    int access(const QByteArray &path, AccessMode mode) override;
    std::optional<QByteArray> getEnv(const char *name) override;
    std::optional<QByteArray> currentDir() override;
    int changeDir(const QByteArray &path) override;
    QList<QByteArray> mediaMountPoints() override;

    PathType pathType(const QByteArray &path) override;
    bool isOwnDirectory(const QByteArray &path) override;
    int makeDir(const QByteArray &path) override;
    int removeDir(const QByteArray &path, int *err) override;
    int removeFile(const QByteArray &path) override;
    int setModifiedTime(const QByteArray &path, qint64 seconds, qint64 nanoseconds) override;
    void sleepMs(int ms) override;

    void removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry) override;
    void sweepDir(const QByteArray &dir, const QList<qint64> &alsoOf, const EntryVisitor &visit) override;
    bool ownedByOther(const QByteArray &path) override;

    bool makeServerDir(const QByteArray &scratch, const QByteArray &name) override;
    bool copyTreeInto(const QByteArray &from, const QByteArray &base, const QByteArray &relative) override;
    void removeServerDir(const QByteArray &dir) override;

    File openFile(const QByteArray &path, FileMode mode) override;
    qint64 readFile(OpenFile &file, char *buffer, qint64 size) override;
    bool readLine(OpenFile &file, char *buffer, int size) override;
    qint64 writeFile(OpenFile &file, const char *data, qint64 size) override;
    bool closeFile(OpenFile *file) override;
    qint64 regularFileSize(OpenFile &file) override;
    void readAhead(OpenFile &file) override;

    bool startSockets() override;
    Socket openTcpSocket() override;
    ConnectResult connectLoopback(OpenSocket &socket, quint16 port, int ms) override;
    void closeSocket(OpenSocket *socket) override;

    void putInOwnProcessGroup(QProcess *process) override;
    bool killProcessGroup(qint64 leader) override;
    bool killOrphanedGroup(qint64 leader) override;
    bool waitForGroupEnd(qint64 group, int ms) override;
    OpenResult openGroupMember(qint64 pid, qint64 group, ProcessHandle *handle) override;
    bool askToEnd(ProcessHandle &handle) override;
    bool waitForEnd(ProcessHandle &handle, int ms) override;
    bool terminate(ProcessHandle &handle) override;
    void closeProcessHandle(qintptr native) override;

    QByteArray runMark() override;
    bool endServerProcesses(const QByteArray &mark, qint64 group, int ms, QList<qint64> *accounts) override;
    std::optional<QByteArray> leftoverServerMark(qint64 group, const QByteArray &program) override;
    QList<qint64> serverUsers(qint64 group) override;

    bool startGuard() override;
    void guardSweepEndedRuns() override;
    void guardServerGroup(qint64 group) override;
    void stopGuard() override;

    InstanceResult claimInstance(const QByteArray &name, QByteArray *rendezvous) override;
    void releaseInstance() override;
    Door openFrontDoor(const QByteArray &rendezvous) override;
    qintptr doorWaitable(OpenDoor &door) override;
    void answerKnocks(OpenDoor &door, const std::function<void()> &atKnock) override;
    bool knockAtFrontDoor(const QByteArray &rendezvous, int ms) override;
    void closeDoor(OpenDoor *door) override;

    int catchEndSignals() override;
    int takeEndSignal() override;
    void tellStarterWindowUp() override;
    void takeStarterStderr() override;
    void endWithStarter() override;

protected:
    // The pidfd calls, virtual so a test can take them away as an old
    // kernel or a seccomp filter does. -1 with errno on failure.
    virtual int pidfdOpen(qint64 pid);
    virtual int pidfdSignal(int fd, int sig);

private:
    // A program file by device and inode; 0 when unknown.
    struct ExeKey {
        unsigned long long dev = 0;
        unsigned long long ino = 0;
    };
    // The users the ended processes ran as.
    struct Accounts {
        long long ids[16];
        int count = 0;
        void add(long long id)
        {
            if (id < 0 || count == 16)
                return;
            for (int i = 0; i < count; ++i) {
                if (ids[i] == id)
                    return;
            }
            ids[count++] = id;
        }
    };
    // The set select takes among the processes started at since (clock
    // ticks after boot) or later (and group, once one of it is a member)
    // ended: SIGTERM, termMs for it to go, SIGKILL; processes running server
    // are killed at once, the group's leader and its children among them
    // before the table is read. threads: the table may be read by several threads
    // (the launcher's close; never the guard). Defined and used in
    // PosixGuard.cpp only.
    template <typename Select>
    bool endWhere(const Select &select, unsigned long long since, qint64 group, ExeKey server,
                  int termMs, int ms, Accounts *accounts, bool threads);
    // endServerProcesses without allocating (unless threads): the guard runs
    // it too.
    bool endMarked(const char *mark, size_t markLen, qint64 group, ExeKey server, int ms,
                   Accounts *accounts, bool threads);
    // Every process of this user whose mark names a launcher that has ended.
    void endEndedRuns(int ms);
};

} // namespace lv
