// The run without a window: each way the start sequence and the supervision
// fail, the error the run reports for it and the message the window shows
// for that error; the close's steps. Real server, PHP and helper programs;
// the fake platform only for what cannot be made for real.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"
#include "StartFailures.h"

#include "core/Catalogue.h"
#include "core/Run.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <optional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

using lv::Run;
using namespace startfailures;

namespace {

// The forker names its child in the log the server command line gives it.
QString forkerCommand()
{
    // %TEMP% stays a literal placeholder here. closeSteps() finds the log at
    // m.scratch()/error.log, so it has to come out as the run's scratch directory and not as
    // m.temp().
    return peer("lv-peer-forker") + QStringLiteral(" -E \"%TEMP%/error.log\"");
}

// Another program's listener on 127.0.0.1:port, for as long as it lives.
class Listener
{
public:
    // Returns true only once the port is really held; an already occupied port fails the bind and
    // gives false. Meant for one call per object, since _fd holds a single descriptor for the
    // destructor to close.
    bool listen(quint16 port)
    {
        // SOCK_CLOEXEC keeps the descriptor out of programs started later. An inherited copy would
        // hold the port open even after this object has closed its own.
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // SO_REUSEADDR lets the bind succeed while old connections on the port still linger in
        // TIME_WAIT, for instance after an earlier row used it. Its result is not needed: what
        // counts is the bind below.
        const int on = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        // The checks run left to right and stop at the first failure, so a failed socket() (-1) is
        // never passed on to bind or listen.
        return _fd >= 0 && ::bind(_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
               && ::listen(_fd, 8) == 0;
    }
    Listener() = default;
    ~Listener()
    {
        // -1 means listen() was never called or got no socket. outcomes() creates a Listener for
        // every row but opens it only for PortTaken.
        if (_fd >= 0)
            ::close(_fd);
    }
    // A copy would close the same descriptor a second time, by then perhaps someone else's.
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

private:
    int _fd = -1;
};

// A run held as the window holds it: what it reports is kept.
class HeldRun
{
public:
    HeldRun()
    {
        QObject::connect(&run, &Run::serverEnded, &run, [this](Run::ServerEnd end) { serverEnds.append(end); });
        QObject::connect(&run, &Run::browserEnded, &run, [this](Run::BrowserEnd end) { browserEnds.append(end); });
        QObject::connect(&run, &Run::failed, &run, [this](Run::StartErrors error) { errors.append(error); });
        QObject::connect(&run, &Run::waitOver, &run, [this] { ++waitsOver; });
        QObject::connect(&run, &Run::browserStarted, &run, [this] { ++browsersStarted; });
    }
    ~HeldRun()
    {
        // The browser is the user's; in a test it goes with the run.
        sys::stop(run.browser());
    }
    HeldRun(const HeldRun &) = delete;
    HeldRun &operator=(const HeldRun &) = delete;

    Run run;
    QList<int> errors;
    QList<Run::ServerEnd> serverEnds;
    QList<Run::BrowserEnd> browserEnds;
    int waitsOver = 0;
    int browsersStarted = 0;
};

// The ways closeSteps() can go. Only the last two are refused by an unforced end, and both need
// faked answers from the platform.
enum Close {
    NothingStarted,
    ChildStops,
    ChildCannotBeOpened,
    ChildCannotBeEnded,
};

} // namespace

Q_DECLARE_METATYPE(Close)
Q_DECLARE_METATYPE(Run::Started)

class TstSequence : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() first and then the slots in the order declared; a slot ending in
    // _data fills the table for the test of the same name.
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void browserOnlyOnRestart();
    void closeSteps_data();
    void closeSteps();
};

void TstSequence::initTestCase()
{
    initRunSuite();
    // A server that signalled our group would otherwise reach ctest as well.
    ::setpgid(0, 0);
    // Mounts of the suite's own (a full TEMP) stay inside it.
    if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
}

void TstSequence::outcomes_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<Run::Started>("started"); // what the press itself says
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message"); // the window's error page, %1 the path
    QTest::addColumn<bool>("serverStarted");
    QTest::addColumn<bool>("scratchMade");
    QTest::addColumn<QString>("mediumName");
    QTest::addColumn<QString>("tempName");

    for (const Row &row : rows()) {
        QTest::newRow(row.name) << row.failure << row.started << int(row.error) << row.message
                                << row.serverStarted << row.scratchMade << row.mediumName << row.tempName;
    }
}

void TstSequence::outcomes()
{
    QFETCH(Failure, failure);
    QFETCH(Run::Started, started);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(bool, serverStarted);
    QFETCH(bool, scratchMade);
    QFETCH(QString, mediumName);
    QFETCH(QString, tempName);

    if (failure == TempFull && ::geteuid() != 0)
        QSKIP("needs root for a full file system of its own");
    Medium m(mediumName, tempName);
    QVERIFY2(m.build(), qPrintable(m.error()));
    // A small file system of its own, filled to the last block.
    const QByteArray tempPath = QFile::encodeName(m.temp());
    const auto unmount = qScopeGuard([&] {
        if (failure == TempFull)
            ::umount2(tempPath.constData(), MNT_DETACH);
    });
    if (failure == TempFull) {
        QCOMPARE(::mount("lvfull", tempPath.constData(), "tmpfs", 0, "size=64k,mode=1777"), 0);
        QFile fill(m.temp() + QStringLiteral("/fill"));
        QVERIFY(fill.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (fill.write(block) == block.size() && fill.flush()) {
        }
        fill.close();
    }
    QVERIFY(breakMedium(m, failure));
    std::optional<FakePlatformScope> scope;
    if (needsFake(failure)) {
        scope.emplace();
        fake(scope->fake, failure);
    }
    Listener other;
    if (failure == PortTaken)
        QVERIFY(other.listen(8081));
    if (failure == CatalogueDamaged)
        lv::setDiskCatalogueDamaged(true);
    const auto undamaged = qScopeGuard([] { lv::setDiskCatalogueDamaged(false); });
    const QStringList tempBefore = sys::tree(m.temp());

    HeldRun held;
    Run &run = held.run;
    QCOMPARE(run.start(), started);
    m.watchGroup(run.serverGroup());
    scope.reset();
    if (started == Run::Started::Waiting) {
        QTRY_VERIFY_WITH_TIMEOUT(!run.waitingForServer(), 35000);
        QCOMPARE(held.waitsOver, 1);
    }
    if (failure == ServerDies) {
        QCOMPARE(held.browsersStarted, 1);
        QVERIFY(held.errors.isEmpty());
        QCOMPARE(::kill(-static_cast<pid_t>(run.serverGroup()), SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(held.serverEnds.size(), 1, 10000);
        QCOMPARE(held.serverEnds.first(), Run::ServerEnd::Died);
    }
    if (failure == BrowserFailsAtOnce) {
        QTRY_COMPARE(held.browserEnds.size(), 1);
        QCOMPARE(held.browserEnds.first(), Run::BrowserEnd::Failed);
        QCOMPARE(run.browserReason(), QStringLiteral("Es ist kein Browser installiert."));
    }
    if (failure == ServerGivesUp)
        QCOMPARE(held.serverEnds, QList<Run::ServerEnd>{Run::ServerEnd::FailedStart});

    // One report each, the one the failure stands for.
    QCOMPARE(held.errors, QList<int>{error});
    QCOMPARE(run.serverStarted(), serverStarted);
    const bool withPath = error == Run::eSTART_PathQuote || error == Run::eSTART_PathChars;
    if (withPath) {
        const bool inTemp = failure == QuoteInTemp || failure == VariableInTemp;
        QCOMPARE(run.errorDetail(), inTemp ? m.scratch() : m.path() + QLatin1Char('/'));
    }
    // The full place is named.
    if (failure == TempFull)
        QCOMPARE(run.errorDetail(), m.temp());
    if (!scratchMade) {
        // Failed before the scratch directory: nothing written, nothing to remove.
        QVERIFY(run.tmpDir().isEmpty());
        QCOMPARE(sys::tree(m.temp()), tempBefore);
    }
    // A failed start leaves no browser.
    if (error != Run::eDIED_Apache)
        QVERIFY(!run.browser() || run.browser()->state() == QProcess::NotRunning);

    // What the window shows for that report.
    {
        LvWindow w;
        LvWindowProbe probe(&w);
        emit probe.run()->failed(Run::StartErrors(error));
        QCOMPARE(probe.page(), 1);
        const bool detailed = withPath || error == Run::eSTART_TempFull;
        QCOMPARE(probe.page2Header()->text(), detailed ? message.arg(QString()) : message);
    }

    // The close leaves nothing, whatever the failure.
    const qint64 group = run.serverGroup();
    QVERIFY(run.end(false));
    QCOMPARE(held.errors.size(), 1);
    QVERIFY(!run.serverStarted());
    if (group > 1)
        QTRY_VERIFY(sys::liveMembers(group).isEmpty());
    if (failure != PortTaken)
        QTRY_VERIFY(sys::portRefuses());
    if (failure != ScratchTaken)
        QVERIFY(!sys::present(m.scratch()));
    else
        QVERIFY(QFileInfo(m.scratch()).isDir()); // another user's: left alone
}

// A press after the browser has ended starts a browser only; once the
// server is gone, the press says so and starts nothing.
void TstSequence::browserOnlyOnRestart()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startfirefox"), idleBrowser()}}), qPrintable(m.error()));

    HeldRun held;
    Run &run = held.run;
    QCOMPARE(run.start(), Run::Started::Waiting);
    m.watchGroup(run.serverGroup());
    // A second press while waiting does nothing.
    QCOMPARE(run.start(), Run::Started::Busy);
    QTRY_COMPARE_WITH_TIMEOUT(held.browsersStarted, 1, 35000);
    const qint64 group = run.serverGroup();
    QVERIFY(run.browser());

    QCOMPARE(::kill(static_cast<pid_t>(run.browser()->processId()), SIGTERM), 0);
    QTRY_COMPARE(held.browserEnds.size(), 1);
    // Killed by someone: an end, not a failure.
    QCOMPARE(held.browserEnds.first(), Run::BrowserEnd::Ended);
    QVERIFY(!run.browser());

    QCOMPARE(run.start(), Run::Started::Browser);
    QCOMPARE(run.serverGroup(), group);
    QCOMPARE(held.browsersStarted, 1); // the signal is the wait's; the press said it itself
    QVERIFY(run.browser());
    sys::stop(run.browser());
    QTRY_COMPARE(held.browserEnds.size(), 2);

    QCOMPARE(::kill(-static_cast<pid_t>(group), SIGKILL), 0);
    QTRY_COMPARE_WITH_TIMEOUT(held.serverEnds.size(), 1, 10000);
    QCOMPARE(held.errors, QList<int>{Run::eDIED_Apache});
    QCOMPARE(run.start(), Run::Started::Failed);
    QCOMPARE(held.errors, (QList<int>{Run::eDIED_Apache, Run::eDIED_Apache}));
    QVERIFY(!run.browser());
    QCOMPARE(run.serverGroup(), group);

    QVERIFY(run.end(false));
    QVERIFY(!sys::present(m.scratch()));
}

// "accepted" is what end(false) must return: true when the run may close, false when it has to
// stay open because the logged child could not be dealt with.
void TstSequence::closeSteps_data()
{
    QTest::addColumn<Close>("way");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("nothing started") << NothingStarted << true;
    QTest::newRow("the logged child stops") << ChildStops << true;
    QTest::newRow("the logged child cannot be opened") << ChildCannotBeOpened << false;
    QTest::newRow("the logged child can neither be asked nor ended") << ChildCannotBeEnded << false;
}

void TstSequence::closeSteps()
{
    QFETCH(Close, way);
    QFETCH(bool, accepted);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY2(m.override({{QStringLiteral("startapache"), forkerCommand()},
                         {QStringLiteral("startfirefox"), idleBrowser()}}),
             qPrintable(m.error()));
    QVERIFY(sys::writeFile(m.temp() + QStringLiteral("/keep.txt"), "keep"));
    const QStringList tempBefore = sys::tree(m.temp());

    FakePlatformScope scope;
    HeldRun held;
    Run &run = held.run;
    if (way == NothingStarted) {
        QVERIFY(run.end(false));
        QVERIFY(run.ended());
        QVERIFY(held.errors.isEmpty());
        QCOMPARE(sys::tree(m.temp()), tempBefore);
        QVERIFY(scope.fake.killedGroups.isEmpty());
        return;
    }

    QCOMPARE(run.start(), Run::Started::Waiting);
    m.watchGroup(run.serverGroup());
    QTRY_COMPARE_WITH_TIMEOUT(held.browsersStarted, 1, 35000);
    const qint64 group = run.serverGroup();
    const QString log = m.scratch() + QStringLiteral("/error.log");
    QTRY_VERIFY(loggedChild(log) > 0);
    const qint64 child = loggedChild(log);

    if (way == ChildCannotBeOpened) {
        scope.fake.onOpenGroupMember = [](qint64, qint64, lv::ProcessHandle *) -> std::optional<lv::Platform::OpenResult> {
            return lv::Platform::OpenResult::Failed;
        };
    } else if (way == ChildCannotBeEnded) {
        // As if it stayed: the child is opened, and neither the wait nor the kill helps.
        scope.fake.onOpenGroupMember = [](qint64, qint64, lv::ProcessHandle *) -> std::optional<lv::Platform::OpenResult> {
            return lv::Platform::OpenResult::Opened;
        };
        scope.fake.onWaitForEnd = [](lv::ProcessHandle &, int) -> std::optional<bool> { return false; };
        scope.fake.onTerminate = [](lv::ProcessHandle &) -> std::optional<bool> { return false; };
    }

    QCOMPARE(run.end(false), accepted);
    // The server's main process is stopped and released either way.
    QVERIFY(!run.server());
    QTRY_VERIFY(sys::liveMembers(group).isEmpty());
    QVERIFY(sys::gone(child));
    if (accepted) {
        QVERIFY(held.errors.isEmpty());
        QVERIFY(run.ended());
        QVERIFY(!run.serverStarted());
        QVERIFY(scope.fake.openedPids.contains(child));
        QVERIFY(!sys::present(m.scratch()));
        QCOMPARE(sys::readFile(m.temp() + QStringLiteral("/keep.txt")), QByteArrayLiteral("keep"));
        return;
    }
    // Refused: said, and everything kept for the next attempt.
    QCOMPARE(held.errors, QList<int>{Run::eKILL_Apache});
    QVERIFY(!run.ended());
    QVERIFY(run.serverStarted());
    QVERIFY(QFile::exists(log));
    {
        LvWindow w;
        LvWindowProbe probe(&w);
        emit probe.run()->failed(Run::eKILL_Apache);
        QVERIFY(probe.page2Header()->text().startsWith(QStringLiteral("Der Webserver konnte nicht beendet werden.")));
    }
    // The next attempt reads the same log again and is refused again; a
    // forced end (a signal, the lost display) goes through.
    QVERIFY(!run.end(false));
    QCOMPARE(held.errors, (QList<int>{Run::eKILL_Apache, Run::eKILL_Apache}));
    QVERIFY(run.end(true));
    QVERIFY(run.ended());
    QVERIFY(!run.serverStarted());
    QVERIFY(!sys::present(m.scratch()));
    QCOMPARE(held.errors.size(), 2);
}

// LvWindow is a widget and needs a QApplication, which this macro creates as the Qt Widgets
// headers are included; it also provides the event loop behind the QTRY checks.
QTEST_MAIN(TstSequence)
#include "tst_sequence.moc"
