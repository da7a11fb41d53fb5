// The platform layer's files, trees and sockets against the real OS: what it
// opens and refuses, the handles that close themselves, the tree removal and
// the sweep under a link swapped in meanwhile, the front door a second start
// knocks at. (The process calls have their own suite, tst_lifecycle.)
#include "FakePlatform.h"
#include "Sys.h"
#include "core/Instance.h"
#include "core/ScratchDir.h"
#include "core/platform/Platform.h"
#include "core/platform/posix/PosixGuardWords.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using lv::Platform;

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

QByteArray os(const QString &path)
{
    return QFile::encodeName(path);
}

// A directory with count files, for a victim or for the tree to remove.
bool fill(const QString &dir, int count)
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!sys::writeFile(dir + QStringLiteral("/f%1").arg(i), "keep"))
            return false;
    }
    return true;
}

// A peer started here and stopped when the test is done with it.
struct Peer {
    QProcess process;
    qint64 pid = -1;
    bool start(const QString &name, const QStringList &args = {})
    {
        process.start(QStringLiteral(LV_PEERS_DIR "/") + name, args);
        if (!process.waitForStarted(5000) || !process.waitForReadyRead(5000))
            return false;
        const QByteArray line = process.readLine().trimmed();
        if (!line.startsWith("ready "))
            return false;
        pid = line.mid(6).toLongLong();
        return pid > 0;
    }
    ~Peer() { sys::stop(&process); }
};

} // namespace

class TstPlatform : public QObject
{
    Q_OBJECT

private slots:
    void openForReading_data();
    void openForReading();
    void openForWriting_data();
    void openForWriting();
    void handlesCloseThemselves();
    void processHandleClosesThroughItsOpener();
    void socketsConnectAndClose();
    void connectToAFullQueueEnds();

    void removeTreeNeverFollowsALink_data();
    void removeTreeNeverFollowsALink();
    void removeTreeLeavesForeignDirectories();
    void cleanUpRacesASwapper();
    void sweepTakesOnlyOwnRegularFiles();
    void ownedByOther();
    void serverDirIsTheWorkersAlone();
    void copyTreeTakesFilesAndFoldersOnly();
    void removeServerDirTakesAllOfItsOwn();
    void markedProcessesEndGentlyThenForcibly_data();
    void markedProcessesEndGentlyThenForcibly();
    void aDyingServerIsWaitedFor();
    void aBusyGroupEndsWhole();
    void guardWordsCarryAnyByte_data();
    void guardWordsCarryAnyByte();
    void guardRefusesBrokenLines_data();
    void guardRefusesBrokenLines();
    void frontDoorAnswersAKnock();
    void frontDoorRunsItsKnockAction();
    void frontDoorTakesOnlyAKnock_data();
    void frontDoorTakesOnlyAKnock();
    void knockWithoutAnAnswer_data();
    void knockWithoutAnAnswer();


private:
    Platform &p() { return lv::platform(); }
};

void TstPlatform::openForReading_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("opens");

    QTest::newRow("regular file") << QStringLiteral("file") << true;
    QTest::newRow("link to a regular file") << QStringLiteral("link") << true;
    QTest::newRow("missing") << QStringLiteral("missing") << false;
    QTest::newRow("directory") << QStringLiteral("dir") << false;
    QTest::newRow("FIFO without a writer") << QStringLiteral("fifo") << false;
    QTest::newRow("FIFO with a writer that never writes") << QStringLiteral("fifo+writer") << false;
    QTest::newRow("character device without end") << QStringLiteral("/dev/zero") << false;
    QTest::newRow("link to a device") << QStringLiteral("devlink") << false;
}

void TstPlatform::openForReading()
{
    QFETCH(QString, kind);
    QFETCH(bool, opens);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QString path = tmp.filePath(QStringLiteral("x"));
    int writer = -1;
    if (kind == QLatin1String("file")) {
        QVERIFY(sys::writeFile(path, "content"));
    } else if (kind == QLatin1String("link")) {
        QVERIFY(sys::writeFile(tmp.filePath(QStringLiteral("t")), "content"));
        QVERIFY(QFile::link(tmp.filePath(QStringLiteral("t")), path));
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    } else if (kind.startsWith(QLatin1String("fifo"))) {
        QCOMPARE(::mkfifo(os(path).constData(), 0600), 0);
        if (kind.endsWith(QLatin1String("writer"))) {
            writer = ::open(os(path).constData(), O_RDWR | O_NONBLOCK);
            QVERIFY(writer >= 0);
        }
    } else if (kind == QLatin1String("devlink")) {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (kind.startsWith(QLatin1Char('/'))) {
        path = kind;
    }

    QElapsedTimer clock;
    clock.start();
    lv::File f = p().openFile(os(path), Platform::FileMode::Read);
    QCOMPARE(bool(f), opens);
    if (f) {
        char buffer[16];
        QCOMPARE(p().readFile(*f, buffer, sizeof buffer), qint64(7));
        QCOMPARE(QByteArray(buffer, 7), QByteArray("content"));
    }
    // Refused at once, not after waiting for a writer.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    if (writer >= 0)
        ::close(writer);
}

void TstPlatform::openForWriting_data()
{
    QTest::addColumn<int>("mode"); // Platform::FileMode
    QTest::addColumn<QString>("existing"); // what stands at the name first
    QTest::addColumn<bool>("opens");

    const int write = int(Platform::FileMode::Write);
    const int createNew = int(Platform::FileMode::CreateNew);
    QTest::newRow("write: new") << write << QString() << true;
    QTest::newRow("write: truncates a file") << write << QStringLiteral("file") << true;
    QTest::newRow("write: never through a link") << write << QStringLiteral("link") << false;
    QTest::newRow("write: never through a dangling link") << write << QStringLiteral("dangling") << false;
    QTest::newRow("write: FIFO with a reader is no file") << write << QStringLiteral("fifo") << false;
    QTest::newRow("create new: new") << createNew << QString() << true;
    QTest::newRow("create new: an existing file stays whole") << createNew << QStringLiteral("file") << false;
    QTest::newRow("create new: never through a link") << createNew << QStringLiteral("link") << false;
    QTest::newRow("create new: never through a dangling link") << createNew << QStringLiteral("dangling") << false;
}

void TstPlatform::openForWriting()
{
    QFETCH(int, mode);
    QFETCH(QString, existing);
    QFETCH(bool, opens);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("x"));
    const QString target = tmp.filePath(QStringLiteral("target"));
    int reader = -1;
    if (existing == QLatin1String("file")) {
        QVERIFY(sys::writeFile(path, "precious"));
    } else if (existing == QLatin1String("link")) {
        QVERIFY(sys::writeFile(target, "precious"));
        QVERIFY(QFile::link(target, path));
    } else if (existing == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, path));
    } else if (existing == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(os(path).constData(), 0600), 0);
        reader = ::open(os(path).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
    }

    lv::File f = p().openFile(os(path), Platform::FileMode(mode));
    QCOMPARE(bool(f), opens);
    if (f) {
        QCOMPARE(p().writeFile(*f, "new", 3), qint64(3));
        QVERIFY(Platform::close(f));
        QVERIFY(!f);
        QCOMPARE(sys::readFile(path), QByteArray("new"));
        struct stat st;
        QCOMPARE(::lstat(os(path).constData(), &st), 0);
        if (existing.isEmpty())
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
    } else if (existing == QLatin1String("file")) {
        QCOMPARE(sys::readFile(path), QByteArray("precious"));
    } else if (existing == QLatin1String("link")) {
        QCOMPARE(sys::readFile(target), QByteArray("precious"));
    } else if (existing == QLatin1String("dangling")) {
        QVERIFY(!sys::present(target));
    }
    if (reader >= 0)
        ::close(reader);
}

void TstPlatform::handlesCloseThemselves()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(sys::writeFile(tmp.filePath(QStringLiteral("f")), "x"));
    const QByteArray path = os(tmp.filePath(QStringLiteral("f")));

    const int before = openDescriptors();
    {
        std::vector<lv::File> files;
        for (int i = 0; i < 50; ++i) {
            files.push_back(p().openFile(path, Platform::FileMode::Read));
            QVERIFY(files.back());
        }
        QCOMPARE(openDescriptors(), before + 50);
        // Handed on, not copied: still one descriptor each.
        lv::File moved = std::move(files.front());
        QVERIFY(!files.front());
        QCOMPARE(openDescriptors(), before + 50);
    }
    QCOMPARE(openDescriptors(), before);

    // An early return closes too.
    auto firstByte = [&]() -> char {
        const lv::File f = p().openFile(path, Platform::FileMode::Read);
        char c = 0;
        if (!f || p().readFile(*f, &c, 1) != 1)
            return 0;
        return c;
    };
    for (int i = 0; i < 20; ++i)
        QCOMPARE(firstByte(), 'x');
    QCOMPARE(openDescriptors(), before);
}

// A process handle goes back to the layer that opened it, whichever is in
// force when it closes: a test's fake must not see the real layer's
// handles, nor the real layer the fake's.
void TstPlatform::processHandleClosesThroughItsOpener()
{
    FakePlatform fake;
    lv::ProcessHandle byFake;
    QCOMPARE(fake.openGroupMember(::getpid(), ::getpgrp(), &byFake), Platform::OpenResult::Opened);
    const qintptr fakeNative = byFake.native();
    QVERIFY(fakeNative >= 0);

    lv::ProcessHandle byReal;
    QCOMPARE(p().openGroupMember(::getpid(), ::getpgrp(), &byReal), Platform::OpenResult::Opened);
    const qintptr realNative = byReal.native();
    QVERIFY(realNative >= 0);
    const int before = openDescriptors();

    {
        // The fake in force: the real layer's handle still closes through it.
        Platform *previous = lv::setPlatform(&fake);
        byReal.reset();
        lv::setPlatform(previous);
    }
    QVERIFY(!fake.closedHandles.contains(realNative));
    QCOMPARE(openDescriptors(), before - 1);

    // The real layer in force: the fake's handle closes through the fake.
    lv::ProcessHandle moved = std::move(byFake);
    moved.reset();
    QCOMPARE(fake.closedHandles, QList<qintptr>{fakeNative});
    QCOMPARE(openDescriptors(), before - 2);
}

void TstPlatform::socketsConnectAndClose()
{
    // A listener of our own on a free port of 127.0.0.1.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(listener, 8), 0);
    socklen_t len = sizeof addr;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);

    const int before = openDescriptors();
    QVERIFY(p().startSockets());
    {
        const lv::Socket s = p().openTcpSocket();
        QVERIFY(s);
        QCOMPARE(openDescriptors(), before + 1);
        QCOMPARE(p().connectLoopback(*s, port, 5000), Platform::ConnectResult::Connected);
    }
    QCOMPARE(openDescriptors(), before);
    ::close(listener);
    {
        // Nothing listens there any more.
        const lv::Socket s = p().openTcpSocket();
        QVERIFY(s);
        QCOMPARE(p().connectLoopback(*s, port, 5000), Platform::ConnectResult::Refused);
    }
    QCOMPARE(openDescriptors(), before - 1);
}

void TstPlatform::connectToAFullQueueEnds()
{
    // Bound, listening with the smallest queue and never accepting: once the
    // queue is full, the kernel drops every further handshake.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    struct sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t len = sizeof addr;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const quint16 port = ntohs(addr.sin_port);

    QVERIFY(p().startSockets());
    std::vector<lv::Socket> queued;
    Platform::ConnectResult r = Platform::ConnectResult::Connected;
    for (int i = 0; i < 8 && r == Platform::ConnectResult::Connected; ++i) {
        queued.push_back(p().openTcpSocket());
        QVERIFY(queued.back());
        r = p().connectLoopback(*queued.back(), port, 300);
    }
    QCOMPARE(r, Platform::ConnectResult::TimedOut);
    const lv::Socket s = p().openTcpSocket();
    QVERIFY(s);
    QCOMPARE(p().connectLoopback(*s, port, 300), Platform::ConnectResult::TimedOut);
    ::close(listener);
}

void TstPlatform::removeTreeNeverFollowsALink_data()
{
    QTest::addColumn<QString>("where"); // the link to the victim
    QTest::newRow("the tree itself is a link") << QString();
    QTest::newRow("a link inside") << QStringLiteral("in");
    QTest::newRow("a link deep inside") << QStringLiteral("a/b/in");
}

void TstPlatform::removeTreeNeverFollowsALink()
{
    QFETCH(QString, where);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(fill(victim, 5));
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    if (where.isEmpty()) {
        QVERIFY(QFile::link(victim, tree));
    } else {
        QVERIFY(fill(tree + QStringLiteral("/a/b"), 3));
        QVERIFY(QFile::link(victim, tree + QLatin1Char('/') + where));
    }

    int attempts = 0;
    p().removeTree(os(tree), true, [&](const QByteArray &, int, int) {
        ++attempts;
        return false;
    });
    QVERIFY(!sys::present(tree));
    QCOMPARE(sys::tree(victim).size(), 5);
}

void TstPlatform::removeTreeLeavesForeignDirectories()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString tree = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(fill(tree + QStringLiteral("/foreign"), 2));
    QVERIFY(fill(tree + QStringLiteral("/own"), 2));
    QCOMPARE(::chown(os(tree + QStringLiteral("/foreign")).constData(), 4242, 4242), 0);

    QList<int> errors;
    p().removeTree(os(tree), true, [&](const QByteArray &, int attempt, int err) {
        if (err != 0)
            errors.append(err);
        return err != 0 && attempt < 2;
    });
    // Someone else's directory is neither entered nor removed, so its parent stays.
    QCOMPARE(sys::tree(tree), (QStringList{QStringLiteral("foreign"), QStringLiteral("foreign/f0"),
                                           QStringLiteral("foreign/f1")}));
    QCOMPARE(errors, (QList<int>{ENOTEMPTY, ENOTEMPTY}));

    // Not entered at the top either.
    p().removeTree(os(tree + QStringLiteral("/foreign")), true, {});
    QCOMPARE(sys::tree(tree + QStringLiteral("/foreign")).size(), 2);
}

// The uid of root's server workers (the medium's User #65534).
constexpr uid_t workers = 65534;

void TstPlatform::serverDirIsTheWorkersAlone()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString scratch = tmp.filePath(QStringLiteral("scratch"));
    QCOMPARE(p().makeDir(os(scratch)), 0);
    QVERIFY(p().makeServerDir(os(scratch), "data"));
    struct stat dir, parent;
    QCOMPARE(::lstat(os(scratch + QStringLiteral("/data")).constData(), &dir), 0);
    QCOMPARE(::lstat(os(scratch).constData(), &parent), 0);
    QCOMPARE(dir.st_mode & 07777, mode_t(0700));
    if (::geteuid() == 0) {
        // Root's server writes as its workers; they may pass the scratch
        // directory by their group, nobody else may.
        QCOMPARE(dir.st_uid, workers);
        QCOMPARE(parent.st_uid, uid_t(0));
        QCOMPARE(parent.st_gid, gid_t(workers));
        QCOMPARE(parent.st_mode & 07777, mode_t(0710));
    } else {
        QCOMPARE(dir.st_uid, ::geteuid());
        QCOMPARE(parent.st_mode & 07777, mode_t(0700));
    }
    // Not twice, and not in a link or in someone else's directory.
    QVERIFY(!p().makeServerDir(os(scratch), "data"));
    const QString link = tmp.filePath(QStringLiteral("link"));
    QVERIFY(QFile::link(scratch, link));
    QVERIFY(!p().makeServerDir(os(link), "other"));
    QVERIFY(!QFile::exists(scratch + QStringLiteral("/other")));
    if (::geteuid() == 0) {
        QCOMPARE(::chown(os(scratch).constData(), 4242, 4242), 0);
        QVERIFY(!p().makeServerDir(os(scratch), "other"));
    }
}

void TstPlatform::copyTreeTakesFilesAndFoldersOnly()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString from = tmp.filePath(QStringLiteral("htdocs/data"));
    QVERIFY(fill(from + QStringLiteral("/pages/wiki"), 2));
    QVERIFY(sys::writeFile(from + QStringLiteral("/.htaccess"), "Require all denied\n"));
    QVERIFY(sys::writeFile(from + QStringLiteral("/pages/.hidden"), "dot"));
    QVERIFY(fill(tmp.filePath(QStringLiteral("victim")), 1));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("victim")), from + QStringLiteral("/dirlink")));
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("victim/f0")), from + QStringLiteral("/filelink")));
    QCOMPARE(::mkfifo(os(from + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkdir(from + QStringLiteral("/empty")));
    const QString scratch = tmp.filePath(QStringLiteral("scratch"));
    QCOMPARE(p().makeDir(os(scratch)), 0);
    QVERIFY(p().makeServerDir(os(scratch), "data"));
    const QString base = scratch + QStringLiteral("/data");

    // Below the same relative path; links and the FIFO stay out, unfollowed.
    QVERIFY(p().copyTreeInto(os(from), os(base), "app/data"));
    QCOMPARE(sys::tree(base), (QStringList{QStringLiteral("app"), QStringLiteral("app/data"),
                                           QStringLiteral("app/data/.htaccess"), QStringLiteral("app/data/empty"),
                                           QStringLiteral("app/data/pages"), QStringLiteral("app/data/pages/.hidden"),
                                           QStringLiteral("app/data/pages/wiki"), QStringLiteral("app/data/pages/wiki/f0"),
                                           QStringLiteral("app/data/pages/wiki/f1")}));
    QCOMPARE(sys::readFile(base + QStringLiteral("/app/data/.htaccess")), QByteArray("Require all denied\n"));
    const uid_t owner = ::geteuid() == 0 ? workers : ::geteuid();
    for (const QString &entry : sys::tree(base)) {
        struct stat st;
        QCOMPARE(::lstat(os(base + QLatin1Char('/') + entry).constData(), &st), 0);
        QCOMPARE(st.st_uid, owner);
        QCOMPARE(st.st_mode & 0077, mode_t(0));
    }

    // A path that climbs out, or a second copy over the first, is refused.
    QVERIFY(!p().copyTreeInto(os(from), os(base), "../out"));
    QVERIFY(!QFile::exists(scratch + QStringLiteral("/out")));
    QVERIFY(!p().copyTreeInto(os(from), os(base), "app/data"));
    QVERIFY(!p().copyTreeInto(os(tmp.filePath(QStringLiteral("absent"))), os(base), "x"));
}

void TstPlatform::removeServerDirTakesAllOfItsOwn()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(fill(victim, 3));
    const QString dir = tmp.filePath(QStringLiteral("data"));
    QVERIFY(fill(dir + QStringLiteral("/pages/.cache"), 2));
    QVERIFY(sys::writeFile(dir + QStringLiteral("/.htaccess"), "x"));
    QVERIFY(QFile::link(victim, dir + QStringLiteral("/pages/link")));
    if (::geteuid() == 0) {
        // What root's workers made is theirs.
        QVERIFY(fill(dir + QStringLiteral("/made"), 1));
        QCOMPARE(::chown(os(dir + QStringLiteral("/made")).constData(), workers, workers), 0);
        QCOMPARE(::chown(os(dir + QStringLiteral("/made/f0")).constData(), workers, workers), 0);
    }
    // Not through a link to the directory it lies in.
    const QString linked = tmp.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(tmp.path(), linked));
    p().removeServerDir(os(linked + QStringLiteral("/data")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/.htaccess")));

    p().removeServerDir(os(dir));
    QVERIFY(!QFile::exists(dir));
    QCOMPARE(sys::tree(victim).size(), 3);

    if (::geteuid() == 0) {
        // Another user's directory is not entered, so the place stays.
        QVERIFY(fill(dir + QStringLiteral("/foreign"), 1));
        QCOMPARE(::chown(os(dir + QStringLiteral("/foreign")).constData(), 4242, 4242), 0);
        p().removeServerDir(os(dir));
        QCOMPARE(sys::tree(dir), (QStringList{QStringLiteral("foreign"), QStringLiteral("foreign/f0")}));
    }
}

void TstPlatform::cleanUpRacesASwapper()
{
    // A process of the same user swaps a directory of the scratch tree and a
    // link to the victim back and forth while the tree is removed.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(fill(victim, 400));
    const QStringList victimTree = sys::tree(victim);
    for (int round = 0; round < 20; ++round) {
        const QString scratch = tmp.filePath(QStringLiteral("scratch"));
        QVERIFY(fill(scratch + QStringLiteral("/d"), 400));
        QVERIFY(fill(scratch + QStringLiteral("/d/sub"), 50));
        QVERIFY(QFile::link(victim, scratch + QStringLiteral("/l")));
        Peer swapper;
        QVERIFY(swapper.start(QStringLiteral("lv-peer-swapper"),
                              {scratch + QStringLiteral("/d"), scratch + QStringLiteral("/l")}));
        lv::cleanUpTree(scratch, true);
        sys::stop(&swapper.process);
        QCOMPARE(sys::tree(victim), victimTree);
        // A directory that turned up again after its emptying is emptied
        // once more before the next attempt.
        QVERIFY(!sys::present(scratch));
    }
}

void TstPlatform::sweepTakesOnlyOwnRegularFiles()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.filePath(QStringLiteral("temp"));
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(sys::writeFile(tmp.filePath(QStringLiteral("target")), "keep"));
    QVERIFY(sys::writeFile(dir + QStringLiteral("/own"), "x"));
    QVERIFY(sys::writeFile(dir + QStringLiteral("/user"), "x"));
    QCOMPARE(::chown(os(dir + QStringLiteral("/user")).constData(), 4242, 4242), 0);
    QVERIFY(QFile::link(tmp.filePath(QStringLiteral("target")), dir + QStringLiteral("/link")));
    QCOMPARE(::mkfifo(os(dir + QStringLiteral("/fifo")).constData(), 0600), 0);
    QVERIFY(QDir().mkdir(dir + QStringLiteral("/sub")));
    QVERIFY(sys::writeFile(dir + QStringLiteral("/.hidden"), "x"));

    QStringList seen;
    p().sweepDir(os(dir), {}, [&](const Platform::DirEntry &e) {
        const char *type = e.type == Platform::EntryType::Directory ? "dir"
                           : e.type == Platform::EntryType::Regular ? "file"
                           : e.type == Platform::EntryType::Link    ? "link"
                                                                    : "other";
        seen.append(QString::fromLatin1(e.name) + QLatin1Char(':') + QLatin1String(type)
                    + (e.own ? QStringLiteral(":own") : QString()));
        return true; // asks for every one
    });
    QCOMPARE(seen, (QStringList{QStringLiteral("fifo:other:own"), QStringLiteral("link:link:own"),
                                QStringLiteral("own:file:own"), QStringLiteral("sub:dir:own"),
                                QStringLiteral("user:file")}));
    QCOMPARE(sys::tree(dir), (QStringList{QStringLiteral(".hidden"), QStringLiteral("fifo"), QStringLiteral("link"),
                                          QStringLiteral("sub"), QStringLiteral("user")}));
    QCOMPARE(sys::readFile(tmp.filePath(QStringLiteral("target"))), QByteArray("keep"));
}

void TstPlatform::ownedByOther()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString mine = tmp.filePath(QStringLiteral("mine"));
    const QString theirs = tmp.filePath(QStringLiteral("theirs"));
    const QString link = tmp.filePath(QStringLiteral("link"));
    QVERIFY(QDir().mkdir(mine));
    QVERIFY(QDir().mkdir(theirs));
    QCOMPARE(::chown(os(theirs).constData(), 4242, 4242), 0);
    QVERIFY(QFile::link(theirs, link)); // ours, though it points at theirs

    QVERIFY(!p().ownedByOther(os(mine)));
    QVERIFY(p().ownedByOther(os(theirs)));
    QVERIFY(!p().ownedByOther(os(link)));
    QVERIFY(!p().ownedByOther(os(tmp.filePath(QStringLiteral("nothing")))));
}

namespace {

// A raw client of a Unix socket: what a stranger or a broken knocker does.
int connectUnix(const QByteArray &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// Answers knocks at door until done is set, as the window's notifier would.
void serveDoor(lv::OpenDoor &door, const std::atomic<bool> &done, int *knocks)
{
    const int fd = int(lv::platform().doorWaitable(door));
    while (!done) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 50) > 0)
            lv::platform().answerKnocks(door, [knocks] { ++*knocks; });
    }
}

} // namespace

// Idle processes without the mark, started after it: each one has to be read.
struct Fillers
{
    std::vector<pid_t> pids;
    void start(int n)
    {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (;;)
                    ::pause();
            }
            if (pid > 0)
                pids.push_back(pid);
        }
    }
    ~Fillers()
    {
        for (pid_t pid : pids)
            ::kill(pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid(pid, nullptr, 0);
    }
};

void TstPlatform::markedProcessesEndGentlyThenForcibly_data()
{
    QTest::addColumn<int>("fillers");
    QTest::newRow("a small table") << 0;
    // A long table, the marked ones among the later entries.
    QTest::newRow("a full table") << 800;
}

// The run's marked processes: one that saves on SIGTERM, one that ignores
// it; a process without the mark beside them. The call returns once both
// are really gone, the first with its work saved, and names the user they
// ran as; the unmarked one stays.
void TstPlatform::markedProcessesEndGentlyThenForcibly()
{
    QFETCH(int, fillers);
    Platform &pl = p();
    const QByteArray mark = pl.runMark();
    Fillers idle;
    idle.start(fillers / 2);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    const QString saved = out.filePath(QStringLiteral("saved"));
    QProcessEnvironment marked = QProcessEnvironment::systemEnvironment();
    marked.insert(QString::fromLatin1(lv::serverMarkName()), QString::fromLatin1(mark));
    QProcess saver, stubborn, stranger;
    saver.setProcessEnvironment(marked);
    stubborn.setProcessEnvironment(marked);
    saver.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-saver"), {saved});
    stubborn.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-stubborn"), QStringList());
    stranger.start(QStringLiteral(LV_PEERS_DIR "/lv-peer-stubborn"), QStringList());
    QVERIFY(saver.waitForStarted(5000));
    QVERIFY(stubborn.waitForStarted(5000) && stubborn.waitForReadyRead(5000));
    QVERIFY(stranger.waitForStarted(5000) && stranger.waitForReadyRead(5000));
    auto endStranger = qScopeGuard([&] { sys::stop(&stranger); });
    idle.start(fillers / 2);
    QCOMPARE(int(idle.pids.size()), fillers);

    QList<qint64> users;
    QVERIFY(pl.endServerProcesses(mark, 0, 5000, &users));
    QVERIFY(sys::gone(saver.processId()));
    QVERIFY(sys::gone(stubborn.processId()));
    QVERIFY(!sys::gone(stranger.processId()));
    QCOMPARE(sys::readFile(saved), QByteArray("saved\n"));
    QCOMPARE(users, QList<qint64>{qint64(::geteuid())});
    QVERIFY(saver.waitForFinished(5000));
    QCOMPARE(saver.exitStatus(), QProcess::NormalExit);
    QVERIFY(stubborn.waitForFinished(5000));
    QCOMPARE(stubborn.exitStatus(), QProcess::CrashExit);
}

// The server's own processes are killed before the table is read. Once
// dying, a process's program and mark can no longer be read (here the
// peer wipes its mark itself, so that this holds at once), and a large one
// takes a while to go while the kernel frees its memory: the call returns
// only once it is gone.
void TstPlatform::aDyingServerIsWaitedFor()
{
    Platform &pl = p();
    const QByteArray mark = pl.runMark();
    QProcessEnvironment marked = QProcessEnvironment::systemEnvironment();
    marked.insert(QString::fromLatin1(lv::serverMarkName()), QString::fromLatin1(mark));
    Peer server;
    server.process.setProcessEnvironment(marked);
    QVERIFY(server.start(QStringLiteral("lv-peer-hoarder"),
                         {QStringLiteral("768"), QStringLiteral("forget")}));
    // Its program is the server program, as the launcher's leader's is.
    pl.guardServerGroup(server.pid);

    QList<qint64> users;
    QVERIFY(pl.endServerProcesses(mark, server.pid, 5000, &users));
    QVERIFY(sys::gone(server.pid));
    QCOMPARE(users, QList<qint64>{qint64(::geteuid())});
}

// A busy server's group, larger than a pass once held: its leader runs the
// server program; its members (some ignore SIGTERM) are no children of the
// leader; one left the group (setsid) and carries the mark. All of them go,
// the ones that ignore the request killed once the moment to save is over;
// a process of the same user beside them stays.
void TstPlatform::aBusyGroupEndsWhole()
{
    Platform &pl = p();
    const QByteArray mark = pl.runMark();
    const QByteArray entry = QByteArray(lv::serverMarkName()) + '=' + mark;
    Peer leader;
    pl.putInOwnProcessGroup(&leader.process);
    QVERIFY(leader.start(QStringLiteral("lv-peer-stubborn")));
    QCOMPARE(sys::groupOf(leader.pid), leader.pid);
    pl.guardServerGroup(leader.pid);
    const pid_t group = static_cast<pid_t>(leader.pid);
    Fillers members;
    auto member = [&](bool ignoresTerm, bool escapes) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Not the test's own handler, which reports a crash.
            ::signal(SIGTERM, ignoresTerm ? SIG_IGN : SIG_DFL);
            if (escapes) {
                ::setsid();
                char *const argv[] = {const_cast<char *>("sleep"), const_cast<char *>("60"), nullptr};
                char *const envp[] = {const_cast<char *>(entry.constData()), nullptr};
                ::execve("/bin/sleep", argv, envp);
                ::_exit(127);
            }
            ::setpgid(0, group);
            for (;;)
                ::pause();
        }
        if (!escapes)
            ::setpgid(pid, group);
        members.pids.push_back(pid);
    };
    for (int i = 0; i < 700; ++i)
        member(i % 100 == 0, false);
    member(false, true);
    Fillers stranger;
    stranger.start(1);
    QTRY_COMPARE(sys::liveMembers(group).size(), qsizetype(701));
    QTRY_VERIFY(sys::groupOf(members.pids.back()) == members.pids.back());

    QVERIFY(pl.endServerProcesses(mark, group, 5000, nullptr));
    for (const pid_t pid : members.pids)
        QVERIFY2(sys::gone(pid), qPrintable(QString::number(pid)));
    QVERIFY(sys::gone(leader.pid));
    QVERIFY(!sys::gone(stranger.pids.front()));
}

void TstPlatform::guardWordsCarryAnyByte_data()
{
    QTest::addColumn<int>("word");
    QTest::addColumn<QList<qulonglong>>("numbers");
    QTest::addColumn<QByteArray>("text");
    using W = lv::posixproc::GuardWord;
    QTest::newRow("the mark") << int(W::Mark) << QList<qulonglong>() << QByteArray("0123abcd-42-7-0-4026531836");
    QTest::newRow("a path with a line feed, blanks and bytes above 127")
        << int(W::Scratch) << QList<qulonglong>() << QByteArray("/tmp/a b\nc\xff\x01/d");
    QTest::newRow("a file by its identity") << int(W::Lock) << QList<qulonglong>{66306, 18446744073709551615ULL}
                                           << QByteArray("/run/user/1000/x.lock");
    QTest::newRow("the group") << int(W::Group) << QList<qulonglong>{4242, 0, 7} << QByteArray();
    QTest::newRow("done") << int(W::Done) << QList<qulonglong>() << QByteArray();
}

// What the launcher writes is what the guard reads, whatever the bytes.
void TstPlatform::guardWordsCarryAnyByte()
{
    QFETCH(int, word);
    QFETCH(QList<qulonglong>, numbers);
    QFETCH(QByteArray, text);
    unsigned long long n[lv::posixproc::guardNumbersMax] = {0, 0, 0};
    for (qsizetype i = 0; i < numbers.size(); ++i)
        n[i] = numbers[i];
    std::vector<char> line(lv::posixproc::guardLineMax);
    const size_t len = lv::posixproc::encodeGuardLine(line.data(), lv::posixproc::GuardWord(word), n,
                                                      text.constData(), size_t(text.size()));
    QVERIFY(len > 0);
    QCOMPARE(line[len - 1], '\n');
    QVERIFY(std::memchr(line.data(), '\n', len - 1) == nullptr);
    line[len - 1] = '\0';
    static lv::posixproc::GuardLine read;
    QVERIFY(lv::posixproc::readGuardLine(line.data(), &read));
    QCOMPARE(int(read.word), word);
    for (qsizetype i = 0; i < numbers.size(); ++i)
        QCOMPARE(qulonglong(read.numbers[i]), numbers[i]);
    QCOMPARE(QByteArray(read.text), text);
}

void TstPlatform::guardRefusesBrokenLines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("no word") << QByteArray("remove 2f746d70");
    QTest::newRow("a word run on") << QByteArray("donex");
    QTest::newRow("a word that takes nothing, with something") << QByteArray("done 2f");
    QTest::newRow("a number missing") << QByteArray("group 4242 1");
    QTest::newRow("a number that is none") << QByteArray("lock 1 x 2f");
    QTest::newRow("no text") << QByteArray("scratch");
    QTest::newRow("an odd number of hex digits") << QByteArray("scratch 2f7");
    QTest::newRow("not hex") << QByteArray("scratch 2g");
    QTest::newRow("a NUL in the text") << QByteArray("medium 2f002f");
    QTest::newRow("longer than a path") << "place " + QByteArray(2 * PATH_MAX, 'a');
}

// A line the launcher cannot have written (cut, or garbled) changes nothing.
void TstPlatform::guardRefusesBrokenLines()
{
    QFETCH(QByteArray, line);
    static lv::posixproc::GuardLine read;
    QVERIFY(!lv::posixproc::readGuardLine(line.constData(), &read));
    // Nor can the launcher write one with a NUL, no text or too much.
    std::vector<char> out(lv::posixproc::guardLineMax);
    using W = lv::posixproc::GuardWord;
    QCOMPARE(lv::posixproc::encodeGuardLine(out.data(), W::Scratch, nullptr, "a\0b", 3), size_t(0));
    QCOMPARE(lv::posixproc::encodeGuardLine(out.data(), W::Scratch, nullptr, "", 0), size_t(0));
    const QByteArray huge(PATH_MAX, 'a');
    QCOMPARE(lv::posixproc::encodeGuardLine(out.data(), W::Scratch, nullptr, huge.constData(), size_t(huge.size())),
             size_t(0));
}

void TstPlatform::frontDoorAnswersAKnock()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray path = os(tmp.filePath(QStringLiteral("door.sock")));
    // A socket file left by a killed run is taken over.
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(stale);

    const int before = openDescriptors();
    {
        lv::Door door = lv::platform().openFrontDoor(path);
        QVERIFY(door);
        struct stat st;
        QCOMPARE(::lstat(path.constData(), &st), 0);
        QVERIFY(S_ISSOCK(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0600);

        int knocks = 0;
        for (int round = 1; round <= 2; ++round) {
            auto knock = std::async(std::launch::async, [&path] { return lv::platform().knockAtFrontDoor(path, 5000); });
            while (knock.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                struct pollfd pfd = {int(lv::platform().doorWaitable(*door)), POLLIN, 0};
                if (::poll(&pfd, 1, 50) > 0)
                    lv::platform().answerKnocks(*door, [&knocks] { ++knocks; });
            }
            QVERIFY(knock.get());
            QCOMPARE(knocks, round);
        }
    }
    // The door and every knocker's socket are closed.
    QCOMPARE(openDescriptors(), before);
}

// The launcher's door as the program runs it, on Qt's event loop: each knock
// runs what the program asked for (its window comes to the front), and only
// then does the knocker hear that it did.
void TstPlatform::frontDoorRunsItsKnockAction()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray path = os(tmp.filePath(QStringLiteral("door.sock")));
    QObject owner;
    std::atomic<int> knocks{0};
    lv::FrontDoor door(&owner, [&knocks] { ++knocks; });
    QVERIFY(door.open(path));
    for (int round = 1; round <= 2; ++round) {
        auto knock = std::async(std::launch::async, [&path] { return lv::platform().knockAtFrontDoor(path, 5000); });
        while (knock.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(10);
        QVERIFY(knock.get());
        QCOMPARE(knocks.load(), round);
    }
    // Where no socket can be bound (a name longer than a socket's address
    // holds), the door says it is not open.
    lv::FrontDoor nowhere(&owner, [] {});
    QVERIFY(!nowhere.open(path + QByteArray(200, 'x')));
}

void TstPlatform::frontDoorTakesOnlyAKnock_data()
{
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<int>("uid"); // who knocks; 0: ourselves
    QTest::newRow("a knocker that says nothing") << QByteArray() << 0;
    QTest::newRow("another word") << QByteArrayLiteral("back\n") << 0;
    QTest::newRow("a word without its end") << QByteArrayLiteral("front") << 0;
    QTest::newRow("another user") << QByteArrayLiteral("front\n") << 65534;
}

void TstPlatform::frontDoorTakesOnlyAKnock()
{
    QFETCH(QByteArray, word);
    QFETCH(int, uid);
    if (uid && ::geteuid() != 0)
        QSKIP("needs root to knock as another user");
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Reachable by everyone, so only the door's own check keeps a stranger out.
    QVERIFY(QFile::setPermissions(tmp.path(), QFileDevice::Permissions(0x7777)));
    const QByteArray path = os(tmp.filePath(QStringLiteral("door.sock")));
    lv::Door door = lv::platform().openFrontDoor(path);
    QVERIFY(door);
    if (uid)
        QCOMPARE(::chmod(path.constData(), 0666), 0);

    // The knocker, in a child so it can be someone else; it holds its
    // socket open until told, as a stuck one would.
    int hold[2];
    QCOMPARE(::pipe(hold), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(hold[1]);
        if (uid && ::setuid(uid_t(uid)) != 0)
            ::_exit(2);
        const int fd = connectUnix(path);
        if (fd < 0)
            ::_exit(3);
        // A stranger may find the door closed on it before it writes.
        if (!word.isEmpty() && ::send(fd, word.constData(), size_t(word.size()), MSG_NOSIGNAL) != word.size()
            && (uid == 0 || errno != EPIPE))
            ::_exit(4);
        char c;
        (void)::read(hold[0], &c, 1);
        // What came back: nothing, or the door closed on us.
        const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT);
        ::_exit(n > 0 ? 5 : 0);
    }
    ::close(hold[0]);

    int knocks = 0;
    QElapsedTimer timer;
    timer.start();
    struct pollfd pfd = {int(lv::platform().doorWaitable(*door)), POLLIN, 0};
    QCOMPARE(::poll(&pfd, 1, 5000), 1);
    lv::platform().answerKnocks(*door, [&knocks] { ++knocks; });
    // Bounded: a silent knocker does not hold the window for long.
    QVERIFY2(timer.elapsed() < 3000, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(knocks, 0);
    ::close(hold[1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);

    // The door still answers the next, real knock.
    std::atomic<bool> done{false};
    auto knock = std::async(std::launch::async, [&path, &done] {
        const bool ok = lv::platform().knockAtFrontDoor(path, 5000);
        done = true;
        return ok;
    });
    serveDoor(*door, done, &knocks);
    QVERIFY(knock.get());
    QCOMPARE(knocks, 1);
}

void TstPlatform::knockWithoutAnAnswer_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("nothing there") << QStringLiteral("none");
    QTest::newRow("a socket file of a killed run") << QStringLiteral("stale");
    QTest::newRow("a listener that never answers") << QStringLiteral("deaf");
    QTest::newRow("a path too long for a socket") << QStringLiteral("long");
}

void TstPlatform::knockWithoutAnAnswer()
{
    QFETCH(QString, what);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QByteArray path = os(tmp.filePath(QStringLiteral("door.sock")));
    int listener = -1;
    if (what != QLatin1String("none") && what != QLatin1String("long")) {
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        QCOMPARE(::listen(listener, 8), 0);
        if (what == QLatin1String("stale")) {
            ::close(listener);
            listener = -1;
        }
    }
    if (what == QLatin1String("long"))
        path = os(tmp.path()) + '/' + QByteArray(120, 'd');
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!lv::platform().knockAtFrontDoor(path, 1500));
    // It gives up by its own deadline, not later.
    QVERIFY2(timer.elapsed() < 4000, QByteArray::number(timer.elapsed()).constData());
    if (what == QLatin1String("long"))
        QVERIFY(!lv::platform().openFrontDoor(path));
    if (listener >= 0)
        ::close(listener);
}

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
