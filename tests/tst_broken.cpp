// The real program when its run breaks: the medium pulled while it runs (a
// FUSE medium whose reads fail and whose pages the kernel drops), and the
// launcher ended abnormally (QUIT, KILL, BUS, SEGV) at its start, while it
// runs and in its close. Whatever the launcher could not do, its guard does:
// no process, no scratch directory, no instance file and no session file of
// the run stay, and for a pulled medium the user is told through the
// desktop's dialog tool.
#include "Medium.h"
#include "MediumRun.h"
#include "ProgramSuite.h"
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

#include <csignal>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

const QByteArray goneText = "Das Medium kann nicht mehr gelesen werden";

enum class Moment { Start, Running, Close };

// Something is mounted on dir: it lies on another device than its parent.
bool mounted(const QString &dir)
{
    struct stat here, parent;
    return ::stat(QFile::encodeName(dir).constData(), &here) == 0 &&
           ::stat(QFile::encodeName(dir + QStringLiteral("/..")).constData(), &parent) == 0 &&
           here.st_dev != parent.st_dev;
}

} // namespace

Q_DECLARE_METATYPE(Moment)

class TstBroken : public QObject, protected ProgramSuite
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void abnormalEnds_data();
    void abnormalEnds();
    void pulledMedium_data();
    void pulledMedium();
    void othersSessionsKept_data();
    void othersSessionsKept();
    void vanishedScratch();

private:
    // The launcher, started from dir (the medium, or where it is mounted),
    // with the dialog tool of the suite first on PATH.
    // asUser: a user id to run it as (setpriv), -1 for the suite's own.
    std::unique_ptr<Launcher> launch(const QString &program, const QString &dir, int asUser = -1);
    // The guard of run, waited for until it has ended.
    void awaitGuard(qint64 guard);
    // Nothing of the run is left: processes, scratch directory, the
    // instance's files, the session file.
    void verifyNothingLeft(const QByteArray &markEntry, qint64 group, const QString &sessionFile);
    // A dialog the guard showed, as the suite's stand-in tool recorded it.
    QByteArray said() const { return sys::readFile(_dialogs->filePath(QStringLiteral("said"))); }
    // The medium at a FUSE mount that can be pulled; its mount point.
    QString mountPullable();

    std::unique_ptr<QTemporaryDir> _dialogs;
    std::unique_ptr<QProcess> _fuse;
    QString _mountPoint;
};

void TstBroken::initTestCase()
{
    checkMachine();
    // Killed by SIGQUIT, SIGBUS or SIGSEGV, the launcher would dump its core.
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void TstBroken::init()
{
    prepareCase();
    _dialogs = std::make_unique<QTemporaryDir>();
    QVERIFY(_dialogs->isValid());
    const QString tool = _dialogs->filePath(QStringLiteral("zenity"));
    QVERIFY(sys::writeFile(tool, "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                     QFile::encodeName(_dialogs->path()) + "/said'\n"));
    // Anyone may run it: a launcher of another user's guard too.
    QVERIFY(QFile::setPermissions(tool, QFileDevice::Permissions(0x7755)));
}

void TstBroken::cleanup()
{
    endBrowsers();
    if (_fuse) {
        _fuse->terminate();
        if (!_fuse->waitForFinished(5000))
            _fuse->kill();
        _fuse->waitForFinished(2000);
        _fuse.reset();
    }
    // Also a mount whose daemon died, which no longer answers a stat.
    if (!_mountPoint.isEmpty())
        ::umount2(QFile::encodeName(_mountPoint).constData(), MNT_DETACH);
    _mountPoint.clear();
    _dialogs.reset();
    endCase();
}

std::unique_ptr<Launcher> TstBroken::launch(const QString &program, const QString &dir,
                                                  int asUser)
{
    QProcessEnvironment env = launcherEnvironment();
    env.insert(QStringLiteral("PATH"),
               _dialogs->path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    if (asUser < 0)
        return _driver.launch(dir, env, QStringList(), program);
    // Its own runtime directory, a dialog tool it may run, and a place
    // where its stand-in browser may leave the page.
    const QByteArray said = QFile::encodeName(_dialogs->filePath(QStringLiteral("said")));
    const QByteArray pageDir = QFile::encodeName(QFileInfo(_m->pageFile()).path());
    if (::chmod(QFile::encodeName(_dialogs->path()).constData(), 0755) != 0 ||
        ::chmod(pageDir.constData(), 01777) != 0 ||
        ::chown(QFile::encodeName(_runtime->path()).constData(), uid_t(asUser), gid_t(asUser)) != 0 ||
        !sys::writeFile(QFile::decodeName(said), QByteArray()) ||
        ::chown(said.constData(), uid_t(asUser), gid_t(asUser)) != 0)
        return nullptr;
    return _driver.launch(dir, env,
                          {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(asUser),
                           QStringLiteral("--regid=%1").arg(asUser), QStringLiteral("--clear-groups"),
                           QStringLiteral("--")},
                          program);
}

void TstBroken::awaitGuard(qint64 guard)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired() && !sys::gone(guard))
        QTest::qWait(20);
    QVERIFY2(sys::gone(guard), "the guard did not end");
}

void TstBroken::verifyNothingLeft(const QByteArray &markEntry, qint64 group,
                                  const QString &sessionFile)
{
    if (!markEntry.isEmpty())
        QCOMPARE(sys::carrying(markEntry), QList<qint64>());
    if (group > 1)
        QCOMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY2(!sys::present(_m->scratch()),
             qPrintable(sys::tree(_m->scratch()).join(QLatin1Char(' '))));
    // The lock and the front door, and nothing else in their place.
    QCOMPARE(QDir(_runtime->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    if (!sessionFile.isEmpty())
        QVERIFY2(!QFile::exists(sessionFile), qPrintable(sessionFile));
    QTRY_VERIFY(sys::portRefuses());
}

void TstBroken::abnormalEnds_data()
{
    QTest::addColumn<int>("sig");
    QTest::addColumn<Moment>("moment");
    const QList<QPair<const char *, int>> ends = {
        {"QUIT", SIGQUIT}, {"KILL", SIGKILL}, {"BUS", SIGBUS}, {"SEGV", SIGSEGV}};
    for (const auto &s : ends) {
        QTest::addRow("%s at the start", s.first) << s.second << Moment::Start;
        QTest::addRow("%s while running", s.first) << s.second << Moment::Running;
        QTest::addRow("%s in the close", s.first) << s.second << Moment::Close;
    }
}

// The medium stays readable: the guard cleans up and says nothing.
void TstBroken::abnormalEnds()
{
    QFETCH(int, sig);
    QFETCH(Moment, moment);
    std::unique_ptr<Launcher> run = launch(QStringLiteral(LV_BUILD_DIR "/lorvane-console"), _m->path());
    QVERIFY(run);
    const qint64 launcher = run->process.processId();
    qint64 group = 0;
    QByteArray mark;
    QString session;
    if (moment == Moment::Start) {
        QVERIFY(!windowOf(*run).isEmpty());
    } else {
        group = serve(*run);
        QVERIFY(group > 1);
        mark = sys::envEntry(group, "LORVANE_RUN");
        QVERIFY(!mark.isEmpty());
        session = _m->temp() + QStringLiteral("/sess_") +
                  Medium::field(_m->page(), QStringLiteral("session_id"));
        QVERIFY(QFile::exists(session));
    }
    const std::optional<sys::Proc> guard = sys::liveChild(launcher, "lorvane-guard");
    QVERIFY2(guard, "no guard process");
    if (moment == Moment::Close) {
        // A page's child that takes a moment to save holds the close open.
        const QString saved = _m->root() + QStringLiteral("/saved");
        QVERIFY(sys::writeFile(
            _m->path() + QStringLiteral("/apache22/htdocs/saver.php"),
            "<?php\necho trim(shell_exec('setsid " LV_PEERS_DIR "/lv-peer-saver " +
                QFile::encodeName(saved) + " >/dev/null 2>&1 </dev/null & echo $!'));\n"));
        const qint64 saver = mediumrun::body(sys::httpGet("/saver.php")).toLongLong();
        QVERIFY(saver > 1);
        QTRY_VERIFY(sys::isLiveProcess(saver, "lv-peer-saver"));
        QCOMPARE(::kill(static_cast<pid_t>(launcher), SIGTERM), 0);
        QTest::qWait(100);
    }
    QCOMPARE(::kill(static_cast<pid_t>(launcher), sig), 0);
    QVERIFY(run->process.waitForFinished(15000));
    awaitGuard(guard->pid);
    verifyNothingLeft(mark, group, session);
    QCOMPARE(said(), QByteArray());

    // The next start finds nothing of the run to clean up.
    if (moment == Moment::Running) {
        std::unique_ptr<Launcher> next =
            launch(QStringLiteral(LV_BUILD_DIR "/lorvane-console"), _m->path());
        QVERIFY(next);
        QVERIFY(serve(*next) > 1);
        QVERIFY2(!next->trace.contains("leftover server"), next->trace.constData());
        QCOMPARE(::kill(static_cast<pid_t>(next->process.processId()), SIGTERM), 0);
        QVERIFY(next->process.waitForFinished(15000));
        QCOMPARE(next->process.exitCode(), 0);
    }
}

QString TstBroken::mountPullable()
{
    const QString fuse = QStringLiteral(LV_PEERS_DIR "/lv-peer-medium");
    if (!QFile::exists(fuse) || !QFile::exists(QStringLiteral("/dev/fuse")) || ::geteuid() != 0)
        return QString();
    // The launcher too lies on the medium, as on a real one: its code is
    // paged in from there.
    if (!QFile::copy(QStringLiteral(LV_BUILD_DIR "/lorvane-console"),
                     _m->path() + QStringLiteral("/lorvane-console")))
        return QString();
    _mountPoint = _m->root() + QStringLiteral("/mnt");
    if (!QDir().mkpath(_mountPoint))
        return QString();
    QFile::setPermissions(_mountPoint, QFileDevice::Permissions(0x7755));
    _fuse = std::make_unique<QProcess>();
    _fuse->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _fuse->start(fuse, {_m->path(), _mountPoint});
    if (!_fuse->waitForStarted(5000))
        return QString();
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired() && !mounted(_mountPoint) && _fuse->state() == QProcess::Running)
        QTest::qWait(20);
    return mounted(_mountPoint) ? _mountPoint : QString();
}

void TstBroken::pulledMedium_data()
{
    QTest::addColumn<QString>("then");
    QTest::addColumn<int>("user"); // -1: the suite's own (root)
    QTest::newRow("pulled, then the window is closed") << QStringLiteral("close") << -1;
    QTest::newRow("pulled, then the browser ends") << QStringLiteral("browser") << -1;
    QTest::newRow("pulled while running, then a logout") << QStringLiteral("logout") << -1;
    QTest::newRow("an ordinary user's, pulled, then closed") << QStringLiteral("close") << 65534;
}

// Pulled, the launcher dies of its next page fault on the medium: its guard,
// which lives in memory, ends the run, removes its files and tells the user.
void TstBroken::pulledMedium()
{
    QFETCH(QString, then);
    QFETCH(int, user);
    const QString medium = mountPullable();
    if (medium.isEmpty())
        QSKIP("needs root, /dev/fuse and lv-peer-medium (libfuse3-dev)");
    if (user >= 0 && QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs setpriv to run as another user");
    // Everything on a medium is readable by all, as on a stick or a DVD.
    if (user >= 0)
        QCOMPARE(QProcess::execute(QStringLiteral("chmod"),
                                   {QStringLiteral("-R"), QStringLiteral("a+rX"), _m->path()}),
                 0);
    std::unique_ptr<Launcher> run = launch(medium + QStringLiteral("/lorvane-console"), medium, user);
    QVERIFY(run);
    // setpriv becomes the launcher: the id stays.
    const qint64 launcher = run->process.processId();
    const qint64 group = serve(*run);
    QVERIFY(group > 1);
    const QByteArray mark = sys::envEntry(group, "LORVANE_RUN");
    const QString session = _m->temp() + QStringLiteral("/sess_") +
                            Medium::field(_m->page(), QStringLiteral("session_id"));
    QVERIFY(QFile::exists(session));
    const std::optional<sys::Proc> guard = sys::liveChild(launcher, "lorvane-guard");
    QVERIFY2(guard, "no guard process");
    const QString window = windowOf(*run);
    QVERIFY(!window.isEmpty());

    QCOMPARE(::kill(static_cast<pid_t>(_fuse->processId()), SIGUSR1), 0);
    // Once pulled, nothing of it can be read.
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() &&
           QFile(medium + QStringLiteral("/php5/php.nin")).open(QIODevice::ReadOnly))
        QTest::qWait(20);
    QVERIFY(!QFile(medium + QStringLiteral("/php5/php.nin")).open(QIODevice::ReadOnly));

    if (then == QLatin1String("close"))
        (void)mediumrun::xdotool(_x.display(), {QStringLiteral("key"), QStringLiteral("--window"),
                                                window, QStringLiteral("Escape")});
    else if (then == QLatin1String("browser"))
        endBrowsers();
    else
        QCOMPARE(::kill(static_cast<pid_t>(launcher), SIGHUP), 0);
    QVERIFY(run->process.waitForFinished(20000));
    awaitGuard(guard->pid);
    verifyNothingLeft(mark, group, session);
    QTRY_VERIFY(said().contains(goneText));
}

void TstBroken::othersSessionsKept_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("the close") << int(SIGTERM);
    QTest::newRow("the guard of a killed launcher") << int(SIGKILL);
}

// As root the sweep may take files of the user the server runs as, but only
// those its own processes wrote: the same user's files that another program
// wrote during the run stay, and so does another user's.
void TstBroken::othersSessionsKept()
{
    QFETCH(int, sig);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("needs root and setpriv to write as other users");
    std::unique_ptr<Launcher> run = launch(QStringLiteral(LV_BUILD_DIR "/lorvane-console"), _m->path());
    QVERIFY(run);
    const qint64 group = serve(*run);
    QVERIFY(group > 1);
    const QString ours = _m->temp() + QStringLiteral("/sess_") +
                         Medium::field(_m->page(), QStringLiteral("session_id"));
    QVERIFY(QFile::exists(ours));
    // The user the server's PHP runs as owns its session file.
    const qint64 serverUser = QFileInfo(ours).ownerId();
    const QString sameUser = _m->temp() + QStringLiteral("/sess_0123456789abcdef0123456789abcdef");
    const QString otherUser = _m->temp() + QStringLiteral("/sess_feedface");
    for (const auto &[uid, file] :
         {std::pair<qint64, QString>{serverUser, sameUser}, {65534, otherUser}}) {
        QProcess as;
        as.start(QStringLiteral("setpriv"),
                 {QStringLiteral("--reuid=%1").arg(uid), QStringLiteral("--regid=%1").arg(uid),
                  QStringLiteral("--clear-groups"), QStringLiteral("--"), QStringLiteral("sh"),
                  QStringLiteral("-c"), QStringLiteral("echo kept > \"$1\""), QStringLiteral("sh"),
                  file});
        QVERIFY(as.waitForFinished(10000));
        QCOMPARE(as.exitCode(), 0);
    }
    QVERIFY(QFile::exists(sameUser) && QFile::exists(otherUser));
    const std::optional<sys::Proc> guard =
        sys::liveChild(run->process.processId(), "lorvane-guard");
    QVERIFY(guard);
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), sig), 0);
    QVERIFY(run->process.waitForFinished(15000));
    awaitGuard(guard->pid);
    QVERIFY(!QFile::exists(ours));
    QCOMPARE(sys::readFile(sameUser), QByteArray("kept\n"));
    QCOMPARE(sys::readFile(otherUser), QByteArray("kept\n"));
}

// The scratch directory removed by someone else during the run: the close
// counts it as removed and does not try again and again.
void TstBroken::vanishedScratch()
{
    std::unique_ptr<Launcher> run = launch(QStringLiteral(LV_BUILD_DIR "/lorvane-console"), _m->path());
    QVERIFY(run);
    const qint64 group = serve(*run);
    QVERIFY(group > 1);
    QVERIFY(QDir(_m->scratch()).removeRecursively());
    QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGTERM), 0);
    QVERIFY(run->process.waitForFinished(15000));
    QCOMPARE(run->process.exitCode(), 0);
    run->collect();
    // A removal that failed would be traced before each further attempt.
    QVERIFY2(!run->trace.contains("rmdir: "), run->trace.constData());
    verifyNothingLeft(QByteArray(), group, QString());
}

QTEST_MAIN(TstBroken)
#include "tst_broken.moc"
