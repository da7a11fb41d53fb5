#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;

// What the tests ask of the OS about processes, files and the port.
namespace sys {

#ifndef _WIN32
// Every process id /proc lists at this moment.
QList<qint64> allPids();

// One line of /proc/PID/stat.
struct Proc {
    qint64 pid = 0;
    qint64 ppid = 0;
    qint64 pgid = 0;
    char state = '?';
    QByteArray comm;
    // Neither a zombie nor dead (init here reaps orphans late).
    bool live() const { return state != 'Z' && state != 'X'; }
};
std::optional<Proc> proc(qint64 pid); // nullopt when /proc has no such entry
// One snapshot of the process table.
QList<Proc> processTable();
// A live child of parent by its command name.
std::optional<Proc> liveChild(qint64 parent, const QByteArray &comm);
bool isLiveProcess(qint64 pid, const QByteArray &comm);

// Gone: no /proc entry, or a zombie (init here reaps orphans late).
bool gone(qint64 pid);
qint64 groupOf(qint64 pid); // -1 when gone
QList<qint64> liveMembers(qint64 group);
void killGroup(qint64 group);
// Live processes but this one whose environment holds entry ("NAME=value").
QList<qint64> carrying(const QByteArray &entry);
// The entry "NAME=value" of a process's environment; empty when it has none.
QByteArray envEntry(qint64 pid, const QByteArray &name);
#endif
// Kills a process the test is done with and waits for its end.
void stop(QProcess *process);
#ifndef _WIN32

// Connections to 127.0.0.1:8081.
bool portRefuses();
bool portAnswers();
// One HTTP/1.0 GET of target; the whole reply, empty on failure. headers:
// further request lines, each ended by CRLF.
QByteArray httpGet(const QByteArray &target, const QByteArray &headers = QByteArray());
#endif

// lstat: true for a link too, even a dangling one.
bool present(const QString &path);
bool isLink(const QString &path);
#ifndef _WIN32
struct FileId {
    qint64 inode = -1;
    qint64 mtimeNs = -1;
    int mode = 0;
    bool operator==(const FileId &o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};
FileId fileId(const QString &path); // lstat; inode -1 when absent
#endif

// Every entry below dir, relative paths, sorted; links are listed, not entered.
QStringList tree(const QString &dir);
bool writeFile(const QString &path, const QByteArray &content);
// A sparse regular file of 1 TiB: a reader is busy with it for minutes.
bool makeEndlessFile(const QString &path);
// Whether process pid has path open (by /proc/PID/fd). Windows names no
// process's files: there it is whether any process has it open.
bool hasOpen(qint64 pid, const QString &path);
#ifndef _WIN32
// The launcher's guard runs and the launcher still holds the other end of
// its pipe: nothing has told the guard to end what carries the run's mark.
bool guardHeld(qint64 launcher);
#endif
QByteArray readFile(const QString &path);

#ifdef _WIN32
// Running under Wine rather than Windows.
bool onWine();
// Under Wine: the Unix path of path, and a Unix program started (Wine gives
// no handle to wait on: the caller looks for the outcome).
QString unixPath(const QString &path);
bool runUnix(const QString &program, const QStringList &args);
// A link at link to the directory target: a junction; under Wine, which
// makes none, a Unix link, which it shows as one.
bool makeDirLink(const QString &target, const QString &link);
// Gives path to another user (the system); true when another owner then
// shows. Wine keeps no owner it is given: there the Unix owner changes.
bool giveToAnotherUser(const QString &path);
// The most memory this process has used so far, in KiB.
qint64 peakMemoryKb();
// The threads of this process, and where each began.
QList<quint32> threadIds();
quint64 threadStart(quint32 tid);
// The visible top-level window of process pid with this title; 0 when none
// shows within timeoutMs.
quintptr findWindow(qint64 pid, const QString &title, int timeoutMs = 20000);
// A key pressed and released in window (a virtual-key code).
bool pressKey(quintptr window, int virtualKey);
#endif

} // namespace sys
