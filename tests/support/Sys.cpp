/*
 * Answers the tests' questions by asking the kernel afresh on each call and caching nothing, so an
 * answer may be out of date as soon as it returns. Process queries list the numeric names in /proc
 * and parse each stat line through proc(); a process that ends between the two steps counts as
 * gone, not as an error. The port checks and the small HTTP client share one connecting helper.
 * File identity comes from lstat, so links are not followed. The stop, tree, read and write
 * helpers use Qt alone and are built on Windows too.
 */
#include "Sys.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns a connected descriptor, which the caller must close, or the negated errno, so a refusal
// can be told from other failures. 0 is a valid descriptor, hence the callers' tests against 0.
int connectPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -errno;
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Saved first, since close() may overwrite errno.
        const int err = errno;
        ::close(s);
        return -err;
    }
    return s;
}

} // namespace
#endif

namespace sys {

#ifndef _WIN32
QList<qint64> allPids()
{
    QList<qint64> pids;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        // /proc also holds names such as "self" and "meminfo"; only names that are wholly a number
        // pass.
        bool ok = false;
        const qint64 pid = name.toLongLong(&ok);
        if (ok)
            pids.append(pid);
    }
    return pids;
}

std::optional<Proc> proc(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt; // none, or ended meanwhile
    const QByteArray line = f.readAll();
    // "pid (comm) S ppid pgrp ...": comm may hold spaces and parentheses.
    const qsizetype open = line.indexOf('(');
    const qsizetype close = line.lastIndexOf(')');
    if (open < 0 || close < open)
        return std::nullopt;
    // For "12 (a b) S 1 12 ..." the parentheses are at 3 and 7, so the fields start at 9: state S,
    // parent 1, group 12. Searching for the last ')' keeps one inside the name from shifting them.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 3 || fields.at(0).isEmpty())
        return std::nullopt;
    Proc p;
    p.pid = pid;
    p.comm = line.mid(open + 1, close - open - 1);
    p.state = fields.at(0).at(0);
    p.ppid = fields.at(1).toLongLong();
    p.pgid = fields.at(2).toLongLong();
    return p;
}

QList<Proc> processTable()
{
    QList<Proc> table;
    for (qint64 pid : allPids()) {
        if (const std::optional<Proc> p = proc(pid))
            table.append(*p);
    }
    return table;
}

// The kernel cuts comm to 15 characters, so a longer name would never match.
std::optional<Proc> liveChild(qint64 parent, const QByteArray &comm)
{
    for (const Proc &p : processTable()) {
        if (p.ppid == parent && p.comm == comm && p.live())
            return p;
    }
    return std::nullopt;
}

bool isLiveProcess(qint64 pid, const QByteArray &comm)
{
    const std::optional<Proc> p = proc(pid);
    return p && p->comm == comm && p->live();
}

bool gone(qint64 pid)
{
    const std::optional<Proc> p = proc(pid);
    return !p || !p->live();
}

qint64 groupOf(qint64 pid)
{
    const std::optional<Proc> p = proc(pid);
    // A zombie still has a group in /proc; giving -1 for it keeps it out of liveMembers().
    return p && p->live() ? p->pgid : -1;
}

QList<qint64> liveMembers(qint64 group)
{
    QList<qint64> members;
    for (qint64 pid : allPids()) {
        if (groupOf(pid) == group)
            members.append(pid);
    }
    return members;
}

QList<qint64> carrying(const QByteArray &entry)
{
    QList<qint64> found;
    for (qint64 pid : allPids()) {
        if (pid == ::getpid() || gone(pid))
            continue;
        const QByteArray env = readFile(QStringLiteral("/proc/%1/environ").arg(pid));
        // Entries are separated by NUL, so the match covers a whole entry: "A=1" finds neither
        // "A=12" nor "BA=1". An environ that cannot be read is empty and matches nothing.
        if (env.startsWith(entry + '\0') || env.contains('\0' + entry + '\0'))
            found.append(pid);
    }
    return found;
}

QByteArray envEntry(qint64 pid, const QByteArray &name)
{
    for (const QByteArray &e : readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0')) {
        if (e.startsWith(name + '='))
            return e;
    }
    return QByteArray();
}

void killGroup(qint64 group)
{
    // kill() takes -1 as every process it may signal and 0 as the caller's own group, so groups 1
    // and 0 must not get through; the test's own group is spared as well.
    if (group > 1 && group != ::getpgrp())
        ::kill(-static_cast<pid_t>(group), SIGKILL);
}

#endif

void stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->kill();
    process->waitForFinished(5000);
}

#ifndef _WIN32
bool portRefuses()
{
    const int s = connectPort();
    if (s >= 0)
        ::close(s);
    // Only a refusal shows that nobody listens; a failed socket() or another error gives false.
    return s == -ECONNREFUSED;
}

bool portAnswers()
{
    // The kernel completes connections for a listening socket, so this can succeed before the
    // server has accepted any.
    const int s = connectPort();
    if (s < 0)
        return false;
    ::close(s);
    return true;
}

QByteArray httpGet(const QByteArray &target, const QByteArray &headers)
{
    const int s = connectPort();
    if (s < 0)
        return QByteArray();
    const QByteArray request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
    // test.
    if (::send(s, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL)
        != request.size()) {
        ::close(s);
        return QByteArray();
    }
    QByteArray reply;
    QElapsedTimer t;
    t.start();
    // The server's close ends an HTTP/1.0 reply, seen as recv() returning 0. Polling in 500 ms
    // slices lets the 5 s limit apply to a silent server; what has arrived by then is returned.
    while (t.elapsed() < 5000) {
        pollfd pfd{s, POLLIN, 0};
        if (::poll(&pfd, 1, 500) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        reply.append(buf, static_cast<qsizetype>(n));
    }
    ::close(s);
    return reply;
}

bool present(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isLink(const QString &path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

FileId fileId(const QString &path)
{
    FileId id;
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return id;
    id.inode = static_cast<qint64>(st.st_ino);
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005, so two writes within
    // one second can still differ.
    id.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    id.mode = static_cast<int>(st.st_mode);
    return id;
}

#endif

QStringList tree(const QString &dir)
{
    QStringList entries;
    // System also lists dangling links and special files, which would otherwise be left out.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(dir);
    while (it.hasNext())
        entries.append(base.relativeFilePath(it.next()));
    entries.sort();
    return entries;
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

#ifndef _WIN32
bool makeEndlessFile(const QString &path)
{
    QFile f(path);
    // The shift needs 64 bits; resizing moves the end without writing data.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.resize(qint64(1) << 40);
}

bool hasOpen(qint64 pid, const QString &path)
{
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    // Links to files, devices, pipes and sockets alike.
    const QFileInfoList entries = QDir(fds).entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo &fd : entries) {
        // The kernel reports the resolved absolute path, so path must be absolute and free of
        // links to match.
        if (fd.symLinkTarget() == path)
            return true;
    }
    return false;
}

namespace {
// Gives the raw link text, as "pipe:[123]" is no path. readlink() adds no NUL, so the length must
// come from n.
QByteArray linkOf(const QByteArray &path)
{
    char target[256];
    const ssize_t n = ::readlink(path.constData(), target, sizeof target);
    return n > 0 ? QByteArray(target, static_cast<qsizetype>(n)) : QByteArray();
}
} // namespace

bool guardHeld(qint64 launcher)
{
    const std::optional<Proc> guard = liveChild(launcher, "lorvane-guard");
    if (!guard)
        return false;
    // The guard reads its pipe on descriptor 3; its end is the guard's signal.
    const QByteArray pipe = linkOf("/proc/" + QByteArray::number(guard->pid) + "/fd/3");
    if (!pipe.startsWith("pipe:"))
        return false;
    const QByteArray fds = "/proc/" + QByteArray::number(launcher) + "/fd/";
    const QDir fdDir(QString::fromLatin1(fds));
    for (const QString &fd : fdDir.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        // Both ends of a pipe show the same inode number in their link text, so equal text means
        // the same pipe.
        if (linkOf(fds + fd.toLatin1()) == pipe)
            return true;
    }
    return false;
}
#endif

// An unreadable file and an empty one both give an empty result; the environment queries rely on
// this when a process ends meanwhile.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

} // namespace sys
