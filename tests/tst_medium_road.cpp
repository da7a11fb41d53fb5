// The whole road on the real medium that scripts/make-medium.sh builds, on a
// machine without Apache, PHP and Qt (their files hidden in a private mount
// namespace), from a read-only medium whose path holds a space, an
// apostrophe and an umlaut: as root, as an ordinary user, and from the files
// of a FAT stick (no links, no execute bits). Driven under Xvfb by xdotool;
// the browser is the suite's stand-in, which makes a real search.

#include "MediumRun.h"
#include "PageShot.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mediumrun;

const QString windowTitle = QStringLiteral("Lorvane Datenbanksuche");
const QString scratchName = QStringLiteral("zqt-hrn-apache-vx0001");
const QString realMedium = QStringLiteral(LV_REAL_MEDIUM_DIR);
const QString hiddenRun = QStringLiteral(LV_SOURCE_DIR "/tests/medium/hidden-run.sh");
const uid_t ordinaryUser = 65534;

enum class Start { ConsoleThroughLoader, Autorun, AutorunProgram };

} // namespace

class TstMediumRoad : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void road_data();
    void road();

private:
    QProcessEnvironment launcherEnvironment(const QString &out) const;
    QString xdotool(const QStringList &args);
    QString waitForWindow();
    void pressKey(const QString &window, const QString &key);
    // Waits for the stand-in browser's pages in out; its process id.
    qint64 awaitPages(const QString &out);
    // Waits for the medium's browser script (not before) and its window.
    qint64 awaitRealBrowser(qint64 launcher, qint64 before, QString *window);
    // A look at a page of the running medium, by headless chromium.
    void screenshot(const QString &name, const QString &path);

    Xvfb _xvfb;
    QString _skip;
    QString _search;
    QProcess *_launcher = nullptr;
    QByteArray _err;
    qint64 _server = 0;
    QList<qint64> _browsers;
    qint64 _fuse = 0;
};

void TstMediumRoad::initTestCase()
{
    if (::geteuid() != 0)
        _skip = QStringLiteral("needs root: mount namespaces and a second user");
    else if (!Xvfb::installed() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        _skip = QStringLiteral("Xvfb and xdotool are needed (Debian packages xvfb, xdotool)");
    if (!_skip.isEmpty())
        return;
    QVERIFY2(QFileInfo(realMedium + QStringLiteral("/medium/lorvane")).isFile(),
             "no real medium: the medium_build test makes it");
    _search = QString::fromUtf8(sys::readFile(realMedium + QStringLiteral("/search")).trimmed());
    QVERIFY(!_search.isEmpty());
    QString error;
    QVERIFY2(_xvfb.start(&error), qPrintable(error));
}

void TstMediumRoad::cleanup()
{
    if (_launcher) {
        sys::stop(_launcher);
        delete _launcher;
        _launcher = nullptr;
    }
    // The launcher leaves the browser running, by design.
    for (qint64 b : std::as_const(_browsers)) {
        if (!sys::gone(b))
            ::kill(static_cast<pid_t>(b), SIGKILL);
    }
    _browsers.clear();
    if (_server > 0)
        sys::killGroup(_server);
    _server = 0;
    // The FUSE server of ours that mounted an image.
    if (_fuse > 0 && !sys::gone(_fuse)) {
        ::kill(static_cast<pid_t>(_fuse), SIGTERM);
        QTRY_VERIFY(sys::gone(_fuse));
    }
    _fuse = 0;
    _err.clear();
}

QProcessEnvironment TstMediumRoad::launcherEnvironment(const QString &out) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "USERPROFILE", "PUBLIC", "ALLUSERSPROFILE",
                             "QT_PLUGIN_PATH", "LD_LIBRARY_PATH", "PHPRC", "PHP_INI_SCAN_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    // In a sanitizer build: started through the loader, the launcher's own
    // frames carry the loader's name, so a leak report could be neither
    // matched to our code nor suppressed. The other suites look for leaks.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               asan.isEmpty() ? QStringLiteral("detect_leaks=0") : asan + QStringLiteral(":detect_leaks=0"));
    env.insert(QStringLiteral("LORVANE_BROWSER_OUT"), out);
    env.insert(QStringLiteral("LORVANE_BROWSER_FETCH"), _search + QStringLiteral(" lv-probe.php"));
    return env;
}

QString TstMediumRoad::xdotool(const QStringList &args)
{
    return mediumrun::xdotool(_xvfb.display(), args);
}

QString TstMediumRoad::waitForWindow()
{
    return mediumrun::waitForWindow(_xvfb.display(), windowTitle, _launcher);
}

void TstMediumRoad::pressKey(const QString &window, const QString &key)
{
    QProcess x;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    x.setProcessEnvironment(env);
    x.start(QStringLiteral("xdotool"),
            {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), key});
    QVERIFY2(x.waitForFinished(10000), "xdotool could not focus the window");
    QCOMPARE(x.exitCode(), 0);
}

qint64 TstMediumRoad::awaitPages(const QString &out)
{
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(out + QStringLiteral("/done")) && !deadline.hasExpired())
        QTest::qWait(100);
    if (!QFileInfo::exists(out + QStringLiteral("/done")))
        return -1;
    return sys::readFile(out + QStringLiteral("/pid")).trimmed().toLongLong();
}

qint64 TstMediumRoad::awaitRealBrowser(qint64 launcher, qint64 before, QString *window)
{
    const QDeadlineTimer deadline(40000);
    qint64 script = -1;
    while (!deadline.hasExpired()) {
        if (script <= 0 || script == before)
            script = childWith(launcher, QByteArrayLiteral("start-browser.sh"));
        if (script > 0 && script != before) {
            // The application's pages are titled with its name.
            const QString found = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^Datenbanksuche")});
            if (!found.isEmpty()) {
                *window = found.split(QLatin1Char('\n')).constLast();
                return script;
            }
        }
        QTest::qWait(200);
    }
    return -1;
}

void TstMediumRoad::screenshot(const QString &name, const QString &path)
{
    const QString file = QStringLiteral(LV_BUILD_DIR "/screenshots/") + name;
    QByteArray said;
    switch (pageshot::take(QStringLiteral("http://127.0.0.1:8081/") + path, file, &said)) {
    case pageshot::Result::NoBrowser:
        qWarning("chromium is not installed: no screenshot of %s", qPrintable(path));
        return;
    case pageshot::Result::Failed:
        QFAIL(said.constData());
    case pageshot::Result::Taken:
        break;
    }
    QVERIFY2(!QImage(file).isNull(), said.constData());
}

void TstMediumRoad::road_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<uint>("uid");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("realBrowser");

    const QString medium = realMedium + QStringLiteral("/medium");
    QTest::newRow("read-only, root, console program through the loader")
        << medium << 0u << int(Start::ConsoleThroughLoader) << false;
    QTest::newRow("read-only, ordinary user, autorun")
        << medium << uint(ordinaryUser) << int(Start::Autorun) << false;
    // The medium's own browser start script with the machine's chromium.
    if (!QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QTest::newRow("read-only, root, autorun, real browser")
            << medium << 0u << int(Start::Autorun) << true;
    // A FAT stick mounted as desktops mount it where the kernel can; else the
    // files as they come back from the FAT image, with FAT's modes.
    const bool vfat = sys::readFile(QStringLiteral("/proc/filesystems")).contains("\tvfat\n");
    QTest::newRow("FAT stick, ordinary user, autorun")
        << (vfat ? realMedium + QStringLiteral("/fat.img") : realMedium + QStringLiteral("/fat-copy"))
        << uint(ordinaryUser) << int(Start::Autorun) << false;
    // The DVD edition: the ISO image as the system mounts it, run by its
    // autorun as a program of its own (Rock Ridge keeps the execute bits).
    if (sys::readFile(QStringLiteral("/proc/filesystems")).contains("\tiso9660\n")
        || !QStandardPaths::findExecutable(QStringLiteral("fuseiso")).isEmpty())
        QTest::newRow("ISO image, ordinary user, autorun as a program")
            << realMedium + QStringLiteral("/medium.iso") << uint(ordinaryUser) << int(Start::AutorunProgram) << false;
}

void TstMediumRoad::road()
{
    if (!_skip.isEmpty())
        QSKIP(qPrintable(_skip));
    QFETCH(QString, source);
    QFETCH(uint, uid);
    QFETCH(int, start);
    QFETCH(bool, realBrowser);
    QVERIFY2(sys::portRefuses(), "something else listens on 127.0.0.1:8081");

    // Everything the user's session owns lies below a directory others may
    // pass through: the server's workers read the medium as nobody.
    QTemporaryDir run(QStringLiteral("/tmp/lv-medium-road-XXXXXX"));
    QVERIFY(run.isValid());
    QVERIFY(::chmod(QFile::encodeName(run.path()).constData(), 0755) == 0);
    const QString mountPoint = run.filePath(QStringLiteral("Peter's Stick \u00fc"));
    // A TEMP of the same kind: the scratch directory is named inside the
    // server's directives too.
    const QString temp = run.filePath(QStringLiteral("Anna's Temp \u00e4"));
    const QString home = run.filePath(QStringLiteral("home"));
    const QString out = run.filePath(QStringLiteral("pages"));
    for (const QString &d : {mountPoint, temp, home, out})
        QVERIFY(QDir().mkdir(d));
    QVERIFY(chownTo(temp, 0, 01777));
    QVERIFY(chownTo(out, 0, 0777));
    QVERIFY(chownTo(home, uid, 0700));
    QVERIFY(QDir().mkdir(home + QStringLiteral("/xdg")));
    QVERIFY(chownTo(home + QStringLiteral("/xdg"), uid, 0700));

    QProcessEnvironment env = launcherEnvironment(out);
    env.insert(QStringLiteral("TEMP"), temp);
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/xdg"));
    if (realBrowser)
        env.insert(QStringLiteral("LV_BROWSER_SCRIPT"), realMedium + QStringLiteral("/start-browser.sh"));
    else if (source.endsWith(QStringLiteral(".iso")))
        // The image holds the medium's real browser script.
        env.insert(QStringLiteral("LV_BROWSER_SCRIPT"), QStringLiteral(LV_SOURCE_DIR "/tests/medium/stand-in-browser.sh"));
    const QString fusePidFile = run.filePath(QStringLiteral("fuse.pid"));
    env.insert(QStringLiteral("LV_FUSE_PID_FILE"), fusePidFile);

    QStringList args{source, mountPoint, QString::number(uid)};
    if (Start(start) == Start::Autorun)
        args << QStringLiteral("/bin/sh") << mountPoint + QStringLiteral("/autorun");
    else if (Start(start) == Start::AutorunProgram)
        args << mountPoint + QStringLiteral("/autorun");
    else
        args << QStringLiteral("/bin/sh") << QStringLiteral("-c")
             << QStringLiteral("cd \"$0\" && exec /lib64/ld-linux-x86-64.so.2 ./lorvane-console") << mountPoint;
    _launcher = new QProcess;
    _launcher->setProcessEnvironment(env);
    _launcher->setWorkingDirectory(run.path());
    _launcher->setStandardOutputFile(QProcess::nullDevice());
    connect(_launcher, &QProcess::readyReadStandardError, _launcher,
            [this] { _err += _launcher->readAllStandardError(); });
    _launcher->start(hiddenRun, args);
    QVERIFY(_launcher->waitForStarted(5000));
    qint64 launcher = _launcher->processId();

    const QString window = waitForWindow();
    // autorun, which the start programs run too, waits for the launcher as
    // its parent.
    QTRY_VERIFY((launcher = childWith(_launcher->processId(), QByteArrayLiteral(" --argv0 "))) > 0);
    _fuse = sys::readFile(fusePidFile).trimmed().toLongLong();
    QVERIFY2(!window.isEmpty(), _err.constData());
    // The launcher's Qt is the medium's, started without any of this machine's.
    const QByteArray maps = sys::readFile(QStringLiteral("/proc/%1/maps").arg(launcher));
    QVERIFY2(maps.contains(QFile::encodeName(mountPoint + QStringLiteral("/lib/libQt6Core.so.6"))), maps.constData());
    QVERIFY(maps.contains(QFile::encodeName(mountPoint + QStringLiteral("/plugins/platforms/libqxcb.so"))));
    // This machine's C library is as new as the medium's: the launcher runs
    // on it, not on the medium's own.
    QVERIFY2(!maps.contains(QFile::encodeName(mountPoint + QStringLiteral("/runtime/"))), maps.constData());

    pressKey(window, QStringLiteral("space"));
    QString browserWindow;
    const qint64 browser = realBrowser ? awaitRealBrowser(launcher, -1, &browserWindow) : awaitPages(out);
    QVERIFY2(browser > 0, _err.constData());
    _browsers << browser;

    // The process the launcher started is the server itself, run by the
    // loader, leading its own group.
    QTRY_VERIFY((_server = childWith(launcher, QByteArrayLiteral("apache22/bin/httpd"))) > 0);
    QCOMPARE(sys::groupOf(_server), _server);
    QVERIFY(cmdline(_server).startsWith("/lib64/ld-linux-x86-64.so.2 "));
    // Started by root, the server's workers give up root.
    if (uid == 0) {
        const QList<qint64> members = sys::liveMembers(_server);
        QVERIFY(members.size() >= 2);
        for (qint64 worker : members) {
            if (worker == _server)
                continue;
            const QByteArray status = sys::readFile(QStringLiteral("/proc/%1/status").arg(worker));
            QVERIFY2(status.contains("\nUid:\t65534\t65534\t65534\t65534\n"), status.constData());
        }
    }
    const QByteArray serverMaps = sys::readFile(QStringLiteral("/proc/%1/maps").arg(_server));
    QVERIFY(serverMaps.contains(QFile::encodeName(mountPoint + QStringLiteral("/php5/libphp8.2.so"))));
    QVERIFY(serverMaps.contains(QFile::encodeName(mountPoint + QStringLiteral("/lib/libapr-1.so.0"))));

    // The search answered from the medium's database.
    const QByteArray results = realBrowser ? body(sys::httpGet(_search.toUtf8().prepend('/')))
                                           : sys::readFile(out + QStringLiteral("/2.html"));
    QVERIFY2(results.contains("dpkg"), results.constData());
    QVERIFY(results.contains("<"));

    // PHP took the rendered php.ini with the medium's extensions, nothing of
    // the machine's, and keeps its sessions in the run's own directory (none
    // in TEMP, where another edition's close sweeps).
    const QByteArray probe = realBrowser ? body(sys::httpGet(QByteArrayLiteral("/lv-probe.php")))
                                         : sys::readFile(out + QStringLiteral("/3.html"));
    const QString scratch = temp + QLatin1Char('/') + scratchName;
    QCOMPARE(field(probe, "php_ini"), scratch + QStringLiteral("/php.ini"));
    QCOMPARE(field(probe, "extension_dir"), mountPoint + QStringLiteral("/php5/ext"));
    QCOMPARE(field(probe, "scanned"), QStringLiteral("false"));
    const QStringList extensions = field(probe, "extensions").split(QLatin1Char(','));
    for (const char *e : {"pdo_sqlite", "sqlite3", "mbstring"})
        QVERIFY2(extensions.contains(QLatin1String(e)), probe.constData());
    QCOMPARE(field(probe, "session_save_path"), scratch + QStringLiteral("/sessions"));
    const QString session = scratch + QStringLiteral("/sessions/sess_") + field(probe, "session_id");
    QVERIFY2(QFileInfo::exists(session), probe.constData());
    QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/sess_") + field(probe, "session_id")));
    QVERIFY(QFileInfo(scratch).isDir());
    QCOMPARE(QFileInfo(scratch).ownerId(), uid);

    // How the search page and a result page look, served from the medium.
    if (uid == 0 && !realBrowser && QFileInfo::exists(realMedium + QStringLiteral("/medium/htdocs/paket.php"))) {
        screenshot(QStringLiteral("medium-search.png"), _search);
        QRegularExpression link(QStringLiteral("href=\"(paket\\.php\\?[^\"]+)\""));
        const QRegularExpressionMatch hit = link.match(QString::fromUtf8(results));
        QVERIFY2(hit.hasMatch(), results.constData());
        screenshot(QStringLiteral("medium-result.png"), hit.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")));
        if (QTest::currentTestFailed())
            return;
    }

    // The browser ends: the window comes back and starts only a new browser.
    if (realBrowser) {
        pressKey(browserWindow, QStringLiteral("ctrl+w"));
        QTRY_VERIFY_WITH_TIMEOUT(sys::gone(browser), 15000);
    } else {
        QVERIFY(QFile::remove(out + QStringLiteral("/done")));
        QVERIFY(::kill(static_cast<pid_t>(browser), SIGTERM) == 0);
        QTRY_VERIFY(sys::gone(browser));
    }
    QTest::qWait(500);
    pressKey(window, QStringLiteral("space"));
    const qint64 second = realBrowser ? awaitRealBrowser(launcher, browser, &browserWindow) : awaitPages(out);
    QVERIFY2(second > 0 && second != browser, _err.constData());
    _browsers << second;
    QCOMPARE(childWith(launcher, QByteArrayLiteral("apache22/bin/httpd")), _server);
    if (!realBrowser)
        QVERIFY(sys::readFile(out + QStringLiteral("/2.html")).contains("dpkg"));

    // The close leaves nothing of the run behind.
    pressKey(window, QStringLiteral("Escape"));
    QVERIFY2(_launcher->waitForFinished(20000), "the launcher did not end after the close");
    _err += _launcher->readAllStandardError();
    QCOMPARE(_launcher->exitStatus(), QProcess::NormalExit);
    QVERIFY2(_launcher->exitCode() == 0, _err.constData());
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(_server).isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(sys::portRefuses(), 5000);
    QVERIFY(!QFileInfo::exists(scratch));
    QVERIFY2(!QFileInfo::exists(session), qPrintable(session));
    // The browser is not the launcher's to end.
    QVERIFY(!sys::gone(second));
    if (realBrowser) {
        // Its profile in TEMP goes with it.
        pressKey(browserWindow, QStringLiteral("ctrl+w"));
        QTRY_VERIFY_WITH_TIMEOUT(sys::gone(second), 15000);
    }
    const QStringList left = QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(QLatin1Char(' '))));
}

QTEST_GUILESS_MAIN(TstMediumRoad)
#include "tst_medium_road.moc"
