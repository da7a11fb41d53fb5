// The run without a window: each way the start sequence and the supervision
// fail, the error the run reports for it and the message the window shows
// for that error; the close's steps. Real server, PHP and helper programs;
// the fake platform only for what cannot be made for real.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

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

namespace {

// The forker names its child in the log the server command line gives it.
QString forkerCommand()
{
    return peer("lv-peer-forker") + QStringLiteral(" -E \"%TEMP%/error.log\"");
}

// A browser that stays and never asks the port.
const QString idleBrowser = QStringLiteral("sleep 60");

// Another program's listener on 127.0.0.1:port, for as long as it lives.
class Listener
{
public:
    bool listen(quint16 port)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int on = 1;
        ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        return _fd >= 0 && ::bind(_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
               && ::listen(_fd, 8) == 0;
    }
    Listener() = default;
    ~Listener()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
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

enum Failure {
    NoWorkingDir,
    QuoteInMedium,
    QuoteInTemp,
    DoubleQuoteInMedium,
    VariableInMedium,
    VariableInTemp,
    TempFull,
    CatalogueDamaged,
    NoScratchBase,
    ScratchTaken,
    PortTaken,
    TemplateMissing,
    TemplateEmpty,
    ServerMissing,
    BlankServerCommand,
    ServerGivesUp,
    BrowserMissing,
    BrowserFailsAtOnce,
    ServerDies,
};

enum Close {
    NothingStarted,
    ChildStops,
    ChildCannotBeOpened,
    ChildCannotBeEnded,
};

} // namespace

Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Close)
Q_DECLARE_METATYPE(Run::Started)

class TstSequence : public QObject
{
    Q_OBJECT

private slots:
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

    const QString apache = QStringLiteral("Der Webserver konnte nicht gestartet werden.");
    const QString noTemp = QStringLiteral("Es fehlt die Environmentvariable %TEMP%.");
    const QString quote = QStringLiteral("Der Pfad \"%1\" enthält ein Hochkomma ('), das der Webserver nicht "
                                         "verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.");
    // The medium's catalogue names the browser and its directory.
    const QString browser =
        QStringLiteral("\"Portable Firefox\" im Verzeichnis \"vizizod20\" konnte nicht gestartet werden.");

    QTest::newRow("working directory unknown")
        << NoWorkingDir << Run::Started::Failed << int(Run::eSTART_GetPWD)
        << QStringLiteral("Kann das aktuelle Directory nicht feststellen") << false;
    QTest::newRow("medium path with a quote")
        << QuoteInMedium << Run::Started::Failed << int(Run::eSTART_PathQuote) << quote << false;
    QTest::newRow("TEMP with a quote")
        << QuoteInTemp << Run::Started::Failed << int(Run::eSTART_PathQuote) << quote << false;
    QTest::newRow("no writable scratch base")
        << NoScratchBase << Run::Started::Failed << int(Run::eSTART_EnvTemp) << noTemp << false;
    QTest::newRow("scratch directory owned by another user")
        << ScratchTaken << Run::Started::Failed << int(Run::eSTART_TempTaken)
        << QStringLiteral(
               "Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer verwendet: "
               "das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis er es beendet "
               "hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis.")
        << false;
    // What php.ini's strings or the server's configuration would take for
    // their own syntax: refused before anything is written.
    const QString chars =
        QStringLiteral("Der Pfad \"%1\" enthält ein Anführungszeichen (\") oder die "
                       "Zeichenfolge ${, die PHP und der Webserver in ihrer Konfiguration "
                       "anders verstehen. Bitte verwenden Sie ein Verzeichnis ohne diese "
                       "Zeichen.");
    QTest::newRow("medium path with a double quote")
        << DoubleQuoteInMedium << Run::Started::Failed << int(Run::eSTART_PathChars) << chars
        << false;
    QTest::newRow("medium path with ${TEMP}")
        << VariableInMedium << Run::Started::Failed << int(Run::eSTART_PathChars) << chars << false;
    QTest::newRow("TEMP with ${TEMP}")
        << VariableInTemp << Run::Started::Failed << int(Run::eSTART_PathChars) << chars << false;
    QTest::newRow("TEMP full")
        << TempFull << Run::Started::Failed << int(Run::eSTART_TempFull)
        << QStringLiteral(
               "Das temporäre Verzeichnis \"%1\" ist voll oder nicht beschreibbar: die Datei "
               "php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz oder "
               "setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis.")
        << false;
    // The medium's catalogue failed its check: the built-in one's lines
    // would fail for no reason the user could see.
    QTest::newRow("medium catalogue damaged")
        << CatalogueDamaged << Run::Started::Failed << int(Run::eSTART_Catalogue)
        << QStringLiteral(
               "Die Datei lorvane_de.qm auf dem Medium ist beschädigt oder unvollständig, daher "
               "kann das Programm nicht starten. Bitte verwenden Sie ein unbeschädigtes Medium.")
        << false;
    QTest::newRow("port taken by another program")
        << PortTaken << Run::Started::Failed << int(Run::eSTART_PortTaken)
        << QStringLiteral("Der Port 8081 wird bereits von einem anderen Programm verwendet. Bitte beenden Sie "
                          "dieses Programm und starten Sie dieses dann erneut.")
        << false;
    QTest::newRow("template missing") << TemplateMissing << Run::Started::Failed << int(Run::eSTART_MissPhpIni)
                                      << QStringLiteral("Es fehlt die Vorlagedatei php.nin.") << false;
    QTest::newRow("template empty") << TemplateEmpty << Run::Started::Failed << int(Run::eSTART_EmptyPhpIni)
                                    << QStringLiteral("Die Vorlagedatei php.nin ist leer.") << false;
    QTest::newRow("server missing")
        << ServerMissing << Run::Started::Failed << int(Run::eSTART_Apache) << apache << false;
    QTest::newRow("server command line of blanks")
        << BlankServerCommand << Run::Started::Failed << int(Run::eSTART_Apache) << apache << false;
    // Started, then ended before it ever answered.
    QTest::newRow("server gives up at once")
        << ServerGivesUp << Run::Started::Waiting << int(Run::eSTART_Apache) << apache << true;
    QTest::newRow("browser missing")
        << BrowserMissing << Run::Started::Waiting << int(Run::eSTART_FireFox) << browser << true;
    QTest::newRow("browser fails at once")
        << BrowserFailsAtOnce << Run::Started::Waiting << int(Run::eSTART_FireFox) << browser << true;
    QTest::newRow("server dies while it serves")
        << ServerDies << Run::Started::Waiting << int(Run::eDIED_Apache)
        << QStringLiteral("Der Webserver hat sich unerwartet beendet.") << true;
}

void TstSequence::outcomes()
{
    QFETCH(Failure, failure);
    QFETCH(Run::Started, started);
    QFETCH(int, error);
    QFETCH(QString, message);
    QFETCH(bool, serverStarted);

    if (failure == TempFull && ::geteuid() != 0)
        QSKIP("needs root for a full file system of its own");
    QString mediumName = QStringLiteral("medium");
    if (failure == QuoteInMedium)
        mediumName = QStringLiteral("Peter's DVD");
    else if (failure == DoubleQuoteInMedium)
        mediumName = QStringLiteral("Peter\"s DVD");
    else if (failure == VariableInMedium)
        mediumName = QStringLiteral("DVD ${TEMP}");
    QString tempName = QStringLiteral("temp");
    if (failure == QuoteInTemp)
        tempName = QStringLiteral("Peter's Temp");
    else if (failure == VariableInTemp)
        tempName = QStringLiteral("Temp ${TEMP}");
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
    std::optional<FakePlatformScope> scope;
    Listener other;
    switch (failure) {
    case NoWorkingDir:
        scope.emplace();
        scope->fake.cwd = std::optional<QByteArray>();
        break;
    case NoScratchBase:
    case ScratchTaken:
        scope.emplace();
        if (failure == ScratchTaken) {
            QVERIFY(QDir().mkpath(m.scratch()));
            QCOMPARE(::chown(QFile::encodeName(m.scratch()).constData(), 4242, 4242), 0);
        }
        // NoScratchBase: every write test fails, the root directory's too;
        // ScratchTaken: only the root's, where the scratch would go next.
        scope->fake.onAccess = [failure](const QByteArray &path, lv::Platform::AccessMode mode) -> std::optional<int> {
            if (mode == lv::Platform::Write && (failure == NoScratchBase || path == "/"))
                return -1;
            return std::nullopt;
        };
        scope->fake.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
        scope->fake.env[QByteArrayLiteral("PUBLIC")] = std::nullopt;
        scope->fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = std::nullopt;
        break;
    case PortTaken:
        QVERIFY(other.listen(8081));
        break;
    case TemplateMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/php5/php.nin")));
        break;
    case TemplateEmpty:
        QVERIFY(sys::writeFile(m.path() + QStringLiteral("/php5/php.nin"), QByteArray()));
        break;
    case ServerMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/apache22/bin/httpd")));
        break;
    case BlankServerCommand:
        QVERIFY2(m.override({{QStringLiteral("startapache"), QStringLiteral("   ")}}), qPrintable(m.error()));
        break;
    case ServerGivesUp:
        QVERIFY2(m.override({{QStringLiteral("startapache"), peer("lv-peer-exit")},
                             {QStringLiteral("startfirefox"), idleBrowser}}),
                 qPrintable(m.error()));
        break;
    case BrowserMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/browser/browser")));
        break;
    case BrowserFailsAtOnce:
        QVERIFY2(m.override({{QStringLiteral("startfirefox"),
                              peer("lv-peer-browser-exit")
                                  + QStringLiteral(" 127 \"start-browser: Es ist kein Browser installiert.\"")}}),
                 qPrintable(m.error()));
        break;
    case ServerDies:
        QVERIFY2(m.override({{QStringLiteral("startfirefox"), idleBrowser}}), qPrintable(m.error()));
        break;
    case QuoteInMedium:
    case QuoteInTemp:
    case DoubleQuoteInMedium:
    case VariableInMedium:
    case VariableInTemp:
    case TempFull:
        break;
    case CatalogueDamaged:
        lv::setDiskCatalogueDamaged(true);
        break;
    }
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
    if (!serverStarted && failure != TemplateMissing && failure != TemplateEmpty &&
        failure != ServerMissing && failure != BlankServerCommand && failure != TempFull) {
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
    QVERIFY2(m.override({{QStringLiteral("startfirefox"), idleBrowser}}), qPrintable(m.error()));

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
                         {QStringLiteral("startfirefox"), idleBrowser}}),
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

QTEST_MAIN(TstSequence)
#include "tst_sequence.moc"
