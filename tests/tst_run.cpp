// The start button's whole road with the real server, PHP and a stand-in
// browser: start, the browser's end and restart, the close and what it leaves.
#include "LvWindowProbe.h"
#include "Medium.h"

#include "core/Run.h"
#include "core/RunSettings.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

volatile sig_atomic_t termSeen = 0;
void noteTerm(int)
{
    termSeen = 1;
}

} // namespace

class TstRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullRun();
    void pathsThatNeedQuoting_data();
    void pathsThatNeedQuoting();
    void serverEndsFromOutside_data();
    void serverEndsFromOutside();
    void workersOutliveTheirMainProcess();
    void leftoverScratchDirIsReused();
    void settingsOfTheRun_data();
    void settingsOfTheRun();
};

void TstRun::initTestCase()
{
    initRunSuite();
    // A server that signalled our group would otherwise reach ctest as well.
    ::setpgid(0, 0);
}

void TstRun::fullRun()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    // Files in TEMP that are no session files of the run.
    QVERIFY(sys::writeFile(m.temp() + QStringLiteral("/keep.txt"), "keep"));
    QVERIFY(sys::writeFile(m.temp() + QStringLiteral("/sess_zz"), "not a session id"));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));

    QCOMPARE(probe.page(), 2);
    QVERIFY(!probe.cancel3()->isEnabled());
    QVERIFY(probe.apacheStarted());
    QCOMPARE(probe.tmpDir(), m.scratch());
    QVERIFY(probe.apache());
    const qint64 serverPid = probe.apache()->processId();
    QCOMPARE(probe.apacheGroup(), serverPid);
    QVERIFY(probe.browser());
    const qint64 firstBrowser = probe.browser()->processId();

    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const QString page1 = m.page();
    // PHP runs with the php.ini rendered into the scratch directory.
    QCOMPARE(Medium::field(page1, QStringLiteral("php_ini")), m.scratch() + QStringLiteral("/php.ini"));
    QCOMPARE(Medium::field(page1, QStringLiteral("include_path")),
             QStringLiteral(".:") + m.path() + QStringLiteral("/php5/include"));
    const QString session1 = Medium::field(page1, QStringLiteral("session_id"));
    QVERIFY(!session1.isEmpty());
    const QString sessionFile1 = m.temp() + QStringLiteral("/sess_") + session1;
    QVERIFY2(QFile::exists(sessionFile1), qPrintable(sessionFile1));

    // The exit delay has run out: the window is minimised when the browser ends.
    probe.enableExit();
    QVERIFY(w.isMinimized());
    const sys::FileId iniBefore = sys::fileId(m.scratch() + QStringLiteral("/php.ini"));
    QVERIFY(iniBefore.inode >= 0);

    m.forgetPage();
    QCOMPARE(::kill(static_cast<pid_t>(firstBrowser), SIGTERM), 0);
    QTRY_COMPARE(probe.page(), 0);
    QCOMPARE(probe.start()->text(), QStringLiteral("Datenbanksuche neu starten"));
    QVERIFY(!w.isMinimized());
    QVERIFY(!probe.browser());

    // A further press starts a browser only.
    probe.start()->click();
    QCOMPARE(probe.page(), 2);
    QVERIFY(probe.apache());
    QCOMPARE(probe.apache()->processId(), serverPid);
    QCOMPARE(probe.apacheGroup(), serverPid);
    QCOMPARE(probe.tmpDir(), m.scratch());
    QVERIFY(probe.browser());
    const qint64 secondBrowser = probe.browser()->processId();
    QVERIFY(secondBrowser != firstBrowser);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const QString page2 = m.page();
    QVERIFY(sys::fileId(m.scratch() + QStringLiteral("/php.ini")) == iniBefore);
    const QString session2 = Medium::field(page2, QStringLiteral("session_id"));
    const QString sessionFile2 = m.temp() + QStringLiteral("/sess_") + session2;
    QVERIFY(QFile::exists(sessionFile2));

    verifyCleanClose(m, probe);
    QVERIFY(!QFile::exists(sessionFile1));
    QVERIFY(!QFile::exists(sessionFile2));
    QCOMPARE(sys::readFile(m.temp() + QStringLiteral("/keep.txt")), QByteArrayLiteral("keep"));
    QVERIFY(QFile::exists(m.temp() + QStringLiteral("/sess_zz")));
}

void TstRun::pathsThatNeedQuoting_data()
{
    QTest::addColumn<QString>("mediumName");
    QTest::addColumn<QString>("tempName");
    // PHP's ini syntax cannot carry a double quote inside a quoted value:
    // such a medium path is refused before the start.
    QTest::addColumn<bool>("refused");
    QTest::newRow("medium path with spaces")
        << QStringLiteral("Meine DVD/Medium Inhalt") << QStringLiteral("temp") << false;
    QTest::newRow("TEMP with spaces")
        << QStringLiteral("medium") << QStringLiteral("Lokale Dateien/Temp Ordner") << false;
    // Each must stay inside its one argument of the server command line.
    QTest::newRow("TEMP with a double quote")
        << QStringLiteral("medium") << QStringLiteral("Temp \"Ordner\"") << false;
    QTest::newRow("medium path with a double quote")
        << QStringLiteral("DVD \"Merkanto\"") << QStringLiteral("temp") << true;
}

void TstRun::pathsThatNeedQuoting()
{
    QFETCH(QString, mediumName);
    QFETCH(QString, tempName);
    QFETCH(bool, refused);
    Medium m(mediumName, tempName);
    QVERIFY2(m.build(), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    if (refused) {
        QCOMPARE(probe.page(), 1);
        QVERIFY2(probe.page2Header()->text().contains(m.path()),
                 qPrintable(probe.page2Header()->text()));
        QVERIFY(!probe.apacheStarted());
        QVERIFY(!sys::present(m.scratch()));
        QVERIFY(w.close());
        return;
    }
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const QString page = m.page();
    QCOMPARE(Medium::field(page, QStringLiteral("php_ini")), m.scratch() + QStringLiteral("/php.ini"));
    QCOMPARE(Medium::field(page, QStringLiteral("include_path")),
             QStringLiteral(".:") + m.path() + QStringLiteral("/php5/include"));
    QVERIFY(QFile::exists(m.scratch() + QStringLiteral("/error.log")));

    verifyCleanClose(m, probe);
}

void TstRun::serverEndsFromOutside_data()
{
    QTest::addColumn<bool>("wholeGroup");
    QTest::addColumn<bool>("minimized");
    QTest::newRow("SIGKILL to the server's group") << true << false;
    // prefork passes the SIGTERM on to its own process group.
    QTest::newRow("SIGTERM to the server's main process") << false << false;
    // The window minimizes itself after the browser started: the error
    // page must come back to the front, or nobody sees it.
    QTest::newRow("SIGKILL while the window is minimized") << true << true;
}

void TstRun::serverEndsFromOutside()
{
    QFETCH(bool, wholeGroup);
    QFETCH(bool, minimized);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    if (minimized)
        w.show();
    QVERIFY(pressStart(m, probe));
    const qint64 group = probe.apacheGroup();
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    QVERIFY(probe.browser());
    const qint64 browserPid = probe.browser()->processId();
    if (minimized) {
        probe.timer()->stop();
        probe.enableExit();
        QTRY_VERIFY(w.isMinimized());
    }

    // Noted, not obeyed: the test must see whether the signal reached it.
    struct sigaction note = {}, previous = {};
    note.sa_handler = noteTerm;
    sigemptyset(&note.sa_mask);
    termSeen = 0;
    QCOMPARE(::sigaction(SIGTERM, &note, &previous), 0);
    if (wholeGroup)
        QCOMPARE(::kill(-static_cast<pid_t>(group), SIGKILL), 0);
    else
        QCOMPARE(::kill(static_cast<pid_t>(group), SIGTERM), 0);

    (void)QTest::qWaitFor([&] { return probe.page() == 1; }, 10000);
    ::sigaction(SIGTERM, &previous, nullptr);
    QVERIFY(!termSeen);
    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver hat sich unerwartet beendet."));
    if (minimized) {
        QVERIFY(!w.isMinimized());
        QVERIFY(w.isVisible());
    }
    QVERIFY(!probe.apache());
    QVERIFY(probe.apacheStarted());
    // The server's signals stay inside its own group.
    QVERIFY(!sys::gone(browserPid));
    QVERIFY(probe.browser());
    QCOMPARE(probe.browser()->state(), QProcess::Running);

    // The failure stays in view when the browser ends: no start page that
    // would offer a browser with no server behind it.
    QCOMPARE(::kill(static_cast<pid_t>(browserPid), SIGTERM), 0);
    QTRY_VERIFY(!probe.browser());
    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver hat sich unerwartet beendet."));
    QVERIFY(!probe.apache());
    QCOMPARE(probe.apacheGroup(), group);
    QVERIFY(sys::portRefuses());

    verifyCleanClose(m, probe);
}

void TstRun::workersOutliveTheirMainProcess()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    const qint64 group = probe.apacheGroup();
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));

    // Only the main process: its workers keep the port and still answer.
    QCOMPARE(::kill(static_cast<pid_t>(group), SIGKILL), 0);
    QTRY_VERIFY(!probe.apache());
    QVERIFY(!sys::liveMembers(group).isEmpty());
    QVERIFY(sys::portAnswers());
    QCOMPARE(probe.page(), 2);
    QVERIFY(probe.apacheStarted());

    // The close still ends the workers of the vanished main process.
    verifyCleanClose(m, probe);
}

void TstRun::leftoverScratchDirIsReused()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    // What a run that ended abnormally leaves behind.
    const QString left = m.scratch();
    QVERIFY(QDir().mkpath(left + QStringLiteral("/sub/deeper")));
    QVERIFY(sys::writeFile(left + QStringLiteral("/php.ini"), "; old\n"));
    QVERIFY(sys::writeFile(left + QStringLiteral("/error.log"), "[old] Child 1 started\n"));
    QVERIFY(sys::writeFile(left + QStringLiteral("/stale.txt"), "stale"));
    QVERIFY(sys::writeFile(left + QStringLiteral("/sub/deeper/file.txt"), "deep"));
    const qint64 inode = sys::fileId(left).inode;

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    QCOMPARE(probe.tmpDir(), left);
    QCOMPARE(sys::fileId(left).inode, inode);
    QVERIFY(!sys::present(left + QStringLiteral("/stale.txt")));
    QVERIFY(!sys::present(left + QStringLiteral("/sub")));

    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const QString page = m.page();
    QVERIFY(!sys::readFile(left + QStringLiteral("/error.log")).contains("[old]"));
    QVERIFY(sys::readFile(left + QStringLiteral("/php.ini")).contains("include_path"));

    verifyCleanClose(m, probe);
}

void TstRun::settingsOfTheRun_data()
{
    QTest::addColumn<bool>("given");
    QTest::newRow("from the catalogue") << false;
    QTest::newRow("given to the run") << true;
}

// A run works with the settings it was made with: the catalogue's as they
// were then, or the ones it was given instead.
void TstRun::settingsOfTheRun()
{
    QFETCH(bool, given);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    lv::RunSettings settings = lv::readRunSettings();
    QCOMPARE(settings.scratchName, QStringLiteral("zqt-hrn-apache-vx0001"));
    if (given) {
        settings.browserCommand = QStringLiteral("sleep 61");
        settings.scratchName = QStringLiteral("lv-given-scratch");
    }
    const std::unique_ptr<lv::Run> run =
        given ? std::make_unique<lv::Run>(settings) : std::make_unique<lv::Run>();
    // Changed after the run was made: not this run's.
    QVERIFY2(m.override({{QStringLiteral("startfirefox"), QStringLiteral("sleep 62")},
                         {QStringLiteral("zqt-hrn-apache-vx0815"), QStringLiteral("lv-later-scratch")}}),
             qPrintable(m.error()));
    QCOMPARE(run->start(), lv::Run::Started::Waiting);
    m.watchGroup(run->serverGroup());
    QTRY_VERIFY_WITH_TIMEOUT(!run->waitingForServer(), 35000);
    QVERIFY(run->browser());
    const auto stopBrowser = qScopeGuard([&] { sys::stop(run->browser()); });
    QStringList command = QProcess::splitCommand(settings.browserCommand);
    QCOMPARE(run->browser()->program(), command.takeFirst());
    QCOMPARE(run->browser()->arguments(), command);
    const QString scratch = m.temp() + QLatin1Char('/') + settings.scratchName;
    QCOMPARE(run->tmpDir(), scratch);
    QVERIFY(QFileInfo(scratch + QStringLiteral("/php.ini")).isFile());

    QVERIFY(run->end(false));
    QVERIFY(!sys::present(scratch));
}

QTEST_MAIN(TstRun)
#include "tst_run.moc"
