// The run against a world that interferes, with the real Apache and PHP: a
// port that is taken, a server that fails or detaches, a page that leaves a
// child in a session of its own, a log line written by a web request, no
// pidfd; and the stop of a logged child, signal by signal.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

#include <QApplication>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

QString serverLine()
{
    // The medium's own line, as its catalogue gives it.
    return LvWindow::tr("startapache");
}

qint64 sessionOf(qint64 pid)
{
    const pid_t sid = ::getsid(static_cast<pid_t>(pid));
    return sid < 0 ? -1 : sid;
}

// The first process id after "Child " in a log, 0 when there is none.
qint64 firstLoggedChild(const QString &log)
{
    const QString text = QString::fromLatin1(sys::readFile(log));
    const qsizetype at = text.indexOf(QStringLiteral("Child "));
    if (at < 0)
        return 0;
    static const QRegularExpression digits(QStringLiteral("^\\d+"));
    const QRegularExpressionMatch match = digits.match(text.mid(at + 6));
    return match.hasMatch() ? match.captured(0).toLongLong() : 0;
}

} // namespace

class TstLifecycle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void portTakenByAnotherProgram_data();
    void portTakenByAnotherProgram();
    void serverOfALiveLauncherIsNoLeftover();
    void serverFailsToStart();
    void closedWhileTheServerIsAwaited();
    void pathsTheServerCannotCarry_data();
    void pathsTheServerCannotCarry();
    void serverTempIsTheSweptOne();
    void childInASessionOfItsOwn();
    void detachingServer();
    void logLineFromAWebRequest_data();
    void logLineFromAWebRequest();
    void loggedChildStopPath_data();
    void loggedChildStopPath();
};

void TstLifecycle::initTestCase()
{
    initRunSuite();
    ::setpgid(0, 0);
}

// The check and its message follow the catalogue's port.
void TstLifecycle::portTakenByAnotherProgram_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("port");
    QTest::newRow("catalogue without a port") << QString() << 8081;
    QTest::newRow("edition's port") << QStringLiteral("8082") << 8082;
}

void TstLifecycle::portTakenByAnotherProgram()
{
    QFETCH(QString, setting);
    QFETCH(int, port);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    if (!setting.isEmpty())
        QVERIFY(m.override({{QStringLiteral("port"), setting}}));
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost, quint16(port)));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(),
             QStringLiteral("Der Port %1 wird bereits von einem anderen Programm verwendet. Bitte beenden "
                            "Sie dieses Programm und starten Sie dieses dann erneut.")
                 .arg(port));
    // Nothing started, nothing written, and the other program is left alone.
    QVERIFY(!probe.apacheStarted());
    QVERIFY(!probe.apache());
    QVERIFY(!probe.browser());
    QVERIFY(!sys::present(m.scratch()));
    QVERIFY(m.page().isEmpty());
    QVERIFY(w.close());
    QVERIFY(other.isListening());
    QTcpSocket still;
    still.connectToHost(QHostAddress::LocalHost, quint16(port));
    QVERIFY(still.waitForConnected(2000));
}

// Another launcher (another medium's, here a second window) meets the pid
// file of a running one in the same scratch place: that server is not left
// over, and the port is taken.
void TstLifecycle::serverOfALiveLauncherIsNoLeftover()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    LvWindow first;
    LvWindowProbe firstProbe(&first);
    QVERIFY(pressStart(m, firstProbe));
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const qint64 group = firstProbe.apacheGroup();
    QVERIFY(sys::present(m.scratch() + QStringLiteral("/apache.pid")));
    const QStringList scratchBefore = sys::tree(m.scratch());

    LvWindow second;
    LvWindowProbe secondProbe(&second);
    QVERIFY(pressStart(m, secondProbe));
    QCOMPARE(secondProbe.page(), 1);
    QVERIFY(secondProbe.page2Header()->text().startsWith(QStringLiteral("Der Port 8081 wird bereits")));
    QVERIFY(!sys::liveMembers(group).isEmpty());
    QCOMPARE(sys::tree(m.scratch()), scratchBefore);
    QVERIFY(sys::guardHeld(QCoreApplication::applicationPid()));
    QVERIFY(second.close());
    QCOMPARE(sys::tree(m.scratch()), scratchBefore);
    // The guard is the process's: told to end by a close that started
    // nothing, it would end the first window's server a moment later.
    QVERIFY(sys::guardHeld(QCoreApplication::applicationPid()));
    QVERIFY(sys::portAnswers());
    verifyCleanClose(m, firstProbe);
}

void TstLifecycle::serverFailsToStart()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    // A configuration error: the server ends before it ever listens.
    QVERIFY2(m.override({{QStringLiteral("startapache"),
                          serverLine() + QStringLiteral(" -C \"NoSuchDirective on\"")}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver konnte nicht gestartet werden."));
    // No browser in front of no server.
    QVERIFY(!probe.browser());
    QTest::qWait(300);
    QVERIFY(m.page().isEmpty());
    verifyCleanClose(m, probe);
}

void TstLifecycle::closedWhileTheServerIsAwaited()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    LvWindow w;
    LvWindowProbe probe(&w);
    w.show();
    QVERIFY(probe.start());
    probe.start()->click();
    m.watchGroup(probe.apacheGroup());
    QVERIFY(probe.starting());
    const qint64 group = probe.apacheGroup();
    QVERIFY(w.close());
    QVERIFY(!probe.starting());
    QVERIFY(sys::liveMembers(group).isEmpty());
    // No browser follows a server that is gone.
    QTest::qWait(300);
    QVERIFY(!probe.browser());
    QVERIFY(sys::portRefuses());
    QVERIFY(!sys::present(m.scratch()));
}

void TstLifecycle::pathsTheServerCannotCarry_data()
{
    QTest::addColumn<QString>("mediumName");
    QTest::addColumn<QString>("tempName");
    QTest::addColumn<bool>("tempIsNamed"); // else the medium's directory
    QTest::newRow("TEMP with a quote") << QStringLiteral("medium") << QStringLiteral("Peter's Temp") << true;
    QTest::newRow("medium with a quote") << QStringLiteral("Peter's DVD") << QStringLiteral("temp") << false;
}

void TstLifecycle::pathsTheServerCannotCarry()
{
    QFETCH(QString, mediumName);
    QFETCH(QString, tempName);
    QFETCH(bool, tempIsNamed);
    Medium m(mediumName, tempName);
    QVERIFY2(m.build(), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 1);
    const QString named = tempIsNamed ? m.scratch() : m.path() + QLatin1Char('/');
    QCOMPARE(probe.page2Header()->text(),
             QStringLiteral("Der Pfad \"%1\" enthält ein Hochkomma ('), das der Webserver nicht verarbeiten "
                            "kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.")
                 .arg(named));
    QVERIFY(!probe.apacheStarted());
    QVERIFY(!sys::present(m.scratch()));
    QVERIFY(w.close());
    QVERIFY(sys::portRefuses());
}

// PHP writes its session files where the close sweeps, whatever TMPDIR the
// launcher itself was given.
void TstLifecycle::serverTempIsTheSweptOne()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    qputenv("TMPDIR", QFile::encodeName(elsewhere.path())); // the medium puts it back

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    QCOMPARE(Medium::field(m.page(), QStringLiteral("temp_dir")), m.temp());
    const QString sessionFile =
        m.temp() + QStringLiteral("/sess_") + Medium::field(m.page(), QStringLiteral("session_id"));
    QVERIFY(QFile::exists(sessionFile));
    // (The stand-in browser keeps its cookie jar there: it is the launcher's.)
    QCOMPARE(sys::tree(elsewhere.path()).filter(QRegularExpression(QStringLiteral("^sess_"))), QStringList());
    verifyCleanClose(m, probe);
    QVERIFY(!QFile::exists(sessionFile));
}

void TstLifecycle::childInASessionOfItsOwn()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const qint64 group = probe.apacheGroup();

    const QString reply = QString::fromLatin1(sys::httpGet("/spawn.php"));
    const qint64 child = Medium::field(reply.section(QStringLiteral("\r\n\r\n"), 1), QStringLiteral("spawned"))
                             .toLongLong();
    QVERIFY2(child > 1, qPrintable(reply));
    QTRY_VERIFY(sessionOf(child) == child);
    QVERIFY(sys::groupOf(child) != group);
    const qint64 browser = probe.browser()->processId();

    QVERIFY(w.close());
    // Gone when the close returns, the whole group too, not only its leader.
    QVERIFY(sys::gone(child));
    QVERIFY(sys::liveMembers(group).isEmpty());
    QVERIFY(!sys::gone(browser));
    verifyCleanClose(m, probe);
}

void TstLifecycle::detachingServer()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QString line = serverLine();
    QVERIFY(line.contains(QStringLiteral(" -D FOREGROUND")));
    line.remove(QStringLiteral(" -D FOREGROUND"));
    QVERIFY2(m.override({{QStringLiteral("startapache"), line}}), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    // Its first process ends at once; the daemon it leaves answers.
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const qint64 daemon = sys::readFile(m.scratch() + QStringLiteral("/apache.pid")).trimmed().toLongLong();
    QVERIFY(daemon > 1);
    QVERIFY(sys::groupOf(daemon) != probe.apacheGroup());
    m.watchGroup(daemon);

    QVERIFY(w.close());
    QVERIFY(sys::liveMembers(daemon).isEmpty());
    QVERIFY(sys::portRefuses());
    verifyCleanClose(m, probe);
}

void TstLifecycle::logLineFromAWebRequest_data()
{
    QTest::addColumn<bool>("pidfd");
    QTest::newRow("with pidfd") << true;
    QTest::newRow("without pidfd") << false;
}

void TstLifecycle::logLineFromAWebRequest()
{
    QFETCH(bool, pidfd);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const qint64 browser = probe.browser()->processId();

    // Anyone can make the log name any process: here the browser.
    const QString log = m.scratch() + QStringLiteral("/error.log");
    sys::httpGet("/Child%20" + QByteArray::number(browser));
    QTRY_COMPARE(firstLoggedChild(log), browser);

    FakePlatformScope scope;
    scope.fake.noPidfd = !pidfd;
    QVERIFY(w.close());
    QCOMPARE(scope.fake.openedPids, QList<qint64>{browser});
    QVERIFY(!sys::gone(browser));
    verifyCleanClose(m, probe);
}

void TstLifecycle::loggedChildStopPath_data()
{
    QTest::addColumn<bool>("pidfd");
    QTest::addColumn<bool>("ignoresTerm");
    QTest::newRow("pidfd, ends on request") << true << false;
    QTest::newRow("pidfd, ignores SIGTERM") << true << true;
    QTest::newRow("no pidfd, ends on request") << false << false;
    QTest::newRow("no pidfd, ignores SIGTERM") << false << true;
}

// Each step must send its own signal: the polite request ends a willing
// child, the termination one that ignores it.
void TstLifecycle::loggedChildStopPath()
{
    QFETCH(bool, pidfd);
    QFETCH(bool, ignoresTerm);
    FakePlatformScope scope;
    scope.fake.noPidfd = !pidfd;
    lv::Platform &p = lv::platform();

    QProcess child;
    p.putInOwnProcessGroup(&child);
    if (ignoresTerm)
        child.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-stubborn"), QStringList());
    else
        child.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(child.waitForStarted(5000));
    if (ignoresTerm)
        QTRY_VERIFY(child.canReadLine() || child.waitForReadyRead(100));
    const qint64 pid = child.processId();

    lv::ProcessHandle handle;
    // Not in the group it is asked for: left alone.
    QCOMPARE(p.openGroupMember(pid, ::getpgrp(), &handle), lv::Platform::OpenResult::NoProcess);
    QVERIFY(!handle.isOpen());
    QCOMPARE(p.openGroupMember(pid, pid, &handle), lv::Platform::OpenResult::Opened);
    QVERIFY(handle.isOpen());
    QCOMPARE(handle.native() >= 0, pidfd);

    QVERIFY(p.askToEnd(handle));
    const bool ended = p.waitForEnd(handle, 1000);
    QCOMPARE(ended, !ignoresTerm);
    if (!ended) {
        QVERIFY(p.terminate(handle));
        QVERIFY(p.waitForEnd(handle, 3000));
    }
    QVERIFY(child.waitForFinished(3000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), ignoresTerm ? SIGKILL : SIGTERM);
    // Ended and reaped: the handle is of no process now, and says so.
    QVERIFY(p.waitForEnd(handle, 0));
    QVERIFY(p.terminate(handle));
}

QTEST_MAIN(TstLifecycle)
#include "tst_lifecycle.moc"
