// The launcher against a real Apache httpd 2.4 for Windows (WinNT MPM: a
// parent and one child) under Wine, started with the shipped catalogue's
// command line unchanged, with a PHP stand-in module of our own and, where
// it is built, the real PHP for Windows (scripts/build-php-windows.sh).
#include "WinRun.h"
#include "LvWindowProbe.h"
#include "core/Catalogue.h"
#include "core/ErrorLog.h"
#include "core/TextRules.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

namespace {

using namespace winrun;

const QString server = QStringLiteral(LV_APACHE_DIR);
const QString peers = QStringLiteral(LV_PEERS_DIR);
// Empty when the real PHP is not built.
const QString php = QStringLiteral(LV_PHP_DIR);

enum class Module { StandIn, Php };

bool inJob(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!h)
        return false;
    BOOL member = FALSE;
    const bool ok = IsProcessInJob(h, nullptr, &member) && member;
    CloseHandle(h);
    return ok;
}

// Every running httpd.exe whose program lies below dir.
QList<DWORD> httpdBelow(const QString &dir)
{
    QList<DWORD> found;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE)
        return found;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    const QString prefix = nativePath(dir) + QLatin1Char('\\');
    for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
        if (QString::fromWCharArray(entry.szExeFile).compare(QStringLiteral("httpd.exe"), Qt::CaseInsensitive) != 0)
            continue;
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!h)
            continue;
        wchar_t image[MAX_PATH * 2];
        DWORD size = MAX_PATH * 2;
        if (WaitForSingleObject(h, 0) == WAIT_TIMEOUT && QueryFullProcessImageNameW(h, 0, image, &size)
            && QString::fromWCharArray(image, int(size)).startsWith(prefix, Qt::CaseInsensitive))
            found.append(entry.th32ProcessID);
        CloseHandle(h);
    }
    CloseHandle(snap);
    return found;
}

// One HTTP/1.0 request to 127.0.0.1:8081; the whole answer, or empty.
QByteArray get(const QByteArray &path, const QByteArray &cookie = QByteArray())
{
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const DWORD timeout = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&timeout), sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray answer;
    if (::connect(s, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        const QByteArray request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1:8081\r\n"
                                   + (cookie.isEmpty() ? QByteArray() : "Cookie: " + cookie + "\r\n") + "\r\n";
        if (send(s, request.constData(), int(request.size()), 0) == int(request.size())) {
            char buf[4096];
            int n;
            while ((n = recv(s, buf, sizeof buf, 0)) > 0)
                answer.append(buf, n);
        }
    }
    closesocket(s);
    return answer;
}

// The session cookie an answer sets ("NAME=VALUE"), or empty.
QByteArray setCookie(const QByteArray &answer)
{
    static const QRegularExpression header(QStringLiteral("\r\nSet-Cookie: ([^;\r]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = header.match(QString::fromLatin1(answer));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

// A page that uses what the demo application uses: an FTS5 search through
// PDO SQLite, mbstring and a session.
const char searchPage[] = R"php(<?php
session_start();
$_SESSION['visits'] = ($_SESSION['visits'] ?? 0) + 1;
$db = new PDO('sqlite::memory:', null, null, [PDO::ATTR_ERRMODE => PDO::ERRMODE_EXCEPTION]);
$db->exec("CREATE VIRTUAL TABLE t USING fts5(body)");
$db->exec("INSERT INTO t VALUES ('Grüße aus Köln'), ('Hallo Welt')");
$q = $db->prepare("SELECT highlight(t, 0, '[', ']') FROM t WHERE t MATCH ?");
$q->execute([mb_strtolower($_GET['q'] ?? '')]);
header('Content-Type: text/plain; charset=UTF-8');
echo "hits: ", implode('|', $q->fetchAll(PDO::FETCH_COLUMN)), "\n";
echo "upper: ", mb_strtoupper('grüße'), "\n";
echo "visits: ", $_SESSION['visits'], "\n";
echo "session: ", session_id(), "\n";
echo "ini: ", php_ini_loaded_file(), "\n";
echo "temp: ", sys_get_temp_dir(), "\n";
echo "sapi: ", PHP_SAPI, " zts=", PHP_ZTS, "\n";
)php";

// A medium laid out as the shipped catalogue expects it, with the real
// server, the PHP stand-in or the real PHP and a peer as the browser, below
// a directory of the given name; TEMP points into a directory of the test's
// own.
struct Medium {
    QTemporaryDir top;
    QTemporaryDir temp;
    QString rootPath;

    QString path() const { return nativePath(rootPath); }
    QString tempPath() const { return nativePath(temp.path()); }
    QString scratch() const { return tempPath() + QStringLiteral("\\zqt-hrn-apache-vx0001"); }
    QString file(const QString &relative) const { return rootPath + QLatin1Char('/') + relative; }

    bool build(const QString &name = QStringLiteral("medium"), Module module = Module::StandIn)
    {
        rootPath = top.filePath(name);
        const QDir r(rootPath);
        for (const char *dir : {"apache22/bin", "apache22/modules", "apache22/conf", "apache22/htdocs", "php5", "vizizod20"})
            if (!r.mkpath(QString::fromLatin1(dir)))
                return false;
        const QStringList parts = {
            QStringLiteral("bin/httpd.exe"),         QStringLiteral("bin/libhttpd.dll"),
            QStringLiteral("bin/libapr-1.dll"),      QStringLiteral("bin/libaprutil-1.dll"),
            QStringLiteral("bin/libexpat-1.dll"),    QStringLiteral("bin/libpcre2-8.dll"),
            QStringLiteral("modules/mod_authz_core.so"), QStringLiteral("modules/mod_mime.so"),
            QStringLiteral("modules/mod_dir.so"),    QStringLiteral("conf/mime.types")};
        for (const QString &part : parts)
            if (!QFile::copy(server + QLatin1Char('/') + part, file(QStringLiteral("apache22/") + part)))
                return false;
        if (!QFile::copy(QStringLiteral(LV_SOURCE_DIR "/medium/windows/httpd.conf"),
                         file(QStringLiteral("apache22/conf/httpd.conf")))
            || !QFile::copy(peers + QStringLiteral("/lv-winpeer-browser.exe"),
                            file(QStringLiteral("vizizod20/FirefoxPortable.exe"))))
            return false;
        if (!writeFile(file(QStringLiteral("apache22/htdocs/index.php")), "<?php echo 'Suche';\n"))
            return false;
        if (module == Module::Php) {
            // The module, the engine beside it, and the Windows template.
            for (const char *part : {"php5apache2_2.dll", "php8ts.dll"})
                if (!QFile::copy(php + QLatin1Char('/') + QLatin1String(part),
                                 file(QStringLiteral("php5/") + QLatin1String(part))))
                    return false;
            if (!QFile::copy(QStringLiteral(LV_SOURCE_DIR "/medium/windows/php.nin"), file(QStringLiteral("php5/php.nin")))
                || !writeFile(file(QStringLiteral("apache22/htdocs/suche.php")), searchPage))
                return false;
        } else if (!QFile::copy(peers + QStringLiteral("/php5apache2_2.dll"), file(QStringLiteral("php5/php5apache2_2.dll")))
                   || !writeFile(file(QStringLiteral("php5/php.nin")),
                                 "extension_dir = \"E:\\portable_apache\\php5\\ext\"\r\n")) {
            return false;
        }
        qputenv("TEMP", QFile::encodeName(tempPath()));
        qputenv("USERPROFILE", "C:\\users\\lorvane");
        return QDir::setCurrent(rootPath);
    }

    QList<DWORD> browsers() const
    {
        QFile f(file(QStringLiteral("vizizod20/started.txt")));
        QList<DWORD> pids;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    pids.append(line.trimmed().toULong());
        return pids;
    }
    void endBrowsers() { writeFile(file(QStringLiteral("vizizod20/quit")), "quit"); }

    // The WinNT parent names its child as it creates it.
    DWORD child() const
    {
        QFile f(scratch() + QStringLiteral("\\error.log"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        static const QRegularExpression created(QStringLiteral("Parent: Created child process (\\d+)"));
        const QRegularExpressionMatch m = created.match(QString::fromLatin1(f.readAll()));
        return m.hasMatch() ? m.captured(1).toULong() : 0;
    }

    ~Medium()
    {
        endBrowsers();
        QDir::setCurrent(QDir::tempPath());
        // Windows removes no directory a running program lies in.
        for (DWORD pid : browsers()) {
            if (awaitEnd(pid, 3000))
                continue;
            HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
            if (h) {
                TerminateProcess(h, 1);
                WaitForSingleObject(h, 5000);
                CloseHandle(h);
            }
        }
        // A failed test must not leave a server holding the port.
        for (DWORD pid : httpdBelow(rootPath.isEmpty() ? top.path() : rootPath)) {
            HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
            if (h) {
                TerminateProcess(h, 1);
                WaitForSingleObject(h, 5000);
                CloseHandle(h);
            }
        }
        // Wine lets go of a directory a moment after the last process in it
        // has ended.
        for (int tries = 0;
             tries < 30 && !(QDir(top.path()).removeRecursively() && QDir(temp.path()).removeRecursively());
             ++tries)
            Sleep(100);
    }
};

struct CloseAtEnd {
    LvWindow &w;
    ~CloseAtEnd() { w.close(); }
};

bool killProcess(DWORD pid)
{
    HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!h)
        return false;
    const bool ok = TerminateProcess(h, 9) && WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ok;
}

} // namespace

Q_DECLARE_METATYPE(Module)

class TstWinApache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void runAndClose_data();
    void runAndClose();
    void realPhp();
    void closeFindsTheChildInTheLog_data();
    void closeFindsTheChildInTheLog();
    void browserEndsAndRestarts();
    void launcherKilled_data();
    void launcherKilled();
    void parentKilled_data();
    void parentKilled();
    void closeWhileStarting();
    void apostropheIsRefused();

private:
    WSADATA _wsa{};
};

void TstWinApache::initTestCase()
{
    static lv::Catalogue shipped;
    QVERIFY(shipped.load(QStringLiteral(":/text/lorvane_de")));
    QCoreApplication::installTranslator(&shipped);
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY(WSAStartup(MAKEWORD(2, 2), &_wsa) == 0);
    QVERIFY2(QFileInfo::exists(server + QStringLiteral("/bin/httpd.exe")), qPrintable(server));
    QVERIFY(QFileInfo::exists(peers + QStringLiteral("/php5apache2_2.dll")));
    QVERIFY2(!portAnswers(), "port 8081 is taken: run in a network namespace of its own");
}

void TstWinApache::cleanupTestCase()
{
    WSACleanup();
}

void TstWinApache::runAndClose_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("medium");
    QTest::newRow("spaces and umlauts") << QStringLiteral("Medien für Ärzte und Öl");
}

// Start, a .php request, an application's .htaccess obeyed, the parent and
// its child in the server's job, the close: no httpd.exe left and the
// scratch directory gone.
void TstWinApache::runAndClose()
{
    QFETCH(QString, name);
    Medium m;
    QVERIFY(m.build(name));
    QVERIFY(QDir(m.rootPath).mkpath(QStringLiteral("apache22/htdocs/conf")));
    QVERIFY(writeFile(m.file(QStringLiteral("apache22/htdocs/conf/.htaccess")), "Require all denied\r\n"));
    QVERIFY(writeFile(m.file(QStringLiteral("apache22/htdocs/conf/users.txt")), "geheim"));
    QVERIFY(writeFile(m.file(QStringLiteral("apache22/htdocs/liesmich.txt")), "offen"));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    QCOMPARE(lv::checkInstallation(), LvWindow::eMISS_ALLOKAY);
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 30000);
    QCOMPARE(probe.tmpDir(), m.scratch());
    const DWORD parent = static_cast<DWORD>(probe.apache()->processId());

    const QByteArray page = get("/index.php");
    QVERIFY2(page.startsWith("HTTP/1.1 200 OK\r\n"), page.constData());
    // The script below the medium, and the php.ini rendered into the
    // scratch directory with the medium's path in it.
    QVERIFY2(page.contains("\nscript: " + QDir::fromNativeSeparators(m.path()).toUtf8()
                           + "/apache22/htdocs/index.php\n"),
             page.constData());
    QVERIFY2(page.contains("\nfirst line: <?php echo 'Suche';\n"), page.constData());
    // php.ini is in the ANSI code page, as PHP for Windows reads paths.
    QVERIFY2(page.contains("\nini line: extension_dir = \"" + m.path().toLocal8Bit() + "\\php5\\ext\"\n"),
             page.constData());
    QVERIFY(get("/").contains("php stand-in"));
    // The document root's files, but not what an application's .htaccess
    // denies (a <DirectoryMatch> grant would undo that), nor the .htaccess.
    const QByteArray open = get("/liesmich.txt");
    QVERIFY2(open.startsWith("HTTP/1.1 200 OK\r\n") && open.endsWith("\r\n\r\noffen"), open.constData());
    for (const QByteArray &path : {QByteArray("/conf/users.txt"), QByteArray("/conf/.htaccess")}) {
        const QByteArray denied = get(path);
        QVERIFY2(denied.startsWith("HTTP/1.1 403 Forbidden\r\n"), (path + ": " + denied).constData());
    }

    // WinNT: the parent and the child it names, both in the job.
    QTRY_VERIFY_WITH_TIMEOUT(m.child() != 0, 10000);
    const DWORD child = m.child();
    QVERIFY(child != parent);
    QVERIFY(running(parent));
    QVERIFY(running(child));
    QVERIFY(inJob(parent));
    QVERIFY(inJob(child));
    QCOMPARE(httpdBelow(m.rootPath).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);

    QVERIFY(w.close());
    QVERIFY(awaitEnd(parent, 5000));
    QVERIFY(awaitEnd(child, 5000));
    QVERIFY(httpdBelow(m.rootPath).isEmpty());
    QVERIFY(!portAnswers());
    QVERIFY(!QFileInfo::exists(m.scratch()));
    QVERIFY2(running(m.browsers().first()), "the browser is left running");
}

// The real PHP in the real server: the search page through the catalogue's
// command line, the session kept from one request to the next in the run's
// own directory, and on close the server gone, the scratch directory
// removed with the session file.
void TstWinApache::realPhp()
{
    if (php.isEmpty())
        QSKIP("no PHP for Windows built (LV_PHP_WINDOWS)");
    Medium m;
    QVERIFY(m.build(QStringLiteral("Medien für Ärzte"), Module::Php));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 30000);
    const DWORD parent = static_cast<DWORD>(probe.apache()->processId());

    const QByteArray first = get("/suche.php?q=K%C3%96LN");
    QVERIFY2(first.startsWith("HTTP/1.1 200 OK\r\n"), first.constData());
    QVERIFY2(first.contains("\nhits: Grüße aus [Köln]\n"), first.constData());
    QVERIFY2(first.contains("\nupper: GRÜSSE\n"), first.constData());
    QVERIFY2(first.contains("\nvisits: 1\n"), first.constData());
    QVERIFY2(first.contains("\nsapi: apache2handler zts=1\n"), first.constData());
    // php.ini rendered into the scratch directory; the template's ${TEMP}
    // is the TEMP the launcher gives the server.
    QVERIFY2(first.contains("\nini: " + (m.scratch() + QStringLiteral("\\php.ini")).toLocal8Bit() + "\n"),
             first.constData());
    QVERIFY2(first.contains("\ntemp: " + m.tempPath().toLocal8Bit() + "\n"), first.constData());

    // The template's session settings: its own cookie name, a file in the
    // run's own directory, none in TEMP (another launcher's close sweeps there).
    const QByteArray cookie = setCookie(first);
    QVERIFY2(cookie.startsWith("LVSESSID="), first.constData());
    const QByteArray id = cookie.mid(int(sizeof "LVSESSID=") - 1);
    QVERIFY2(first.contains("\nsession: " + id + "\n"), first.constData());
    const QString sessionFile = m.scratch() + QStringLiteral("\\sessions\\sess_") + QString::fromLatin1(id);
    QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(sessionFile), qPrintable(sessionFile), 5000);
    QVERIFY(!QFileInfo::exists(m.tempPath() + QStringLiteral("\\sess_") + QString::fromLatin1(id)));
    const QByteArray second = get("/suche.php?q=welt", cookie);
    QVERIFY2(second.contains("\nhits: Hallo [Welt]\n"), second.constData());
    QVERIFY2(second.contains("\nvisits: 2\n"), second.constData());
    QVERIFY2(get("/suche.php?q=welt").contains("\nvisits: 1\n"), "a new visitor has a session of their own");

    QTRY_VERIFY_WITH_TIMEOUT(m.child() != 0, 10000);
    const DWORD child = m.child();
    QVERIFY(w.close());
    QVERIFY(awaitEnd(parent, 5000));
    QVERIFY(awaitEnd(child, 5000));
    QVERIFY(httpdBelow(m.rootPath).isEmpty());
    QVERIFY(!portAnswers());
    QVERIFY2(!QFileInfo::exists(sessionFile), "the session file goes with the scratch directory");
    QVERIFY(!QFileInfo::exists(m.scratch()));
}

// Apache 2.4 names its child as "Parent: Created child process N": the
// close's scan of the log must find that one, not the "Child process is
// running" line before it; the real PHP adds its own start-up lines.
void TstWinApache::closeFindsTheChildInTheLog_data()
{
    QTest::addColumn<Module>("module");
    QTest::newRow("stand-in") << Module::StandIn;
    QTest::newRow("php") << Module::Php;
}

void TstWinApache::closeFindsTheChildInTheLog()
{
    QFETCH(Module, module);
    if (module == Module::Php && php.isEmpty())
        QSKIP("no PHP for Windows built (LV_PHP_WINDOWS)");
    Medium m;
    QVERIFY(m.build(QStringLiteral("medium"), module));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m.child() != 0, 10000);
    const std::optional<lv::ChildPid> found = lv::scanErrorLog(m.scratch() + QStringLiteral("\\error.log"));
    QVERIFY(found);
    QCOMPARE(static_cast<DWORD>(found->pid), m.child());
    QVERIFY(w.close());
    QVERIFY(httpdBelow(m.rootPath).isEmpty());
}

void TstWinApache::browserEndsAndRestarts()
{
    Medium m;
    QVERIFY(m.build());
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 30000);
    const qint64 parent = probe.apache()->processId();
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);

    m.endBrowsers();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 0, 10000);
    QCOMPARE(probe.start()->text(), QStringLiteral("Datenbanksuche neu starten"));
    QFile::remove(m.file(QStringLiteral("vizizod20/quit")));

    // Only a new browser, in front of the same server.
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
    QCOMPARE(probe.apache()->processId(), parent);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 2, 10000);
    QVERIFY(get("/index.php").contains("php stand-in"));
    QVERIFY(w.close());
    QTRY_VERIFY_WITH_TIMEOUT(httpdBelow(m.rootPath).isEmpty(), 5000);
}

// Killed with no chance to clean up: the job's kill-on-close takes both
// server processes with the launcher, and PHP in the child with them.
void TstWinApache::launcherKilled_data()
{
    QTest::addColumn<Module>("module");
    QTest::newRow("stand-in") << Module::StandIn;
    QTest::newRow("php") << Module::Php;
}

void TstWinApache::launcherKilled()
{
    QFETCH(Module, module);
    if (module == Module::Php && php.isEmpty())
        QSKIP("no PHP for Windows built (LV_PHP_WINDOWS)");
    Medium m;
    QVERIFY(m.build(QStringLiteral("medium"), module));
    QProcess launcher;
    launcher.setWorkingDirectory(m.rootPath);
    launcher.start(peers + QStringLiteral("/lv-winlaunch.exe"), QStringList());
    QVERIFY(launcher.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(launcher.canReadLine(), 20000);
    const QByteArray line = launcher.readLine().trimmed();
    QVERIFY2(line.startsWith("server ") && line.mid(7).toULong() > 0, line.constData());
    const DWORD parent = static_cast<DWORD>(line.mid(7).toULong());
    QTRY_VERIFY_WITH_TIMEOUT(m.child() != 0, 15000);
    const DWORD child = m.child();
    QTRY_VERIFY_WITH_TIMEOUT(portAnswers(), 15000);
    QCOMPARE(httpdBelow(m.rootPath).size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(m.browsers().size(), 1, 10000);
    if (module == Module::Php)
        QVERIFY(get("/suche.php?q=welt").contains("\nhits: Hallo [Welt]\n"));

    launcher.kill();
    QVERIFY(launcher.waitForFinished(5000));
    QVERIFY2(awaitEnd(parent, 5000), "the parent dies with the launcher");
    QVERIFY2(awaitEnd(child, 5000), "and so does its child");
    QVERIFY(httpdBelow(m.rootPath).isEmpty());
    QVERIFY(!portAnswers());
    QVERIFY2(running(m.browsers().first()), "the browser is no part of the server");
}

// The parent killed from outside: its child ends too, the window shows the
// server's death, also when it had minimized itself after the browser
// started, and comes back to the front for it.
void TstWinApache::parentKilled_data()
{
    QTest::addColumn<bool>("minimized");
    QTest::newRow("window in view") << false;
    QTest::newRow("window minimized") << true;
}

void TstWinApache::parentKilled()
{
    QFETCH(bool, minimized);
    Medium m;
    QVERIFY(m.build());
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    w.show();
    probe.doStart();
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 30000);
    const DWORD parent = static_cast<DWORD>(probe.apache()->processId());
    QTRY_VERIFY_WITH_TIMEOUT(m.child() != 0, 10000);
    const DWORD child = m.child();
    if (minimized) {
        // As the window does by itself a few seconds after the browser came.
        probe.timer()->stop();
        probe.enableExit();
        QTRY_VERIFY(w.isMinimized());
    }

    QVERIFY(killProcess(parent));
    QVERIFY2(awaitEnd(child, 10000), "the child ends with its parent");
    QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 1, 10000);
    QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver hat sich unerwartet beendet."));
    QVERIFY(!w.isMinimized());
    QVERIFY(w.isVisible());
    QVERIFY(httpdBelow(m.rootPath).isEmpty());

    QVERIFY(w.close());
    QVERIFY(!QFileInfo::exists(m.scratch()));
}

// Closed while the server is still starting: nothing of it is left.
void TstWinApache::closeWhileStarting()
{
    Medium m;
    QVERIFY(m.build());
    LvWindow w;
    LvWindowProbe probe(&w);
    probe.doStart();
    QVERIFY(probe.starting());
    QVERIFY(probe.apache());
    const DWORD parent = static_cast<DWORD>(probe.apache()->processId());
    QVERIFY(w.close());
    QVERIFY(awaitEnd(parent, 5000));
    QTRY_VERIFY_WITH_TIMEOUT(httpdBelow(m.rootPath).isEmpty(), 5000);
    QVERIFY(!portAnswers());
    QVERIFY(!QFileInfo::exists(m.scratch()));
    QVERIFY(m.browsers().isEmpty());
}

// The server reads its directives with ' as the quote: a medium below a
// path holding one is refused before anything starts.
void TstWinApache::apostropheIsRefused()
{
    Medium m;
    QVERIFY(m.build(QStringLiteral("Peter's Medium")));
    LvWindow w;
    CloseAtEnd closeAtEnd{w};
    LvWindowProbe probe(&w);
    probe.doStart();
    QCOMPARE(probe.page(), 1);
    QVERIFY2(probe.page2Header()->text().contains(QStringLiteral("enthält ein Hochkomma (')")),
             qPrintable(probe.page2Header()->text()));
    QVERIFY(probe.page2Header()->text().contains(m.path()));
    QVERIFY(!probe.apacheStarted());
    QVERIFY(httpdBelow(m.rootPath).isEmpty());
    QVERIFY(!QFileInfo::exists(m.scratch()));
}

QTEST_MAIN(TstWinApache)
#include "tst_winapache.moc"
