// What other programs on the machine can do to a launcher: hold the port
// without ever answering, put a FIFO where the logo belongs, squat the
// instance place as another user, knock without a word, destroy its window,
// leave a damaged catalogue on the medium. The real program under Xvfb with
// the real server, checked from outside. Runs with a /tmp of its own, so the
// instance places below it are the suite's alone.
#include "Medium.h"
#include "ProgramSuite.h"
#include "QmDamage.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString alreadyRunning =
    QStringLiteral("Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.");
const QString noSafePlace = QStringLiteral("Es wurde kein sicherer Ort für die Sperre gefunden");
// The victim of the squatting, and the user who squats.
constexpr uid_t victim = 65534;
constexpr uid_t squatter = 33;
const QString victimPlace = QStringLiteral("/tmp/lorvane-65534");

bool tmpIsPrivate = false;

// A tmpfs on /tmp in a mount namespace of this process's own; before
// anything runs, so that every program the suite starts sees it.
// A checkout or build below /tmp (as a CI clone may be) is bound back into
// the new /tmp at its own path, so the suite still finds its programs.
bool makePrivateTmp()
{
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0
        || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    QList<QPair<QByteArray, int>> keep;
    for (const char *dir : {LV_SOURCE_DIR, LV_BUILD_DIR}) {
        const QByteArray path = QFile::encodeName(QFileInfo(QString::fromLocal8Bit(dir)).canonicalFilePath());
        if (path.startsWith("/tmp/"))
            keep.append({path, ::open(path.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC)});
    }
    bool ok = ::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") == 0;
    for (const auto &k : keep) {
        const QByteArray from = "/proc/self/fd/" + QByteArray::number(k.second);
        ok = ok && k.second >= 0 && QDir().mkpath(QFile::decodeName(k.first))
             && ::mount(from.constData(), k.first.constData(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
        if (k.second >= 0)
            ::close(k.second);
    }
    return ok;
}

QStringList asUser(uid_t uid)
{
    return {QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
            QStringLiteral("--regid=%1").arg(uid), QStringLiteral("--clear-groups"),
            QStringLiteral("--")};
}

// A shell command line run as uid; true when it succeeded.
bool shellAs(uid_t uid, const QString &command)
{
    QProcess p;
    QStringList args = asUser(uid).mid(1);
    args << QStringLiteral("/bin/sh") << QStringLiteral("-c") << command;
    p.start(asUser(uid).first(), args);
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A listener on 127.0.0.1:8081 that never accepts, its queue filled: every
// further connection hangs in its handshake. The descriptors, listener first.
std::vector<int> holdPortWithoutAnswer()
{
    std::vector<int> fds;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    struct sockaddr_in addr
    {
    };
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 0) != 0)
        return fds;
    fds.push_back(listener);
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        fds.push_back(fd);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            continue;
        struct pollfd p = {fd, POLLOUT, 0};
        if (::poll(&p, 1, 300) == 0)
            return fds; // the queue is full
    }
    for (int fd : fds)
        ::close(fd);
    return {};
}

// A knocker that connects to the front door and says nothing; -1 when the
// door cannot be reached within a few seconds.
int silentKnocker(const QByteArray &path)
{
    struct sockaddr_un addr
    {
    };
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    QDeadlineTimer deadline(5000);
    while (fd >= 0 && !deadline.hasExpired()) {
        if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        if (errno != EAGAIN && errno != EINTR)
            break;
        QTest::qWait(20); // the door's queue is full until the launcher takes them
    }
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

class TstIntrusions : public QObject, protected ProgramSuite
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void portHeldWithoutAnswer_data();
    void portHeldWithoutAnswer();
    void fifoWhereTheLogoBelongs();
    void squattedInstancePlace_data();
    void squattedInstancePlace();
    void noSafeInstancePlace_data();
    void noSafeInstancePlace();
    void nothingLeftOfTheInstance_data();
    void nothingLeftOfTheInstance();
    void silentKnockers();
    void windowDestroyedFromOutside();
    void damagedCatalogue_data();
    void damagedCatalogue();

private:
    // Ends run as the user does (Escape), or with a signal; exit status 0
    // within the suite's bound, and nothing of its server or scratch left.
    void closeAndCheck(Launcher &run, qint64 group, int sig = 0);
    bool needsRoot();

};

void TstIntrusions::initTestCase()
{
    checkMachine();
}

void TstIntrusions::init()
{
    prepareCase();
}

void TstIntrusions::cleanup()
{
    endCase();
    // What a case made below the suite's own /tmp.
    if (tmpIsPrivate) {
        for (const QString &made :
             {victimPlace, QStringLiteral("/tmp/victims"), QStringLiteral("/tmp/lorvane-0")}) {
            if (sys::isLink(made) || !QFileInfo(made).isDir())
                QFile::remove(made);
            else
                QDir(made).removeRecursively();
        }
    }
}

bool TstIntrusions::needsRoot()
{
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty()) {
        QTest::qSkip("needs root and setpriv to act as other users", __FILE__, __LINE__);
        return false;
    }
    if (!tmpIsPrivate) {
        QTest::qSkip("no /tmp of the suite's own", __FILE__, __LINE__);
        return false;
    }
    return true;
}

void TstIntrusions::closeAndCheck(Launcher &run, qint64 group, int sig)
{
    if (sig) {
        QCOMPARE(::kill(static_cast<pid_t>(run.process.processId()), sig), 0);
        QVERIFY2(run.ended(20000), run.trace.constData());
    } else {
        QVERIFY2(_driver.close(run), run.trace.constData());
    }
    QCOMPARE(run.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.process.exitCode(), 0);
    if (group > 1)
        QTRY_COMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY2(!sys::present(_m->scratch()), run.trace.constData());
    QTRY_VERIFY(sys::portRefuses());
}

void TstIntrusions::portHeldWithoutAnswer_data()
{
    QTest::addColumn<int>("sig"); // 0: Escape at the window
    QTest::newRow("Escape") << 0;
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// A listener whose queue is full and that never accepts holds the port: the
// start shows the port-taken page, and the window still answers.
void TstIntrusions::portHeldWithoutAnswer()
{
    QFETCH(int, sig);
    const std::vector<int> held = holdPortWithoutAnswer();
    QVERIFY2(!held.empty(), "cannot fill a listener's queue on 127.0.0.1:8081");
    std::unique_ptr<Launcher> run = launch();
    QVERIFY(run);
    const QString window = windowOf(*run);
    QVERIFY2(!window.isEmpty(), "the launcher's window did not show");
    QVERIFY(_x.pressKey(window, QStringLiteral("space")));
    QVERIFY2(run->await("port taken: 8081", 20000), run->trace.constData());
    QVERIFY(run->lastLine("PID: ").isEmpty());
    if (sig) {
        QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), sig), 0);
    } else {
        QVERIFY(_x.pressKey(window, QStringLiteral("Escape")));
    }
    QVERIFY2(run->ended(20000), run->trace.constData());
    QCOMPARE(run->process.exitCode(), 0);
    QVERIFY(!sys::present(_m->scratch()));
    for (int fd : held)
        ::close(fd);
}

// A FIFO at logos/startlogo.png is no logo: the window comes, the run works.
void TstIntrusions::fifoWhereTheLogoBelongs()
{
    const QString logo = _m->path() + QStringLiteral("/logos/startlogo.png");
    QVERIFY(QDir().mkpath(_m->path() + QStringLiteral("/logos")));
    QFile::remove(logo);
    QCOMPARE(::mkfifo(QFile::encodeName(logo).constData(), 0644), 0);
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    closeAndCheck(*run, group, SIGTERM);
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(logo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TstIntrusions::squattedInstancePlace_data()
{
    // How /tmp/lorvane-UID is made before the victim's first start: by whom,
    // with which command; and where the lock then has to go.
    QTest::addColumn<int>("maker");
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("inHome");
    const int v = int(victim);
    const int s = int(squatter);
    QTest::newRow("another user's directory") << s << QStringLiteral("mkdir -m 0700 %1") << true;
    QTest::newRow("another user's directory, open to all")
        << s << QStringLiteral("mkdir -m 0777 %1") << true;
    QTest::newRow("a link to one of the victim's")
        << s << QStringLiteral("ln -s /tmp/victims %1") << true;
    QTest::newRow("a plain file") << s << QStringLiteral(": > %1") << true;
    QTest::newRow("the victim's own, at 0755") << v << QStringLiteral("mkdir -m 0755 %1") << false;
    QTest::newRow("the victim's own, writable by others")
        << v << QStringLiteral("mkdir -m 0777 %1") << true;
}

// Without XDG_RUNTIME_DIR, whatever another user put at the instance place
// before: a second start of the victim still finds the first, and the end
// leaves nothing of the instance behind.
void TstIntrusions::squattedInstancePlace()
{
    QFETCH(int, maker);
    QFETCH(QString, command);
    QFETCH(bool, inHome);
    if (!needsRoot())
        return;
    QVERIFY(shellAs(victim, QStringLiteral("mkdir -m 0700 /tmp/victims")));
    QVERIFY(shellAs(uid_t(maker), command.arg(victimPlace)));
    const sys::FileId squat = sys::fileId(victimPlace);
    // Short, as homes are: a socket's path has room for 107 bytes.
    QTemporaryDir homes(QStringLiteral("/tmp/homes-XXXXXX"));
    QVERIFY(homes.isValid());
    QVERIFY(QFile::setPermissions(homes.path(), QFileDevice::Permissions(0x7755)));
    const QString home = homes.filePath(QStringLiteral("victim"));
    QVERIFY(QDir().mkdir(home));
    QCOMPARE(::chown(QFile::encodeName(home).constData(), victim, victim), 0);
    QCOMPARE(::chmod(QFile::encodeName(home).constData(), 0700), 0);

    QProcessEnvironment env = launcherEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HOME"), home);
    std::unique_ptr<Launcher> first = launch(asUser(victim), env);
    QVERIFY(first);
    QVERIFY2(!windowOf(*first).isEmpty(), first->trace.constData());
    const QString place = inHome ? home + QStringLiteral("/.lorvane-run-65534") : victimPlace;
    const QStringList files = QDir(place).entryList(QDir::System | QDir::Files);
    first->collect();
    QVERIFY2(files.size() == 2, first->trace.constData());
    QVERIFY(files.at(0).endsWith(QLatin1String(".lock")) &&
            files.at(1).endsWith(QLatin1String(".sock")));
    // The victim's own place from before is used as it was found; one the
    // launcher made is private.
    const bool foundOwn = !inHome && maker == int(victim);
    QCOMPARE(sys::fileId(place).mode & 07777, foundOwn ? 0755 : 0700);

    std::unique_ptr<Launcher> second = launch(asUser(victim), env);
    QVERIFY(second);
    QVERIFY2(second->ended(15000), second->trace.constData());
    QCOMPARE(second->process.exitCode(), 0);
    QVERIFY2(!second->says(alreadyRunning) && !second->says(noSafePlace),
             second->trace.constData());
    QCOMPARE(first->process.state(), QProcess::Running);

    QCOMPARE(::kill(static_cast<pid_t>(first->process.processId()), SIGTERM), 0);
    QVERIFY2(first->ended(15000), first->trace.constData());
    QCOMPARE(first->process.exitCode(), 0);
    QVERIFY(!first->says(noSafePlace));
    // The place made for the lock is gone with it, one the launcher found
    // stays as it was, empty; the squatter's thing and the victim's
    // directory behind a link are as they were.
    QCOMPARE(sys::present(place), foundOwn);
    if (foundOwn) {
        QCOMPARE(sys::fileId(place).mode & 07777, 0755);
        QCOMPARE(sys::tree(place), QStringList());
    }
    if (inHome) {
        QVERIFY(sys::fileId(victimPlace) == squat);
        QCOMPARE(sys::tree(QStringLiteral("/tmp/victims")), QStringList());
        QCOMPARE(sys::tree(home), QStringList());
    }
}

void TstIntrusions::noSafeInstancePlace_data()
{
    QTest::addColumn<QString>("key"); // the answer to the question
    QTest::addColumn<int>("exitCode");
    QTest::newRow("the user quits") << QStringLiteral("Escape") << 1;
    QTest::newRow("the user starts all the same") << QStringLiteral("alt+t") << 0;
}

// The place below /tmp is squatted and the home is no place of the user's
// (nobody's is /nonexistent): said in German, and the user chooses.
void TstIntrusions::noSafeInstancePlace()
{
    QFETCH(QString, key);
    QFETCH(int, exitCode);
    if (!needsRoot())
        return;
    QVERIFY(shellAs(squatter, QStringLiteral("mkdir -m 0700 %1").arg(victimPlace)));
    QProcessEnvironment env = launcherEnvironment();
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
    std::unique_ptr<Launcher> run = launch(asUser(victim), env);
    QVERIFY(run);
    QVERIFY2(QTest::qWaitFor([&] { return run->says(noSafePlace); }, 20000),
             run->trace.constData());
    // The question, titled as the window; the window itself is not up yet.
    const QString box = _x.findWindow(launcherTitle(), &run->process);
    QVERIFY(!box.isEmpty());
    QVERIFY(_x.pressKey(box, key));
    if (exitCode == 0) {
        QVERIFY2(run->await("started without the instance lock", 20000), run->trace.constData());
        // The answered question may still be on the screen a moment longer,
        // under the same title; it is not the window.
        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                window = windowOf(*run);
                return !window.isEmpty() && window != box;
            },
            20000));
        QCOMPARE(::kill(static_cast<pid_t>(run->process.processId()), SIGTERM), 0);
    }
    QVERIFY2(run->ended(15000), run->trace.constData());
    QCOMPARE(run->process.exitCode(), exitCode);
    QCOMPARE(sys::tree(victimPlace), QStringList());
}

void TstIntrusions::nothingLeftOfTheInstance_data()
{
    QTest::addColumn<bool>("runtimeDir"); // XDG_RUNTIME_DIR set
    QTest::newRow("in the session's runtime directory") << true;
    QTest::newRow("in the place below /tmp") << false;
}

// A whole run with the real server, closed by the user: the instance's lock
// and socket are there while it runs and gone after it.
void TstIntrusions::nothingLeftOfTheInstance()
{
    QFETCH(bool, runtimeDir);
    if (!runtimeDir && !needsRoot())
        return;
    const QString place = runtimeDir ? _runtime->path() : QStringLiteral("/tmp/lorvane-0");
    const QStringList before = runtimeDir ? sys::tree(place) : QStringList();
    QVERIFY(runtimeDir || !sys::present(place));
    std::unique_ptr<Launcher> run = launch(QStringList(), [&] {
        QProcessEnvironment env = launcherEnvironment();
        if (!runtimeDir)
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        return env;
    }());
    QVERIFY(run);
    const qint64 group = serve(*run);
    if (!group)
        return;
    QCOMPARE(sys::tree(place).size(), before.size() + 2);
    closeAndCheck(*run, group);
    if (runtimeDir)
        QCOMPARE(sys::tree(place), before);
    else
        QVERIFY(!sys::present(place));
}

// Twenty knockers that never say a word do not hold the window: a real
// second start among them is answered, and the close is not held up either.
void TstIntrusions::silentKnockers()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> first = startServing(&group);
    if (!first)
        return;
    const QStringList socks =
        QDir(_runtime->path()).entryList({QStringLiteral("*.sock")}, QDir::System);
    QCOMPARE(socks.size(), 1);
    const QByteArray door = QFile::encodeName(_runtime->filePath(socks.first()));
    std::vector<int> knockers;
    for (int i = 0; i < 20; ++i) {
        const int fd = silentKnocker(door);
        QVERIFY(fd >= 0);
        knockers.push_back(fd);
    }
    std::unique_ptr<Launcher> second = launch();
    QVERIFY(second);
    QVERIFY2(second->ended(15000), second->trace.constData());
    QCOMPARE(second->process.exitCode(), 0);
    QVERIFY2(!second->says(alreadyRunning), second->trace.constData());
    for (int i = 0; i < 20; ++i)
        knockers.push_back(silentKnocker(door));
    closeAndCheck(*first, group);
    for (int fd : knockers)
        ::close(fd);
    QCOMPARE(sys::tree(_runtime->path()), QStringList());
}

// Another X client destroys the window (as "xdotool windowclose" does): the
// launcher closes as for a close, and the next start works.
void TstIntrusions::windowDestroyedFromOutside()
{
    qint64 group = 0;
    std::unique_ptr<Launcher> run = startServing(&group);
    if (!run)
        return;
    const QString window = windowOf(*run);
    QVERIFY(!window.isEmpty());
    QVERIFY(_x.xdotool({QStringLiteral("windowclose"), window}).has_value());
    QVERIFY2(run->ended(20000), run->trace.constData());
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process.exitCode(), 0);
    QVERIFY(run->trace.contains("window destroyed"));
    QTRY_COMPARE(sys::liveMembers(group), QList<qint64>());
    QVERIFY(!sys::present(_m->scratch()));
    QTRY_VERIFY(sys::portRefuses());
    QCOMPARE(sys::tree(_runtime->path()), QStringList());

    std::unique_ptr<Launcher> next = startServing(&group);
    if (!next)
        return;
    closeAndCheck(*next, group);
}

void TstIntrusions::damagedCatalogue_data()
{
    QTest::addColumn<QString>("fixture"); // empty: the medium's own, its hashes scrambled
    QTest::addColumn<QByteArray>("missing");
    QTest::newRow("no server line")
        << QStringLiteral("lacks_server_line") << QByteArray("startapache");
    QTest::newRow("no template") << QStringLiteral("lacks_template")
                                 << QByteArray("php5-ini-template");
    QTest::newRow("no scratch name")
        << QStringLiteral("lacks_scratch_name") << QByteArray("zqt-hrn-apache-vx0815");
    QTest::newRow("the medium's own, hash table damaged") << QString() << QByteArray("startapache");
}

// A catalogue on the medium that passes the structural check but lacks a
// setting of the run: the built-in one shows the window, the trace says
// why, and the start says that the catalogue is damaged instead of
// starting the built-in server line, meant for the Windows medium.
void TstIntrusions::damagedCatalogue()
{
    QFETCH(QString, fixture);
    QFETCH(QByteArray, missing);
    const QString qm = _m->path() + QStringLiteral("/lorvane_de.qm");
    const QByteArray damaged = fixture.isEmpty()
                                   ? scrambleQmHashes(sys::readFile(qm))
                                   : sys::readFile(QStringLiteral(LV_WIDGET_FIXTURES "/") +
                                                   fixture + QStringLiteral(".qm"));
    QVERIFY(damaged.size() > 16);
    QVERIFY(QFile::remove(qm));
    QVERIFY(sys::writeFile(qm, damaged));

    std::unique_ptr<Launcher> run = launch();
    QVERIFY(run);
    const QString window = windowOf(*run);
    QVERIFY2(!window.isEmpty(), run->trace.constData());
    QVERIFY2(run->await("catalogue lacks: " + missing + '\n', 10000), run->trace.constData());
    QVERIFY(_x.pressKey(window, QStringLiteral("space")));
    QVERIFY2(run->await("catalogue damaged", 20000), run->trace.constData());
    QVERIFY2(!run->trace.contains("failed to start apache"), run->trace.constData());
    closeAndCheck(*run, 0);
}

int main(int argc, char **argv)
{
    tmpIsPrivate = makePrivateTmp();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TstIntrusions t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_intrusions.moc"
