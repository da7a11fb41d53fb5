// The console program's trace, line by line: each road through the scratch
// choice, the start, the close, the clean-up and the session sweep, with the
// labels in their order and the values they must carry. The trace is what a
// support person reads off a user's screen, so a changed label is a fault.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"

#include "core/ScratchDir.h"
#include "core/Trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Standard error, caught in a file for as long as it lives; the lines are
// those written since.
class StderrCapture
{
public:
    StderrCapture()
    {
        std::fflush(stderr);
        _saved = ::dup(2);
        _file = QDir::tempPath() + QStringLiteral("/lv-trace-%1.txt").arg(::getpid());
        const int fd =
            ::open(QFile::encodeName(_file).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
        lv::setTraceEnabled(true);
    }
    ~StderrCapture()
    {
        restore();
        QFile::remove(_file);
    }
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QList<QByteArray> lines()
    {
        std::fflush(stderr);
        QFile f(_file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> all = f.readAll().split('\n');
        if (!all.isEmpty() && all.last().isEmpty())
            all.removeLast();
        return all;
    }
    // Only the lines that begin with one of the labels: what the server or
    // Qt wrote to the same stream is not the launcher's trace.
    QList<QByteArray> traced(const QList<QByteArray> &labels)
    {
        QList<QByteArray> found;
        for (const QByteArray &line : lines()) {
            for (const QByteArray &label : labels) {
                if (line.startsWith(label)) {
                    found.append(line);
                    break;
                }
            }
        }
        return found;
    }

private:
    void restore()
    {
        if (_saved < 0)
            return;
        lv::setTraceEnabled(false);
        std::fflush(stderr);
        ::dup2(_saved, 2);
        ::close(_saved);
        _saved = -1;
    }
    int _saved = -1;
    QString _file;
};

QByteArray enc(const QString &s)
{
    return QFile::encodeName(s);
}

const QByteArray scratchName = "zqt-hrn-apache-vx0001";

const QList<QByteArray> runLabels = {"Start-string: ",
                                     "use: ",
                                     "ini-file: ",
                                     "PID: ",
                                     "failed to start ",
                                     "reading file",
                                     "Logfile:",
                                     "Child at ",
                                     "pid: ",
                                     "May delete:",
                                     "length():",
                                     "pos 5:",
                                     "rmdir: ",
                                     "failed to kill apache",
                                     "server group still alive",
                                     "shutting down",
                                     "Tick: ",
                                     "ff finished: "};

} // namespace

class TstTrace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void scratchChoice_data();
    void scratchChoice();
    void removalRetries_data();
    void removalRetries();
    void sessionSweep();
    void runWithLoggedChild();
    void startFailures_data();
    void startFailures();
    void installCheckIsSilent();

private:
    bool _privateMounts = false;
};

void TstTrace::initTestCase()
{
    initRunSuite();
    // The removal's failures come from mount points, made in a mount
    // namespace of this process alone.
    _privateMounts = ::unshare(CLONE_NEWNS) == 0 &&
                     ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Where the scratch directory goes, step by step: the labels tell the
// candidates apart (1 TEMP, 2 PUBLIC, 3 ALLUSERSPROFILE itself), a
// sub-directory tried is named, and the choice ends with "use: " unless a
// sub-directory of ALLUSERSPROFILE took it.
void TstTrace::scratchChoice_data()
{
    QTest::addColumn<QByteArray>("profile");   // USERPROFILE; empty: unset
    QTest::addColumn<QStringList>("denied");   // candidates whose write test fails
    QTest::addColumn<QStringList>("subDirs");  // below ALLUSERSPROFILE
    QTest::addColumn<bool>("takenTemp");       // another user's scratch name in TEMP
    QTest::addColumn<QStringList>("expected"); // @T@, @P@, @A@ stand for the places

    QTest::newRow("TEMP") << QByteArray() << QStringList() << QStringList() << false
                          << QStringList{QStringLiteral("use: @T@")};
    QTest::newRow("profile without bad characters")
        << QByteArray("/home/anna") << QStringList() << QStringList() << false
        << QStringList{QStringLiteral("user-profile: /home/anna"),
                       QStringLiteral("bad PHP chars: 0"), QStringLiteral("use: @T@")};
    QTest::newRow("profile with a tilde: TEMP is not read")
        << QByteArray("/home/~anna") << QStringList() << QStringList() << false
        << QStringList{QStringLiteral("user-profile: /home/~anna"),
                       QStringLiteral("bad PHP chars: 1"), QStringLiteral("use: @P@")};
    QTest::newRow("TEMP not writable")
        << QByteArray() << QStringList{QStringLiteral("@T@")} << QStringList() << false
        << QStringList{QStringLiteral("no access 1: @T@"), QStringLiteral("use: @P@")};
    QTest::newRow("a sub-directory of ALLUSERSPROFILE")
        << QByteArray() << QStringList{QStringLiteral("@T@"), QStringLiteral("@P@")}
        << QStringList{QStringLiteral("Daten")} << false
        << QStringList{QStringLiteral("no access 1: @T@"), QStringLiteral("no access 2: @P@"),
                       QStringLiteral("try: @A@/Daten")};
    QTest::newRow("sub-directories that do not take the probe")
        << QByteArray()
        << QStringList{QStringLiteral("@T@"), QStringLiteral("@P@"), QStringLiteral("@A@/a")}
        << QStringList{QStringLiteral("a"), QStringLiteral("b")} << false
        << QStringList{QStringLiteral("no access 1: @T@"), QStringLiteral("no access 2: @P@"),
                       QStringLiteral("try: @A@/a"), QStringLiteral("try: @A@/b")};
    QTest::newRow("the root at last")
        << QByteArray()
        << QStringList{QStringLiteral("@T@"), QStringLiteral("@P@"), QStringLiteral("@A@")}
        << QStringList() << false
        << QStringList{QStringLiteral("no access 1: @T@"), QStringLiteral("no access 2: @P@"),
                       QStringLiteral("no access 3: @A@"), QStringLiteral("use: /")};
    QTest::newRow("TEMP holds another user's scratch directory")
        << QByteArray() << QStringList() << QStringList() << true
        << QStringList{QStringLiteral("taken: @T@/") + QString::fromLatin1(scratchName),
                       QStringLiteral("use: @P@")};
}

void TstTrace::scratchChoice()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, denied);
    QFETCH(QStringList, subDirs);
    QFETCH(bool, takenTemp);
    QFETCH(QStringList, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString base = QDir(dir.path()).canonicalPath();
    const QString temp = base + QStringLiteral("/temp");
    const QString pub = base + QStringLiteral("/public");
    const QString all = base + QStringLiteral("/all");
    for (const QString &d : {temp, pub, all})
        QVERIFY(QDir().mkpath(d));
    for (const QString &sub : subDirs)
        QVERIFY(QDir().mkpath(all + QLatin1Char('/') + sub));
    if (takenTemp) {
        const QString there = temp + QLatin1Char('/') + QString::fromLatin1(scratchName);
        QVERIFY(QDir().mkpath(there));
        QVERIFY(::chown(enc(there).constData(), 4242, 4242) == 0);
    }
    auto place = [&](QString s) {
        return s.replace(QStringLiteral("@T@"), temp)
            .replace(QStringLiteral("@P@"), pub)
            .replace(QStringLiteral("@A@"), all);
    };
    QSet<QByteArray> deniedPaths;
    for (const QString &d : denied)
        deniedPaths.insert(enc(place(d)));

    FakePlatformScope scope;
    scope.fake.env["USERPROFILE"] =
        profile.isEmpty() ? std::nullopt : std::optional<QByteArray>(profile);
    scope.fake.env["TEMP"] = enc(temp);
    scope.fake.env["PUBLIC"] = enc(pub);
    scope.fake.env["ALLUSERSPROFILE"] = enc(all);
    // Root passes every write test, so a candidate that fails it is made so
    // here; a probe file below a denied place fails with it.
    scope.fake.onAccess = [&](const QByteArray &path,
                              lv::Platform::AccessMode) -> std::optional<int> {
        for (const QByteArray &d : deniedPaths) {
            if (path == d || path.startsWith(d + '/'))
                return -1;
        }
        return std::nullopt;
    };

    QList<QByteArray> lines;
    {
        StderrCapture capture;
        lv::chooseScratchBase(QString::fromLatin1(scratchName));
        lines = capture.lines();
    }
    QList<QByteArray> want;
    for (const QString &e : expected)
        want.append(enc(place(e)));
    QCOMPARE(lines, want);
}

// A directory that resists its removal gets five retries, each traced with
// its path, the result and the error number, after pauses of 300 to 1500 ms;
// every directory above it then resists too, and says so the same way.
void TstTrace::removalRetries_data()
{
    QTest::addColumn<QString>("mountPoint");    // relative to the scratch directory
    QTest::addColumn<QStringList>("resisting"); // in the order they are traced

    QTest::newRow("the directory itself") << QString() << QStringList{QString()};
    QTest::newRow("a sub-directory, then the directory")
        << QStringLiteral("sub") << QStringList{QStringLiteral("sub"), QString()};
}

void TstTrace::removalRetries()
{
    QFETCH(QString, mountPoint);
    QFETCH(QStringList, resisting);
    if (!_privateMounts)
        QSKIP("no private mount namespace here: no directory can be made to resist its removal");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString scratch =
        QDir(dir.path()).canonicalPath() + QLatin1Char('/') + QString::fromLatin1(scratchName);
    const QString target = mountPoint.isEmpty() ? scratch : scratch + QLatin1Char('/') + mountPoint;
    QVERIFY(QDir().mkpath(target));
    QVERIFY(sys::writeFile(scratch + QStringLiteral("/php.ini"), "x"));
    // A mount point cannot be removed (EBUSY), and keeps what holds it.
    QVERIFY(::mount("lv-trace", enc(target).constData(), "tmpfs", 0, "size=64k") == 0);
    auto unmount = qScopeGuard([&] { ::umount2(enc(target).constData(), MNT_DETACH); });

    FakePlatformScope scope;
    QList<QByteArray> lines;
    {
        StderrCapture capture;
        lv::cleanUpTree(scratch, true);
        lines = capture.lines();
    }
    QList<QByteArray> want;
    for (const QString &r : resisting) {
        const QString path = r.isEmpty() ? scratch : scratch + QLatin1Char('/') + r;
        const int err = r == mountPoint ? EBUSY : ENOTEMPTY;
        for (int i = 0; i < 5; ++i)
            want.append("rmdir: " + enc(path) + " = -1 err: " + QByteArray::number(err));
    }
    QCOMPARE(lines, want);
    QList<int> pauses;
    for (int i = 0; i < resisting.size(); ++i)
        pauses += QList<int>{300, 600, 900, 1200, 1500};
    QCOMPARE(scope.fake.sleeps, pauses);
    // The files went all the same.
    QVERIFY(!QFile::exists(scratch + QStringLiteral("/php.ini")));
}

// Each entry the session rule looks at is traced with its base name, the
// name's length and its sixth character; a directory is passed over without
// a word, and only the two session files go.
void TstTrace::sessionSweep()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString temp = QDir(dir.path()).canonicalPath();
    for (const char *name : {"sess_3f2a", "sess_Bx.tmp", "sess_", "sess_zz", "other.txt"})
        QVERIFY(sys::writeFile(temp + QLatin1Char('/') + QLatin1String(name), "data"));
    QVERIFY(QDir().mkpath(temp + QStringLiteral("/sess_1")));

    QList<QByteArray> lines;
    {
        StderrCapture capture;
        lv::sweepSessionFiles(temp, {}, {});
        lines = capture.lines();
    }
    // Listing order is the directory's own: compare entry by entry.
    QCOMPARE(lines.size(), 11);
    QMap<QByteArray, QList<QByteArray>> entries;
    for (int i = 0; i < lines.size();) {
        QVERIFY2(lines.at(i).startsWith("May delete:"), lines.at(i).constData());
        const QByteArray name = lines.at(i).mid(11);
        QList<QByteArray> &rest = entries[name];
        for (++i; i < lines.size() && !lines.at(i).startsWith("May delete:"); ++i)
            rest.append(lines.at(i));
    }
    QMap<QByteArray, QList<QByteArray>> want;
    want["sess_3f2a"] = {"length():9", "pos 5:3"};
    want["sess_Bx"] = {"length():7", "pos 5:B"};
    want["sess_"] = {"length():5"};
    want["sess_zz"] = {"length():7", "pos 5:z"};
    QCOMPARE(entries, want);

    QVERIFY(!QFile::exists(temp + QStringLiteral("/sess_3f2a")));
    QVERIFY(!QFile::exists(temp + QStringLiteral("/sess_Bx.tmp")));
    for (const char *kept : {"sess_", "sess_zz", "other.txt", "sess_1"})
        QVERIFY2(QFile::exists(temp + QLatin1Char('/') + QLatin1String(kept)), kept);
}

// A whole run whose server names its child in the error log: the start's
// lines, then the close's, in order and with their values.
void TstTrace::runWithLoggedChild()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const QString server = peer("lv-peer-forker") + QStringLiteral(" -E \"%TEMP%/error.log\"");
    QVERIFY2(m.override({{QStringLiteral("startapache"), server},
                         {QStringLiteral("startfirefox"), QStringLiteral("sleep 60")}}),
             qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    FakePlatformScope scope;
    StderrCapture capture;
    QVERIFY(pressStart(m, probe));
    QCOMPARE(probe.page(), 2);
    const QString log = m.scratch() + QStringLiteral("/error.log");
    QTRY_VERIFY(loggedChild(log) > 0);
    const qint64 child = loggedChild(log);
    const QByteArray logText = sys::readFile(log);
    verifyCleanClose(m, probe);

    const QList<QByteArray> lines = capture.traced(runLabels);
    const QByteArray scratch = enc(m.scratch());
    QString final = server;
    final.replace(QStringLiteral("%TEMP%"), m.scratch());
    const QList<QByteArray> want = {
        "Start-string: " + enc(server),
        "use: " + enc(m.temp()),
        "Start-string: " + enc(final),
        "ini-file: " + scratch + "/php.ini",
        "PID: " + QByteArray::number(probe.apacheGroup()),
        "reading file",
        "Logfile:" + logText,
        "Child at " + QByteArray::number(logText.indexOf("Child ")),
        "pid: " + QByteArray::number(child),
    };
    // The log's own lines end in line ends: the "Logfile:" value spans them.
    QList<QByteArray> wantLines;
    for (const QByteArray &l : want)
        wantLines += l.split('\n');
    QList<QByteArray> gotLines;
    const QList<QByteArray> all = capture.lines();
    const qsizetype from = all.indexOf("reading file");
    QVERIFY2(from > 0, "no \"reading file\" line");
    // Up to the log: the labelled lines; from the log on: every line, since
    // the log's text is part of the trace.
    for (const QByteArray &l : lines) {
        if (l == "reading file")
            break;
        gotLines.append(l);
    }
    const qsizetype to = all.indexOf("pid: " + QByteArray::number(child), from);
    QVERIFY2(to > from, "no \"pid: \" line after the log");
    gotLines += all.mid(from, to - from + 1);
    if (wantLines.contains(QByteArray())) // a log ending in a line end leaves an empty line
        gotLines.removeAll(QByteArray());
    wantLines.removeAll(QByteArray());
    QCOMPARE(gotLines, wantLines);
}

// A program that cannot be started says which: the server by its own line,
// the browser by its command line; the start's lines before it are there.
void TstTrace::startFailures_data()
{
    QTest::addColumn<bool>("serverMissing");
    QTest::newRow("server") << true;
    QTest::newRow("browser") << false;
}

void TstTrace::startFailures()
{
    QFETCH(bool, serverMissing);
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    const QString missing = QStringLiteral("/nonexistent/lv-no-such-program");
    if (serverMissing)
        QVERIFY2(m.override({{QStringLiteral("startapache"), missing}}), qPrintable(m.error()));
    else
        QVERIFY2(m.override({{QStringLiteral("startfirefox"), missing}}), qPrintable(m.error()));

    LvWindow w;
    LvWindowProbe probe(&w);
    QList<QByteArray> labels;
    {
        StderrCapture capture;
        QVERIFY(pressStart(m, probe));
        QCOMPARE(probe.page(), 1);
        for (const QByteArray &line : capture.traced(runLabels)) {
            if (line.startsWith("failed to start ")) {
                labels.append(line);
                continue;
            }
            for (const QByteArray &label : runLabels) {
                if (line.startsWith(label)) {
                    labels.append(label);
                    break;
                }
            }
        }
        verifyCleanClose(m, probe);
    }
    QList<QByteArray> want = {"Start-string: ", "use: ", "Start-string: ", "ini-file: "};
    if (serverMissing)
        want.append("failed to start apache");
    else
        want += QList<QByteArray>{"PID: ", "failed to start " + enc(missing)};
    QCOMPARE(labels, want);
}

// The window's installation check writes no line: the trace starts with the
// start button.
void TstTrace::installCheckIsSilent()
{
    Medium m;
    QVERIFY2(m.build(), qPrintable(m.error()));
    StderrCapture capture;
    {
        LvWindow w;
        w.show();
        QCoreApplication::processEvents();
    }
    QCOMPARE(capture.traced(runLabels), QList<QByteArray>());
}

QTEST_MAIN(TstTrace)
#include "tst_trace.moc"
