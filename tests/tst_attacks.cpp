// What others can plant in a shared TEMP or in the server's log must not make
// the launcher write, delete or kill outside its own run.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

class TstAttacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linkWhereScratchBelongs();
    void linksInsideScratchTree();
    void swapperDuringClose();
    void foreignDirectoryWhereScratchBelongs_data();
    void foreignDirectoryWhereScratchBelongs();
    void childPlantedInLog_data();
    void childPlantedInLog();

private:
    static bool makeVictim(const QString &dir);
};

namespace {

const QStringList victimFiles = {QStringLiteral("a.txt"), QStringLiteral("sub"), QStringLiteral("sub/b.txt")};

} // namespace

bool TstAttacks::makeVictim(const QString &dir)
{
    return QDir().mkpath(dir + QStringLiteral("/sub")) && sys::writeFile(dir + QStringLiteral("/a.txt"), "a")
           && sys::writeFile(dir + QStringLiteral("/sub/b.txt"), "b");
}

void TstAttacks::initTestCase()
{
    initRunSuite();
}

void TstAttacks::linkWhereScratchBelongs()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const QString victim = m.root() + QStringLiteral("/victim");
    QVERIFY(makeVictim(victim));
    QVERIFY(QFile::link(victim, m.scratch()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    QCOMPARE(probe.tmpDir(), m.scratch());

    // A private directory of our own in place of the link.
    QVERIFY(!sys::isLink(m.scratch()));
    const sys::FileId scratch = sys::fileId(m.scratch());
    QVERIFY(S_ISDIR(scratch.mode));
    // Root's lets the server's workers pass (no more) to the application's place.
    QCOMPARE(scratch.mode & 0777, ::geteuid() == 0 ? 0710 : 0700);
    QVERIFY(QFile::exists(m.scratch() + QStringLiteral("/php.ini")));
    QCOMPARE(sys::tree(victim), victimFiles);

    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));
    const QString page = m.page();
    QCOMPARE(Medium::field(page, QStringLiteral("php_ini")), m.scratch() + QStringLiteral("/php.ini"));

    verifyCleanClose(m, probe);
    QCOMPARE(sys::tree(victim), victimFiles);
}

void TstAttacks::linksInsideScratchTree()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const QString victim = m.root() + QStringLiteral("/victim");
    QVERIFY(makeVictim(victim));

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));

    // Planted while the server runs: a link to a directory, and one to a file
    // a level deeper.
    QVERIFY(QFile::link(victim, m.scratch() + QStringLiteral("/escape")));
    QVERIFY(QDir().mkpath(m.scratch() + QStringLiteral("/nested")));
    QVERIFY(QFile::link(victim + QStringLiteral("/a.txt"), m.scratch() + QStringLiteral("/nested/file-link")));

    verifyCleanClose(m, probe);
    QCOMPARE(sys::tree(victim), victimFiles);
    QCOMPARE(sys::readFile(victim + QStringLiteral("/a.txt")), QByteArrayLiteral("a"));
}

void TstAttacks::swapperDuringClose()
{
    // A process of the same user (the server's PHP could be one) swaps a
    // full directory of the scratch tree with a link to the victim, over and
    // over, while the window closes.
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const QString victim = m.root() + QStringLiteral("/victim");
    QVERIFY(QDir().mkpath(victim));
    for (int i = 0; i < 400; ++i)
        QVERIFY(sys::writeFile(victim + QStringLiteral("/f%1").arg(i), "keep"));
    const QStringList victimTree = sys::tree(victim);

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));

    const QString dir = m.scratch() + QStringLiteral("/d");
    const QString link = m.scratch() + QStringLiteral("/l");
    QVERIFY(QDir().mkpath(dir));
    for (int i = 0; i < 400; ++i)
        QVERIFY(sys::writeFile(dir + QStringLiteral("/f%1").arg(i), "x"));
    QVERIFY(QFile::link(victim, link));
    QProcess swapper;
    swapper.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-swapper"), {dir, link});
    QVERIFY(swapper.waitForStarted(5000) && swapper.waitForReadyRead(5000));
    QVERIFY(swapper.readLine().startsWith("ready "));

    verifyCleanClose(m, probe);
    sys::stop(&swapper);
    QCOMPARE(sys::tree(victim), victimTree);
}

void TstAttacks::foreignDirectoryWhereScratchBelongs_data()
{
    QTest::addColumn<bool>("otherPlace"); // PUBLIC offers a place of our own

    QTest::newRow("the next place is taken") << true;
    QTest::newRow("no place is left") << false;
}

void TstAttacks::foreignDirectoryWhereScratchBelongs()
{
    QFETCH(bool, otherPlace);

    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const passwd *other = ::getpwnam("www-data");
    QVERIFY(other);
    QVERIFY(QDir().mkpath(m.scratch()));
    QCOMPARE(::chown(QFile::encodeName(m.scratch()).constData(), other->pw_uid, other->pw_gid), 0);
    const QString scratchName = QFileInfo(m.scratch()).fileName();
    const QString publicDir = m.root() + QStringLiteral("/public");
    QVERIFY(QDir().mkpath(publicDir));
    if (!otherPlace) {
        QVERIFY(QDir().mkpath(publicDir + QLatin1Char('/') + scratchName));
        QCOMPARE(::chown(QFile::encodeName(publicDir + QLatin1Char('/') + scratchName).constData(),
                         other->pw_uid, other->pw_gid),
                 0);
    }

    // The tests run as root, for whom the root directory is the last place
    // left: it is kept out of reach here.
    FakePlatformScope scope;
    scope.fake.env[QByteArrayLiteral("PUBLIC")] = QFile::encodeName(publicDir);
    scope.fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = std::nullopt;
    scope.fake.onAccess = [](const QByteArray &path, lv::Platform::AccessMode) -> std::optional<int> {
        if (path == "/")
            return -1;
        return std::nullopt;
    };

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));

    if (otherPlace) {
        // Goes on to the next place and runs there.
        QCOMPARE(probe.page(), 2);
        QCOMPARE(probe.tmpDir(), publicDir + QLatin1Char('/') + scratchName);
        QVERIFY(QFile::exists(probe.tmpDir() + QStringLiteral("/php.ini")));
    } else {
        // Says why, instead of claiming that TEMP is not set.
        QCOMPARE(probe.page(), 1);
        QCOMPARE(
            probe.page2Header()->text(),
            QStringLiteral(
                "Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer "
                "verwendet: das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis "
                "er es beendet hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes "
                "Verzeichnis."));
        QVERIFY(probe.tmpDir().isEmpty());
        QVERIFY(!probe.apache());
    }
    QVERIFY(!QFile::exists(m.scratch() + QStringLiteral("/php.ini")));

    // Not ours, so the close leaves it where it is.
    QVERIFY(w.close());
    QVERIFY(QFileInfo(m.scratch()).isDir());
    QCOMPARE(QFileInfo(m.scratch()).ownerId(), other->pw_uid);
    if (otherPlace)
        QVERIFY(!sys::present(publicDir + QLatin1Char('/') + scratchName));
}

void TstAttacks::childPlantedInLog_data()
{
    QTest::addColumn<QString>("who");
    QTest::newRow("an unrelated live process") << QStringLiteral("stubborn");
    QTest::newRow("a worker of the server") << QStringLiteral("worker");
    QTest::newRow("process id 0") << QStringLiteral("0");
    QTest::newRow("an overflowing process id") << QStringLiteral("99999999999999999999");
}

void TstAttacks::childPlantedInLog()
{
    QFETCH(QString, who);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));

    // Ignores SIGTERM: only a kill the launcher must not send would end it.
    QProcess stubborn;
    if (who == QLatin1String("stubborn")) {
        stubborn.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-stubborn"), QStringList());
        QVERIFY(stubborn.waitForStarted(5000));
        QElapsedTimer waited;
        waited.start();
        while (!stubborn.canReadLine() && waited.elapsed() < 5000)
            stubborn.waitForReadyRead(100);
        QVERIFY(stubborn.canReadLine());
        const QByteArray ready = stubborn.readLine().trimmed();
        QCOMPARE(ready, "ready " + QByteArray::number(stubborn.processId()));
    }

    LvWindow w;
    LvWindowProbe probe(&w);
    QVERIFY(pressStart(m, probe));
    const qint64 group = probe.apacheGroup();
    QCOMPARE(probe.page(), 2);
    QVERIFY2(m.awaitOkPage(), qPrintable(m.page()));

    QString pid = who;
    if (who == QLatin1String("stubborn"))
        pid = QString::number(stubborn.processId());
    else if (who == QLatin1String("worker"))
        pid = Medium::field(m.page(), QStringLiteral("pid"));
    QVERIFY(!pid.isEmpty());
    if (who == QLatin1String("worker"))
        QCOMPARE(sys::groupOf(pid.toLongLong()), group);

    // The prefork server names no child; a missing file puts one in its log.
    const QString log = m.scratch() + QStringLiteral("/error.log");
    QVERIFY(!sys::readFile(log).contains("Child "));
    const QByteArray reply = sys::httpGet("/Child%20" + pid.toLatin1());
    QVERIFY2(reply.startsWith("HTTP/1.1 404"), reply.constData());
    const QByteArray planted = "Child " + pid.toLatin1();
    QTRY_VERIFY(sys::readFile(log).contains(planted));
    QVERIFY(!sys::readFile(log).left(sys::readFile(log).indexOf(planted)).contains("Child "));

    verifyCleanClose(m, probe);
    if (who == QLatin1String("stubborn")) {
        QVERIFY(!sys::gone(stubborn.processId()));
        QCOMPARE(stubborn.state(), QProcess::Running);
    }
    sys::stop(&stubborn);
}

QTEST_MAIN(TstAttacks)
#include "tst_attacks.moc"
