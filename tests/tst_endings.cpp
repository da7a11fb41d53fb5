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

const QString windowTitle = QStringLiteral("Vorlenta Merkanto");

QByteArray environOf(qint64 pid)
{
    return sys::readFile(QStringLiteral("/proc/%1/environ").arg(pid));
}

bool hasEntry(const QByteArray &env, const QByteArray &entry)
{
    return env.startsWith(entry + '\0') || env.contains('\0' + entry + '\0');
}

// Live processes whose environment holds entry ("NAME=value").
QList<qint64> carrying(const QByteArray &entry)
{
    QList<qint64> found;
    for (qint64 pid : sys::allPids()) {
        if (pid != ::getpid() && !sys::gone(pid) && hasEntry(environOf(pid), entry))
            found.append(pid);
    }
    return found;
}

// The mark entry ("LORVANE_RUN=...") in a process's environment; empty when none.
QByteArray markEntryOf(qint64 pid)
{
    for (const QByteArray &e : environOf(pid).split('\0')) {
        if (e.startsWith("LORVANE_RUN="))
            return e;
    }
    return QByteArray();
}

// Its id in the innermost pid namespace it belongs to (NSpid), -1 when gone.
qint64 innerPid(qint64 pid)
{
    for (const QByteArray &line : sys::readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith("NSpid:"))
            return line.mid(6).trimmed().split('\t').last().trimmed().toLongLong();
    }
    return -1;
}

QString lastLine(const QByteArray &text, const QByteArray &label)
{
    QString value;
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(label))
            value = QString::fromLatin1(line.mid(label.size()));
    }
    return value;
}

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
    // One real launcher, its trace read as it comes.
    struct Run {
        QProcess process;
        QByteArray trace;
        // The id its window names (in its own pid namespace); 0: the process's.
        qint64 windowPid = 0;
        void collect() { trace += process.readAllStandardError(); }
    };
    // prefix: a command that runs the launcher (as another user); runtime:
    // its XDG_RUNTIME_DIR, by default the suite's private one.
    std::unique_ptr<Run> launch(const QStringList &prefix = QStringList(), const QString &runtime = QString());
    // Presses the start button and waits for PHP's page in the browser.
    void pressStart(Run &run);
    // A launcher whose start was pressed and whose page came: the run, with
    // the server's group in *group (watched); null after a failed check.
    std::unique_ptr<Run> startServing(qint64 *group, const QStringList &prefix = QStringList());
    QString xdotool(const QStringList &args);
    // The launcher's window once it shows (waits for it); empty when it does not.
    QString windowOf(const Run &run);
    void endBrowsers();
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
    endBrowsers();
    endCase();
}

std::unique_ptr<TstEndings::Run> TstEndings::launch(const QStringList &prefix, const QString &runtime)
{
    auto run = std::make_unique<Run>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the suite's offscreen is not for it
    env.insert(QStringLiteral("DISPLAY"), _x.display());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.isEmpty() ? _runtime->path() : runtime);
    run->process.setProcessEnvironment(env);
    run->process.setWorkingDirectory(_m->path());
    const QString program = QStringLiteral(LV_BUILD_DIR "/lorvane-console");
    if (prefix.isEmpty()) {
        run->process.start(program, QStringList());
    } else {
        QStringList args = prefix.mid(1);
        args << program;
        run->process.start(prefix.first(), args);
    }
    connect(&run->process, &QProcess::readyReadStandardError, &run->process, [r = run.get()] { r->collect(); });
    if (!run->process.waitForStarted(5000))
        return nullptr;
    return run;
}

QString TstEndings::xdotool(const QStringList &args)
{
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _x.display());
    x.setProcessEnvironment(env);
    x.start(QStringLiteral("xdotool"), args);
    if (!x.waitForFinished(20000)) {
        x.kill();
        x.waitForFinished(2000);
        return QString();
    }
    return QString::fromLatin1(x.readAllStandardOutput()).trimmed();
}

QString TstEndings::windowOf(const Run &run)
{
    return xdotool({QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                    QStringLiteral("--pid"), QString::number(run.windowPid ? run.windowPid : run.process.processId()),
                    QStringLiteral("--name"),
                    windowTitle})
        .section(QLatin1Char('\n'), 0, 0);
}

void TstEndings::pressStart(Run &run)
{
    const QString window = windowOf(run);
    QVERIFY2(!window.isEmpty(), "the launcher's window did not show");
    _m->forgetPage();
    (void)xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                   QStringLiteral("space")});
    QVERIFY2(_m->awaitOkPage(), qPrintable(_m->page() + QString::fromLatin1(run.trace)));
}

std::unique_ptr<TstEndings::Run> TstEndings::startServing(qint64 *group, const QStringList &prefix)
{
    std::unique_ptr<Run> run = launch(prefix);
    if (!run) {
        QTest::qFail("the launcher did not start", __FILE__, __LINE__);
        return nullptr;
    }
    pressStart(*run);
    if (QTest::currentTestFailed())
        return nullptr;
    *group = lastLine(run->trace, "PID: ").toLongLong();
    if (*group <= 1) {
        QTest::qFail("no server group in the trace", __FILE__, __LINE__);
        return nullptr;
    }
    _m->watchGroup(*group);
    return run;
}

void TstEndings::endBrowsers()
{
    if (!_m)
        return;
    // The stand-in browser outlives the launcher, as a browser does.
    const QByteArray entry = "LORVANE_BROWSER_OUT=" + QFile::encodeName(_m->pageFile());
    for (qint64 pid : carrying(entry))
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

void TstEndings::verifyNothingLeft(const QByteArray &markEntry, qint64 group, qint64 spawned)
{
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()
           && (!carrying(markEntry).isEmpty() || !sys::liveMembers(group).isEmpty() || !sys::gone(spawned)
               || !sys::portRefuses()))
        QTest::qWait(50);
    QCOMPARE(carrying(markEntry), QList<qint64>());
    QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY(sys::gone(spawned));
    QVERIFY(sys::portRefuses());
}

void TstEndings::verifyNewStartWorks()
{
    qint64 group = 0;
    std::unique_ptr<Run> run = startServing(&group);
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
    std::unique_ptr<Run> run = startServing(&group);
    if (!run)
        return;
    const QString session = Medium::field(_m->page(), QStringLiteral("session_id"));
    const QString sessionFile = _m->temp() + QStringLiteral("/sess_") + session;
    QVERIFY(QFile::exists(sessionFile));

    // The mark of the run, and a child of a page that leaves the group.
    const QByteArray serverEnv = environOf(group);
    QByteArray markEntry;
    for (const QByteArray &e : serverEnv.split('\0')) {
        if (e.startsWith("LORVANE_RUN="))
            markEntry = e;
    }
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
    std::unique_ptr<Run> run = startServing(&group);
    if (!run)
        return;
    const QString kept = _m->scratch() + QStringLiteral("/kept");
    QVERIFY(QDir().mkpath(kept));
    QVERIFY(sys::writeFile(kept + QStringLiteral("/.held"), "x"));
    const QString window = windowOf(*run);
    QVERIFY(!window.isEmpty());
    (void)xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                   QStringLiteral("key"), QStringLiteral("Escape")});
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
    qint64 group = 0;
    std::unique_ptr<Run> run = startServing(&group);
    if (!run)
        return;
    const qint64 oldWorker = Medium::field(_m->page(), QStringLiteral("pid")).toLongLong();
    QVERIFY(oldWorker > 1);

    // The guard goes first, then the launcher: only the parent-death signal
    // is left, and it reaches the leader alone; its workers serve on.
    const std::optional<sys::Proc> guardProc = sys::liveChild(run->process.processId(), "lorvane-guard");
    const qint64 guard = guardProc ? guardProc->pid : 0;
    QVERIFY2(guard > 1, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guard), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guard));
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGKILL), 0);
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
    std::unique_ptr<Run> next = launch();
    QVERIFY(next);
    pressStart(*next);
    if (QTest::currentTestFailed())
        return;
    for (const qint64 worker : workers)
        QVERIFY(sys::gone(worker));
    QVERIFY(sys::liveMembers(group).isEmpty());
    const qint64 newWorker = Medium::field(_m->page(), QStringLiteral("pid")).toLongLong();
    QVERIFY(newWorker > 1 && newWorker != oldWorker);
    QCOMPARE(::kill(static_cast<pid_t>(next->process.processId()), SIGTERM), 0);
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
    std::unique_ptr<Run> run = startServing(&group, {QStringLiteral(LV_PEERS_DIR "/lv-peer-nopidfd")});
    if (!run)
        return;
    const qint64 launcher = run->process.processId();
    QVERIFY(sys::readFile(QStringLiteral("/proc/%1/status").arg(launcher)).contains("Seccomp:\t2"));
    QByteArray markEntry;
    for (const QByteArray &e : environOf(group).split('\0')) {
        if (e.startsWith("LORVANE_RUN="))
            markEntry = e;
    }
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

    const QString window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                    QString::number(launcher), QStringLiteral("--name"), windowTitle})
                               .section(QLatin1Char('\n'), 0, 0);
    QVERIFY(!window.isEmpty());
    (void)xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                   QStringLiteral("Escape")});
    QVERIFY2(run->process.waitForFinished(20000), run->trace.constData());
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
    std::unique_ptr<Run> first = startServing(&group);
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
    std::unique_ptr<Run> second = launch();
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
    QVERIFY(!lastLine(second->trace, "PID: ").size());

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
    std::unique_ptr<Run> first = startServing(&group);
    if (!first)
        return;
    const QStringList scratchBefore = sys::tree(_m->scratch());

    // nobody has a lock of its own: not blocked by ours, and its start
    // meets our server on the port instead of taking it over.
    QTemporaryDir otherRuntime;
    QVERIFY(otherRuntime.isValid());
    QCOMPARE(::chown(QFile::encodeName(otherRuntime.path()).constData(), 65534, 65534), 0);
    QVERIFY(QFile::setPermissions(otherRuntime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    std::unique_ptr<Run> other =
        launch({QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                QStringLiteral("--clear-groups"), QStringLiteral("--")},
               otherRuntime.path());
    QVERIFY(other);
    // Still running after a while: it did not take itself for a second start.
    QVERIFY(!other->process.waitForFinished(3000));
    const QString window = windowOf(*other);
    QVERIFY(!window.isEmpty());
    (void)xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"),
                   QStringLiteral("space")});
    QTest::qWait(1500);
    other->collect();
    QVERIFY2(lastLine(other->trace, "PID: ").isEmpty(), other->trace.constData());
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
    std::unique_ptr<Run> run = launch();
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
    std::unique_ptr<Run> run = startServing(&group);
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
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty())
        QSKIP("needs root, unshare and nsenter for a pid namespace");
    // The namespace's first process holds it open; it forks nothing, so
    // only ours take ids there.
    QProcess keeper;
    keeper.start(QStringLiteral("unshare"), {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                             QStringLiteral("--mount-proc"), QStringLiteral("sleep"),
                                             QStringLiteral("600")});
    QVERIFY(keeper.waitForStarted(5000));
    auto endKeeper = qScopeGuard([&] {
        if (std::optional<sys::Proc> inner = sys::liveChild(keeper.processId(), "sleep"))
            ::kill(static_cast<pid_t>(inner->pid), SIGKILL); // ends everything in the namespace
        sys::stop(&keeper);
    });
    std::optional<sys::Proc> inner;
    QTRY_VERIFY((inner = sys::liveChild(keeper.processId(), "sleep")).has_value());
    const QStringList enter = {QStringLiteral("nsenter"), QStringLiteral("--target"), QString::number(inner->pid),
                               QStringLiteral("--pid"), QStringLiteral("--mount"),
                               QStringLiteral("--wd=") + _m->path(), QStringLiteral("--")};
    // The launcher inside, its id there and here.
    const auto startInside = [&](qint64 *outer) -> std::unique_ptr<Run> {
        std::unique_ptr<Run> run = launch(enter);
        if (!run)
            return nullptr;
        std::optional<sys::Proc> launcher;
        (void)QTest::qWaitFor(
            [&] { return (launcher = sys::liveChild(run->process.processId(), "lorvane-console")).has_value(); },
            10000);
        if (!launcher)
            return nullptr;
        *outer = launcher->pid;
        run->windowPid = innerPid(launcher->pid);
        return run;
    };

    qint64 oldLauncher = 0;
    std::unique_ptr<Run> old = startInside(&oldLauncher);
    QVERIFY(old);
    pressStart(*old);
    if (QTest::currentTestFailed())
        return;
    const qint64 oldInner = old->windowPid;
    // The server's leader is the launcher's child that carries the mark.
    qint64 leader = 0;
    for (const sys::Proc &p : sys::processTable()) {
        if (p.ppid == oldLauncher && p.live() && !markEntryOf(p.pid).isEmpty())
            leader = p.pid;
    }
    QVERIFY(leader > 1);
    const QByteArray markEntry = markEntryOf(leader);
    const std::optional<sys::Proc> guardProc = sys::liveChild(oldLauncher, "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guardProc->pid), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guardProc->pid));
    QCOMPARE(::kill(static_cast<pid_t>(oldLauncher), SIGKILL), 0);
    QVERIFY(old->process.waitForFinished(5000));
    QTRY_VERIFY(sys::gone(leader));
    const QList<qint64> workers = carrying(markEntry);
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
    std::unique_ptr<Run> next = startInside(&nextLauncher);
    QVERIFY(next);
    pressStart(*next);
    if (QTest::currentTestFailed())
        return;
    for (qint64 w : workers)
        QVERIFY(sys::gone(w));
    QCOMPARE(::kill(static_cast<pid_t>(nextLauncher), SIGTERM), 0);
    QVERIFY(next->process.waitForFinished(15000));
    QCOMPARE(next->process.exitCode(), 0);
    QCOMPARE(carrying(markEntry), QList<qint64>());
    QVERIFY(!sys::gone(reused));
    QTRY_VERIFY(sys::portRefuses());
}

// An OOM kill takes the launcher, its guard and then the server's own
// processes one by one; a page's setsid child and a double-forked one
// remain. The next start ends them, as what a launcher that has ended left.
void TstEndings::orphansOfAnEndedRun()
{
    qint64 group = 0;
    std::unique_ptr<Run> run = startServing(&group);
    if (!run)
        return;
    const QByteArray markEntry = markEntryOf(group);
    QVERIFY(!markEntry.isEmpty());
    QVERIFY(sys::writeFile(_m->path() + QStringLiteral("/apache22/htdocs/orphans.php"),
                           "<?php\nheader('Content-Type: text/plain');\n"
                           "echo 'setsid=' . trim(shell_exec('setsid sleep 300 >/dev/null 2>&1 </dev/null & echo $!')) . \"\\n\";\n"
                           "echo 'double=' . trim(shell_exec('(sleep 300 >/dev/null 2>&1 </dev/null & echo $!)')) . \"\\n\";\n"));
    const QString reply = QString::fromLatin1(sys::httpGet("/orphans.php")).section(QStringLiteral("\r\n\r\n"), 1);
    const qint64 detached = Medium::field(reply, QStringLiteral("setsid")).toLongLong();
    const qint64 doubled = Medium::field(reply, QStringLiteral("double")).toLongLong();
    QVERIFY2(detached > 1 && doubled > 1, qPrintable(reply));
    QCOMPARE(sys::groupOf(doubled), group);

    const std::optional<sys::Proc> guardProc = sys::liveChild(run->process.processId(), "lorvane-guard");
    QVERIFY2(guardProc, "no guard process");
    QCOMPARE(::kill(static_cast<pid_t>(guardProc->pid), SIGKILL), 0);
    QTRY_VERIFY(sys::gone(guardProc->pid));
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGKILL), 0);
    QVERIFY(run->process.waitForFinished(5000));
    // Each process of the server killed by itself, as the OOM killer does.
    QTRY_VERIFY([&] {
        for (qint64 pid : sys::liveMembers(group)) {
            if (pid != doubled)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        return sys::liveMembers(group) == QList<qint64>{doubled};
    }());
    QTRY_VERIFY(sys::portRefuses());
    QVERIFY(!sys::gone(detached));
    QVERIFY(!sys::gone(doubled));

    std::unique_ptr<Run> next = launch();
    QVERIFY(next);
    pressStart(*next);
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY(sys::gone(detached) && sys::gone(doubled));
    QCOMPARE(carrying(markEntry), QList<qint64>());
    QCOMPARE(::kill(static_cast<pid_t>(next->process.processId()), SIGTERM), 0);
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
    std::unique_ptr<Run> run = startServing(&group);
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
    std::unique_ptr<Run> run = startServing(&group);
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
