// The real medium's own runtime and its start: which loader the start
// program takes, what the start says when a library of the machine is
// missing (hidden in a mount namespace of its own), once the launcher has
// failed to come up or, for the server's part, once its window is up,
// that the medium's
// programs are stripped, and that a failed or interrupted make-medium.sh
// leaves no medium behind.

#include <algorithm>
#include "Sys.h"
#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace {

const QString realMedium = QStringLiteral(LV_REAL_MEDIUM_DIR "/medium");
const QString hostLoader = QStringLiteral("/lib64/ld-linux-x86-64.so.2");

struct Result {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

Result runIt(const QString &program, const QStringList &args, const QProcessEnvironment &env, int ms = 60000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Result r;
    if (!p.waitForFinished(ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

bool copyFile(const QString &from, const QString &to, QFile::Permissions perms)
{
    QFile::remove(to);
    return QFile::copy(from, to) && QFile::setPermissions(to, perms);
}

const QFile::Permissions exec = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
const QFile::Permissions plain = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

QStringList elfFiles(const QString &dir)
{
    QStringList found;
    for (const QString &entry : sys::tree(dir)) {
        const QString path = dir + QLatin1Char('/') + entry;
        QFile f(path);
        if (QFileInfo(path).isFile() && f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x7f" "ELF"))
            found << entry;
    }
    return found;
}

} // namespace

class TstMediumRuntime : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void loaderChoice_data();
    void loaderChoice();
    void missingLibrary_data();
    void missingLibrary();
    void startTrustsNothingOfTheUser_data();
    void startTrustsNothingOfTheUser();
    void missingLibraryOnTheDesktop_data();
    void missingLibraryOnTheDesktop();
    void serverLibraryAfterTheWindow_data();
    void serverLibraryAfterTheWindow();
    void tooLongPath();
    void programsAreStripped();
    void imageInStartOrder();
    void noHalfBuiltMedium_data();
    void noHalfBuiltMedium();
};

void TstMediumRuntime::initTestCase()
{
    QVERIFY2(QFileInfo(realMedium + QStringLiteral("/runtime/lvrun")).isFile(),
             "no real medium: the medium_build test makes it");
}

// runtime/lvrun, as the server's start line runs it, in a copy of the
// medium's runtime whose loader is the real one or a file that only names a
// release. It runs sh, which says which loader runs it.
void TstMediumRuntime::loaderChoice_data()
{
    QTest::addColumn<QString>("choice");  // LORVANE_RUNTIME, "-" for none
    QTest::addColumn<QString>("release"); // of the medium's loader; empty: the real one
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QString>("expected"); // host, medium, memory, or tried (the medium's, which cannot run)
    QTest::addColumn<QString>("place");    // the folder the medium's runtime/ lies in

    const QString plain = QStringLiteral("medium");
    QTest::newRow("host as new as the medium") << "-" << "" << true << "host" << plain;
    QTest::newRow("medium newer") << "-" << "2.99" << true << "tried" << plain;
    QTest::newRow("medium's minor release compared as a number") << "-" << "2.4" << true << "host" << plain;
    QTest::newRow("medium's major release newer") << "-" << "3.0" << true << "tried" << plain;
    QTest::newRow("the launcher's choice: host") << "host" << "2.99" << true << "host" << plain;
    QTest::newRow("the launcher's choice: medium") << "medium" << "" << true << "medium" << plain;
    QTest::newRow("the launcher's choice: medium, no execute bit") << "medium" << "" << false << "memory" << plain;
    QTest::newRow("an unknown choice takes the rule") << "anything" << "2.99" << true << "tried" << plain;
    // The loader's library path is a list split at ':' and ';'.
    QTest::newRow("the medium's path holds a colon") << "medium" << "" << true << "medium"
                                                     << QStringLiteral("USB:1");
    QTest::newRow("the medium's path holds a semicolon") << "medium" << "" << false << "memory"
                                                         << QStringLiteral("Stick;2");
}

void TstMediumRuntime::loaderChoice()
{
    QFETCH(QString, choice);
    QFETCH(QString, release);
    QFETCH(bool, executable);
    QFETCH(QString, expected);
    QFETCH(QString, place);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString rt = dir.filePath(place + QStringLiteral("/runtime"));
    QVERIFY(QDir().mkpath(rt + QStringLiteral("/cxx")));
    for (const QString &entry : sys::tree(realMedium + QStringLiteral("/runtime"))) {
        const QString from = realMedium + QStringLiteral("/runtime/") + entry;
        if (QFileInfo(from).isFile())
            QVERIFY(copyFile(from, rt + QLatin1Char('/') + entry, QFileInfo(from).permissions()));
    }
    const QString loader = rt + QStringLiteral("/ld-linux-x86-64.so.2");
    if (!release.isEmpty())
        QVERIFY(sys::writeFile(loader, "ld.so (GNU libc) stable release version " + release.toLatin1() + ".\n"));
    QVERIFY(QFile::setPermissions(loader, executable ? exec : plain));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("LORVANE_RUNTIME"));
    if (choice != QStringLiteral("-"))
        env.insert(QStringLiteral("LORVANE_RUNTIME"), choice);
    const Result r = runIt(hostLoader,
                           {rt + QStringLiteral("/lvrun"), QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                            QStringLiteral("readlink /proc/$$/exe; grep -o '/runtime/libc.so.6' /proc/$$/maps | head -n 1")},
                           env);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    if (expected == QStringLiteral("tried")) {
        QCOMPARE(r.code, 127);
        QVERIFY2(r.err.contains(QFile::encodeName(loader)), r.err.constData());
        return;
    }
    QVERIFY2(r.code == 0, r.err.constData());
    if (expected == QStringLiteral("host")) {
        QCOMPARE(QString::fromLocal8Bit(lines.first()), QFileInfo(hostLoader).canonicalFilePath());
        QCOMPARE(lines.size(), 1);
    } else {
        if (expected == QStringLiteral("memory"))
            QVERIFY2(lines.first().startsWith("/memfd:"), r.out.constData());
        else
            QCOMPARE(QString::fromLocal8Bit(lines.first()), loader);
        // The medium's C library with it, not the machine's.
        QCOMPARE(lines.value(1), QByteArray("/runtime/libc.so.6"));
    }
}

void TstMediumRuntime::missingLibrary_data()
{
    QTest::addColumn<QString>("library"); // empty: none hidden
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("display"); // "x": an X display that does not answer; "wayland"; none
    QTest::addColumn<QStringList>("args");
    const QStringList help{QStringLiteral("--help")};
    // The loader refuses the launcher.
    QTest::newRow("no EGL") << "libEGL.so.1"
                            << "libegl1"
                            << "" << help;
    QTest::newRow("no X client library") << "libxcb.so.1"
                                         << "libxcb1"
                                         << "" << help;
    // The launcher loads, but its platform plugin does not: Qt falls back
    // to offscreen and the launcher ends without a window.
    QTest::newRow("no Wayland client library on Wayland") << "libwayland-client.so.0"
                                                          << "libwayland-client0"
                                                          << "wayland" << QStringList();
    QTest::newRow("no X plugin library under X") << "libX11-xcb.so.1"
                                                 << "libx11-xcb1"
                                                 << "x" << QStringList();
    // The start failed, but no library is missing: only the launcher's words.
    QTest::newRow("nothing missing, the display does not answer") << ""
                                                                  << ""
                                                                  << "x" << QStringList();
}

// The machine's copy of the library is covered by an empty file, in a mount
// namespace of the start's own: the start fails, and autorun names the
// library and its package.
void TstMediumRuntime::missingLibrary()
{
    if (::geteuid() != 0)
        QSKIP("needs root: a mount namespace");
    QFETCH(QString, library);
    QFETCH(QString, package);
    QFETCH(QString, display);
    QFETCH(QStringList, args);
    const QString real =
        library.isEmpty()
            ? QString()
            : QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/") + library).canonicalFilePath();
    QVERIFY2(library.isEmpty() || !real.isEmpty(), qPrintable(library));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display == QLatin1String("wayland"))
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("lv-no-such-display"));
    if (display == QLatin1String("x")) // no X server has a display this high
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":65000"));
    // Qt's own choice, and a lock of its own: no other run of this user counts.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    QTemporaryDir runtimeDir;
    QVERIFY(runtimeDir.isValid());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    const Result r =
        runIt(QStringLiteral("unshare"),
              QStringList{QStringLiteral("-m"), QStringLiteral("--propagation"),
                          QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                          QStringLiteral("{ [ -z \"$1\" ] || mount --bind /dev/null \"$1\"; } && "
                                         "shift && exec sh \"$1/autorun\" \"$@\""),
                          QStringLiteral("sh"), real, realMedium} +
                  args,
              env);
    const QString said = QString::fromUtf8(r.err);
    QVERIFY2(r.code != 0 && r.code != -1, qPrintable(said));
    if (library.isEmpty()) {
        QCOMPARE(r.code, 1);
        QVERIFY2(said.contains(QStringLiteral("Kein Bildschirm gefunden")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Bibliothek")), qPrintable(said));
        return;
    }
    QVERIFY2(said.contains(QStringLiteral("fehlt die Bibliothek ") + library), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("sudo apt install ") + package), qPrintable(said));
    // The German words come last, after whatever the failed start said, and
    // the check's own output is not shown: no usage text, no loader listing.
    QVERIFY2(said.trimmed().endsWith(QStringLiteral("Starten Sie das Medium danach erneut.")),
             qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral(" => ")), qPrintable(said));
    QVERIFY(!r.err.contains("--help"));
}

// The start runs the system's tools whatever the user's PATH holds (here a
// uname that says aarch64 and a sed that hangs), and without any display
// says what to do.
void TstMediumRuntime::startTrustsNothingOfTheUser_data()
{
    QTest::addColumn<bool>("falseTools");
    QTest::addColumn<bool>("falseLibc"); // LD_LIBRARY_PATH names a false C library
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    const QStringList help{QStringLiteral("--help")};
    QTest::newRow("false uname and a hanging sed on PATH")
        << true << false << "autorun" << help << 0 << QStringLiteral("--help");
    QTest::newRow("a false C library on LD_LIBRARY_PATH, by the start program")
        << false << true << "lorvane-console" << help << 0 << QStringLiteral("--help");
    QTest::newRow("no display at all")
        << false << false << "autorun" << QStringList() << 1
        << QStringLiteral("Bitte starten Sie das Medium in einer grafischen Sitzung");
}

void TstMediumRuntime::startTrustsNothingOfTheUser()
{
    QFETCH(bool, falseTools);
    QFETCH(bool, falseLibc);
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    const auto tool = [&bin](const char *name, const QByteArray &body) {
        QFile f(bin.filePath(QLatin1String(name)));
        return f.open(QIODevice::WriteOnly) && f.write("#!/bin/sh\n" + body + "\n") > 0 &&
               f.setPermissions(exec);
    };
    if (falseTools)
        QVERIFY(tool("uname", "echo aarch64") && tool("sed", "exec sleep 3600") &&
                tool("fold", "exec sleep 3600"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("PATH"), bin.path() + QStringLiteral(":/usr/bin:/bin"));
    if (falseLibc) {
        // A real library under the C library's name: a program that loads
        // it cannot run.
        QVERIFY(QFile::copy(
            QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libz.so.1")).canonicalFilePath(),
            bin.filePath(QStringLiteral("libc.so.6"))));
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), bin.path());
    }
    const Result r =
        program == QLatin1String("autorun")
            ? runIt(QStringLiteral("/bin/sh"),
                    QStringList{realMedium + QStringLiteral("/autorun")} + args, env, 30000)
            : runIt(realMedium + QLatin1Char('/') + program, args, env, 30000);
    QCOMPARE(r.code, code);
    QVERIFY2(QString::fromUtf8(r.err).contains(said), r.err.constData());
}

// With a display the same words come in a dialog of the desktop's tools,
// here xmessage (the first of them this machine has), wrapped so that
// nothing is cut off. A start ended by a signal takes its dialog along.
void TstMediumRuntime::missingLibraryOnTheDesktop_data()
{
    QTest::addColumn<bool>("terminated");
    QTest::newRow("OK pressed") << false;
    QTest::newRow("the start gets SIGTERM") << true;
}

void TstMediumRuntime::missingLibraryOnTheDesktop()
{
    QFETCH(bool, terminated);
    if (::geteuid() != 0)
        QSKIP("needs root: a mount namespace");
    if (!Xvfb::installed() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        QSKIP("Xvfb, xdotool and xmessage are needed (Debian packages xvfb, xdotool, x11-utils)");
    for (const char *tool : {"zenity", "kdialog", "gxmessage"})
        if (!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("a dialog tool that comes before xmessage is installed");
    Xvfb xvfb;
    QString error;
    QVERIFY2(xvfb.start(&error), qPrintable(error));
    const QString real = QFileInfo(QStringLiteral("/lib/x86_64-linux-gnu/libEGL.so.1")).canonicalFilePath();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    QProcess start;
    start.setProcessEnvironment(env);
    start.start(QStringLiteral("unshare"),
                {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                 QStringLiteral("-c"), QStringLiteral("mount --bind /dev/null \"$1\" && exec sh \"$2/autorun\""),
                 QStringLiteral("sh"), real, realMedium});
    QVERIFY(start.waitForStarted());
    const auto stopStart = qScopeGuard([&start] {
        if (start.state() != QProcess::NotRunning) {
            start.kill();
            start.waitForFinished();
        }
    });

    auto xdotool = [&](const QStringList &args) {
        QProcess x;
        x.setProcessEnvironment(env);
        x.start(QStringLiteral("xdotool"), args);
        x.waitForFinished(10000);
        return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
    };
    QString window;
    for (int i = 0; i < 100 && window.isEmpty(); ++i) {
        window = xdotool({QStringLiteral("search"), QStringLiteral("--name"),
                          QStringLiteral("^Medium kann nicht starten$")})
                     .section(QLatin1Char('\n'), 0, 0);
        if (window.isEmpty())
            QTest::qWait(100);
    }
    QVERIFY2(!window.isEmpty(), "no dialog appeared");
    QVERIFY(start.state() == QProcess::Running);
    // The whole text fits on the screen.
    const QString geometry = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch size = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(geometry);
    QVERIFY2(size.hasMatch(), qPrintable(geometry));
    QVERIFY2(size.captured(1).toInt() <= 1024 && size.captured(2).toInt() <= 768, qPrintable(geometry));
    // The dialog's text is the message, in lines short enough to be seen whole.
    // Other suites show dialogs of the same title at the same time, some on
    // a display of the same number in a root of their own: ours is the one
    // our start shows.
    const QList<sys::Proc> table = sys::processTable();
    const auto fromOurStart = [&](qint64 pid) {
        for (int depth = 0; depth < 16 && pid > 1; ++depth) {
            if (pid == start.processId())
                return true;
            const auto p = std::find_if(table.begin(), table.end(), [pid](const sys::Proc &e) { return e.pid == pid; });
            if (p == table.end())
                return false;
            pid = p->ppid;
        }
        return false;
    };
    qint64 dialog = 0;
    for (const sys::Proc &p : table)
        if (p.comm == "xmessage" && p.live() && fromOurStart(p.pid))
            dialog = p.pid;
    QVERIFY(dialog > 0);
    const QList<QByteArray> args = sys::readFile(QStringLiteral("/proc/%1/cmdline").arg(dialog)).split('\0');
    const QByteArray text = args.value(args.size() - 2);
    QVERIFY2(text.contains("libEGL.so.1") && text.contains("libegl1"), text.constData());
    for (const QByteArray &line : text.split('\n'))
        QVERIFY2(QString::fromUtf8(line).size() <= 72, line.constData());

    if (terminated) {
        // unshare execs sh: the start itself.
        QVERIFY(::kill(static_cast<pid_t>(start.processId()), SIGTERM) == 0);
        QVERIFY(start.waitForFinished(10000));
        QCOMPARE(start.exitCode(), 143);
        QTRY_VERIFY_WITH_TIMEOUT(sys::gone(dialog), 5000);
        return;
    }
    xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), QStringLiteral("Return")});
    QVERIFY(start.waitForFinished(10000));
    QCOMPARE(start.exitCode(), 1);
    QVERIFY(start.readAllStandardError().contains("libEGL.so.1"));
}

void TstMediumRuntime::serverLibraryAfterTheWindow_data()
{
    QTest::addColumn<QString>("library"); // of the medium, covered; empty: none
    QTest::newRow("the server's library is broken") << QStringLiteral("lib/libapr-1.so.0");
    QTest::newRow("nothing missing") << QString();
}

// The window does not need the server's libraries: the launcher comes up,
// and then the start names the server's missing library, on standard error
// and in a dialog, while the launcher runs on. SIGTERM to the start ends the
// launcher, and the dialog with it.
void TstMediumRuntime::serverLibraryAfterTheWindow()
{
    if (::geteuid() != 0)
        QSKIP("needs root: a mount namespace");
    if (!Xvfb::installed() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty())
        QSKIP("Xvfb, xdotool and xmessage are needed (Debian packages xvfb, xdotool, x11-utils)");
    for (const char *tool : {"zenity", "kdialog", "gxmessage"})
        if (!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
            QSKIP("a dialog tool that comes before xmessage is installed");
    QFETCH(QString, library);
    Xvfb xvfb;
    QString error;
    QVERIFY2(xvfb.start(&error), qPrintable(error));
    QTemporaryDir runtimeDir;
    QVERIFY(runtimeDir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess start;
    start.setProcessEnvironment(env);
    start.start(
        QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral(
             "{ [ -z \"$1\" ] || mount --bind /dev/null \"$2/$1\"; } && exec sh \"$2/autorun\""),
         QStringLiteral("sh"), library, realMedium});
    QVERIFY(start.waitForStarted());
    const auto stopStart = qScopeGuard([&start] {
        if (start.state() != QProcess::NotRunning) {
            start.kill();
            start.waitForFinished();
        }
    });
    const qint64 pid = start.processId(); // unshare execs sh: the start itself
    auto children = [pid](const QByteArray &comm) {
        QList<qint64> found;
        for (const sys::Proc &p : sys::processTable())
            if (p.ppid == pid && p.comm == comm && p.live())
                found << p.pid;
        return found;
    };
    auto xdotool = [&env](const QStringList &args) {
        QProcess x;
        x.setProcessEnvironment(env);
        x.start(QStringLiteral("xdotool"), args);
        x.waitForFinished(10000);
        return QString::fromUtf8(x.readAllStandardOutput()).trimmed();
    };
    // The launcher, the start's child, puts its window up whatever the
    // server lacks.
    QByteArray said;
    QString window;
    QDeadlineTimer deadline(60000);
    while (window.isEmpty() && !deadline.hasExpired() && start.state() == QProcess::Running) {
        const QList<qint64> launcher = children("ld-linux-x86-64");
        if (!launcher.isEmpty())
            window = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--pid"), QString::number(launcher.first())});
        if (window.isEmpty())
            QTest::qWait(100);
    }
    said += start.readAllStandardError();
    QVERIFY2(!window.isEmpty(), said.constData());
    // The check of the server's part runs in a child shell of the start.
    bool seen = false;
    QDeadlineTimer quiet(5000);
    while (!quiet.hasExpired() && start.state() == QProcess::Running) {
        start.waitForReadyRead(50);
        said += start.readAllStandardError();
        if (said.contains("Der Server des Mediums"))
            break;
        const bool checking = !children("sh").isEmpty();
        if (seen && !checking)
            break;
        seen = seen || checking;
    }
    QVERIFY2(start.state() == QProcess::Running, said.constData());
    qint64 dialog = 0;
    if (!library.isEmpty()) {
        QVERIFY2(said.contains("Der Server des Mediums kann auf diesem Rechner nicht starten"),
                 said.constData());
        QVERIFY2(said.contains("fehlt die Bibliothek libapr-1.so.0"), said.constData());
        for (int i = 0; i < 100 && dialog == 0; ++i) {
            for (const sys::Proc &p : sys::processTable())
                if (p.comm == "xmessage" && p.live() &&
                    sys::readFile(QStringLiteral("/proc/%1/cmdline").arg(p.pid))
                        .contains("libapr-1.so.0"))
                    dialog = p.pid;
            if (dialog == 0)
                QTest::qWait(100);
        }
        QVERIFY2(dialog != 0, "no dialog appeared");
    } else {
        QVERIFY2(!said.contains("Bibliothek"), said.constData());
    }
    QVERIFY(::kill(static_cast<pid_t>(pid), SIGTERM) == 0);
    QVERIFY(start.waitForFinished(20000));
    QCOMPARE(start.exitStatus(), QProcess::NormalExit);
    QCOMPARE(start.exitCode(), 0);
    if (dialog > 0)
        QTRY_VERIFY_WITH_TIMEOUT(sys::gone(dialog), 5000);
}

// Every program and library on the medium is stripped of its symbols.
// Reached by a path of more than 3,000 characters (a link at the end of a
// deep folder), the start runs: the start program holds such a path, and
// nothing takes it for a medium mounted noexec.
void TstMediumRuntime::tooLongPath()
{
    QTemporaryDir deep;
    QVERIFY(deep.isValid());
    QString dir = deep.path();
    while (dir.size() < 3200)
        dir += QLatin1Char('/') + QString(200, QLatin1Char('d'));
    QVERIFY(QDir().mkpath(dir));
    const QString link = dir + QStringLiteral("/medium");
    QVERIFY(QFile::link(realMedium, link));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    const Result r = runIt(QStringLiteral("sh"),
                           {link + QStringLiteral("/autorun"), QStringLiteral("--help")}, env);
    const QString said = QString::fromUtf8(r.err);
    QVERIFY2(r.code == 0, qPrintable(said));
    QVERIFY2(!said.contains(QStringLiteral("noexec")), qPrintable(said));
    QVERIFY2(said.contains(QStringLiteral("--help")), qPrintable(said));
}

void TstMediumRuntime::programsAreStripped()
{
    const QStringList elves = elfFiles(realMedium);
    QVERIFY(elves.contains(QStringLiteral("lorvane.bin")));
    QVERIFY(elves.contains(QStringLiteral("apache22/bin/httpd")));
    for (const QString &entry : elves) {
        const Result r = runIt(QStringLiteral("readelf"), {QStringLiteral("-S"), QStringLiteral("-W"),
                                                           realMedium + QLatin1Char('/') + entry},
                               QProcessEnvironment::systemEnvironment());
        QVERIFY2(r.code == 0, qPrintable(entry));
        QVERIFY2(!r.out.contains(" .symtab ") && !r.out.contains(" .debug_"), qPrintable(entry));
    }
}

// From a DVD the start's files lie one after the other: in the image they
// come first, in the order the start reads them, the libraries in the
// loader's; then the cache list's files; ICU's data and the medium's own C
// runtime, hardly or not read, after the start's files.
void TstMediumRuntime::imageInStartOrder()
{
    const QString iso = QStringLiteral(LV_REAL_MEDIUM_DIR "/medium.iso");
    QVERIFY(QFileInfo::exists(iso));
    const Result r = runIt(QStringLiteral("xorriso"),
                           {QStringLiteral("-indev"), iso, QStringLiteral("-find"),
                            QStringLiteral("/"), QStringLiteral("-type"), QStringLiteral("f"),
                            QStringLiteral("-exec"), QStringLiteral("report_lba")},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(r.code == 0, r.err.constData());
    QHash<QString, qint64> lba;
    static const QRegularExpression line(
        QStringLiteral("^File data lba:\\s*\\d+\\s*,\\s*(\\d+)\\s*,.*'/(.*)'$"));
    for (const QByteArray &l : r.out.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(l));
        if (m.hasMatch())
            lba.insert(m.captured(2), m.captured(1).toLongLong());
    }
    const QStringList order = {
        QStringLiteral("autorun"),
        QStringLiteral("lorvane.bin"),
        QStringLiteral("lib/libQt6Widgets.so.6"),
        QStringLiteral("lib/libQt6Gui.so.6"),
        QStringLiteral("lib/libQt6Core.so.6"),
        QStringLiteral("lib/libicuuc.so.72"),
        QStringLiteral("plugins/platforms/libqxcb.so"),
        QStringLiteral("lib/libQt6XcbQpa.so.6"),
        QStringLiteral("lorvane_de.qm"),
        QStringLiteral("fonts/DejaVuSans.ttf"),
        QStringLiteral("lib/libicudata.so.72"),
        QStringLiteral("runtime/libc.so.6"),
        QStringLiteral("apache22/bin/httpd"),
        QStringLiteral("php5/libphp8.2.so"),
        QStringLiteral("htdocs/index.php"),
    };
    for (int i = 0; i < order.size(); ++i) {
        QVERIFY2(lba.contains(order[i]), qPrintable(order[i]));
        if (i > 0)
            QVERIFY2(lba[order[i - 1]] < lba[order[i]],
                     qPrintable(order[i - 1] + QStringLiteral(" / ") + order[i]));
    }
}

void TstMediumRuntime::noHalfBuiltMedium_data()
{
    QTest::addColumn<bool>("interrupt");
    QTest::newRow("interrupted (Ctrl+C)") << true;
    QTest::newRow("the application's data fails") << false;
}

// make-medium.sh builds beside DEST: stopped midway or failing, it leaves
// neither DEST nor its work behind, and the next run is not refused.
void TstMediumRuntime::noHalfBuiltMedium()
{
    QFETCH(bool, interrupt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString app = dir.filePath(QStringLiteral("app"));
    QVERIFY(QDir().mkpath(app + QStringLiteral("/htdocs")));
    QVERIFY(sys::writeFile(app + QStringLiteral("/htdocs/index.php"), "<?php echo 1;\n"));
    if (!interrupt)
        QVERIFY(sys::writeFile(app + QStringLiteral("/build-data.sh"), "echo 'no data' >&2; exit 3\n"));
    const QString out = dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkdir(out));
    const QString dest = out + QStringLiteral("/medium");

    QProcess make;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LORVANE_BUILD"), QStringLiteral(LV_BUILD_DIR));
    make.setProcessEnvironment(env);
    // A shell cannot trap a signal it was started with ignored (as in a
    // background job of a script): Ctrl+C as a terminal delivers it.
    make.setChildProcessModifier([] { ::signal(SIGINT, SIG_DFL); });
    // A group of its own, as a terminal's job: Ctrl+C reaches all of it.
    make.start(QStringLiteral("setsid"), {QStringLiteral(LV_SOURCE_DIR "/scripts/make-medium.sh"), dest, app});
    QVERIFY(make.waitForStarted());
    if (interrupt) {
        // Once the work beside DEST holds the first libraries.
        auto libsBeside = [&] {
            const QStringList parts = QDir(out).entryList(QStringList{QStringLiteral(".medium.part.*")},
                                                          QDir::Dirs | QDir::Hidden);
            return parts.isEmpty() ? 0
                                   : QDir(out + QLatin1Char('/') + parts.first() + QStringLiteral("/lib"))
                                         .entryList(QDir::Files)
                                         .size();
        };
        QDeadlineTimer deadline(120000);
        while (libsBeside() <= 5 && make.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        QVERIFY2(make.state() != QProcess::NotRunning,
                 qPrintable(QStringLiteral("make-medium.sh ended before it could be stopped: ")
                            + QString::fromLocal8Bit(make.readAllStandardError())));
        QVERIFY2(libsBeside() > 5, "no libraries beside DEST within two minutes");
        QVERIFY(::kill(-static_cast<pid_t>(make.processId()), SIGINT) == 0);
    }
    QVERIFY(make.waitForFinished(120000));
    QVERIFY(make.exitStatus() != QProcess::NormalExit || make.exitCode() != 0);
    if (!interrupt)
        QVERIFY2(make.readAllStandardError().contains("no data"), "the failure was not the application's");
    QTRY_VERIFY_WITH_TIMEOUT(
        QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(), 5000);
}

QTEST_GUILESS_MAIN(TstMediumRuntime)
#include "tst_medium_runtime.moc"
