#pragma once

// What the suites that run a real medium ask of its processes, pages and
// window: shared by the medium's road and the edition's.

#include "Sys.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace mediumrun {

inline QByteArray cmdline(qint64 pid)
{
    QByteArray c = sys::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    c.replace('\0', ' ');
    return c.trimmed();
}

inline qint64 parentOf(qint64 pid)
{
    const QByteArray stat = sys::readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    return rest.size() > 1 ? rest.at(1).toLongLong() : -1;
}

// The launcher's live child whose command line holds what.
inline qint64 childWith(qint64 parent, const QByteArray &what)
{
    for (qint64 pid : sys::allPids()) {
        if (parentOf(pid) == parent && !sys::gone(pid) && cmdline(pid).contains(what))
            return pid;
    }
    return -1;
}

// An HTTP reply without its head.
inline QByteArray body(const QByteArray &reply)
{
    const qsizetype at = reply.indexOf("\r\n\r\n");
    return at < 0 ? QByteArray() : reply.mid(at + 4);
}

// The value of a "key=value" line of a page.
inline QString field(const QByteArray &page, const char *key)
{
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &line : page.split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return QString();
}

inline bool chownTo(const QString &path, uid_t uid, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return ::chown(p.constData(), uid, uid) == 0 && ::chmod(p.constData(), mode) == 0;
}

// xdotool on display; its output, empty when it failed or hung.
inline QString xdotool(const QString &display, const QStringList &args)
{
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    x.setProcessEnvironment(env);
    x.start(QStringLiteral("xdotool"), args);
    if (!x.waitForFinished(10000)) {
        x.kill();
        x.waitForFinished(2000);
        return QString();
    }
    return QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed();
}

// The visible window titled exactly title, while launcher runs (20 s at most).
inline QString waitForWindow(const QString &display, const QString &title, QProcess *launcher)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired() && launcher->state() == QProcess::Running) {
        const QString found = xdotool(display, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                QStringLiteral("--name"), QLatin1Char('^') + title + QLatin1Char('$')});
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).constFirst();
        QTest::qWait(100);
    }
    return QString();
}

} // namespace mediumrun
