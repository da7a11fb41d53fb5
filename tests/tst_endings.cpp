// The real program, ended the ways a desktop session ends it: SIGTERM, SIGHUP,
// SIGINT, SIGKILL, a lost display, a killed run whose guard died too; and
// started twice, by the same user and by another one. Checked from outside:
// the process table, the port, the files, and a new start that works.
#include "Medium.h"
#include "ProgramSuite.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <algorithm>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Its id in the innermost pid namespace it belongs to (NSpid), -1 when gone.
qint64 innerPid(qint64 pid)
{
    for (const QByteArray &line : sys::readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("NSpid:"))
            return line.mid(6).trimmed().split('\t').last().trimmed().toLongLong();
    }
    return -1;
}

QByteArray pidNamespaceOf(qint64 pid)
{
    char buf[64];
    const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/%1/ns/pid").arg(pid)).constData(), buf,
                                 sizeof buf);
    return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
}

// A pid namespace of a case's own, held open by its first process, a sleep
// that forks nothing: only the case's processes take ids there, and a
// launcher outside never takes its runs for ended ones of its own.
class PidSpace
{
public:
    static bool possible()
    {
        return ::geteuid() == 0 && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
               && !QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty();
    }
    PidSpace() = default;
    PidSpace(const PidSpace &) = delete;
    PidSpace &operator=(const PidSpace &) = delete;
    ~PidSpace()
    {
        if (_init > 1)
            ::kill(static_cast<pid_t>(_init), SIGKILL); // ends everything in the namespace
        sys::stop(&_keeper);
    }
    bool open()
    {
        _keeper.start(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                                  QStringLiteral("--mount-proc"), QStringLiteral("sleep"),
                                                  QStringLiteral("600")});
        if (!_keeper.waitForStarted(5000))
            return false;
        std::optional<sys::Proc> init;
        (void)QTest::qWaitFor([&] { return (init = sys::liveChild(_keeper.processId(), "sleep")).has_value(); },
                              5000);
        _init = init ? init->pid : 0;
        _ns = _init > 1 ? pidNamespaceOf(_init) : QByteArray();
        return !_ns.isEmpty();
    }
    qint64 init() const { return _init; }
    // The command that runs a program in it, in dir.
    QStringList enter(const QString &dir) const
    {
        return {QStringLiteral("nsenter"), QStringLiteral("--target"), QString::number(_init), QStringLiteral("--pid"),
                QStringLiteral("--mount"), QStringLiteral("--wd=") + dir, QStringLiteral("--")};
    }
    // The id here of its process with id inner there; 0 when none.
    qint64 outer(qint64 inner) const
    {
        for (const sys::Proc &p : sys::processTable()) {
            if (p.live() && innerPid(p.pid) == inner && pidNamespaceOf(p.pid) == _ns)
                return p.pid;
        }
        return 0;
    }

private:
    QProcess _keeper;
    qint64 _init = 0;
    QByteArray _ns;
};

} // namespace

class TstEndings : public QObject, protected ProgramSuite
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void endedFromOutside_data();
    void endedFromOutside();
    void leftoverOfAKilledRun();
    void displayLostDuringTheClose();
    void closeWithoutPidfd();
    void secondStartBySameUser_data();
    void secondStartBySameUser();
    void secondStartByAnotherUser();
    void windowIconOnceShown();
    void guardHoldsNothingOfTheRun();
    void reusedLauncherPid();
    void orphansOfAnEndedRun();
    void pageChildSaves_data();
    void pageChildSaves();
    void sessionSweepSparesOthers();

private:
    // The launcher started in space: its id here in *outer, the id its
    // window names set; null when it did not start.
    std::unique_ptr<Launcher> launchInside(const PidSpace &space, qint64 *outer);
    // The same, start pressed and the page served: its server's group in
    // *group, watched; null (the case failed) when it did not get so far.
    std::unique_ptr<Launcher> servingInside(const PidSpace &space, qint64 *outer, qint64 *group);
    // The server's leader of a launcher (its child that carries the mark), 0 when none.
    static qint64 leaderOf(qint64 launcher);
    // Nothing of the run is left, and the port is free.
    void verifyNothingLeft(const QByteArray &markEntry, qint64 group, qint64 spawned);
    // A fresh launcher starts, serves and ends cleanly.
    void verifyNewStartWorks();

};

void TstEndings::initTestCase()
{
    checkMachine();
}

void TstEndings::init()
{
    prepareCase();
}

void TstEndings::cleanup()
{
    endCase();
}

std::unique_ptr<Launcher> TstEndings::launchInside(const PidSpace &space, qint64 *outer)
{
    std::unique_ptr<Launcher> run = launch(space.enter(_m->path()));
    if (!run)
        return nullptr;
    std::optional<sys::Proc> launcher;
    (void)QTest::qWaitFor(
        [&] { return (launcher = sys::liveChild(run->process.processId(), "lorvane-console")).has_value(); }, 10000);
    if (!launcher)
        return nullptr;
    *outer = launcher->pid;
    run->windowPid = innerPid(launcher->pid);
    return run;
}

std::unique_ptr<Launcher> TstEndings::servingInside(const PidSpace &space, qint64 *outer, qint64 *group)
{
    std::unique_ptr<Launcher> run = launchInside(space, outer);
    if (!run) {
        QTest::qFail("the launcher did not start in the pid namespace", __FILE__, __LINE__);
        return nullptr;
    }
    if (!pressStart(*run))
        return nullptr;
    *group = leaderOf(*outer);
    if (*group <= 1) {
        QTest::qFail("the launcher has no server", __FILE__, __LINE__);
        return nullptr;
    }
    _m->watchGroup(*group);
    return run;
}

qint64 TstEndings::leaderOf(qint64 launcher)
{
    for (const sys::Proc &p : sys::processTable()) {
        if (p.ppid == launcher && p.live() && !sys::envEntry(p.pid, "LORVANE_RUN").isEmpty())
            return p.pid;
    }
    return 0;
}

void TstEndings::verifyNothingLeft(const QByteArray &markEntry, qint64 group, qint64 spawned)
{
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()
           && (!sys::carrying(markEntry).isEmpty() || !sys::liveMembers(group).isEmpty() || !sys::gone(spawned)
               || !sys::portRefuses()))
        QTest::qWait(50);
    QCOMPARE(sys::carrying(markEntry), QList<qint64>());
    QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY(sys::gone(spawned));
    QVERIFY(sys::portRefuses());
}

void TstEndings::verifyNewStartWorks()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGTERM), 0);
    QVERIFY(run->process.waitForFinished(15000));
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process.exitCode(), 0);
    QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY(!sys::present(_m->scratch()));
    QVERIFY(sys::portRefuses());
}

void TstEndings::endedFromOutside_data()
{
    QTest::addColumn<int>("sig"); // 0: the display goes away
    QTest::addColumn<bool>("closeRuns");
    QTest::newRow("SIGTERM") << int(SIGTERM) << true;
    QTest::newRow("SIGHUP (a logout)") << int(SIGHUP) << true;
    QTest::newRow("SIGINT (Ctrl+C)") << int(SIGINT) << true;
    QTest::newRow("display lost") << 0 << true;
    // No close at all: the guard and the parent-death signal end the server.
    QTest::newRow("SIGKILL") << int(SIGKILL) << false;
}

void TstEndings::endedFromOutside()
{
    QFETCH(int, sig);
    QFETCH(bool, closeRuns);
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    const QString session = Medium::field(_m->page(), QStringLiteral("session_id"));
    const QString sessionFile = _m->temp() + QStringLiteral("/sess_") + session;
    QVERIFY(QFile::exists(sessionFile));

    // The mark of the run, and a child of a page that leaves the group.
    const QByteArray markEntry = sys::envEntry(group, "LORVANE_RUN");
    QVERIFY2(markEntry.size() > 12, "the server carries no mark");
    const QString reply = QString::fromLatin1(sys::httpGet("/spawn.php"));
    const qint64 spawned =
        Medium::field(reply.section(QStringLiteral("\r\n\r\n"), 1), QStringLiteral("spawned")).toLongLong();
    QVERIFY2(spawned > 1, qPrintable(reply));

    if (sig == 0)
        _x.stop();
    else
        QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), sig), 0);
    QVERIFY(run->process.waitForFinished(20000));
    run->collect();
    verifyNothingLeft(markEntry, group, spawned);
    if (closeRuns) {
        QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
        // Qt ends a run that lost its display with 1; the close ran all the same.
        QCOMPARE(run->process.exitCode(), sig == 0 ? 1 : 0);
        QVERIFY2(!sys::present(_m->scratch()), run->trace.constData());
        QVERIFY(!QFile::exists(sessionFile));
    }

    if (sig == 0) {
        QString error;
        QVERIFY2(_x.start(&error), qPrintable(error));
    }
    verifyNewStartWorks();
}

// The display goes while the close pauses in its removal (a directory
// that a dot file keeps, until the suite takes the file): the launcher ends
// with Qt's 1 only once the close it had begun is done, that close once,
// and nothing is left, though the guard was told that all was done.
void TstEndings::displayLostDuringTheClose()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    const QString kept = _m->scratch() + QStringLiteral("/kept");
    QVERIFY(QDir().mkpath(kept));
    QVERIFY(sys::writeFile(kept + QStringLiteral("/.held"), "x"));
    const QString window = windowOf(*run);
    QVERIFY(!window.isEmpty());
    QVERIFY(_x.pressKey(window, QStringLiteral("Escape")));
    // Traced before the first pause.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     run->collect();
                     return run->trace.contains("rmdir: ");
                 },
                 10000),
             run->trace.constData());
    _x.stop();
    QTest::qWait(100);
    QVERIFY(QFile::remove(kept + QStringLiteral("/.held")));
    QVERIFY(run->process.state() == QProcess::NotRunning || run->process.waitForFinished(20000));
    run->collect();
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process.exitCode(), 1);
    QCOMPARE(run->trace.count("reading file"), 1);
    QVERIFY2(!sys::present(_m->scratch()), run->trace.constData());
    QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY(sys::portRefuses());
    QString error;
    QVERIFY2(_x.start(&error), qPrintable(error));
}

void TstEndings::leftoverOfAKilledRun()
{
    // In a pid namespace of its own: another suite's launcher would sweep
    // these workers as an ended run of this user's before the next start
    // here could find them.
    if (!PidSpace::possible())
        QSKIP("needs root, unshare and nsenter for a pid namespace");
    PidSpace space;
    QVERIFY(space.open());
    qint64 launcher = 0;
    qint64 group = 0;
    std::unique_ptr<Launcher> run = servingInside(space, &launcher, &group);
    if (!run)
        return;
    // Ids in the namespace, compared only with each other.
    const qint64 oldWorker = Medium::field(_m->page(), QStringLiteral("pid")).toLongLong();
    QVERIFY(oldWorker > 1);

    // The guard goes first, then the launcher: only the parent-death signal
    // is left, and it reaches the leader alone; its workers serve on.
    const std::optional<sys::Proc> guardProc = sys::liveChild(launcher, "lorvane-guard");
    const qint64 guard = guardProc ? guardProc->pid : 0;
    QVERIFY2(guard > 1, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guard));
    QCOMPARE(::kill(static_cast<pid_t>(launcher), SIGKILL), 0);
    QVERIFY(run->process.waitForFinished(5000));
    QTRY_VERIFY(sys::gone(group));
    // The workers serve on. The one that served the page may be gone: the
    // leader's upkeep ends surplus idle workers until it dies itself.
    const QList<qint64> workers = sys::liveMembers(group);
    QVERIFY(!workers.isEmpty());
    QVERIFY(sys::portAnswers());
    QVERIFY(sys::present(_m->scratch() + QStringLiteral("/apache.pid")));

    // The next start finds it by the pid file, checks it is that medium's
    // server, and stops it before it reuses the scratch directory.
    qint64 nextLauncher = 0;
    std::unique_ptr<Launcher> next = launchInside(space, &nextLauncher);
    QVERIFY(next);
    if (!pressStart(*next))
        return;
    for (const qint64 worker : workers)
        QVERIFY(sys::gone(worker));
    QVERIFY(sys::liveMembers(group).isEmpty());
    const qint64 newWorker = Medium::field(_m->page(), QStringLiteral("pid")).toLongLong();
    QVERIFY(newWorker > 1 && newWorker != oldWorker);
    QCOMPARE(::kill(static_cast<pid_t>(nextLauncher), SIGTERM), 0);
    QVERIFY(next->process.waitForFinished(15000));
    QCOMPARE(next->process.exitCode(), 0);
    QVERIFY(!sys::present(_m->scratch()));
    QTRY_VERIFY(sys::portRefuses());
}

// Under a seccomp filter that denies pidfd, with a log line from a web
// request that names the browser: the user's close is not refused, leaves
// nothing of the server and stops nothing else.
void TstEndings::closeWithoutPidfd()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group, {QStringLiteral(LV_PEERS_DIR "/lv-peer-nopidfd")});
    if (!run)
        return;
    const qint64 launcher = run->process.processId();
    QVERIFY(sys::readFile(QStringLiteral("/proc/%1/status").arg(launcher)).contains("Seccomp:\t2"));
    const QByteArray markEntry = sys::envEntry(group, "LORVANE_RUN");
    QVERIFY(!markEntry.isEmpty());
    // The stand-in browser idles as a sleep, a child of the launcher; it
    // turns into one just after it has written the page.
    std::optional<sys::Proc> browserProc;
    (void)QTest::qWaitFor([&] { return (browserProc = sys::liveChild(launcher, "sleep")).has_value(); }, 5000);
    const qint64 browser = browserProc ? browserProc->pid : 0;
    QVERIFY(browser > 1);
    sys::httpGet("/Child%20" + QByteArray::number(browser));
    const QString reply = QString::fromLatin1(sys::httpGet("/spawn.php"));
    const qint64 spawned =
        Medium::field(reply.section(QStringLiteral("\r\n\r\n"), 1), QStringLiteral("spawned")).toLongLong();
    QVERIFY2(spawned > 1, qPrintable(reply));
    QTRY_VERIFY(sys::readFile(_m->scratch() + QStringLiteral("/error.log"))
                    .contains("Child " + QByteArray::number(browser)));

    QVERIFY2(_driver.close(*run), run->trace.constData());
    QCOMPARE(run->process.exitCode(), 0);
    verifyNothingLeft(markEntry, group, spawned);
    QVERIFY(!sys::present(_m->scratch()));
    QVERIFY(!sys::gone(browser));
}

void TstEndings::secondStartBySameUser_data()
{
    QTest::addColumn<bool>("firstAnswers");
    QTest::newRow("the first brings its window up") << true;
    // Stopped, it cannot answer: the second says so and still ends with 0.
    QTest::newRow("the first does not answer") << false;
}

void TstEndings::secondStartBySameUser()
{
    QFETCH(bool, firstAnswers);
    qint64 group = 0;
    std::unique_ptr<Launcher> first = startServing(&group);
    if (!first)
        return;
    const sys::FileId ini = sys::fileId(_m->scratch() + QStringLiteral("/php.ini"));
    const QStringList scratchBefore = sys::tree(_m->scratch());
    const QString sessionFile =
        _m->temp() + QStringLiteral("/sess_") + Medium::field(_m->page(), QStringLiteral("session_id"));
    QVERIFY(QFile::exists(sessionFile));

    const pid_t firstPid = static_cast<pid_t>(first->process.processId());
    if (!firstAnswers)
        QCOMPARE(::kill(firstPid, SIGSTOP), 0);
    std::unique_ptr<Launcher> second = launch();
    QVERIFY(second);
    QVERIFY(second->process.waitForFinished(firstAnswers ? 10000 : 25000));
    second->collect();
    if (!firstAnswers)
        QCOMPARE(::kill(firstPid, SIGCONT), 0);
    QCOMPARE(second->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->process.exitCode(), 0);
    const bool told = QString::fromLocal8Bit(second->trace).contains(
        QStringLiteral("Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster."));
    QCOMPARE(told, !firstAnswers);

    // Nothing of the first's was touched.
    QVERIFY(sys::fileId(_m->scratch() + QStringLiteral("/php.ini")) == ini);
    QCOMPARE(sys::tree(_m->scratch()), scratchBefore);
    QVERIFY(QFile::exists(sessionFile));
    QVERIFY(!sys::liveMembers(group).isEmpty());
    QVERIFY(sys::portAnswers());
    QVERIFY(second->lastLine("PID: ").isEmpty());

    QCOMPARE(::kill(firstPid, SIGTERM), 0);
    QVERIFY(first->process.waitForFinished(15000));
    QCOMPARE(first->process.exitCode(), 0);
    QVERIFY(sys::liveMembers(group).isEmpty());
    QVERIFY(!sys::present(_m->scratch()));
}

void TstEndings::secondStartByAnotherUser()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to run as another user");
    qint64 group = 0;
    std::unique_ptr<Launcher> first = startServing(&group);
    if (!first)
        return;
    const QStringList scratchBefore = sys::tree(_m->scratch());

    // nobody has a lock of its own: not blocked by ours, and its start
    // meets our server on the port instead of taking it over.
    QTemporaryDir otherRuntime;
    QVERIFY(otherRuntime.isValid());
    QCOMPARE(::chown(QFile::encodeName(otherRuntime.path()).constData(), 65534, 65534), 0);
    QVERIFY(QFile::setPermissions(otherRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::unique_ptr<Launcher> other =
        launch({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QStringLiteral("--")},
               launcherEnvironment(otherRuntime.path()));
    QVERIFY(other);
    // Still running after a while: it did not take itself for a second start.
    QVERIFY(!other->process.waitForFinished(3000));
    QVERIFY(_driver.press(*other, QStringLiteral("space")));
    QTest::qWait(1500);
    other->collect();
    QVERIFY2(other->lastLine("PID: ").isEmpty(), other->trace.constData());
    QCOMPARE(sys::tree(_m->scratch()), scratchBefore);
    QVERIFY(!sys::liveMembers(group).isEmpty());

    QCOMPARE(::kill(static_cast<pid_t>(other->process.processId()), SIGTERM), 0);
    QVERIFY(other->process.waitForFinished(15000));
    QCOMPARE(other->process.exitCode(), 0);
    QCOMPARE(sys::tree(_m->scratch()), scratchBefore);
    QVERIFY(!sys::liveMembers(group).isEmpty());

    QCOMPARE(::kill(static_cast<pid_t>(first->process.processId()), SIGTERM), 0);
    QVERIFY(first->process.waitForFinished(15000));
    QCOMPARE(first->process.exitCode(), 0);
    QVERIFY(sys::liveMembers(group).isEmpty());
}

// The icon is set once the window is on the screen, in the sizes a desktop
// shows.
void TstEndings::windowIconOnceShown()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty())
        QSKIP("xprop is not installed");
    std::unique_ptr<Launcher> run = launch();
    QVERIFY(run);
    const QString window = windowOf(*run);
    QVERIFY2(!window.isEmpty(), "the launcher's window did not show");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _x.display());
    QStringList sizes;
    QDeadlineTimer deadline(10000);
    while (sizes.isEmpty() && !deadline.hasExpired()) {
        QProcess xprop;
        xprop.setProcessEnvironment(env);
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), window, QStringLiteral("_NET_WM_ICON")});
        QVERIFY(xprop.waitForFinished(10000));
        const QRegularExpression icon(QStringLiteral("Icon \\((\\d+) x \\d+\\)"));
        for (auto m = icon.globalMatch(QString::fromLatin1(xprop.readAllStandardOutput())); m.hasNext();)
            sizes << m.next().captured(1);
        if (sizes.isEmpty())
            QTest::qWait(100);
    }
    QCOMPARE(sizes, QStringList({QStringLiteral("16"), QStringLiteral("24"), QStringLiteral("32"), QStringLiteral("48"),
                                 QStringLiteral("64"), QStringLiteral("128")}));
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGTERM), 0);
    QVERIFY(run->process.waitForFinished(15000));
    QCOMPARE(run->process.exitCode(), 0);
}

// The guard is forked from a launcher that has its display, its lock and its
// front door open: it must keep none of them (a lock or a door it held would
// outlive a killed launcher and block or answer the next start).
void TstEndings::guardHoldsNothingOfTheRun()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    const qint64 launcher = run->process.processId();
    const std::optional<sys::Proc> guardProc = sys::liveChild(launcher, "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    const QString fdDir = QStringLiteral("/proc/%1/fd").arg(guardProc->pid);
    QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    std::sort(fds.begin(), fds.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
    QCOMPARE(fds, QStringList({QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
    const auto target = [](const QString &link) {
        char buf[256];
        const ssize_t n = ::readlink(QFile::encodeName(link).constData(), buf, sizeof buf);
        return n > 0 ? QByteArray(buf, int(n)) : QByteArray();
    };
    for (const QString &fd : {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")})
        QCOMPARE(target(fdDir + QLatin1Char('/') + fd), QByteArray("/dev/null"));
    QVERIFY(target(fdDir + QStringLiteral("/3")).startsWith("pipe:"));
    // Off the medium, out of the launcher's group.
    QCOMPARE(target(QStringLiteral("/proc/%1/cwd").arg(guardProc->pid)), QByteArray("/"));
    QCOMPARE(sys::groupOf(guardProc->pid), guardProc->pid);

    // Killed, the launcher leaves its lock free at once for the next start.
    QCOMPARE(::kill(static_cast<pid_t>(launcher), SIGKILL), 0);
    QVERIFY(run->process.waitForFinished(5000));
    QTRY_VERIFY(sys::gone(group));
    verifyNewStartWorks();
}

// Killed with its guard, the launcher leaves its server's workers serving;
// a new process that gets the old launcher's id must not make them look
// alive. In a pid namespace of its own, where the id can be handed out
// again at will.
void TstEndings::reusedLauncherPid()
{
    if (!PidSpace::possible())
        QSKIP("needs root, unshare and nsenter for a pid namespace");
    PidSpace space;
    QVERIFY(space.open());
    const QStringList enter = space.enter(_m->path());

    qint64 oldLauncher = 0;
    std::unique_ptr<Launcher> old = launchInside(space, &oldLauncher);
    QVERIFY(old);
    pressStart(*old);
    if (QTest::currentTestFailed())
        return;
    const qint64 oldInner = old->windowPid;
    const qint64 leader = leaderOf(oldLauncher);
    QVERIFY(leader > 1);
    const QByteArray markEntry = sys::envEntry(leader, "LORVANE_RUN");
    const std::optional<sys::Proc> guardProc = sys::liveChild(oldLauncher, "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guardProc->pid), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guardProc->pid));
    QCOMPARE(::kill(static_cast<pid_t>(oldLauncher), SIGKILL), 0);
    QVERIFY(old->process.waitForFinished(5000));
    QTRY_VERIFY(sys::gone(leader));
    const QList<qint64> workers = sys::carrying(markEntry);
    QVERIFY(!workers.isEmpty());
    QVERIFY(sys::portAnswers());

    // Ids handed out again until a new process has the old launcher's,
    // a bounded number of tries.
    const QString cycle = QStringLiteral(
                              "i=0; while [ $i -lt 50 ]; do echo $((%1 - 1)) > /proc/sys/kernel/ns_last_pid || exit 3; "
                              "sleep 300 & c=$!; [ $c = %1 ] && { echo taken; wait; exit 0; }; kill $c; i=$((i+1)); "
                              "done; exit 4")
                              .arg(oldInner);
    QProcess taker;
    taker.setProcessChannelMode(QProcess::MergedChannels);
    taker.start(enter.first(), enter.mid(1) + QStringList{QStringLiteral("sh"), QStringLiteral("-c"), cycle});
    QVERIFY(taker.waitForStarted(5000));
    auto endTaker = qScopeGuard([&] { sys::stop(&taker); });
    QVERIFY(taker.waitForReadyRead(10000));
    QCOMPARE(taker.readAll().trimmed(), QByteArray("taken"));
    // "taken" comes as soon as the id is handed out: the child may not
    // have become sleep yet.
    qint64 reused = 0;
    (void)QTest::qWaitFor(
        [&] {
            for (const sys::Proc &p : sys::processTable()) {
                if (p.comm == "sleep" && p.live() && innerPid(p.pid) == oldInner)
                    reused = p.pid;
            }
            return reused > 1;
        },
        10000);
    QVERIFY2(reused > 1, "no process took the old launcher's id");

    // The next start takes the old run for ended: its workers go, our
    // server answers, and its close leaves nothing.
    qint64 nextLauncher = 0;
    std::unique_ptr<Launcher> next = launchInside(space, &nextLauncher);
    QVERIFY(next);
    pressStart(*next);
    if (QTest::currentTestFailed())
        return;
    for (qint64 w : workers)
        QVERIFY(sys::gone(w));
    QCOMPARE(::kill(static_cast<pid_t>(nextLauncher), SIGTERM), 0);
    QVERIFY(next->process.waitForFinished(15000));
    QCOMPARE(next->process.exitCode(), 0);
    QCOMPARE(sys::carrying(markEntry), QList<qint64>());
    QVERIFY(!sys::gone(reused));
    QTRY_VERIFY(sys::portRefuses());
}

// An OOM kill takes the launcher, its guard and then the server's own
// processes one by one; a page's setsid child and a double-forked one
// remain. The next start ends them, as what a launcher that has ended left.
void TstEndings::orphansOfAnEndedRun()
{
    // In a pid namespace of its own: a launcher of this user that starts
    // meanwhile (another suite's) sweeps the ended runs of its namespace and
    // would take these orphans before the next start here could.
    if (!PidSpace::possible())
        QSKIP("needs root, unshare and nsenter for a pid namespace");
    PidSpace space;
    QVERIFY(space.open());
    qint64 launcher = 0;
    qint64 group = 0;
    std::unique_ptr<Launcher> run = servingInside(space, &launcher, &group);
    if (!run)
        return;
    QCOMPARE(sys::groupOf(group), group);
    const QByteArray markEntry = sys::envEntry(group, "LORVANE_RUN");
    QVERIFY(!markEntry.isEmpty());
    QVERIFY(sys::writeFile(_m->path() + QStringLiteral("/apache22/htdocs/orphans.php"),
                           "<?php\nheader('Content-Type: text/plain');\n"
                           "echo 'setsid=' . trim(shell_exec('setsid sleep 300 >/dev/null 2>&1 </dev/null & echo $!')) . \"\\n\";\n"
                           "echo 'double=' . trim(shell_exec('(sleep 300 >/dev/null 2>&1 </dev/null & echo $!)')) . \"\\n\";\n"));
    const QString reply = QString::fromLatin1(sys::httpGet("/orphans.php")).section(QStringLiteral("\r\n\r\n"), 1);
    // Named by their ids in the namespace.
    const qint64 detached = space.outer(Medium::field(reply, QStringLiteral("setsid")).toLongLong());
    const qint64 doubled = space.outer(Medium::field(reply, QStringLiteral("double")).toLongLong());
    QVERIFY2(detached > 1 && doubled > 1, qPrintable(reply));
    QCOMPARE(sys::groupOf(doubled), group);

    const std::optional<sys::Proc> guardProc = sys::liveChild(launcher, "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guardProc->pid), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guardProc->pid));
    QCOMPARE(::kill(static_cast<pid_t>(launcher), SIGKILL), 0);
    QVERIFY(run->process.waitForFinished(5000));
    // Each process of the server killed by itself, as the OOM killer does.
    const auto survivors = [&] {
        QByteArray said = "the double-forked one: " + sys::readFile(QStringLiteral("/proc/%1/stat").arg(doubled))
                          + "\nthe group:\n";
        for (qint64 pid : sys::liveMembers(group))
            said += sys::readFile(QStringLiteral("/proc/%1/stat").arg(pid)) + '\n';
        return said;
    };
    QTRY_VERIFY2([&] {
        for (qint64 pid : sys::liveMembers(group)) {
            if (pid != doubled)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        return sys::liveMembers(group) == QList<qint64>{doubled};
    }(), survivors().constData());
    QTRY_VERIFY(sys::portRefuses());
    QVERIFY(!sys::gone(detached));
    QVERIFY(!sys::gone(doubled));

    qint64 nextLauncher = 0;
    std::unique_ptr<Launcher> next = launchInside(space, &nextLauncher);
    QVERIFY(next);
    pressStart(*next);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(sys::gone(detached) && sys::gone(doubled));
    QCOMPARE(sys::carrying(markEntry), QList<qint64>());
    QCOMPARE(::kill(static_cast<pid_t>(nextLauncher), SIGTERM), 0);
    QVERIFY(next->process.waitForFinished(15000));
    QCOMPARE(next->process.exitCode(), 0);
    QVERIFY(!sys::present(_m->scratch()));
}

void TstEndings::pageChildSaves_data()
{
    QTest::addColumn<bool>("byGuard");
    QTest::newRow("the close") << false;
    QTest::newRow("the guard of a killed launcher") << true;
}

// What a page started (an editor) is asked to end and gets the moment it
// needs to save, both detached and in the server's group; the close and
// the guard wait until it has really gone.
void TstEndings::pageChildSaves()
{
    QFETCH(bool, byGuard);
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QVERIFY(QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777)));
    const QString detachedFile = out.filePath(QStringLiteral("detached"));
    const QString inGroupFile = out.filePath(QStringLiteral("in-group"));
    const QString peer = QStringLiteral(LV_PEERS_DIR "/lv-peer-saver");
    QVERIFY(sys::writeFile(_m->path() + QStringLiteral("/apache22/htdocs/editor.php"),
                           "<?php\nheader('Content-Type: text/plain');\n$p = escapeshellarg('" + QFile::encodeName(peer)
                               + "');\necho 'detached=' . trim(shell_exec(\"setsid $p \" . escapeshellarg('"
                               + QFile::encodeName(detachedFile)
                               + "') . ' >/dev/null 2>&1 </dev/null & echo $!')) . \"\\n\";\n"
                                 "echo 'ingroup=' . trim(shell_exec(\"$p \" . escapeshellarg('"
                               + QFile::encodeName(inGroupFile) + "') . ' >/dev/null 2>&1 </dev/null & echo $!')) . \"\\n\";\n"));
    const QString reply = QString::fromLatin1(sys::httpGet("/editor.php")).section(QStringLiteral("\r\n\r\n"), 1);
    const qint64 detached = Medium::field(reply, QStringLiteral("detached")).toLongLong();
    const qint64 inGroup = Medium::field(reply, QStringLiteral("ingroup")).toLongLong();
    QVERIFY2(detached > 1 && inGroup > 1, qPrintable(reply));
    QTRY_VERIFY(sys::isLiveProcess(detached, "lv-peer-saver") && sys::isLiveProcess(inGroup, "lv-peer-saver"));
    QCOMPARE(sys::groupOf(inGroup), group);

    const qint64 launcher = run->process.processId();
    const std::optional<sys::Proc> guardProc = sys::liveChild(launcher, "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(launcher), byGuard ? SIGKILL : SIGTERM), 0);
    QVERIFY(run->process.waitForFinished(15000));
    if (byGuard)
        QTRY_VERIFY(sys::gone(guardProc->pid));
    else
        QCOMPARE(run->process.exitCode(), 0);
    // Gone by the time the close (or the guard) is done, with their work saved.
    QVERIFY(sys::gone(detached));
    QVERIFY(sys::gone(inGroup));
    QCOMPARE(sys::readFile(detachedFile), QByteArray("saved\n"));
    QCOMPARE(sys::readFile(inGroupFile), QByteArray("saved\n"));
    QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QTRY_VERIFY(sys::portRefuses());
}

// Session files of the same name pattern that are not the run's: another
// user's, and one of the server's own user from before the server started
// (another program's PHP). The close sweeps only the run's.
void TstEndings::sessionSweepSparesOthers()
{
    if (::geteuid() != 0)
        QSKIP("needs root to plant other users' files");
    const QString foreignUser = _m->temp() + QStringLiteral("/sess_0a1b2c3d4e5f");
    const QString foreignEarlier = _m->temp() + QStringLiteral("/sess_f5e4d3c2b1a0");
    QVERIFY(sys::writeFile(foreignUser, "other"));
    QVERIFY(sys::writeFile(foreignEarlier, "earlier"));
    QCOMPARE(::chown(QFile::encodeName(foreignUser).constData(), 4242, 4242), 0);
    QCOMPARE(::chown(QFile::encodeName(foreignEarlier).constData(), 33, 33), 0);
    const struct timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(foreignEarlier).constData(), hourAgo, 0), 0);

    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    const QString ours = _m->temp() + QStringLiteral("/sess_") + Medium::field(_m->page(), QStringLiteral("session_id"));
    QVERIFY(QFile::exists(ours));
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGTERM), 0);
    QVERIFY(run->process.waitForFinished(15000));
    QCOMPARE(run->process.exitCode(), 0);
    QVERIFY(!QFile::exists(ours));
    QCOMPARE(sys::readFile(foreignUser), QByteArray("other"));
    QCOMPARE(sys::readFile(foreignEarlier), QByteArray("earlier"));
}

QTEST_MAIN(TstEndings)
#include "tst_endings.moc"
