// The start button's road on Windows, with the shipped catalogue and small
// peers in place of the medium's Apache and browser: the server in its job,
// the child named in the log closed by its window, the clean-up.
#include "WinRun.h"
#include "LvWindowProbe.h"
#include "core/Catalogue.h"
#include "core/ErrorLog.h"
#include "core/Instance.h"
#include "core/Run.h"
#include "core/TextRules.h"
#include "core/platform/Platform.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

#include <windows.h>

namespace {

using namespace winrun;

const QString peers = QStringLiteral(LV_PEERS_DIR);

// A medium laid out as the shipped catalogue expects it, with the peers as
// its server and browser; TEMP points into a directory of the test's own.
struct Medium {
    QTemporaryDir root;
    QTemporaryDir temp;
    QString path() const { return nativePath(root.path()); }
    QString tempPath() const { return nativePath(temp.path()); }
    QString scratch() const { return tempPath() + QStringLiteral("\\zqt-hrn-apache-vx0001"); }

    bool build(const QByteArray &mode)
    {
        const QDir r(root.path());
        if (!r.mkpath(QStringLiteral("apache22/bin")) || !r.mkpath(QStringLiteral("apache22/conf"))
            || !r.mkpath(QStringLiteral("php5")) || !r.mkpath(QStringLiteral("vizizod20")))
            return false;
        if (!QFile::copy(peers + QStringLiteral("/lv-winpeer-server.exe"),
                         root.filePath(QStringLiteral("apache22/bin/httpd.exe")))
            || !QFile::copy(peers + QStringLiteral("/lv-winpeer-browser.exe"),
                            root.filePath(QStringLiteral("vizizod20/FirefoxPortable.exe"))))
            return false;
        if (!writeFile(root.filePath(QStringLiteral("apache22/conf/httpd.conf")), mode + "\n")
            || !writeFile(root.filePath(QStringLiteral("php5/php.nin")),
                          "extension_dir = \"E:\\portable_apache\\php5\\ext\"\r\n"))
            return false;
        qputenv("TEMP", QFile::encodeName(tempPath()));
        qputenv("USERPROFILE", "C:\\users\\lorvane");
        return QDir::setCurrent(root.path());
    }

    QList<DWORD> browsers() const
    {
        QFile f(root.filePath(QStringLiteral("vizizod20/started.txt")));
        QList<DWORD> pids;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    pids.append(line.trimmed().toULong());
        return pids;
    }
    void endBrowsers() { writeFile(root.filePath(QStringLiteral("vizizod20/quit")), "quit"); }

    // The child's id as the log names it.
    DWORD loggedChild() const
    {
        QFile f(scratch() + QStringLiteral("\\error.log"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        return static_cast<DWORD>(lv::scanChildPid(QString::fromLatin1(f.readAll())).pid);
    }

    ~Medium()
    {
        endBrowsers();
        QDir::setCurrent(QDir::tempPath());
    }
};

// A failed check leaves the test early: the server goes all the same, so
// that it does not hold the port for the next test.
struct CloseAtEnd {
    LvWindow &w;
    ~CloseAtEnd() { w.close(); }
};

} // namespace

class TstWinRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fullRun();
    void runWithoutAWindow();
    void stubbornChildIsTerminated();
    void serverDies_data();
    void serverDies();
    void foreignPidIsLeftAlone();
    void browserEndsAndRestarts();
    void serverDiesWithAKilledLauncher();
    void childStepOfTheLayer_data();
    void childStepOfTheLayer();
    void frontDoorAnswersAKnock();
    // Last: it holds this user's lock until the suite ends.
    void secondStartFindsTheFirst();
};

void TstWinRun::initTestCase()
{
    // The shipped edition, as main installs it without a disk catalogue.
    static lv::Catalogue shipped;
    QVERIFY(shipped.load(QStringLiteral(":/text/lorvane_de")));
    QCoreApplication::installTranslator(&shipped);
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(QFileInfo::exists(peers + QStringLiteral("/lv-winpeer-server.exe")));
    QVERIFY2(!portAnswers(), "port 8081 is taken: run in a network namespace of its own");
}

void TstWinRun::fullRun()
{
    Medium m;
    QVERIFY(m.build("normal"));
    QVERIFY(writeFile(m.temp.filePath(QStringLiteral("sess_3f2a")), "a session"));
    QVERIFY(writeFile(m.temp.filePath(QStringLiteral("sess_zz")), "no session"));

    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    QCOMPARE(lv::checkInstallation(), LvWindow::eMISS_ALLOKAY);
    probe.doStart();
    // The browser follows once the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QVERIFY(probe.apacheStarted());
    QCOMPARE(probe.tmpDir(), m.scratch());
    const DWORD server = static_cast<DWORD>(probe.apache()->processId());

    // The working directory went into php.ini with the backslash at its end.
    QFile ini(m.scratch() + QStringLiteral("\\php.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), QByteArray("extension_dir = \"") + QFile::encodeName(m.path())
                                + "\\php5\\ext\"\r\n");
    // Windows deletes no file that is open without sharing its deletion.
    ini.close();

    QTRY_VERIFY_WITH_TIMEOUT(m.loggedChild() != 0, 10000);
    const DWORD child = m.loggedChild();
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);
    const DWORD browser = m.browsers().first();

    // Server and child share one job; the browser is outside it.
    HANDLE serverHandle = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, server);
    QVERIFY(serverHandle);
    BOOL serverInJob = FALSE;
    QVERIFY(IsProcessInJob(serverHandle, nullptr, &serverInJob));
    CloseHandle(serverHandle);
    QVERIFY(serverInJob);
    QVERIFY(running(child));
    HANDLE childHandle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child);
    QVERIFY(childHandle);

    QVERIFY(w.close());
    QVERIFY(awaitEnd(server, 5000));
    QVERIFY2(awaitEnd(child, 5000), "the child ends on its close message");
    // By itself (0), asked before the job was ended (which gives 1).
    DWORD childExit = 0;
    QVERIFY(GetExitCodeProcess(childHandle, &childExit));
    CloseHandle(childHandle);
    QCOMPARE(childExit, DWORD(0));
    QVERIFY(!portAnswers());
    QVERIFY(!QFileInfo::exists(m.scratch()));
    QVERIFY(!QFileInfo::exists(m.temp.filePath(QStringLiteral("sess_3f2a"))));
    QVERIFY(QFileInfo::exists(m.temp.filePath(QStringLiteral("sess_zz"))));
    QVERIFY2(running(browser), "the browser is left running");
}

// The same road with the run alone: the start, the wait, the browser, the
// close's steps, reported without a window; the child named in the log ends
// on its close message.
void TstWinRun::runWithoutAWindow()
{
    Medium m;
    QVERIFY(m.build("normal"));
    lv::Run run;
    QList<int> errors;
    int browsers = 0;
    connect(&run, &lv::Run::failed, &run, [&errors](lv::Run::StartErrors error) { errors.append(error); });
    connect(&run, &lv::Run::browserStarted, &run, [&browsers] { ++browsers; });
    QCOMPARE(run.start(), lv::Run::Started::Waiting);
    QTRY_COMPARE_WITH_TIMEOUT(browsers, 1, 15000);
    QVERIFY(errors.isEmpty());
    QCOMPARE(run.tmpDir(), m.scratch());
    const DWORD server = static_cast<DWORD>(run.server()->processId());
    QTRY_VERIFY_WITH_TIMEOUT(m.loggedChild() != 0, 10000);
    const DWORD child = m.loggedChild();

    QVERIFY(run.end(false));
    QVERIFY(errors.isEmpty());
    QVERIFY(!run.serverStarted());
    QVERIFY(awaitEnd(server, 5000));
    QVERIFY(awaitEnd(child, 5000));
    QVERIFY(!portAnswers());
    QVERIFY(!QFileInfo::exists(m.scratch()));
    // The close leaves the browser; here it goes before its process object.
    m.endBrowsers();
    QVERIFY(run.browser()->waitForFinished(10000));
}

void TstWinRun::stubbornChildIsTerminated()
{
    Medium m;
    QVERIFY(m.build("stubborn"));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    // The browser follows once the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(m.loggedChild() != 0, 10000);
    const DWORD child = m.loggedChild();
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 10000);
    HANDLE childHandle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child);
    QVERIFY(childHandle);

    // The whole job goes with the server's kill, a child that ignores its
    // close message too, once its moment is up.
    QVERIFY(w.close());
    QVERIFY(awaitEnd(child, 5000));
    DWORD childExit = 0;
    QVERIFY(GetExitCodeProcess(childHandle, &childExit));
    CloseHandle(childHandle);
    QCOMPARE(childExit, DWORD(1));
    QVERIFY(!portAnswers());
    QVERIFY(!QFileInfo::exists(m.scratch()));
}

// A server that never answered is a failed start, and no browser follows;
// one that answered, then ended by itself, is found by the probe (the port
// refused, WSAECONNREFUSED) and reported as ended.
void TstWinRun::serverDies_data()
{
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<bool>("answeredFirst");
    QTest::addColumn<QString>("message");
    QTest::newRow("at once") << QByteArray("dies") << false
                             << QStringLiteral("Der Webserver konnte nicht gestartet werden.");
    QTest::newRow("while running") << QByteArray("dies-later") << true
                                   << QStringLiteral("Der Webserver hat sich unerwartet beendet.");
}

void TstWinRun::serverDies()
{
    QFETCH(QByteArray, behaviour);
    QFETCH(bool, answeredFirst);
    QFETCH(QString, message);
    Medium m;
    QVERIFY(m.build(behaviour));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    if (answeredFirst)
        QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 1, 15000);
    QCOMPARE(probe.page2Header()->text(), message);
    QVERIFY(!probe.apache());
    if (answeredFirst)
        QVERIFY(probe.apacheStarted());
    else
        QVERIFY(m.browsers().isEmpty());
    QVERIFY(w.close());
    QVERIFY(!QFileInfo::exists(m.scratch()));
}

void TstWinRun::foreignPidIsLeftAlone()
{
    // A process outside the server's job, named in the log.
    QProcess outsider;
    outsider.start(peers + QStringLiteral("/lv-winpeer-browser.exe"), QStringList());
    QVERIFY(outsider.waitForStarted(5000));
    const DWORD pid = static_cast<DWORD>(outsider.processId());

    Medium m;
    QVERIFY(m.build("foreign " + QByteArray::number(quint64(pid))));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    // The browser follows once the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(m.loggedChild(), pid, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 10000);

    QVERIFY(w.close());
    QVERIFY2(running(pid), "a process that is not the server's is not touched");
    // The real child died with the job.
    QTRY_VERIFY_WITH_TIMEOUT(!portAnswers(), 5000);
    outsider.kill();
    outsider.waitForFinished(5000);
}

void TstWinRun::browserEndsAndRestarts()
{
    Medium m;
    QVERIFY(m.build("normal"));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    // The browser follows once the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    const qint64 server = probe.apache()->processId();
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);

    m.endBrowsers();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 0, 10000);
    QCOMPARE(probe.start()->text(), QStringLiteral("Datenbanksuche neu starten"));
    QVERIFY(!probe.browser());
    QFile::remove(m.root.filePath(QStringLiteral("vizizod20/quit")));

    // Only a new browser: the server stays the same.
    probe.doStart();
    // The browser follows once the server answers.
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QCOMPARE(probe.apache()->processId(), server);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 2, 10000);
    QVERIFY(w.close());
}

// However the launcher ends, the job's kill-on-close takes the server's
// processes with it: here it is killed with no chance to clean up.
void TstWinRun::serverDiesWithAKilledLauncher()
{
    Medium m;
    QVERIFY(m.build("normal"));
    QProcess launcher;
    launcher.setWorkingDirectory(m.root.path());
    launcher.start(peers + QStringLiteral("/lv-winlaunch.exe"), QStringList());
    QVERIFY(launcher.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 20000);
    const QByteArray line = launcher.readLine().trimmed();
    QVERIFY2(line.startsWith("server ") && line.mid(7).toULong() > 0, line.constData());
    const DWORD server = static_cast<DWORD>(line.mid(7).toULong());
    QTRY_VERIFY_WITH_TIMEOUT(m.loggedChild() != 0, 10000);
    const DWORD child = m.loggedChild();
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);

    launcher.kill(); // TerminateProcess: no close, no clean-up
    QVERIFY(launcher.waitForFinished(5000));
    QVERIFY2(awaitEnd(server, 5000), "the server dies with the launcher");
    QVERIFY2(awaitEnd(child, 5000), "and so does its child");
    QVERIFY(!portAnswers());
    QVERIFY2(running(m.browsers().first()), "the browser is no part of the server");
}

// The steps the close takes for the child named in the log, one by one on
// the platform layer: the close message, the wait, the termination, and
// the check that the process belongs to the server's job.
void TstWinRun::childStepOfTheLayer_data()
{
    QTest::addColumn<QByteArray>("mode");
    QTest::addColumn<bool>("endsOnCloseMessage");
    QTest::newRow("ends on WM_CLOSE") << QByteArray("normal") << true;
    QTest::newRow("ignores WM_CLOSE") << QByteArray("stubborn") << false;
}

void TstWinRun::childStepOfTheLayer()
{
    QFETCH(QByteArray, mode);
    QFETCH(bool, endsOnCloseMessage);

    QTemporaryDir dir;
    const QString conf = nativePath(dir.filePath(QStringLiteral("httpd.conf")));
    const QString log = nativePath(dir.filePath(QStringLiteral("error.log")));
    QVERIFY(writeFile(conf, mode + "\n"));
    QProcess outsider;
    outsider.start(peers + QStringLiteral("/lv-winpeer-browser.exe"), QStringList());
    QVERIFY(outsider.waitForStarted(5000));

    lv::Platform &p = lv::platform();
    QProcess server;
    p.putInOwnProcessGroup(&server);
    server.start(peers + QStringLiteral("/lv-winpeer-server.exe"),
                 {QStringLiteral("-f"), conf, QStringLiteral("-E"), log});
    QVERIFY(server.waitForStarted(5000));
    const qint64 group = server.processId();
    qint64 child = 0;
    QTRY_VERIFY_WITH_TIMEOUT((child = lv::scanChildPid(lv::readLatin1File(log).value_or(QString())).pid) > 0,
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 10000);

    lv::ProcessHandle handle;
    QCOMPARE(p.openGroupMember(outsider.processId(), group, &handle), lv::Platform::OpenResult::NoProcess);
    QCOMPARE(p.openGroupMember(0, group, &handle), lv::Platform::OpenResult::NoProcess);
    QCOMPARE(p.openGroupMember(child, group + 1000000, &handle), lv::Platform::OpenResult::NoProcess);
    QCOMPARE(p.openGroupMember(child, group, &handle), lv::Platform::OpenResult::Opened);
    QVERIFY(p.askToEnd(handle));
    QCOMPARE(p.waitForEnd(handle, 3000), endsOnCloseMessage);
    if (!endsOnCloseMessage) {
        QVERIFY(p.terminate(handle));
        QVERIFY(p.waitForEnd(handle, 3000));
    }
    // Ended already: terminating counts as done.
    QVERIFY(p.terminate(handle));
    handle.reset();
    QVERIFY(!handle.isOpen());
    QVERIFY(running(static_cast<DWORD>(outsider.processId())));

    // The server's first process ends with its child; the job is empty then.
    QVERIFY(server.waitForFinished(5000));
    QVERIFY(p.waitForGroupEnd(group, 3000));
    outsider.kill();
    outsider.waitForFinished(5000);
}

void TstWinRun::frontDoorAnswersAKnock()
{
    const QByteArray rendezvous = "lorvane-test-door-" + QByteArray::number(quint64(GetCurrentProcessId()));
    LvWindow w;
    lv::FrontDoor door(&w, [&w] { w.bringToFront(); });
    QVERIFY(door.open(rendezvous));
    // Only one listens under a name.
    {
        lv::Door squatter = lv::platform().openFrontDoor(rendezvous);
        QVERIFY(!squatter);
    }
    // Two knockers at once: the pipe takes one at a time, the other waits.
    std::atomic<int> answered{0};
    std::atomic<int> finished{0};
    std::thread first([&] {
        answered += lv::platform().knockAtFrontDoor(rendezvous, 8000) ? 1 : 0;
        ++finished;
    });
    std::thread second([&] {
        answered += lv::platform().knockAtFrontDoor(rendezvous, 8000) ? 1 : 0;
        ++finished;
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 2, 15000);
    first.join();
    second.join();
    QCOMPARE(answered.load(), 2);

    // A knocker that says nothing does not keep the door shut.
    HANDLE silent = CreateFileA(("\\\\.\\pipe\\" + rendezvous).constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    QVERIFY(silent != INVALID_HANDLE_VALUE);
    QTest::qWait(1500);
    std::thread late([&] {
        answered += lv::platform().knockAtFrontDoor(rendezvous, 8000) ? 1 : 0;
        ++finished;
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 3, 15000);
    late.join();
    CloseHandle(silent);
    QCOMPARE(answered.load(), 3);

    // Twenty knockers that say nothing, one after another through the
    // single pipe, share one bounded wait: a real knock among them is
    // answered within the time a second start gives it.
    std::atomic<int> silentDone{0};
    std::vector<std::thread> silentOnes;
    for (int i = 0; i < 20; ++i) {
        silentOnes.emplace_back([&] {
            const QByteArray path = "\\\\.\\pipe\\" + rendezvous;
            const ULONGLONG until = GetTickCount64() + 10000;
            HANDLE h = INVALID_HANDLE_VALUE;
            while (h == INVALID_HANDLE_VALUE && GetTickCount64() < until) {
                h = CreateFileA(path.constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
                if (h == INVALID_HANDLE_VALUE)
                    WaitNamedPipeA(path.constData(), 100);
            }
            if (h != INVALID_HANDLE_VALUE) {
                Sleep(2000);
                CloseHandle(h);
            }
            ++silentDone;
        });
    }
    QTest::qWait(300);
    std::thread among([&] {
        answered += lv::platform().knockAtFrontDoor(rendezvous, 3000) ? 1 : 0;
        ++finished;
    });
    QTRY_COMPARE_WITH_TIMEOUT(finished.load(), 4, 15000);
    among.join();
    QCOMPARE(answered.load(), 4);
    QTRY_COMPARE_WITH_TIMEOUT(silentDone.load(), 20, 30000);
    for (std::thread &t : silentOnes)
        t.join();

    // With the door gone nobody answers, at once.
    lv::Door gone = lv::platform().openFrontDoor(rendezvous + "-none");
    gone.reset();
    QVERIFY(!lv::platform().knockAtFrontDoor(rendezvous + "-none", 2000));
}

void TstWinRun::secondStartFindsTheFirst()
{
    // The first instance is this test, holding the lock of the medium.
    Medium m;
    QVERIFY(m.build("normal"));
    lv::Platform &p = lv::platform();
    QByteArray rendezvous;
    QCOMPARE(p.claimInstance(lv::instanceName(p.currentDir().value_or(QByteArray())), &rendezvous),
             lv::Platform::InstanceResult::First);

    // The program as shipped has only the windows platform; Wine draws it
    // on the suite's X display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const auto secondStart = [&](const char *what, bool answered) {
        QProcess second;
        second.setWorkingDirectory(m.root.path());
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(LV_BUILD_DIR "/lorvane-console.exe"), {});
        QVERIFY2(second.waitForStarted(10000), what);
        // The note of a second start that got no answer closes itself after
        // 10 s; meanwhile the door must be answered from the event loop.
        QTRY_VERIFY2_WITH_TIMEOUT(second.state() == QProcess::NotRunning, what, 30000);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("Das Programm läuft bereits.")) != answered, qPrintable(said));
        // It started nothing and made no scratch directory.
        QVERIFY2(!QFileInfo::exists(m.scratch()), what);
        QVERIFY2(m.browsers().isEmpty(), what);
    };
    {
        LvWindow w;
        lv::FrontDoor door(&w, [&w] { w.bringToFront(); });
        QVERIFY(door.open(rendezvous));
        secondStart("the first brings its window up", true);
        if (QTest::currentTestFailed())
            return;
    }
    // The door closed with its window: the lock alone says someone runs.
    secondStart("the first cannot answer", false);
}

QTEST_MAIN(TstWinRun)
#include "tst_winrun.moc"
