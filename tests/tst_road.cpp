// The user's road with a real browser: the launcher from a medium whose
// browser command is the medium's start script, Debian's chromium, Apache
// and PHP, a private X server and the keyboard through xdotool. Every check
// looks from outside: the windows' titles, the process table, the port and
// the files left behind.

#include "LauncherDriver.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString scratchName = QStringLiteral("zqt-hrn-apache-vx0001");
const QString pageTitle = QStringLiteral("Strassentest");
const QString foreignTitle = QStringLiteral("Fremder Browser");
const QString browserCommand =
    QStringLiteral("/bin/sh browser/start-browser.sh http://127.0.0.1:8081/");
const uid_t userId = 65534; // nobody
const gid_t groupId = 65534;

struct Proc
{
    qint64 pid = 0;
    qint64 ppid = 0;
    QByteArray comm;
};

QList<Proc> liveProcesses()
{
    QList<Proc> table;
    for (const qint64 pid : sys::allPids()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('(');
        const qsizetype close = line.lastIndexOf(')');
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (rest.size() < 2 || rest.at(0) == "Z" || rest.at(0) == "X")
            continue;
        table.append({pid, rest.at(1).toLongLong(), line.mid(open + 1, close - open - 1)});
    }
    return table;
}

qint64 liveChild(qint64 parent, const QByteArray &comm)
{
    for (const Proc &p : liveProcesses()) {
        if (p.ppid == parent && p.comm == comm)
            return p.pid;
    }
    return 0;
}

// The first process below parent, at any depth, whose name is comm: the
// browser behind the wrappers that start it.
qint64 liveDescendant(qint64 parent, const QByteArray &comm)
{
    const QList<Proc> table = liveProcesses();
    QList<qint64> below{parent};
    for (qsizetype i = 0; i < below.size(); ++i) {
        for (const Proc &p : table) {
            if (p.ppid != below.at(i) || below.contains(p.pid))
                continue;
            if (p.comm == comm)
                return p.pid;
            below.append(p.pid);
        }
    }
    return 0;
}

// Every path below dir with its type and size, sorted.
QStringList treeListing(const QString &dir)
{
    QStringList listing;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        listing << QStringLiteral("%1 %2 %3")
                       .arg(info.filePath().mid(dir.size()),
                            info.isSymLink() ? QStringLiteral("link")
                            : info.isDir()   ? QStringLiteral("dir")
                                             : QStringLiteral("file"))
                       .arg(info.isDir() ? 0 : info.size());
    }
    listing.sort();
    return listing;
}

// What came and went between two listings, for a failure's message.
QString listingChanges(const QStringList &before, const QStringList &after)
{
    QStringList changed;
    for (const QString &entry : after) {
        if (!before.contains(entry))
            changed << QStringLiteral("+ ") + entry;
    }
    for (const QString &entry : before) {
        if (!after.contains(entry))
            changed << QStringLiteral("- ") + entry;
    }
    return changed.join(QLatin1Char('\n'));
}

QByteArray cmdline(qint64 pid)
{
    return sys::readFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
}

// Processes whose command line names path: what runs with a profile.
QList<qint64> namingPath(const QString &path)
{
    QList<qint64> found;
    const QByteArray needle = QFile::encodeName(path);
    for (const Proc &p : liveProcesses()) {
        if (p.pid > 1 && p.pid != ::getpid() && cmdline(p.pid).contains(needle))
            found.append(p.pid);
    }
    return found;
}

// Their command lines, for a failure's message.
QString commandLines(const QList<qint64> &pids)
{
    QStringList lines;
    for (const qint64 pid : pids)
        lines << QString::number(pid) + QLatin1Char(' ') +
                     QString::fromLocal8Bit(cmdline(pid).replace('\0', ' '));
    return lines.join(QLatin1Char('\n'));
}

// Processes that keep something below dir in use: working or root
// directory, program, open files, mapped files. Such a medium cannot be
// unmounted.
QStringList holding(const QString &dir)
{
    QStringList found;
    const QString prefix = dir + QLatin1Char('/');
    auto below = [&](const QString &target) { return target == dir || target.startsWith(prefix); };
    for (const Proc &p : liveProcesses()) {
        if (p.pid <= 1 || p.pid == ::getpid())
            continue;
        const QString base = QStringLiteral("/proc/%1/").arg(p.pid);
        QStringList targets;
        for (const char *link : {"cwd", "root", "exe"})
            targets << QFile::symLinkTarget(base + QLatin1String(link));
        const QFileInfoList fds = QDir(base + QStringLiteral("fd"))
                                      .entryInfoList(QDir::AllEntries | QDir::System |
                                                     QDir::Hidden | QDir::NoDotAndDotDot);
        for (const QFileInfo &fd : fds)
            targets << fd.symLinkTarget();
        for (const QByteArray &line : sys::readFile(base + QStringLiteral("maps")).split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash >= 0)
                targets << QFile::decodeName(line.mid(slash));
        }
        for (const QString &t : targets) {
            if (below(t)) {
                found << QStringLiteral("%1 (%2): %3")
                             .arg(p.pid)
                             .arg(QString::fromLocal8Bit(p.comm), t);
                break;
            }
        }
    }
    return found;
}

// A loopback port of its own that refuses connections until listen().
class LateServer
{
public:
    LateServer()
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (_fd < 0 || ::bind(_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            return;
        _port = ntohs(addr.sin_port);
    }
    ~LateServer()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    LateServer(const LateServer &) = delete;
    LateServer &operator=(const LateServer &) = delete;
    bool listen() { return ::listen(_fd, 16) == 0; }
    quint16 port() const { return _port; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(_port); }

private:
    int _fd = -1;
    quint16 _port = 0;
};

// The start script alone, with a stand-in chromium that writes down its
// arguments and ends: what the script does around the browser.
struct ScriptRun
{
    QTemporaryDir dir;
    QString tmp = dir.filePath(QStringLiteral("tmp"));
    QString log = dir.filePath(QStringLiteral("chromium-args"));
    QString err = dir.filePath(QStringLiteral("err"));
    QProcessEnvironment env;

    bool prepare()
    {
        const QString bin = dir.filePath(QStringLiteral("bin"));
        if (!dir.isValid() || !QDir().mkpath(bin) || !QDir().mkpath(tmp))
            return false;
        const QString fake = bin + QStringLiteral("/chromium");
        // It also notes where it was told to keep its files, talks on its
        // error stream and ends with LV_FAKE_STATUS.
        if (!sys::writeFile(fake, "#!/bin/sh\n"
                                  "printf '%s\\n' \"$@\" >\"$LV_FAKE_LOG.part\"\n"
                                  "env | grep -E '^(XDG_|CHROME_|MESA_)' >\"$LV_FAKE_LOG.env\"\n"
                                  "mv \"$LV_FAKE_LOG.part\" \"$LV_FAKE_LOG\"\n"
                                  "printf '%b' \"${LV_FAKE_SAYS:-fake: chatter\\n}\" >&2\n"
                                  "exit \"${LV_FAKE_STATUS:-0}\"\n") ||
            ::chmod(QFile::encodeName(fake).constData(), 0755) != 0)
            return false;
        env.insert(QStringLiteral("PATH"), bin + QStringLiteral(":/usr/bin:/bin"));
        env.insert(QStringLiteral("TMPDIR"), tmp);
        env.insert(QStringLiteral("LV_FAKE_LOG"), log);
        return true;
    }
    QStringList left() const
    {
        return QDir(tmp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

const QString scriptPath = QStringLiteral(LV_SOURCE_DIR "/medium/browser/start-browser.sh");

} // namespace

class TstRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void road_data();
    void road();
    void browserKilled_data();
    void browserKilled();
    void noBrowserInstalled();
    void waitsForTheServer_data();
    void waitsForTheServer();
    void browserEndReported_data();
    void browserEndReported();
    void startsAnywayWhenTheServerStaysSilent();
    void givesUpWhenTheLauncherHasGone();
    void noBrowserThroughTheLauncher_data();
    void noBrowserThroughTheLauncher();
    void noBrowserByHandPutsUpADialog();
    void leavesNothingInHome_data();
    void leavesNothingInHome();
    void sandboxedRoad_data();
    void sandboxedRoad();
    void browserSaysWhy_data();
    void browserSaysWhy();
    void enterRestartsUnderAWindowManager();
    void demoWithADisplaySaysWhatToDo();

private:
    QProcessEnvironment programEnvironment() const;
    QProcessEnvironment displayEnvironment() const;
    QString xdotool(const QStringList &args);
    QString findWindow(const QStringList &criteria, int timeoutMs = 30000);
    void pressKey(const QString &window, const QString &key);
    QByteArray windowPixels(const QString &window);
    void makeOwnedDir(const QString &path, mode_t mode);
    // The launcher started on the medium; its window, once on the screen, in
    // *window.
    void startLauncher(QString *window);
    // Escape at the launcher's window: it ends, with 0.
    void closeLauncher();
    // Start pressed, the application's page open in a new browser: fills
    // _script, _browser, _profile, _sessionFile and *window, the page's.
    void startBrowser(const QString &launcherWindow, QString *window,
                      const QString &key = QStringLiteral("space"));
    // The corner at the top right of a window, as RGB bytes.
    QByteArray cornerPixels(const QString &window);
    // Every path below HOME, with its type and size.
    QStringList homeListing() const;
    // The browser and its script have gone, and its profile with them.
    void verifyBrowserGone(qint64 script, qint64 browser, const QString &profile);
    void startForeignBrowser();
    void killLeftovers();

    Xvfb _xvfb;
    QString _missing;
    QTemporaryDir _media{QStringLiteral("/tmp/lv-road-media-XXXXXX")};
    QString _medium;

    std::unique_ptr<QTemporaryDir> _run;
    bool _asUser = false;
    // The browser the start script is to find: chromium, or firefox-esr
    // on a PATH without chromium.
    QByteArray _browserName;
    QString _noChromiumPath;
    QString _noBrowserPath;
    QString _noDialogPath;
    // The launcher's PATH in this test.
    QString _path;
    QString _temp;
    QString _home;
    QString _runtime;
    LauncherDriver _driver{_xvfb};
    std::unique_ptr<Launcher> _launcher;
    QProcess *_foreign = nullptr;
    // A session bus of the test's own: Firefox finds its running instance
    // through it, as on a desktop.
    QProcess *_bus = nullptr;
    QString _busAddress;
    // The launcher's trace, empty before it starts.
    QByteArray trace() const { return _launcher ? _launcher->trace : QByteArray(); }
    qint64 _server = 0;
    qint64 _script = 0;
    qint64 _browser = 0;
    QString _profile;
    // Where the browser's profile is to lie: TMPDIR, or a sandbox's folder.
    QString _profileBase;
    QString _sessionFile;
};

void TstRoad::initTestCase()
{
    QVERIFY(_media.isValid());
    QVERIFY(::chmod(QFile::encodeName(_media.path()).constData(), 0755) == 0);
    if (!Xvfb::installed())
        _missing = QStringLiteral("Xvfb is not installed (Debian package xvfb)");
    else if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        _missing = QStringLiteral("xdotool is not installed (Debian package xdotool)");
    else if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        _missing = QStringLiteral("chromium is not installed (Debian package chromium)");
    else if (!QFileInfo::exists(QStringLiteral("/usr/sbin/apache2")) ||
             !QFileInfo::exists(QStringLiteral("/usr/lib/apache2/modules/libphp8.2.so")))
        _missing =
            QStringLiteral("Apache with PHP is not installed (apache2-bin, libapache2-mod-php8.2)");
    if (!_missing.isEmpty())
        return;

    QString error;
    QVERIFY2(_xvfb.start(&error), qPrintable(error));

    // PATHs like the system's without chromium (the start script must take
    // firefox-esr) and without any browser or dialog tool but xmessage.
    // Both /usr/bin and /bin, where /bin is a folder of its own.
    auto pathWithout = [this](const QString &name, const QStringList &left) {
        const QString bin = _media.filePath(name);
        if (!QDir().mkdir(bin))
            return QString();
        for (const QString &dir : {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}) {
            const QFileInfoList tools = QDir(dir).entryInfoList(QDir::Files | QDir::System);
            for (const QFileInfo &tool : tools) {
                const QString link = bin + QLatin1Char('/') + tool.fileName();
                if (!left.contains(tool.fileName()) && !QFileInfo(link).isSymLink() &&
                    !QFile::link(tool.absoluteFilePath(), link))
                    return QString();
            }
        }
        return bin;
    };
    if (!QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty()) {
        _noChromiumPath =
            pathWithout(QStringLiteral("bin-without-chromium"), {QStringLiteral("chromium")});
        QVERIFY(!_noChromiumPath.isEmpty());
    }
    _noBrowserPath = pathWithout(QStringLiteral("bin-without-browsers"),
                                 {QStringLiteral("chromium"), QStringLiteral("firefox-esr"),
                                  QStringLiteral("firefox"), QStringLiteral("zenity"),
                                  QStringLiteral("kdialog")});
    QVERIFY(!_noBrowserPath.isEmpty());
    _noDialogPath = pathWithout(QStringLiteral("bin-without-dialogs"),
                                {QStringLiteral("chromium"), QStringLiteral("firefox-esr"),
                                 QStringLiteral("firefox"), QStringLiteral("zenity"),
                                 QStringLiteral("kdialog"), QStringLiteral("xmessage")});
    QVERIFY(!_noDialogPath.isEmpty());

    _medium = _media.filePath(QStringLiteral("medium"));
    QProcess make;
    make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LORVANE_BROWSER"), browserCommand);
    make.setProcessEnvironment(env);
    make.start(QStringLiteral("bash"),
               {QStringLiteral(LV_SOURCE_DIR "/tests/medium/make-medium.sh"), _medium});
    QVERIFY(make.waitForFinished(60000));
    QCOMPARE(make.exitCode(), 0);

    // The page names its PHP session in its title: a window with that title
    // shows what this server and PHP made for this browser. The languages
    // the browser asked for follow in brackets; the page's top is plain
    // green, where a browser's warning bar would show.
    QVERIFY(sys::writeFile(
        _medium + QStringLiteral("/apache22/htdocs/index.php"),
        "<?php session_start(); $_SESSION['n'] = ($_SESSION['n'] ?? 0) + 1;\n"
        "$lang = htmlspecialchars($_SERVER['HTTP_ACCEPT_LANGUAGE'] ?? '', ENT_QUOTES); ?>\n"
        "<!DOCTYPE html><html lang=\"de\"><head><meta charset=\"utf-8\">"
        "<title>Strassentest <?= session_id() ?> [<?= $lang ?>]</title></head>"
        "<body style=\"background:#00aa00;margin:0\"><h1 style=\"margin:200px 0 "
        "0\">Strassentest</h1>"
        "</body></html>\n"));
    QVERIFY(
        ::chmod(
            QFile::encodeName(_medium + QStringLiteral("/apache22/htdocs/index.php")).constData(),
            0644) == 0);
}

void TstRoad::init()
{
    // The start script's own cases need no display and no server.
    static const QByteArrayList scriptOnly{"noBrowserInstalled",
                                           "waitsForTheServer",
                                           "browserEndReported",
                                           "browserSaysWhy",
                                           "startsAnywayWhenTheServerStaysSilent",
                                           "givesUpWhenTheLauncherHasGone"};
    if (scriptOnly.contains(QTest::currentTestFunction()))
        return;
    if (!_missing.isEmpty())
        QSKIP(qPrintable(_missing));
    QVERIFY2(sys::portRefuses(), "something else listens on 127.0.0.1:8081");
    _asUser = false;
    _browserName = QByteArrayLiteral("chromium");
    _path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
    _run = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/lv-road-run-XXXXXX"));
    QVERIFY(_run->isValid());
    QVERIFY(::chmod(QFile::encodeName(_run->path()).constData(), 0755) == 0);
    _temp = _run->filePath(QStringLiteral("tmp"));
    _home = _run->filePath(QStringLiteral("home"));
    _runtime = _run->filePath(QStringLiteral("xdg"));
    QVERIFY(QDir().mkdir(_temp));
    // PHP's session files are written by www-data.
    QVERIFY(::chmod(QFile::encodeName(_temp).constData(), 01777) == 0);
    _server = _script = _browser = 0;
    _profile.clear();
    _profileBase = _temp;
    _sessionFile.clear();
}

void TstRoad::makeOwnedDir(const QString &path, mode_t mode)
{
    QVERIFY(QDir().mkpath(path));
    const QByteArray p = QFile::encodeName(path);
    QVERIFY(::chmod(p.constData(), mode) == 0);
    if (_asUser)
        QVERIFY(::chown(p.constData(), userId, groupId) == 0);
}

void TstRoad::cleanup()
{
    killLeftovers();
    _run.reset();
}

void TstRoad::cleanupTestCase()
{
    _xvfb.stop();
}

void TstRoad::killLeftovers()
{
    if (_launcher) {
        // What a failed test leaves below a launcher that still runs: its
        // start script and what that started (a dialog, a browser).
        const qint64 launcher = _launcher->process.state() == QProcess::Running ? _launcher->pid() : 0;
        if (launcher > 1) {
            const QList<Proc> table = liveProcesses();
            for (const Proc &script : table) {
                if (script.ppid != launcher || script.comm != "sh")
                    continue;
                for (const Proc &p : table) {
                    if (p.ppid == script.pid)
                        ::kill(static_cast<pid_t>(p.pid), SIGKILL);
                }
                ::kill(static_cast<pid_t>(script.pid), SIGKILL);
            }
        }
        sys::stop(&_launcher->process);
        _launcher.reset();
    }
    if (_foreign) {
        sys::stop(_foreign);
        delete _foreign;
        _foreign = nullptr;
    }
    if (_bus) {
        sys::stop(_bus);
        delete _bus;
        _bus = nullptr;
    }
    _busAddress.clear();
    if (_server > 1 && !sys::liveMembers(_server).isEmpty())
        sys::killGroup(_server);
    // A failed test may leave a browser with a profile of this run, and the
    // user's own browser leaves helpers that still write into HOME.
    if (!_run)
        return;
    auto ours = [this] {
        return !namingPath(_run->path()).isEmpty() || !holding(_run->path()).isEmpty();
    };
    const QDeadlineTimer deadline(5000);
    while (ours() && !deadline.hasExpired()) {
        for (const qint64 pid : namingPath(_run->path()))
            ::kill(static_cast<pid_t>(pid), SIGKILL); // never 0 or 1: namingPath skips them
        for (const QString &entry : holding(_run->path())) {
            const qint64 pid = entry.section(QLatin1Char(' '), 0, 0).toLongLong();
            if (pid > 1)
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        QTest::qWait(50);
    }
}

QProcessEnvironment TstRoad::programEnvironment() const
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), _path);
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    env.insert(QStringLiteral("HOME"), _home);
    env.insert(QStringLiteral("TEMP"), _temp);
    env.insert(QStringLiteral("TMPDIR"), _temp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime);
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    // In a sanitizer build the launcher needs the suite's options too.
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (qEnvironmentVariableIsSet(name))
            env.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    if (!_busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
    return env;
}

QProcessEnvironment TstRoad::displayEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    return env;
}

QString TstRoad::xdotool(const QStringList &args)
{
    return _xvfb.xdotool(args).value_or(QString());
}

QString TstRoad::findWindow(const QStringList &criteria, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QString found = xdotool(QStringList{QStringLiteral("search"), QStringLiteral("--all"),
                                                  QStringLiteral("--onlyvisible")} +
                                      criteria);
        if (!found.isEmpty())
            return found.split(QLatin1Char('\n')).constFirst();
        QTest::qWait(200);
    }
    return QString();
}

void TstRoad::pressKey(const QString &window, const QString &key)
{
    QString error;
    QVERIFY2(_xvfb.pressKey(window, key, &error), qPrintable(error));
}

QByteArray TstRoad::windowPixels(const QString &window)
{
    // Without a window manager nothing raises it: another window on top
    // would be what the grab sees.
    xdotool({QStringLiteral("windowraise"), window});
    QProcess grab;
    grab.setProcessEnvironment(displayEnvironment());
    grab.start(QStringLiteral("import"),
               {QStringLiteral("-window"), window, QStringLiteral("rgb:-")});
    if (!grab.waitForFinished(10000) || grab.exitCode() != 0)
        return QByteArray();
    return grab.readAllStandardOutput();
}

void TstRoad::startLauncher(QString *window)
{
    makeOwnedDir(_home, 0700);
    makeOwnedDir(_runtime, 0700);
    // setpriv execs: the launcher keeps the pid QProcess knows.
    const QStringList asUser = {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(userId),
                                QStringLiteral("--regid=%1").arg(groupId), QStringLiteral("--clear-groups"),
                                QStringLiteral("--")};
    _launcher = _driver.launch(_medium, programEnvironment(), _asUser ? asUser : QStringList());
    QVERIFY2(_launcher, "the launcher did not start");
    *window = _driver.windowOf(*_launcher, 30000);
    QVERIFY2(!window->isEmpty(), _launcher->trace.constData());
}

void TstRoad::closeLauncher()
{
    QVERIFY2(_driver.close(*_launcher), "the launcher did not end after the close");
    QCOMPARE(_launcher->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(_launcher->process.exitCode(), 0);
}

void TstRoad::startBrowser(const QString &launcherWindow, QString *window, const QString &key)
{
    window->clear();
    pressKey(launcherWindow, key);
    if (QTest::currentTestFailed())
        return;
    const qint64 launcher = _launcher->pid();
    QTRY_VERIFY_WITH_TIMEOUT((_script = liveChild(launcher, QByteArrayLiteral("sh"))) > 0, 10000);
    if (!_server)
        QTRY_VERIFY_WITH_TIMEOUT((_server = liveChild(launcher, QByteArrayLiteral("httpd"))) > 0,
                                 10000);
    QTRY_VERIFY_WITH_TIMEOUT((_browser = liveDescendant(_script, _browserName)) > 0, 30000);

    // Its own profile below TMPDIR (or in the sandbox's folder), off the
    // medium, named on its command line.
    const QList<QByteArray> args = cmdline(_browser).split('\0');
    _profile.clear();
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args.at(i).startsWith("--user-data-dir="))
            _profile = QFile::decodeName(args.at(i).mid(16));
        if (args.at(i) == "--profile" && i + 1 < args.size())
            _profile = QFile::decodeName(args.at(i + 1));
    }
    QVERIFY2(_profile.startsWith(_profileBase + QStringLiteral("/lorvane-browser.")),
             cmdline(_browser).constData());
    QVERIFY(QFileInfo(_profile).isDir());
    if (_browserName == "chromium") {
        QCOMPARE(args.contains("--no-sandbox"), !_asUser);
        QVERIFY(args.contains("--app=http://127.0.0.1:8081/"));
    } else {
        QVERIFY(args.contains("--new-instance"));
        QVERIFY(args.contains("http://127.0.0.1:8081/"));
    }

    // A browser's first page on a machine with every core busy: up to
    // half a minute and more.
    const QString found =
        findWindow({QStringLiteral("--pid"), QString::number(_browser), QStringLiteral("--name"),
                    QLatin1Char('^') + pageTitle + QLatin1Char(' ')},
                   90000);
    QVERIFY2(!found.isEmpty(), "the browser showed no window with the application's page");
    // The title carries the PHP session: PHP ran for this very browser.
    const QString title = xdotool({QStringLiteral("getwindowname"), found});
    const QString session = title.mid(pageTitle.size() + 1).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(!session.isEmpty(), qPrintable(title));
    _sessionFile = _temp + QStringLiteral("/sess_") + session;
    QVERIFY2(QFileInfo::exists(_sessionFile), qPrintable(_sessionFile));
    // German pages first, whatever the browser's own language.
    const QString languages = title.section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
    QVERIFY2(languages.startsWith(QStringLiteral("de")), qPrintable(title));
    if (_browserName == "chromium") {
        // The app window is all page: no warning bar over it, also as root.
        auto green = [](const QByteArray &rgb) {
            for (qsizetype i = 0; i + 2 < rgb.size(); i += 3) {
                if (uchar(rgb[i]) > 60 || uchar(rgb[i + 1]) < 140 || uchar(rgb[i + 2]) > 60)
                    return false;
            }
            return !rgb.isEmpty();
        };
        QByteArray corner;
        QTRY_VERIFY2_WITH_TIMEOUT(green(corner = cornerPixels(found)),
                                  corner.left(12).toHex().constData(), 10000);
    }
    *window = found;
}

QByteArray TstRoad::cornerPixels(const QString &window)
{
    xdotool({QStringLiteral("windowraise"), window});
    QProcess grab;
    grab.setProcessEnvironment(displayEnvironment());
    grab.start(QStringLiteral("import"),
               {QStringLiteral("-window"), window, QStringLiteral("-gravity"),
                QStringLiteral("NorthEast"), QStringLiteral("-crop"), QStringLiteral("40x20+20+15"),
                QStringLiteral("+repage"), QStringLiteral("-depth"), QStringLiteral("8"),
                QStringLiteral("rgb:-")});
    if (!grab.waitForFinished(10000) || grab.exitCode() != 0)
        return QByteArray();
    return grab.readAllStandardOutput();
}

QStringList TstRoad::homeListing() const
{
    return treeListing(_home);
}

void TstRoad::verifyBrowserGone(qint64 script, qint64 browser, const QString &profile)
{
    // The browser's many helpers each have to be scheduled to end: on a
    // machine with every core busy that took more than 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(sys::gone(script), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(sys::gone(browser), 60000);
    QTRY_VERIFY2_WITH_TIMEOUT(namingPath(profile).isEmpty(), qPrintable(commandLines(namingPath(profile))),
                              60000);
    QTRY_VERIFY2_WITH_TIMEOUT(!QFileInfo::exists(QFileInfo(profile).path()), qPrintable(profile),
                              10000);
}

void TstRoad::startForeignBrowser()
{
    makeOwnedDir(_home, 0700);
    if (_browserName != "chromium" &&
        !QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
        _bus = new QProcess;
        _bus->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"),
                     QStringLiteral("--print-address=1")});
        QVERIFY(_bus->waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(_bus->canReadLine(), 5000);
        _busAddress = QString::fromLatin1(_bus->readLine()).trimmed();
        QVERIFY(!_busAddress.isEmpty());
    }
    // The same user's own browser, with its profile in HOME.
    QVERIFY(sys::writeFile(_home + QStringLiteral("/own.html"),
                           "<!DOCTYPE html><title>Fremder Browser</title><p>fremd</p>\n"));
    const QString page = QStringLiteral("file://") + _home + QStringLiteral("/own.html");
    QStringList args;
    if (_browserName == "chromium") {
        args =
            QStringList{QStringLiteral("--no-first-run"), QStringLiteral("--password-store=basic"),
                        QStringLiteral("--disable-background-networking"), page};
        if (!_asUser)
            args.prepend(QStringLiteral("--no-sandbox"));
    } else {
        // On its default profile: a plain "firefox-esr URL" hands the page to it.
        args = QStringList{page};
    }
    _foreign = new QProcess;
    _foreign->setProcessEnvironment(programEnvironment());
    _foreign->setWorkingDirectory(_home);
    _foreign->setStandardOutputFile(QProcess::nullDevice());
    _foreign->setStandardErrorFile(QProcess::nullDevice());
    if (_asUser) {
        _foreign->start(QStringLiteral("setpriv"),
                        QStringList{QStringLiteral("--reuid=%1").arg(userId),
                                    QStringLiteral("--regid=%1").arg(groupId),
                                    QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                    QString::fromLatin1(_browserName)} +
                            args);
    } else {
        _foreign->start(QString::fromLatin1(_browserName), args);
    }
    QVERIFY(_foreign->waitForStarted(10000));
    QVERIFY2(!findWindow({QStringLiteral("--name"), foreignTitle}).isEmpty(),
             "the user's own browser showed no window");
}

void TstRoad::road_data()
{
    QTest::addColumn<QByteArray>("browser");
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<bool>("foreign");
    const QByteArray chromium("chromium");
    const QByteArray firefox("firefox-esr");
    QTest::newRow("chromium, root") << chromium << false << false;
    QTest::newRow("chromium, root, the user's own chromium open") << chromium << false << true;
    QTest::newRow("chromium, ordinary user, the user's own chromium open")
        << chromium << true << true;
    // Once handed the page to the user's running Firefox and ended at once.
    QTest::newRow("firefox-esr, root, the user's own firefox-esr open") << firefox << false << true;
}

// Start, the page, the browser closed, the window back, a new browser, the
// launcher closed with the browser still open, that browser closed: nothing
// of the run is left, and a browser the user had open is untouched.
void TstRoad::road()
{
    QFETCH(QByteArray, browser);
    QFETCH(bool, asUser);
    QFETCH(bool, foreign);
    if (browser != "chromium" && _noChromiumPath.isEmpty())
        QSKIP("firefox-esr is not installed (Debian package firefox-esr)");
    _browserName = browser;
    if (browser != "chromium")
        _path = _noChromiumPath;
    _asUser = asUser;
    if (foreign) {
        startForeignBrowser();
        if (QTest::currentTestFailed())
            return;
    }
    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(300);
    const QByteArray startPage = windowPixels(launcherWindow);

    QString page1;
    startBrowser(launcherWindow, &page1);
    QVERIFY2(!page1.isEmpty(), trace().constData());
    const qint64 script1 = _script, browser1 = _browser;
    const QString profile1 = _profile;
    const QString session = _sessionFile;
    QVERIFY(profile1.startsWith(_temp));
    if (foreign) {
        // The user's own browser neither got the page nor went away.
        QVERIFY(
            xdotool({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("--pid"),
                     QString::number(_foreign->processId()), QStringLiteral("--name"), pageTitle})
                .isEmpty());
        QCOMPARE(_foreign->state(), QProcess::Running);
    }
    // While the browser is open the launcher waits for it, on its running
    // page.
    QTest::qWait(500);
    QVERIFY(!trace().contains("ff finished: "));
    const QByteArray runningPage = windowPixels(launcherWindow);
    QVERIFY(!runningPage.isEmpty() || startPage.isEmpty());
    QVERIFY(runningPage != startPage || startPage.isEmpty());

    // The browser's window closed by the user: the launcher comes back with
    // the restart caption, and the profile is gone.
    pressKey(page1, QStringLiteral("ctrl+w"));
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nff finished: \n"), 15000);
    verifyBrowserGone(script1, browser1, profile1);
    const QString back = _driver.windowOf(*_launcher, 30000);
    QCOMPARE(back, launcherWindow);
    // Neither the running page nor the first start page: the start page
    // with the other caption.
    if (!startPage.isEmpty()) {
        QByteArray now;
        QTRY_VERIFY_WITH_TIMEOUT((now = windowPixels(launcherWindow)) != startPage &&
                                     now != runningPage && !now.isEmpty(),
                                 5000);
    }

    // A new press, of Enter: the restart has the focus. A new browser with
    // a new profile, on the same server.
    _script = _browser = 0;
    QString page2;
    startBrowser(launcherWindow, &page2, QStringLiteral("Return"));
    QVERIFY2(!page2.isEmpty(), trace().constData());
    QVERIFY(_browser != browser1);
    QVERIFY(_profile != profile1);
    QCOMPARE(_sessionFile == session, false);
    QCOMPARE(trace().count("PID: "), 1);

    // The launcher closed while the browser is open: the browser stays, and
    // nothing keeps the medium busy.
    const QString temp = _temp + QLatin1Char('/') + scratchName;
    closeLauncher();
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(_server).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    QVERIFY(!QFileInfo::exists(temp));
    QVERIFY2(!QFileInfo::exists(session), qPrintable(session));
    QVERIFY(!sys::gone(_browser));
    QVERIFY(!sys::gone(_script));
    const QStringList busy = holding(_medium);
    QVERIFY2(busy.isEmpty(), qPrintable(busy.join(QLatin1Char('\n'))));

    pressKey(page2, QStringLiteral("ctrl+w"));
    verifyBrowserGone(_script, _browser, _profile);
    // The user's own browser may name TMPDIR too; ours name their profiles.
    const QString profiles = _temp + QStringLiteral("/lorvane-browser.");
    QVERIFY2(namingPath(profiles).isEmpty(), qPrintable(commandLines(namingPath(profiles))));
    const QStringList left = QDir(_temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                                   QDir::NoDotAndDotDot);
    QVERIFY2(left.filter(QStringLiteral("lorvane-browser.")).isEmpty(),
             qPrintable(left.join(QLatin1Char(' '))));
    QVERIFY2(left.filter(QStringLiteral("sess_")).isEmpty(),
             qPrintable(left.join(QLatin1Char(' '))));

    if (foreign) {
        QCOMPARE(_foreign->state(), QProcess::Running);
        QVERIFY(!findWindow({QStringLiteral("--pid"), QString::number(_foreign->processId()),
                             QStringLiteral("--name"), foreignTitle},
                            5000)
                     .isEmpty());
    }
}

void TstRoad::browserKilled_data()
{
    QTest::addColumn<bool>("killScript");
    QTest::newRow("the browser killed") << false;
    QTest::newRow("its start script killed") << true;
}

// However the browser's side ends, the launcher comes back and the
// profile goes; a killed script takes its browser with it, so the launcher
// never believes a browser has ended that is still open.
void TstRoad::browserKilled()
{
    QFETCH(bool, killScript);
    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    QString page;
    startBrowser(launcherWindow, &page);
    QVERIFY2(!page.isEmpty(), trace().constData());

    const qint64 victim = killScript ? _script : _browser;
    QVERIFY(victim > 1);
    QVERIFY(::kill(static_cast<pid_t>(victim), SIGKILL) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nff finished: \n"), 15000);
    verifyBrowserGone(_script, _browser, _profile);

    closeLauncher();
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    const QString profiles = _temp + QStringLiteral("/lorvane-browser.");
    QVERIFY2(namingPath(profiles).isEmpty(), qPrintable(commandLines(namingPath(profiles))));
}

// With no browser on PATH the script says so in German and fails, at once,
// leaving nothing behind.
void TstRoad::noBrowserInstalled()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString tmp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QDir().mkpath(tmp));
    // A PATH with the few tools the script may need, and no browser.
    for (const char *tool : {"cat", "mktemp", "mkdir", "rm", "id", "sleep", "find", "grep"})
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QLatin1String(tool)),
                            bin + QLatin1Char('/') + QLatin1String(tool)));
    // Profiles of earlier runs: one killed with everything of it long ago,
    // one just made, one old one a browser still runs with.
    const QString stale = tmp + QStringLiteral("/lorvane-browser.stale");
    const QString fresh = tmp + QStringLiteral("/lorvane-browser.fresh");
    const QString inUse = tmp + QStringLiteral("/lorvane-browser.inuse");
    for (const QString &d : {stale, fresh, inUse})
        QVERIFY(QDir().mkpath(d + QStringLiteral("/profile/Default")));
    QProcess user;
    user.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30"),
                                      inUse + QStringLiteral("/profile")});
    QVERIFY(user.waitForStarted());
    QTRY_VERIFY(cmdline(user.processId()).contains(QFile::encodeName(inUse)));
    for (const QString &d : {stale, inUse}) {
        QProcess touch;
        touch.start(QStringLiteral("touch"),
                    {QStringLiteral("-d"), QStringLiteral("-5 minutes"), d});
        QVERIFY(touch.waitForFinished());
        QCOMPARE(touch.exitCode(), 0);
    }

    QProcess script;
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin);
    env.insert(QStringLiteral("TMPDIR"), tmp);
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(QStringLiteral(LV_SOURCE_DIR "/medium"));
    script.start(QStringLiteral("/bin/sh"), {QStringLiteral("browser/start-browser.sh"),
                                             QStringLiteral("http://127.0.0.1:8081/")});
    QVERIFY(script.waitForFinished(10000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QVERIFY(script.exitCode() != 0);
    const QString err = QString::fromUtf8(script.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("Es ist kein Browser installiert.")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("chromium")) &&
                 err.contains(QStringLiteral("firefox-esr")),
             qPrintable(err));
    QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{QStringLiteral("lorvane-browser.fresh"),
                          QStringLiteral("lorvane-browser.inuse")}));
    sys::stop(&user);
}

void TstRoad::noBrowserThroughTheLauncher_data()
{
    QTest::addColumn<bool>("dialogTool");
    QTest::newRow("xmessage there") << true;
    QTest::newRow("no dialog tool") << false;
}

// The launcher's user learns why no browser came from its error page,
// whose restart has the focus (Enter tries again), and the console
// variant's standard error; no dialog of the start script's comes on top,
// also where the desktop has a tool for one.
void TstRoad::noBrowserThroughTheLauncher()
{
    QFETCH(bool, dialogTool);
    if (dialogTool && QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        QSKIP("xmessage is not installed (Debian package x11-utils)");
    _path = dialogTool ? _noBrowserPath : _noDialogPath;
    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    QTest::qWait(300);
    const QByteArray startPage = windowPixels(launcherWindow);
    const QString reason = QStringLiteral("Es ist kein Browser installiert.");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // The first start by space on the start button, the second by
        // Enter on the error page's restart.
        pressKey(launcherWindow, attempt == 1 ? QStringLiteral("space") : QStringLiteral("Return"));
        // A dialog would hold the script until someone closed it.
        QTRY_COMPARE_WITH_TIMEOUT(trace().count("\nff finished: \n"), attempt, 10000);
        if (dialogTool)
            QVERIFY2(findWindow({QStringLiteral("--class"), QStringLiteral("^Xmessage$")}, 500)
                         .isEmpty(),
                     "the start script put up a dialog over the launcher's page");
        QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(trace()).count(reason), attempt, 5000);
        // Not the start page: the error page.
        QByteArray now;
        QTRY_VERIFY_WITH_TIMEOUT(
            (now = windowPixels(launcherWindow)) != startPage && !now.isEmpty(), 5000);
    }
    const QString shot = qEnvironmentVariable("LV_ROAD_SHOTS");
    if (!shot.isEmpty()) {
        QProcess grab;
        grab.setProcessEnvironment(displayEnvironment());
        grab.start(QStringLiteral("import"), {QStringLiteral("-window"), launcherWindow,
                                              shot + QStringLiteral("/no-browser.png")});
        grab.waitForFinished(10000);
    }

    closeLauncher();
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    QVERIFY(
        QDir(_temp).entryList({QStringLiteral("lorvane-browser.*")}, QDir::AllEntries).isEmpty());
}

// Started by hand, without a launcher that shows its reason, the start
// script tells a missing browser in a dialog of the desktop's tools.
void TstRoad::noBrowserByHandPutsUpADialog()
{
    if (QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        QSKIP("xmessage is not installed (Debian package x11-utils)");
    QProcessEnvironment env = displayEnvironment();
    env.insert(QStringLiteral("PATH"), _noBrowserPath);
    env.insert(QStringLiteral("TMPDIR"), _temp);
    env.remove(QStringLiteral("LORVANE_SHOWS_REASON"));
    QProcess script;
    script.setProcessEnvironment(env);
    script.setWorkingDirectory(_medium);
    script.start(QStringLiteral("/bin/sh"), {QStringLiteral("browser/start-browser.sh"),
                                             QStringLiteral("http://127.0.0.1:8081/")});
    QVERIFY(script.waitForStarted());
    auto stopScript = qScopeGuard([&] { sys::stop(&script); });
    const QString dialog =
        findWindow({QStringLiteral("--class"), QStringLiteral("^Xmessage$")}, 10000);
    QVERIFY2(!dialog.isEmpty(), "no dialog told the user");
    QCOMPARE(script.state(), QProcess::Running);
    pressKey(dialog, QStringLiteral("Return"));
    QVERIFY(script.waitForFinished(10000));
    QCOMPARE(script.exitCode(), 127);
    QVERIFY(QString::fromUtf8(script.readAllStandardError())
                .contains(QStringLiteral("Es ist kein Browser installiert.")));
}

void TstRoad::leavesNothingInHome_data()
{
    QTest::addColumn<QByteArray>("browser");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("chromium") << QByteArray("chromium") << false;
    QTest::newRow("firefox-esr") << QByteArray("firefox-esr") << false;
    // Firefox would say only "Profile Missing" in a box of its own.
    QTest::newRow("firefox-esr, the home read-only") << QByteArray("firefox-esr") << true;
}

// An ordinary user's home after a run is as it was before: the browser's
// configuration, caches and crash reports went with its profile.
void TstRoad::leavesNothingInHome()
{
    QFETCH(QByteArray, browser);
    QFETCH(bool, readOnly);
    if (browser != "chromium" && _noChromiumPath.isEmpty())
        QSKIP("firefox-esr is not installed (Debian package firefox-esr)");
    _browserName = browser;
    if (browser != "chromium")
        _path = _noChromiumPath;
    _asUser = true;
    makeOwnedDir(_home, 0700);
    // What a desktop's login makes (xdg-user-dirs): Firefox makes the
    // download folder at its start where there is none.
    makeOwnedDir(_home + QStringLiteral("/Downloads"), 0755);
    QVERIFY(sys::writeFile(_home + QStringLiteral("/.profile"), "# the user's own\n"));
    const QStringList before = homeListing();

    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    if (readOnly)
        QVERIFY(::chmod(QFile::encodeName(_home).constData(), 0555) == 0);
    QString page;
    startBrowser(launcherWindow, &page);
    QVERIFY2(!page.isEmpty(), trace().constData());
    pressKey(page, QStringLiteral("ctrl+w"));
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nff finished: \n"), 15000);
    verifyBrowserGone(_script, _browser, _profile);
    closeLauncher();
    // Helpers of the browser that outlive it by a moment.
    const QString profiles = _temp + QStringLiteral("/lorvane-browser.");
    QTRY_VERIFY_WITH_TIMEOUT(namingPath(profiles).isEmpty(), 10000);
    const QStringList after = homeListing();
    QVERIFY2(after == before, qPrintable(listingChanges(before, after)));
}

void TstRoad::sandboxedRoad_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("real");
    QTest::addColumn<bool>("asUser");
    QTest::addColumn<bool>("placeUsed");
    QTest::addColumn<bool>("otherRun");
    const QByteArray chromium("chromium");
    const QByteArray firefox("firefox-esr");
    const QString snap = QStringLiteral("snap");
    const QString flatpak = QStringLiteral("flatpak");
    const QString alias = QStringLiteral("another name");
    QTest::newRow("snap chromium, root")
        << snap << QStringLiteral("chromium") << chromium << false << false << false;
    QTest::newRow("snap chromium, ordinary user, its folder in use")
        << snap << QStringLiteral("chromium") << chromium << true << true << false;
    QTest::newRow("snap firefox, ordinary user")
        << snap << QStringLiteral("firefox") << firefox << true << false << false;
    QTest::newRow("flatpak chromium, root, its folder in use")
        << flatpak << QStringLiteral("org.chromium.Chromium") << chromium << false << true << false;
    QTest::newRow("flatpak firefox, ordinary user")
        << flatpak << QStringLiteral("org.mozilla.firefox") << firefox << true << false << false;
    QTest::newRow("google-chrome")
        << alias << QStringLiteral("google-chrome") << chromium << false << false << false;
    QTest::newRow("chromium-browser, ordinary user")
        << alias << QStringLiteral("chromium-browser") << chromium << true << false << false;
    QTest::newRow("the user's default, firefox-esr, beside chromium")
        << QStringLiteral("default") << QStringLiteral("firefox-esr") << firefox << true << false
        << false;
    // The user's own run of that snap, open all the while, writes there too.
    QTest::newRow("snap chromium, root, another run of it open")
        << snap << QStringLiteral("chromium") << chromium << false << true << true;
}

// The browsers of other desktops: in a snap or flatpak sandbox (stand-ins
// that run the real browser with a /tmp of its own and only the sandbox's
// folder of the home writable), under other names, or the user's default
// before the first of the list. Each shows the page from a profile it can
// reach, is restarted, outlives the launcher's close, and once closed
// leaves the home, the runtime directory and TMPDIR as they were: the
// user's own files in the sandbox's folder stay, what the run made there
// goes.
void TstRoad::sandboxedRoad()
{
    QFETCH(QString, layout);
    QFETCH(QString, name);
    QFETCH(QByteArray, real);
    QFETCH(bool, asUser);
    QFETCH(bool, placeUsed);
    QFETCH(bool, otherRun);
    const QString realPath = QStandardPaths::findExecutable(QString::fromLatin1(real));
    if (realPath.isEmpty())
        QSKIP(qPrintable(QString::fromLatin1(real) + QStringLiteral(" is not installed")));
    _browserName = real;
    _asUser = asUser;
    // The home outside /tmp, which the sandbox hides.
    QTemporaryDir homes(QStringLiteral("/var/tmp/lv-road-home-XXXXXX"));
    QVERIFY(homes.isValid());
    QVERIFY(::chmod(QFile::encodeName(homes.path()).constData(), 0755) == 0);
    _home = homes.filePath(QStringLiteral("home"));
    makeOwnedDir(_home, 0700);
    // The runtime directory outside /tmp too, as /run/user/UID is.
    _runtime = homes.filePath(QStringLiteral("runtime"));
    const QString xdg = _runtime;
    makeOwnedDir(xdg, 0700);

    const QString bin = _run->filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin + QStringLiteral("/snap/bin")));
    auto standIn = [&](const QString &path, const char *mode) {
        QVERIFY(sys::writeFile(path, "#!/bin/sh\nexec /bin/sh '" LV_SOURCE_DIR
                                     "/tests/support/sandbox-stand-in.sh' " +
                                         QByteArray(mode) + ' ' + name.toUtf8() + ' ' +
                                         QFile::encodeName(realPath) + " \"$@\"\n"));
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0755) == 0);
    };
    QString place;
    QStringList own;
    _path = bin + QLatin1Char(':') + _noBrowserPath;
    if (layout == QStringLiteral("snap")) {
        standIn(bin + QStringLiteral("/snap/bin/") + name, "snap");
        _path = bin + QStringLiteral("/snap/bin:") + _noBrowserPath;
        place = _home + QStringLiteral("/snap/") + name;
        _profileBase = place + QStringLiteral("/common");
        own =
            QStringList{QStringLiteral("/x1/.config/own.txt"), QStringLiteral("/common/keep.txt")};
    } else if (layout == QStringLiteral("flatpak")) {
        standIn(bin + QStringLiteral("/flatpak"), "flatpak");
        place = _home + QStringLiteral("/.var/app/") + name;
        _profileBase = place;
        own = QStringList{QStringLiteral("/config/own.txt"), QStringLiteral("/cache/keep.txt")};
    } else if (layout == QStringLiteral("default")) {
        _path = QStringLiteral("/usr/local/bin:/usr/bin:/bin");
        makeOwnedDir(_home + QStringLiteral("/.config"), 0755);
        const QString mimeapps = _home + QStringLiteral("/.config/mimeapps.list");
        QVERIFY(sys::writeFile(mimeapps, "[Default Applications]\n"
                                         "x-scheme-handler/http=" +
                                             name.toUtf8() + ".desktop\n"));
        if (_asUser)
            QVERIFY(::chown(QFile::encodeName(mimeapps).constData(), userId, groupId) == 0);
    } else {
        QVERIFY(QFile::link(realPath, bin + QLatin1Char('/') + name));
    }
    if (placeUsed) {
        // The user's own runs of that sandboxed browser left these.
        for (const QString &file : own) {
            const QString path = place + file;
            for (QString dir = QFileInfo(path).path(); dir.startsWith(_home + QLatin1Char('/'));
                 dir = QFileInfo(dir).path())
                makeOwnedDir(dir, 0755);
            QVERIFY(sys::writeFile(path, "the user's own\n"));
            if (_asUser)
                QVERIFY(::chown(QFile::encodeName(path).constData(), userId, groupId) == 0);
        }
    }
    // Another run of a snap: a process in a control group named as snapd
    // names the snap's.
    QProcess other;
    QString group;
    auto endOther = qScopeGuard([&] {
        sys::stop(&other);
        if (!group.isEmpty())
            QTRY_VERIFY(::rmdir(QFile::encodeName(group).constData()) == 0 ||
                        !QFileInfo::exists(group));
    });
    if (otherRun) {
        const QString root = QFileInfo::exists(QStringLiteral("/sys/fs/cgroup/cgroup.procs"))
                                 ? QStringLiteral("/sys/fs/cgroup")
                                 : QStringLiteral("/sys/fs/cgroup/pids");
        const QString dir = root + QStringLiteral("/snap.%1.lvtest-%2").arg(name).arg(::getpid());
        if (!QDir().mkdir(dir))
            QSKIP("no control group can be made here");
        group = dir;
        other.start(QStringLiteral("sleep"), {QStringLiteral("120")});
        QVERIFY(other.waitForStarted());
        if (!sys::writeFile(group + QStringLiteral("/cgroup.procs"),
                            QByteArray::number(other.processId())))
            QSKIP("no process can be moved into a control group here");
        QVERIFY(sys::readFile(QStringLiteral("/proc/%1/cgroup").arg(other.processId()))
                    .contains("/snap." + name.toUtf8() + '.'));
    }
    const QStringList homeBefore = homeListing();
    const QStringList runtimeBefore = treeListing(xdg);

    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    QString page1;
    startBrowser(launcherWindow, &page1);
    QVERIFY2(!page1.isEmpty(), trace().constData());
    const QString theirs = place + QStringLiteral("/x1/.config/theirs.txt");
    if (otherRun)
        QVERIFY(sys::writeFile(theirs, "the other run's\n"));
    const qint64 script1 = _script, browser1 = _browser;
    const QString profile1 = _profile;
    pressKey(page1, QStringLiteral("ctrl+w"));
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nff finished: \n"), 15000);
    verifyBrowserGone(script1, browser1, profile1);

    _script = _browser = 0;
    QString page2;
    startBrowser(launcherWindow, &page2, QStringLiteral("Return"));
    QVERIFY2(!page2.isEmpty(), trace().constData());
    QVERIFY(_profile != profile1);
    closeLauncher();
    QVERIFY(!sys::gone(_browser));
    pressKey(page2, QStringLiteral("ctrl+w"));
    verifyBrowserGone(_script, _browser, _profile);

    if (otherRun) {
        // What may be the other run's stays, ours goes.
        QTRY_VERIFY_WITH_TIMEOUT(
            QDir(_profileBase).entryList({QStringLiteral("lorvane-browser.*")}).isEmpty(), 5000);
        QVERIFY(QFileInfo::exists(theirs));
        for (const QString &file : own)
            QVERIFY2(QFileInfo::exists(place + file), qPrintable(file));
        return;
    }
    QStringList homeAfter;
    QTRY_VERIFY2_WITH_TIMEOUT((homeAfter = homeListing()) == homeBefore,
                              qPrintable(listingChanges(homeBefore, homeAfter)), 5000);
    const QStringList runtimeAfter = treeListing(xdg);
    QVERIFY2(runtimeAfter == runtimeBefore,
             qPrintable(listingChanges(runtimeBefore, runtimeAfter)));
    const QStringList left = QDir(_temp).entryList({QStringLiteral("lorvane-browser.*")},
                                                   QDir::AllEntries | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

void TstRoad::browserSaysWhy_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QString>("reason");
    QTest::newRow("chromium") << QStringLiteral("chromium")
                              << QStringLiteral("start-browser: Missing X server or $DISPLAY\n");
    QTest::newRow("firefox-esr")
        << QStringLiteral("firefox-esr")
        << QStringLiteral("start-browser: Error: no DISPLAY environment variable specified\n");
}

// A real browser that cannot start says why on its error stream; the script
// passes its words on under its own line, where the launcher's error page
// takes them from.
void TstRoad::browserSaysWhy()
{
    QFETCH(QString, browser);
    QFETCH(QString, reason);
    const QString path = QStandardPaths::findExecutable(browser);
    if (path.isEmpty())
        QSKIP(qPrintable(browser + QStringLiteral(" is not installed")));
    if (_noBrowserPath.isEmpty())
        QSKIP(qPrintable(_missing));
    ScriptRun run;
    QVERIFY(run.prepare());
    QVERIFY(QFile::remove(run.dir.filePath(QStringLiteral("bin/chromium"))));
    run.env.insert(QStringLiteral("PATH"),
                   run.dir.filePath(QStringLiteral("bin:")) + _noBrowserPath);
    QVERIFY(QFile::link(path, run.dir.filePath(QStringLiteral("bin/")) + browser));
    run.env.insert(QStringLiteral("HOME"), run.dir.filePath(QStringLiteral("home")));
    QVERIFY(QDir().mkpath(run.dir.filePath(QStringLiteral("home"))));
    LateServer server;
    QVERIFY(server.port() > 0 && server.listen());
    QProcess script;
    script.setProcessEnvironment(run.env);
    script.start(QStringLiteral("/bin/sh"), {scriptPath, server.url()});
    QVERIFY(script.waitForFinished(30000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 1);
    const QString err = QString::fromUtf8(script.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("start-browser: Der Browser ") + browser +
                          QStringLiteral(" hat sich mit dem Fehlerstatus 1 beendet.\n"
                                         "start-browser: Er meldete:\n") +
                          reason),
             qPrintable(err));
    QTRY_COMPARE_WITH_TIMEOUT(run.left(), QStringList(), 5000);
}

// As on a desktop: the launcher minimized by its exit delay, the browser
// closed, the window manager brings the launcher back and gives it the
// keyboard. Enter starts the browser again and does not end the program.
void TstRoad::enterRestartsUnderAWindowManager()
{
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
        QSKIP("openbox is not installed (Debian package openbox)");
    QProcess wm;
    wm.setProcessEnvironment(displayEnvironment());
    wm.setStandardOutputFile(QProcess::nullDevice());
    wm.setStandardErrorFile(QProcess::nullDevice());
    wm.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
    QVERIFY(wm.waitForStarted(5000));
    struct EndWm
    {
        QProcess &p;
        ~EndWm() { sys::stop(&p); }
    } endWm{wm};
    auto managed = [this] {
        QProcess x;
        x.setProcessEnvironment(displayEnvironment());
        x.start(QStringLiteral("xprop"),
                {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        return x.waitForFinished(5000) && x.readAllStandardOutput().contains("window id");
    };
    QTRY_VERIFY_WITH_TIMEOUT(managed(), 10000);

    QString launcherWindow;
    startLauncher(&launcherWindow);
    if (QTest::currentTestFailed())
        return;
    QString page;
    startBrowser(launcherWindow, &page);
    QVERIFY2(!page.isEmpty(), trace().constData());
    // The exit delay has run out: the launcher is minimized.
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nTick: \n"), 10000);
    const qint64 script1 = _script;
    pressKey(page, QStringLiteral("ctrl+w"));
    QTRY_VERIFY_WITH_TIMEOUT(trace().contains("\nff finished: \n"), 15000);
    verifyBrowserGone(script1, _browser, _profile);
    QTRY_COMPARE_WITH_TIMEOUT(xdotool({QStringLiteral("getactivewindow")}), launcherWindow, 10000);

    // Enter where the window manager put the keyboard, as a user presses it.
    xdotool({QStringLiteral("key"), QStringLiteral("Return")});
    const qint64 launcher = _launcher->pid();
    qint64 script2 = 0;
    QTRY_VERIFY2_WITH_TIMEOUT((script2 = liveChild(launcher, QByteArrayLiteral("sh"))) > 0 &&
                                  script2 != script1,
                              trace().constData(), 10000);
    QCOMPARE(_launcher->process.state(), QProcess::Running);
}

// The demo with a display leaves the window to the person at it: it says
// in two lines what to do there, and ends with the window.
void TstRoad::demoWithADisplaySaysWhatToDo()
{
    makeOwnedDir(_home, 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    env.insert(QStringLiteral("HOME"), _home);
    env.insert(QStringLiteral("TMPDIR"), _temp);
    env.insert(QStringLiteral("LORVANE_BUILD"), QStringLiteral(LV_BUILD_DIR));
    // Set up and built already.
    env.insert(QStringLiteral("LV_DEMO_READY"), QStringLiteral("1"));
    env.remove(QStringLiteral("CI"));
    QProcess demo;
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("bash"), {QStringLiteral(LV_SOURCE_DIR "/scripts/demo.sh")});
    QVERIFY(demo.waitForStarted(5000));
    QByteArray said;
    const QString window =
        findWindow({QStringLiteral("--name"), QStringLiteral("^Lorvane Datenbanksuche$")}, 60000);
    said += demo.readAll();
    QVERIFY2(!window.isEmpty(), said.constData());
    QList<QByteArray> hints;
    for (const QByteArray &line : said.split('\n')) {
        if (line.startsWith("demo: "))
            hints << line;
    }
    QCOMPARE(hints.size(), 2);
    QVERIFY2(hints.at(0).contains("\"Datenbanksuche starten\""), said.constData());
    QVERIFY2(hints.at(1).contains("\"Beenden\""), said.constData());
    pressKey(window, QStringLiteral("Escape"));
    QVERIFY2(demo.waitForFinished(30000), said.constData());
    QCOMPARE(demo.exitCode(), 0);
}

void TstRoad::waitsForTheServer_data()
{
    QTest::addColumn<bool>("tmpdirGone");
    QTest::newRow("TMPDIR usable") << false;
    QTest::newRow("TMPDIR gone: the profile in /tmp") << true;
}

// The browser comes only once the server answers, and then with its own
// profile, as an app window; the profile goes with it.
void TstRoad::waitsForTheServer()
{
    QFETCH(bool, tmpdirGone);
    ScriptRun run;
    QVERIFY(run.prepare());
    const QString profileBase = tmpdirGone ? QStringLiteral("/tmp") : run.tmp;
    if (tmpdirGone)
        run.env.insert(QStringLiteral("TMPDIR"), run.dir.filePath(QStringLiteral("gone")));
    LateServer server;
    QVERIFY(server.port() > 0);
    QProcess script;
    script.setProcessEnvironment(run.env);
    script.setStandardErrorFile(run.err);
    script.start(QStringLiteral("/bin/sh"), {scriptPath, server.url()});
    QVERIFY(script.waitForStarted());
    QTest::qWait(1500);
    QVERIFY2(!QFileInfo::exists(run.log), "the browser started before the server answered");
    QCOMPARE(script.state(), QProcess::Running);

    QVERIFY(server.listen());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(run.log), 5000);
    const QStringList args = QString::fromUtf8(sys::readFile(run.log)).split(QLatin1Char('\n'));
    QVERIFY(args.contains(QStringLiteral("--app=") + server.url()));
    QVERIFY(args.contains(QStringLiteral("--no-first-run")));
    QCOMPARE(args.contains(QStringLiteral("--no-sandbox")), ::geteuid() == 0);
    const QStringList profile = args.filter(QStringLiteral("--user-data-dir=") + profileBase +
                                            QStringLiteral("/lorvane-browser."));
    QCOMPARE(profile.size(), 1);
    const QString profileDir = QFileInfo(profile.first().mid(16)).path();

    QTRY_COMPARE_WITH_TIMEOUT(script.state(), QProcess::NotRunning, 10000);
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(run.left(), QStringList(), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(!sys::present(profileDir), qPrintable(profileDir), 5000);
}

void TstRoad::browserEndReported_data()
{
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("said");
    const QString failed =
        QStringLiteral("start-browser: Der Browser chromium hat sich mit dem Fehlerstatus 21 "
                       "beendet.\nstart-browser: Er meldete:\n");
    // As chromium talks where it finds no desktop: the session bus and its
    // warnings first, then why it ends; more lines than are kept.
    QString log = QStringLiteral(
        "[7:7:0104/005312.1:ERROR:bus.cc(407)] Failed to connect to the bus: no address\n"
        "[7:7:0104/005312.2:WARNING:sandbox_linux.cc(418)] Failed to start the sandbox\n"
        "\n"
        "[7:7:0104/005312.3:ERROR:ozone_platform_x11.cc(240)] Missing X server or $DISPLAY\n"
        "[7:7:0104/005312.4:ERROR:env.cc(257)] The platform failed to initialize.  Exiting.\n"
        "[7:7:0104/005312.5:FATAL:x.cc(1)] Third error\n"
        "[7:7:0104/005312.6:ERROR:x.cc(2)] Fourth error\n");
    for (int i = 0; i < 50; ++i)
        log += QStringLiteral("[7:7:0104/005312.7:ERROR:x.cc(3)] more\n");
    QTest::newRow("closed") << QStringLiteral("0") << log << QString();
    QTest::newRow("a failure status, its reason among its chatter")
        << QStringLiteral("21") << log
        << failed + QStringLiteral("start-browser: Missing X server or $DISPLAY\n"
                                   "start-browser: The platform failed to initialize.  Exiting.\n"
                                   "start-browser: Third error\n");
    QTest::newRow("a failure status, no word of error")
        << QStringLiteral("21") << QStringLiteral("first\nsecond\nthird\nfourth\n")
        << failed + QStringLiteral("start-browser: first\nstart-browser: second\n"
                                   "start-browser: third\n");
    QTest::newRow("a failure status, nothing said")
        << QStringLiteral("21") << QStringLiteral("\n")
        << QStringLiteral("start-browser: Der Browser chromium hat sich mit dem Fehlerstatus 21 "
                          "beendet.\n");
    QTest::newRow("a signal")
        << QStringLiteral("139") << log
        << QStringLiteral(
               "start-browser: Der Browser chromium wurde durch das Signal 11 beendet.\n");
}

// The script's error stream carries its own German lines only, one for a
// browser that failed with the first of its error lines, nothing of a
// browser that was closed; the browser keeps its
// configuration and caches inside the throw-away profile, and the script
// ends as the browser did.
void TstRoad::browserEndReported()
{
    QFETCH(QString, status);
    QFETCH(QString, says);
    QFETCH(QString, said);
    ScriptRun run;
    QVERIFY(run.prepare());
    run.env.insert(QStringLiteral("LV_FAKE_STATUS"), status);
    run.env.insert(QStringLiteral("LV_FAKE_SAYS"),
                   QString(says).replace(QLatin1Char('\\'), QStringLiteral("\\\\")));
    run.env.insert(QStringLiteral("HOME"), run.dir.filePath(QStringLiteral("home")));
    LateServer server;
    QVERIFY(server.port() > 0 && server.listen());
    QProcess script;
    script.setProcessEnvironment(run.env);
    script.start(QStringLiteral("/bin/sh"), {scriptPath, server.url()});
    QVERIFY(script.waitForFinished(20000));
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), status.toInt());
    QCOMPARE(QString::fromUtf8(script.readAllStandardError()), said);

    const QStringList args = QString::fromUtf8(sys::readFile(run.log)).split(QLatin1Char('\n'));
    const QStringList profile = args.filter(QStringLiteral("--user-data-dir="));
    QCOMPARE(profile.size(), 1);
    const QString work = QFileInfo(profile.first().mid(16)).path();
    QVERIFY(work.startsWith(run.tmp + QStringLiteral("/lorvane-browser.")));
    QVERIFY(args.contains(QStringLiteral("--lang=de")));
    QStringList places;
    for (const QString &line : QString::fromUtf8(sys::readFile(run.log + QStringLiteral(".env")))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QStringLiteral("XDG_RUNTIME_DIR=")))
            continue;
        places << line.section(QLatin1Char('='), 0, 0);
        QVERIFY2(line.section(QLatin1Char('='), 1).startsWith(work + QLatin1Char('/')),
                 qPrintable(line));
    }
    places.sort();
    QCOMPARE(
        places,
        (QStringList{QStringLiteral("CHROME_CONFIG_HOME"), QStringLiteral("MESA_GLSL_CACHE_DIR"),
                     QStringLiteral("MESA_SHADER_CACHE_DIR"), QStringLiteral("XDG_CACHE_HOME"),
                     QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_DATA_HOME"),
                     QStringLiteral("XDG_STATE_HOME")}));
    QTRY_COMPARE_WITH_TIMEOUT(run.left(), QStringList(), 5000);
}

// A server that never answers gets the browser all the same, after the
// bounded wait, with a word on the standard error.
void TstRoad::startsAnywayWhenTheServerStaysSilent()
{
    ScriptRun run;
    QVERIFY(run.prepare());
    LateServer server;
    QVERIFY(server.port() > 0);
    QProcess script;
    script.setProcessEnvironment(run.env);
    script.setStandardErrorFile(run.err);
    script.start(QStringLiteral("/bin/sh"), {scriptPath, server.url()});
    QVERIFY(script.waitForStarted());
    QTest::qWait(3000);
    QVERIFY(!QFileInfo::exists(run.log));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(run.log), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(script.state(), QProcess::NotRunning, 10000);
    QCOMPARE(script.exitStatus(), QProcess::NormalExit);
    QCOMPARE(script.exitCode(), 0);
    const QString err = QString::fromUtf8(sys::readFile(run.err));
    QVERIFY2(err.contains(QStringLiteral("Der Webserver antwortet nicht")), qPrintable(err));
    QTRY_COMPARE_WITH_TIMEOUT(run.left(), QStringList(), 5000);
}

// The launcher closed while the script still waits for the server: the
// server is gone with it, so no browser comes.
void TstRoad::givesUpWhenTheLauncherHasGone()
{
    ScriptRun run;
    QVERIFY(run.prepare());
    LateServer server;
    QVERIFY(server.port() > 0);
    QProcess parent;
    parent.setProcessEnvironment(run.env);
    parent.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"),
                  QStringLiteral("/bin/sh \"$1\" \"$2\" 2>\"$3\" & echo $!; sleep 1"),
                  QStringLiteral("parent"), scriptPath, server.url(), run.err});
    // The parent stays a moment, as the launcher does, then goes.
    QVERIFY(parent.waitForFinished(5000));
    const qint64 pid = parent.readAllStandardOutput().trimmed().toLongLong();
    QVERIFY(pid > 1);
    QTRY_VERIFY_WITH_TIMEOUT(sys::gone(pid), 5000);
    QVERIFY(!QFileInfo::exists(run.log));
    const QString err = QString::fromUtf8(sys::readFile(run.err));
    QVERIFY2(err.contains(QStringLiteral("Das Startprogramm ist beendet")), qPrintable(err));
    QCOMPARE(run.left(), QStringList());
}

QTEST_GUILESS_MAIN(TstRoad)
#include "tst_road.moc"
