// Servers and browsers that misbehave, in place of the medium's programs: a
// server that gives up, one whose logged child must be stopped at the close,
// a close that cannot stop it, and a browser that returns at once.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

#include <QApplication>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The forker names its child in the log the server command line gives it.
QString forkerCommand(bool childIgnoresTerm)
{
    QString command = peer("lv-peer-forker") + QStringLiteral(" -E \"%TEMP%/error.log\"");
    if (childIgnoresTerm)
        command += QStringLiteral(" --child-ignores-term");
    return command;
}

// A browser that stays and never asks the port.
const QString idleBrowser = QStringLiteral("sleep 60");

} // namespace

class TstPeers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void serverGivesUpAtOnce();
    void loggedChildIsStopped_data();
    void loggedChildIsStopped();
    void closeRefusedWhileChildCannotBeOpened();
    void browserReturnsAtOnce();
    void browserFailsAtOnce_data();
    void browserFailsAtOnce();
};

void TstPeers::initTestCase()
{
    initRunSuite();
}

void TstPeers::serverGivesUpAtOnce()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startapache"), peer("lv-peer-exit")},
                         {QStringLiteral("startfirefox"), idleBrowser}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QVERIFY(probe.apacheStarted());

    // It never answered: a failed start, not a server that died later, and
    // no browser in front of nothing.
    QTRY_COMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver konnte nicht gestartet werden."));
    QVERIFY(!probe.apache());
    QVERIFY(!probe.browser());
    QVERIFY(probe.apacheStarted());

    verifyCleanClose(m, probe);
}

void TstPeers::loggedChildIsStopped_data()
{
    QTest::addColumn<bool>("childIgnoresTerm");
    QTest::newRow("child ends on request") << false;
    QTest::newRow("child ignores SIGTERM") << true;
}

void TstPeers::loggedChildIsStopped()
{
    QFETCH(bool, childIgnoresTerm);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startapache"), forkerCommand(childIgnoresTerm)},
                         {QStringLiteral("startfirefox"), idleBrowser}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    FakePlatformScope scope;
    QVERIFY(pressStart(m, probe));
    const qint64 group = probe.apacheGroup();
    QCOMPARE(probe.page(), 2);

    const QString log = m.scratch() + QStringLiteral("/error.log");
    QTRY_VERIFY(loggedChild(log) > 0);
    const qint64 child = loggedChild(log);
    QCOMPARE(sys::groupOf(child), group);

    verifyCleanClose(m, probe);
    QVERIFY(sys::gone(child));
    // The close went after the child the log names.
    QCOMPARE(scope.fake.openedPids, QList<qint64>{child});
}

void TstPeers::closeRefusedWhileChildCannotBeOpened()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startapache"), forkerCommand(false)},
                         {QStringLiteral("startfirefox"), idleBrowser}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    FakePlatformScope scope;
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    const QString log = m.scratch() + QStringLiteral("/error.log");
    QTRY_VERIFY(loggedChild(log) > 0);

    // The window went as the close began, and comes back with the reason.
    bool visibleDuringClose = true;
    scope.fake.onOpenGroupMember =
        [&](qint64, qint64, lv::ProcessHandle *) -> std::optional<lv::Platform::OpenResult> {
        visibleDuringClose = w.isVisible();
        return lv::Platform::OpenResult::Failed;
    };
    QVERIFY(w.isVisible());
    QVERIFY(!w.close());
    QVERIFY(!visibleDuringClose);
    QVERIFY(w.isVisible());
    QCOMPARE(probe.page(), 1);
    QVERIFY(probe.page2Header()->text().startsWith(
        QStringLiteral("Der Webserver konnte nicht beendet werden.")));
    QVERIFY(probe.apacheStarted());
    // Kept for the next attempt, the log too.
    QVERIFY(QFile::exists(log));

    scope.fake.onOpenGroupMember = nullptr;
    verifyCleanClose(m, probe);
}

void TstPeers::browserReturnsAtOnce()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startfirefox"), peer("lv-peer-browser-exit")}}), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));

    QTRY_COMPARE(probe.page(), 0);
    QCOMPARE(probe.start()->text(), QStringLiteral("Datenbanksuche neu starten"));
    // Enter starts it again, not the exit button next to it.
    QCOMPARE(w.focusWidget(), probe.start());
    QVERIFY(!w.isMinimized());
    QVERIFY(!probe.cancel3()->isEnabled());
    // The exit delay of the start still runs out on the start page.
    QTRY_VERIFY_WITH_TIMEOUT(probe.cancel3()->isEnabled(), 7000);
    QVERIFY(w.isMinimized());
    QCOMPARE(probe.page(), 0);

    verifyCleanClose(m, probe);
}

void TstPeers::browserFailsAtOnce_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not found, the script says why")
        << QStringLiteral("127")
        << QStringLiteral("start-browser: Es ist kein Browser installiert.")
        << QStringLiteral("Es ist kein Browser installiert.");
    QTest::newRow("a failure status, no word")
        << QStringLiteral("1") << QStringLiteral("-") << QString();
}

// A browser command that fails at once never showed a page: the error page
// says so, with the command's own reason, and offers the start again, with
// the focus on that offer. The exit delay does not hide the message.
void TstPeers::browserFailsAtOnce()
{
    QFETCH(QString, status);
    QFETCH(QString, said);
    QFETCH(QString, reason);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    // Fails on the first start only; the second stays, as a browser that came up.
    const QString once = m.root() + QStringLiteral("/browser-came-up");
    QVERIFY2(m.override({{QStringLiteral("startfirefox"),
                          peer("lv-peer-browser-exit") + QLatin1Char(' ') + status +
                              QStringLiteral(" \"") + said + QStringLiteral("\" \"") + once +
                              QLatin1Char('"')}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QTRY_COMPARE(probe.page(), 1);
    const QString failed = LvWindow::tr("Der mitgelieferte Browser konnte nicht gestartet werden.");
    QCOMPARE(probe.page2Header()->text(),
             reason.isEmpty() ? failed : failed + QStringLiteral("\n\n") + reason);
    QVERIFY(probe.restart2()->isVisible());
    QCOMPARE(probe.restart2()->text(), QStringLiteral("Datenbanksuche neu starten"));
    QCOMPARE(w.focusWidget(), probe.restart2());
    QVERIFY(!probe.timer()->isActive());
    QVERIFY(probe.apacheStarted());
    QVERIFY(!probe.browser());

    // The offer taken: the same server, a browser that stays.
    const qint64 group = probe.apacheGroup();
    probe.restart2()->click();
    QCOMPARE(probe.page(), 2);
    QVERIFY(probe.browser());
    QCOMPARE(probe.browser()->state(), QProcess::Running);
    QCOMPARE(probe.apacheGroup(), group);
    QVERIFY(probe.timer()->isActive());
    // Another failure report hides the offer again.
    w.showError(LvWindow::eDIED_Apache);
    QVERIFY(!probe.restart2()->isVisible());

    verifyCleanClose(m, probe);
}

QTEST_MAIN(TstPeers)
#include "tst_peers.moc"
