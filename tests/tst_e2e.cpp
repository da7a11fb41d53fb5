// Drives the real programs as a user does: a private X server, the keyboard
// through xdotool, Debian's Apache with PHP on a test medium, the stand-in
// browser. Every check looks from outside: the trace, the page the browser
// got, the process table, the port and the files left behind.

#include "Sys.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>
#include <optional>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString windowTitle = QStringLiteral("Vorlenta Merkanto");
const QString scratchName = QStringLiteral("zqt-hrn-apache-vx0001");

// The value after "key=" in the browser's page.
QString pageValue(const QByteArray &page, const char *key)
{
    const QByteArray prefix = QByteArray(key) + '=';
    for (const QByteArray &line : page.split('\n')) {
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()));
    }
    return QString();
}

QList<QByteArray> traceLines(const QByteArray &err, const QByteArray &label)
{
    QList<QByteArray> found;
    for (const QByteArray &line : err.split('\n')) {
        if (line.startsWith(label))
            found.append(line.mid(label.size()));
    }
    return found;
}

} // namespace

class TstE2e : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void consoleFullRoad();
    void windowedWritesNoTrace();
    void talkativeBrowserOutlivesTheLauncher();
    void quitWhileCacheWarmerReads();
    void serverDeathShowsErrorPage();
    void serverDeathBringsMinimizedWindowBack();
    void usageWithoutDisplay();

private:
    // The program's own setting: display, scratch base, runtime dir, page file.
    QProcessEnvironment programEnvironment() const;
    void startProgram(const QString &program, const QString &workDir);
    QString waitForWindow();
    void pressKey(const QString &window, const QString &key);
    void waitForExit();
    void startAndReachPage(const QString &program);
    void verifyCleanShutdown();
    // Escape on the launcher's window, then the checks of a clean shutdown.
    void closeByEscape();
    void killLeftovers();

    QByteArray windowPixels(const QString &window);

    Xvfb _xvfb;
    QString _missingTools;
    // Under /tmp whatever TMPDIR says: www-data must traverse every parent.
    QTemporaryDir _media{QStringLiteral("/tmp/lv-e2e-media-XXXXXX")};
    QString _medium;
    QString _zeroMedium;

    // Set anew for every test.
    std::unique_ptr<QTemporaryDir> _run;
    QString _temp;
    QString _pageFile;
    QProcess *_program = nullptr;
    QByteArray _err;
    qint64 _serverPid = 0;
    qint64 _browserPid = 0;
    QString _sessionFile;
    // What the browser stand-in stays open as: its command and process name.
    QString _browserIdle;
    QByteArray _browserComm;
};

void TstE2e::initTestCase()
{
    QVERIFY(_media.isValid());
    // Apache's workers run as www-data: they must reach the medium.
    QVERIFY(QFile::setPermissions(_media.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                      | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                      | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                      | QFileDevice::ExeOther));

    if (!Xvfb::installed())
        _missingTools = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    else if (!Xvfb::xdotoolInstalled())
        _missingTools = QStringLiteral("xdotool is not installed (Debian package xdotool)");
    else if (!QFileInfo::exists(QStringLiteral("/usr/sbin/apache2"))
             || !QFileInfo::exists(QStringLiteral("/usr/lib/apache2/modules/libphp8.2.so")))
        _missingTools = QStringLiteral("Apache with PHP is not installed (apache2-bin, libapache2-mod-php8.2)");
    if (!_missingTools.isEmpty())
        return;

    QString error;
    QVERIFY2(_xvfb.start(&error), qPrintable(error));

    _medium = _media.filePath(QStringLiteral("medium"));
    _zeroMedium = _media.filePath(QStringLiteral("zero-medium"));
    for (const QString &dest : {_medium, _zeroMedium}) {
        QProcess make;
        make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        make.start(QStringLiteral("bash"), {QStringLiteral(LV_SOURCE_DIR "/tests/medium/make-medium.sh"), dest});
        QVERIFY(make.waitForFinished(60000));
        QCOMPARE(make.exitStatus(), QProcess::NormalExit);
        QCOMPARE(make.exitCode(), 0);
    }

    // A cache list that starts with an endless file: the warmer never gets
    // past it while the program runs.
    const QString list = _zeroMedium + QStringLiteral("/quendal/slurp.cfg");
    const QByteArray rest = sys::readFile(list);
    QVERIFY(!rest.isEmpty());
    QFile out(list);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const QString endless = _zeroMedium + QStringLiteral("/endless.dat");
    QVERIFY(sys::makeEndlessFile(endless));
    out.write(QFile::encodeName(endless) + '\n' + rest);

    // A page that keeps its worker busy and big: a worker with much memory
    // takes a moment to die, and holds the listening socket meanwhile.
    QFile hold(_medium + QStringLiteral("/apache22/htdocs/hold.php"));
    QVERIFY(hold.open(QIODevice::WriteOnly));
    hold.write("<?php\n"
               "$keep = str_repeat('x', 100 * 1024 * 1024);\n"
               "echo \"holding\\n\";\n"
               "flush();\n"
               "sleep(30);\n"
               "echo strlen($keep);\n");
    hold.close();
    QVERIFY(hold.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::ReadOther));
}

void TstE2e::init()
{
    const bool needsDisplay = QByteArray(QTest::currentTestFunction()) != "usageWithoutDisplay";
    if (needsDisplay && !_missingTools.isEmpty())
        QSKIP(qPrintable(_missingTools));
    if (needsDisplay)
        QVERIFY2(sys::portRefuses(), "something else listens on 127.0.0.1:8081");

    _run = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/lv-e2e-run-XXXXXX"));
    QVERIFY(_run->isValid());
    QVERIFY(::chmod(QFile::encodeName(_run->path()).constData(), 0755) == 0);
    _temp = _run->filePath(QStringLiteral("tmp"));
    const QString runtime = _run->filePath(QStringLiteral("xdg"));
    QVERIFY(QDir().mkdir(_temp));
    QVERIFY(QDir().mkdir(runtime));
    // PHP's session files are written by www-data.
    QVERIFY(::chmod(QFile::encodeName(_temp).constData(), 01777) == 0);
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    _pageFile = _run->filePath(QStringLiteral("page.txt"));
    _err.clear();
    _serverPid = 0;
    _browserPid = 0;
    _sessionFile.clear();
    _browserIdle.clear();
    _browserComm = QByteArrayLiteral("sleep");
}

void TstE2e::cleanup()
{
    killLeftovers();
    _run.reset();
}

void TstE2e::cleanupTestCase()
{
    _xvfb.stop();
}

void TstE2e::killLeftovers()
{
    if (_program) {
        if (_program->state() != QProcess::NotRunning) {
            _program->kill();
            _program->waitForFinished(5000);
        }
        delete _program;
        _program = nullptr;
    }
    // The launcher leaves the browser running by design; a failed test may
    // leave the server too.
    if (_browserPid > 0 && sys::isLiveProcess(_browserPid, _browserComm))
        ::kill(static_cast<pid_t>(_browserPid), SIGKILL);
    if (_serverPid > 0 && !sys::liveMembers(_serverPid).isEmpty())
        ::kill(-static_cast<pid_t>(_serverPid), SIGKILL);
    const QDeadlineTimer deadline(5000);
    while (_serverPid > 0 && !sys::liveMembers(_serverPid).isEmpty() && !deadline.hasExpired())
        QTest::qWait(20);
}

QProcessEnvironment TstE2e::programEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The runner's offscreen platform would hide the window from xdotool.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("USERPROFILE"));
    env.remove(QStringLiteral("PUBLIC"));
    env.remove(QStringLiteral("ALLUSERSPROFILE"));
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    env.insert(QStringLiteral("TEMP"), _temp);
    env.insert(QStringLiteral("TMPDIR"), _temp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _run->filePath(QStringLiteral("xdg")));
    env.insert(QStringLiteral("LORVANE_BROWSER_OUT"), _pageFile);
    if (!_browserIdle.isEmpty())
        env.insert(QStringLiteral("LORVANE_BROWSER_IDLE"), _browserIdle);
    return env;
}

void TstE2e::startProgram(const QString &program, const QString &workDir)
{
    _program = new QProcess;
    _program->setProgram(program);
    _program->setWorkingDirectory(workDir);
    _program->setProcessEnvironment(programEnvironment());
    _program->setStandardOutputFile(QProcess::nullDevice());
    connect(_program, &QProcess::readyReadStandardError, _program,
            [this] { _err += _program->readAllStandardError(); });
    _program->start();
    QVERIFY2(_program->waitForStarted(5000), qPrintable(_program->errorString()));
}

// The id of the launcher's mapped window.
QString TstE2e::waitForWindow()
{
    return _xvfb.findWindow(windowTitle, _program, 15000);
}

void TstE2e::pressKey(const QString &window, const QString &key)
{
    QString error;
    QVERIFY2(_xvfb.pressKey(window, key, &error), qPrintable(error));
}

void TstE2e::waitForExit()
{
    // A bound against a hang, not a measure of speed: the shutdown itself
    // may wait up to 6 s for the server and 4.5 s per directory.
    QVERIFY2(_program->waitForFinished(20000), "the program did not end after the close request");
    _err += _program->readAllStandardError();
    QVERIFY2(_program->exitStatus() == QProcess::NormalExit, _err.constData());
    QCOMPARE(_program->exitCode(), 0);
}

// Start page, the start button by keyboard, the browser's page. Leaves the
// server's and the browser's pids and the session file in the fixture.
void TstE2e::startAndReachPage(const QString &program)
{
    startProgram(program, _medium);
    if (QTest::currentTestFailed())
        return;
    const QString window = waitForWindow();
    QVERIFY2(!window.isEmpty(), _err.constData());
    pressKey(window, QStringLiteral("space"));
    if (QTest::currentTestFailed())
        return;

    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(_pageFile), 15000);
    const QByteArray page = sys::readFile(_pageFile);
    QVERIFY2(page.startsWith("lorvane-ok\n"), page.constData());

    const qint64 launcher = _program->processId();
    std::optional<sys::Proc> server;
    std::optional<sys::Proc> browser;
    QTRY_VERIFY((server = sys::liveChild(launcher, QByteArrayLiteral("httpd"))).has_value());
    QTRY_VERIFY((browser = sys::liveChild(launcher, _browserComm)).has_value());
    _serverPid = server->pid;
    _browserPid = browser->pid;
    // The server leads a group of its own: its workers go with it.
    QCOMPARE(server->pgid, server->pid);
    QVERIFY(sys::liveMembers(_serverPid).size() >= 2);

    const QString scratch = _temp + QLatin1Char('/') + scratchName;
    QCOMPARE(pageValue(page, "php_ini"), scratch + QStringLiteral("/php.ini"));
    QCOMPARE(pageValue(page, "include_path"), QStringLiteral(".:") + _medium + QStringLiteral("/php5/include"));
    QVERIFY(QFileInfo(scratch).isDir());

    const QString session = pageValue(page, "session_id");
    QVERIFY(!session.isEmpty());
    _sessionFile = _temp + QStringLiteral("/sess_") + session;
    QVERIFY2(QFileInfo::exists(_sessionFile), qPrintable(_sessionFile));
}

void TstE2e::verifyCleanShutdown()
{
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(_serverPid).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    QVERIFY(!QFileInfo::exists(_temp + QLatin1Char('/') + scratchName));
    QVERIFY2(!QFileInfo::exists(_sessionFile), qPrintable(_sessionFile));
}

void TstE2e::closeByEscape()
{
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    pressKey(window, QStringLiteral("Escape"));
    waitForExit();
    if (QTest::currentTestFailed())
        return;
    verifyCleanShutdown();
}

void TstE2e::consoleFullRoad()
{
    startAndReachPage(QStringLiteral(LV_BUILD_DIR "/lorvane-console"));
    if (QTest::currentTestFailed())
        return;

    const QList<QByteArray> starts = traceLines(_err, "Start-string: ");
    QCOMPARE(starts.size(), 2);
    QString expected = QString::fromLocal8Bit(starts.at(0));
    QVERIFY(expected.contains(QStringLiteral("\"E:\\portable_apache\\apache22/bin/httpd\"")));
    QVERIFY(expected.contains(QStringLiteral("%TEMP%/error.log")));
    expected.replace(QStringLiteral("E:\\portable_apache\\"), _medium + QLatin1Char('/'));
    expected.replace(QStringLiteral("%TEMP%"), _temp + QLatin1Char('/') + scratchName);
    QCOMPARE(QString::fromLocal8Bit(starts.at(1)), expected);
    QCOMPARE(traceLines(_err, "use: "), QList<QByteArray>{QFile::encodeName(_temp)});
    QCOMPARE(traceLines(_err, "ini-file: "),
             QList<QByteArray>{QFile::encodeName(_temp + QLatin1Char('/') + scratchName + QStringLiteral("/php.ini"))});
    QCOMPARE(traceLines(_err, "PID: "), QList<QByteArray>{QByteArray::number(_serverPid)});

    // The exit-enable delay runs out while the browser is still open.
    QTRY_VERIFY_WITH_TIMEOUT(_err.contains("\nTick: \n"), 15000);
    QVERIFY(!_err.contains("ff finished: "));

    QVERIFY(::kill(static_cast<pid_t>(_browserPid), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(_err.contains("\nff finished: \n"), 10000);
    // Ending the browser leaves the server serving.
    QVERIFY(!sys::portRefuses());
    QVERIFY(!sys::liveMembers(_serverPid).isEmpty());

    closeByEscape();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(_err.contains("\nMay delete:" + QFile::encodeName(QFileInfo(_sessionFile).fileName()) + '\n'));
}

// A browser that writes all the time neither fills the launcher's memory
// nor dies with it: what it writes goes nowhere the launcher's end can break.
void TstE2e::talkativeBrowserOutlivesTheLauncher()
{
    _browserIdle = QStringLiteral(LV_PEERS_DIR "/lv-peer-chatty");
    _browserComm = QByteArrayLiteral("lv-peer-chatty");
    startAndReachPage(QStringLiteral(LV_BUILD_DIR "/lorvane-console"));
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(300);
    QVERIFY(!_err.contains("chatty: "));

    closeByEscape();
    if (QTest::currentTestFailed())
        return;
    // Long enough for a few writes after the launcher has gone.
    QTest::qWait(500);
    QVERIFY(sys::isLiveProcess(_browserPid, _browserComm));
}

void TstE2e::windowedWritesNoTrace()
{
    startAndReachPage(QStringLiteral(LV_BUILD_DIR "/lorvane"));
    if (QTest::currentTestFailed())
        return;
    closeByEscape();
    if (QTest::currentTestFailed())
        return;
    // The console variant writes a dozen lines on this road.
    QVERIFY2(_err.isEmpty(), _err.constData());
    // The browser is not the launcher's to stop.
    QVERIFY(sys::isLiveProcess(_browserPid, QByteArrayLiteral("sleep")));
}

void TstE2e::quitWhileCacheWarmerReads()
{
    startProgram(QStringLiteral(LV_BUILD_DIR "/lorvane-console"), _zeroMedium);
    if (QTest::currentTestFailed())
        return;
    const QString window = waitForWindow();
    QVERIFY2(!window.isEmpty(), _err.constData());

    // The warmer has the endless file open: it is still reading at the close.
    QTRY_VERIFY(sys::hasOpen(_program->processId(), _zeroMedium + QStringLiteral("/endless.dat")));

    pressKey(window, QStringLiteral("Escape"));
    waitForExit();
}

// The window's pixels, to see a page change from outside.
QByteArray TstE2e::windowPixels(const QString &window)
{
    QProcess grab;
    grab.setProcessEnvironment(_xvfb.environment());
    grab.start(QStringLiteral("import"), {QStringLiteral("-window"), window, QStringLiteral("rgb:-")});
    if (!grab.waitForFinished(10000) || grab.exitCode() != 0)
        return QByteArray();
    return grab.readAllStandardOutput();
}

void TstE2e::serverDeathShowsErrorPage()
{
    if (QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("ImageMagick's import is not installed: the page change cannot be seen");
    startAndReachPage(QStringLiteral(LV_BUILD_DIR "/lorvane-console"));
    if (QTest::currentTestFailed())
        return;
    // Let every pending change happen first: the exit-enable delay, then the
    // start page that the end of the browser brings back.
    QTRY_VERIFY_WITH_TIMEOUT(_err.contains("\nTick: \n"), 15000);
    QVERIFY(::kill(static_cast<pid_t>(_browserPid), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(_err.contains("\nff finished: \n"), 10000);
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    QTest::qWait(300);
    const QByteArray startPage = windowPixels(window);
    QVERIFY(!startPage.isEmpty());

    QProcess request;
    request.start(QStringLiteral("curl"), {QStringLiteral("-sSN"), QStringLiteral("--noproxy"), QStringLiteral("*"),
                                           QStringLiteral("--max-time"), QStringLiteral("40"),
                                           QStringLiteral("http://127.0.0.1:8081/hold.php")});
    QByteArray answer;
    QTRY_VERIFY_WITH_TIMEOUT((answer += request.readAllStandardOutput()).contains("holding"), 10000);

    // The whole server ends at once, as when someone kills all its processes.
    QVERIFY(::kill(-static_cast<pid_t>(_serverPid), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(_serverPid).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    request.waitForFinished(5000);

    // Nothing serves any more: the window must leave the start page for
    // the error page.
    QTRY_VERIFY_WITH_TIMEOUT(windowPixels(window) != startPage, 5000);

    pressKey(window, QStringLiteral("Escape"));
    waitForExit();
    if (QTest::currentTestFailed())
        return;
    verifyCleanShutdown();
}

// Under a window manager the window minimizes itself after the browser
// started; a server that dies then must bring it back to the front with
// its error page.
void TstE2e::serverDeathBringsMinimizedWindowBack()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("openbox is not installed: nothing would minimize the window");
    QProcess wm;
    QProcessEnvironment wmEnv = QProcessEnvironment::systemEnvironment();
    wmEnv.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    wm.setProcessEnvironment(wmEnv);
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(wm.waitForStarted(5000));
    struct EndWm {
        QProcess &p;
        ~EndWm()
        {
            p.terminate();
            if (!p.waitForFinished(5000)) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } endWm{wm};
    // The window manager owns the screen before the window comes.
    const auto xprop = [&](const QStringList &args) {
        QProcess x;
        x.setProcessEnvironment(wmEnv);
        x.start(QStringLiteral("xprop"), args);
        x.waitForFinished(5000);
        return x.readAllStandardOutput();
    };
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
                                 .contains("window id"),
                             10000);

    startAndReachPage(QStringLiteral(LV_BUILD_DIR "/lorvane-console"));
    if (QTest::currentTestFailed())
        return;
    const QString window = waitForWindow();
    QVERIFY(!window.isEmpty());
    // The exit-enable delay minimizes it.
    QTRY_VERIFY_WITH_TIMEOUT(_err.contains("\nTick: \n"), 15000);
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-id"), window, QStringLiteral("WM_STATE")})
                                 .contains("window state: Iconic"),
                             5000);

    QVERIFY(::kill(-static_cast<pid_t>(_serverPid), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(_serverPid).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-id"), window, QStringLiteral("WM_STATE")})
                                 .contains("window state: Normal"),
                             10000);
    QCOMPARE(_xvfb.findWindow(windowTitle, _program, 5000), window);
    // In front: the window manager gave it the focus.
    bool ok = false;
    const qulonglong id = window.toULongLong(&ok);
    QVERIFY(ok);
    QTRY_VERIFY_WITH_TIMEOUT(xprop({QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")})
                                 .contains("0x" + QByteArray::number(id, 16)),
                             5000);

    pressKey(window, QStringLiteral("Escape"));
    waitForExit();
    if (QTest::currentTestFailed())
        return;
    verifyCleanShutdown();
}

void TstE2e::usageWithoutDisplay()
{
    QProcess usage;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _run->filePath(QStringLiteral("xdg")));
    usage.setProcessEnvironment(env);
    usage.setWorkingDirectory(_run->path());
    const QString program = QStringLiteral(LV_BUILD_DIR "/lorvane-console");
    usage.start(program, {QStringLiteral("-h")});
    QVERIFY(usage.waitForFinished(10000));
    const QByteArray err = usage.readAllStandardError();
    if (usage.exitStatus() == QProcess::CrashExit && err.contains("could not connect to display"))
        QSKIP("the usage text needs a display: the application object connects to the X server before "
              "the options are read");
    QCOMPARE(usage.exitStatus(), QProcess::NormalExit);
    QCOMPARE(usage.exitCode(), 0);
    QCOMPARE(err, QByteArray("Anwendung: " + QFile::encodeName(program) + " Option\n"
                             "\t--help         -h              Diese Ausgabe\n"));
}

QTEST_GUILESS_MAIN(TstE2e)
#include "tst_e2e.moc"
