// Start failures on a real medium: what the error page says, what the failed
// start leaves behind, and that the close still stops whatever did start.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"
#include "StartFailures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QtTest>

#include <optional>

using namespace startfailures;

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

    for (const Row &row : rows()) {
        if (row.throughWindow)
            QTest::newRow(row.name) << row.failure << row.message << row.scratchMade << row.phpIni
                                    << row.serverStarted;
    }
}

void TstFailures::startFails()
{
    QFETCH(Failure, failure);
    QFETCH(QString, message);
    QFETCH(bool, scratchMade);
    QFETCH(bool, phpIni);
    QFETCH(bool, serverRuns);

    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    QVERIFY(breakMedium(m, failure));
    const QStringList tempBefore = sys::tree(m.temp());
    const QString rootScratch = QStringLiteral("/zqt-hrn-apache-vx0001");
    const bool rootScratchBefore = sys::present(rootScratch);

    LvWindow w;
    LvWindowProbe probe(&w);
    w.show();
    QVERIFY(probe.start());

    // After the window is built: its installation check runs on the real layer.
    std::optional<FakePlatformScope> scope;
    if (needsFake(failure)) {
        scope.emplace();
        fake(scope->fake, failure);
    }

    probe.start()->click();
    m.watchGroup(probe.apacheGroup());
    // A started server is waited for until it answers, then the browser follows.
    QTRY_VERIFY_WITH_TIMEOUT(!probe.starting(), 35000);

    QCOMPARE(probe.page(), 1);
    QCOMPARE(probe.page2Header()->text(), message);
    QCOMPARE(probe.apacheStarted(), serverRuns);
    QCOMPARE(probe.apache() != nullptr && probe.apache()->state() != QProcess::NotRunning, serverRuns);
    // No browser runs after any of these failures.
    QVERIFY(!probe.browser() || probe.browser()->state() == QProcess::NotRunning);
    if (scratchMade) {
        QCOMPARE(probe.tmpDir(), m.scratch());
        QVERIFY(QFileInfo(m.scratch()).isDir());
    } else {
        QVERIFY(probe.tmpDir().isEmpty());
        QCOMPARE(sys::tree(m.temp()), tempBefore);
        QCOMPARE(sys::present(rootScratch), rootScratchBefore);
    }
    QCOMPARE(QFile::exists(m.scratch() + QStringLiteral("/php.ini")), phpIni);
    if (failure == TemplateMissing || failure == TemplateEmpty) {
        QVERIFY(!probe.apache());
        QCOMPARE(sys::tree(m.scratch()), QStringList());
    }

    const qint64 group = probe.apacheGroup();
    if (serverRuns) {
        QTRY_VERIFY(sys::portAnswers());
        QVERIFY(!sys::liveMembers(group).isEmpty());
    }

    verifyCleanClose(m, probe);
}

QTEST_MAIN(TstFailures)
#include "tst_failures.moc"
