// Start failures on a real medium: what the error page says, what the failed
// start leaves behind, and that the close still stops whatever did start.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <optional>

namespace {

// Drives the launcher's start button once for each way a start can fail and checks what is left
// afterwards. The table gives the error text and how far the start got: scratch directory, then
// php.ini, then server, with the browser last. A failure at one stage leaves the earlier stages
// done, so the three flags never turn true again after a false. The test breaks the medium before
// the window exists, or the fake platform after it, clicks, compares page, processes and files
// with the row, and ends with a clean close.
enum Failure {
    ServerMissing,
    BrowserMissing,
    TemplateMissing,
    TemplateEmpty,
    TempUnusable,
    BlankServerCommand,
    NoWorkingDir,
};

} // namespace

// Lets the enum be a test table column. The macro specialises a Qt template, so it stands at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Failure)

class TstFailures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startFails_data();
    void startFails();
};

void TstFailures::initTestCase()
{
    initRunSuite();
}

void TstFailures::startFails_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("scratchMade"); // _tmpDir set and the directory there
    QTest::addColumn<bool>("phpIni");
    QTest::addColumn<bool>("serverRuns");

    // The server comes after the scratch directory and php.ini, so both are there although nothing
    // runs: true, true, false.
    QTest::newRow("server missing") << ServerMissing
                                    << QStringLiteral("Der Webserver konnte nicht gestartet werden.")
                                    << true << true << false;
    // The medium's catalogue names the browser and its directory.
    QTest::newRow("browser missing")
        << BrowserMissing
        << QStringLiteral("\"Portable Firefox\" im Verzeichnis \"vizizod20\" konnte nicht gestartet werden.")
        << true << true << true;
    // The scratch directory is made before the template is read, so it stays behind, without
    // php.ini.
    QTest::newRow("template missing") << TemplateMissing
                                      << QStringLiteral("Es fehlt die Vorlagedatei php.nin.")
                                      << true << false << false;
    QTest::newRow("template empty") << TemplateEmpty
                                    << QStringLiteral("Die Vorlagedatei php.nin ist leer.")
                                    << true << false << false;
    QTest::newRow("no writable scratch base") << TempUnusable
                                              << QStringLiteral("Es fehlt die Environmentvariable %TEMP%.")
                                              << false << false << false;
    QTest::newRow("server command line of blanks") << BlankServerCommand
                                                   << QStringLiteral("Der Webserver konnte nicht gestartet werden.")
                                                   << true << true << false;
    QTest::newRow("working directory unknown") << NoWorkingDir
                                               << QStringLiteral("Kann das aktuelle Directory nicht feststellen")
                                               << false << false << false;
}

void TstFailures::startFails()
{
    QFETCH(Failure, failure);
    QFETCH(QString, message);
    QFETCH(bool, scratchMade);
    QFETCH(bool, phpIni);
    QFETCH(bool, serverRuns);

    Medium m;
    // Each row builds its own medium, so the file one row removes is there again for the next.
    QVERIFY2(m.build(), qPrintable(m.error()));
    switch (failure) {
    case ServerMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/apache22/bin/httpd")));
        break;
    case BrowserMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/browser/browser")));
        break;
    case TemplateMissing:
        QVERIFY(QFile::remove(m.path() + QStringLiteral("/php5/php.nin")));
        break;
    case TemplateEmpty:
        QVERIFY(sys::writeFile(m.path() + QStringLiteral("/php5/php.nin"), QByteArray()));
        break;
    case BlankServerCommand:
        // httpd stays in place here, so the blank command alone causes the failure.
        QVERIFY2(m.override({{QStringLiteral("startapache"), QStringLiteral("   ")}}), qPrintable(m.error()));
        break;
    // TempUnusable and NoWorkingDir change no file; the fake platform brings them about further
    // down.
    default:
        break;
    }
    // Taken after the medium is built and before the click, so a difference later comes from the
    // start.
    const QStringList tempBefore = sys::tree(m.temp());
    const QString rootScratch = QStringLiteral("/zqt-hrn-apache-vx0001");
    // Remembered rather than required to be absent: a directory already there must not fail the
    // row.
    const bool rootScratchBefore = sys::present(rootScratch);

    LvWindow w;
    LvWindowProbe probe(&w);
    w.show();
    QVERIFY(probe.start());

    // After the window is built: its installation check runs on the real layer.
    std::optional<FakePlatformScope> scope;
    if (failure == TempUnusable) {
        scope.emplace();
        // Every write test fails, the root directory's too.
        scope->fake.onAccess = [](const QByteArray &, lv::Platform::AccessMode mode) -> std::optional<int> {
            // Only write tests get the failing -1; the other modes get no answer from this hook.
            if (mode == lv::Platform::Write)
                return -1;
            return std::nullopt;
        };
        scope->fake.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
        scope->fake.env[QByteArrayLiteral("PUBLIC")] = std::nullopt;
        scope->fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = std::nullopt;
    } else if (failure == NoWorkingDir) {
        scope.emplace();
        scope->fake.cwd = std::optional<QByteArray>();
    }

    probe.start()->click();
    m.watchGroup(probe.apacheGroup());
    // A started server is waited for until it answers, then the browser follows.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.starting(), 35000);

    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), message);
    QCOMPARE(probe.apacheStarted(), serverRuns);
    // The launcher's own flag and the real process state must agree. A null process counts as not
    // running, as does one that failed to start.
    QCOMPARE(probe.apache() != nullptr && probe.apache()->state() != QProcess::NotRunning, serverRuns);
    // No browser runs after any of these failures.
    QVERIFY(!probe.browser() || probe.browser()->state() == QProcess::NotRunning);
    if (scratchMade) {
        QCOMPARE(probe.tmpDir(), m.scratch());
        QVERIFY(QFileInfo(m.scratch()).isDir());
    } else {
        QVERIFY(probe.tmpDir().isEmpty());
        // Comparing the whole tree also catches a leftover under an unexpected name.
        QCOMPARE(sys::tree(m.temp()), tempBefore);
        QCOMPARE(sys::present(rootScratch), rootScratchBefore);
    }
    QCOMPARE(QFile::exists(m.scratch() + QStringLiteral("/php.ini")), phpIni);
    if (failure == TemplateMissing || failure == TemplateEmpty) {
        QVERIFY(!probe.apache());
        // The scratch directory exists but must be empty: not even a partial php.ini may remain.
        QCOMPARE(sys::tree(m.scratch()), QStringList());
    }

    // Read before the close, while a started server must still have live members in its group.
    const qint64 group = probe.apacheGroup();
    if (serverRuns) {
        QTRY_VERIFY(sys::portAnswers());
        QVERIFY(!sys::liveMembers(group).isEmpty());
    }

    // Runs for every row, also where nothing started. The fake, if set, is still in place, as
    // scope lives to the end of the function.
    verifyCleanClose(m, probe);
}

QTEST_MAIN(TstFailures)
#include "tst_failures.moc"
