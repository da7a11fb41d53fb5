// The command line of the real programs: the usage text, exit statuses, the
// catalogue the text is taken from, and the window for everything else.

#include "Sys.h"
#include "Xvfb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The programs under test are started from here as buildDir, a slash, the name and the exe suffix,
// which is empty outside Windows.
const QString buildDir = QStringLiteral(LV_BUILD_DIR);
const QString fixtures = QStringLiteral(LV_WIDGET_FIXTURES);
#ifdef _WIN32
const QString exe = QStringLiteral(".exe");
#else
const QString exe;
#endif

// The parser's diagnostic: glibc's getopt on Linux, MinGW's on Windows.
QByteArray diagnostic(const QByteArray &glibc, const QByteArray &mingw)
{
#ifdef _WIN32
    // Both wordings are passed at each call and the platform picks one, so the test rows need no
    // conditional blocks of their own. Callers add the program name in front and the newline
    // behind.
    Q_UNUSED(glibc);
    return mingw;
#else
    Q_UNUSED(mingw);
    return glibc;
#endif
}

// What a program wrote to stderr, in the form the tests expect: Windows
// writes text with CR LF, and Wine's Qt warns that it cannot be told to be
// aware of each monitor's DPI (Windows 10 can).
QByteArray plainText(QByteArray err)
{
#ifdef _WIN32
    // Line ends are converted first, so the pieces split below carry no trailing CR.
    err.replace("\r\n", "\n");
    if (sys::onWine()) {
        QList<QByteArray> lines = err.split('\n');
        // Dropping a line from the list also drops its newline, because join puts newlines only
        // between the lines that are left. What the program itself wrote therefore still compares
        // byte for byte. On real Windows the warnings stay in and would fail a test.
        lines.removeIf([](const QByteArray &l) {
            return l.startsWith("qt.qpa.windows: SetProcessDpiAwarenessContext")
                   || l.startsWith("EnableNonClientDpiScaling() failed");
        });
        err = lines.join('\n');
    }
#endif
    return err;
}

// The program as the OS names it in argv[0]: backslashes on Windows.
QByteArray argvName(const QString &path)
{
    // The result is in bytes, in the encoding for file names, because it is compared with raw
    // stderr. Outside Windows the separators stay as they are.
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

// The defaults are the embedded catalogue's words, and the catalogue test passes others. For a
// program /b/lorvane the first line is "Anwendung: /b/lorvane Option", and the second begins with
// a tab. The tests compare for equality, so the padding between the columns is part of what is
// checked.
QByteArray usageText(const QByteArray &argv0, const QByteArray &usage = "Anwendung",
                     const QByteArray &option = "Option", const QByteArray &output = "Diese Ausgabe")
{
    return usage + ": " + argv0 + " " + option + "\n" + "\t--help         -h              " + output + "\n";
}

// The defaults describe a program that never started, so a Run returned early fails a check on
// finished instead of looking like a clean exit.
struct Run {
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QByteArray out;
    QByteArray err;
};

} // namespace

class TstCli : public QObject
{
    Q_OBJECT

private:
    // Shared by the test functions for the whole run: a private runtime directory for the child
    // processes, and one X server started in initTestCase(). If that server is not up, _xvfbError
    // holds the reason with which the window tests are skipped.
    QTemporaryDir _runtime;
    Xvfb _xvfb;
    QString _xvfbError;
    bool _xvfbUp = false;

    QProcessEnvironment environment() const
    {
        // Starts from the caller's environment and changes only what would influence the output.
        // The tests that need a real window, or no display at all, take this result and override
        // the platform again.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef _WIN32
        // The programs have the windows platform only: asked for another,
        // Qt would stop with a message box no one can close.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
#endif
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _runtime.path());
        // The parser's own diagnostics in their untranslated wording.
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        // LANGUAGE can outrank LC_ALL when gettext chooses a translation, so setting LC_ALL alone
        // would not be enough. POSIXLY_CORRECT changes how getopt treats words that are no
        // options.
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("POSIXLY_CORRECT"));
        return env;
    }

    // Runs a program to its end and collects what it left behind. Of the outputs only stderr goes
    // through plainText(). stdout is kept raw, since the tests expect it to be empty.
    Run run(const QString &program, const QStringList &args, const QString &cwd)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.setWorkingDirectory(cwd);
        p.start(program, args);
        Run r;
        if (!p.waitForStarted(10000))
            return r;
        r.finished = p.waitForFinished(20000);
        // A program that hangs, for instance because it shows a window, is killed after 20 seconds
        // and waited for, so no process outlives the QProcess object. finished stays false, which
        // tells the caller that it did not end by itself.
        if (!r.finished) {
            p.kill();
            p.waitForFinished(5000);
        }
        r.exitCode = p.exitCode();
        r.status = p.exitStatus();
        r.out = p.readAllStandardOutput();
        r.err = plainText(p.readAllStandardError());
        return r;
    }

    // Adds one row for each of the two programs with the same expectations: the windowed program
    // must write its usage text to stderr just like the console one. The program's name goes first
    // in the row's name, as in "lorvane-console --help", which keeps the names distinct.
    static void addPrograms(const char *row, const QStringList &args, int exitCode, const QByteArray &diagnostic)
    {
        for (const char *prog : {"lorvane-console", "lorvane"}) {
            QTest::addRow("%s %s", prog, row)
                << QString::fromLatin1(prog) << args << exitCode << diagnostic;
        }
    }

    // Copies the catalogue a row asks for into dir as lorvane_de.qm.
    static void placeCatalogue(const QString &kind, const QString &dir)
    {
        // The target name is fixed whatever the fixture is called, since the programs look for
        // this name in their working directory. An empty kind leaves the directory without a
        // catalogue, so the embedded one applies.
        const QString target = dir + QStringLiteral("/lorvane_de.qm");
        if (kind.isEmpty())
            return;
        if (kind == QLatin1String("garbage")) {
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is no catalogue\n");
            return;
        }
        // A failed QVERIFY returns from this helper only, not from the test that called it.
        // Callers therefore have to ask QTest::currentTestFailed() before they go on.
        QFile src(fixtures + QLatin1Char('/') + kind + QStringLiteral(".qm"));
        QVERIFY2(src.open(QIODevice::ReadOnly), qPrintable(src.fileName()));
        QFile out(target);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(src.readAll());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_runtime.isValid());
        // Qt expects the runtime directory to be accessible to its owner alone and warns on stderr
        // otherwise. The tests compare stderr exactly, so that warning would fail them.
        QVERIFY(QFile::setPermissions(_runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::exists(buildDir + QStringLiteral("/lorvane-console") + exe));
        QVERIFY(QFile::exists(buildDir + QStringLiteral("/lorvane") + exe));
#ifdef _WIN32
        // Windows has its desktop, and the programs their windows platform.
        _xvfbUp = true;
#else
        // A missing tool or a server that does not start is no failure here. The option tests need
        // no display and still run, while window() and trace() skip themselves with the stored
        // reason.
        if (Xvfb::installed() && Xvfb::xdotoolInstalled())
            _xvfbUp = _xvfb.start(&_xvfbError);
        else
            _xvfbError = QStringLiteral("Xvfb or xdotool is not installed");
#endif
    }

    // Only the first option counts; -h in any spelling ends with 0, anything
    // the parser rejects with its own diagnostic first and 1.
    void options_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("diagnostic");

        // getopt_long accepts an unambiguous beginning of a long option, which is why --he and --h
        // count as --help. In "-h -x" and "-hx" the help option comes first and ends the parsing,
        // so the unknown x is never reported. The empty braces mean that no diagnostic is
        // expected.
        addPrograms("-h", {QStringLiteral("-h")}, 0, {});
        addPrograms("--help", {QStringLiteral("--help")}, 0, {});
        addPrograms("--he", {QStringLiteral("--he")}, 0, {});
        addPrograms("--h", {QStringLiteral("--h")}, 0, {});
        addPrograms("-h -x", {QStringLiteral("-h"), QStringLiteral("-x")}, 0, {});
        addPrograms("-hx", {QStringLiteral("-hx")}, 0, {});
        addPrograms("-h word", {QStringLiteral("-h"), QStringLiteral("readme.txt")}, 0, {});
        const QByteArray invalidX = diagnostic("invalid option -- 'x'", "unknown option -- x");
        addPrograms("-x", {QStringLiteral("-x")}, 1, invalidX);
        // The name matches, but the option takes no value, so this gives the parser's diagnostic
        // and status 1 and not the help text with 0.
        addPrograms("--help=yes", {QStringLiteral("--help=yes")}, 1,
                    diagnostic("option '--help' doesn't allow an argument", "option doesn't take an argument -- help"));
        // The mirror image of "-h -x": now the unknown option comes first, and the later -h does
        // not turn the status back to 0.
        addPrograms("-x -h", {QStringLiteral("-x"), QStringLiteral("-h")}, 1, invalidX);
        addPrograms("--bogus", {QStringLiteral("--bogus")}, 1,
                    diagnostic("unrecognized option '--bogus'", "unknown option -- bogus"));
    }

    void options()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, diagnostic);

        // An empty working directory guarantees that no lorvane_de.qm is picked up, so the
        // expected words are those of the embedded catalogue.
        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        const QString path = buildDir + QLatin1Char('/') + program + exe;
        const Run r = run(path, args, cwd.path());
        // Ending by itself means no window was shown; a shown window would
        // also leave the offscreen plugin's warning on stderr.
        QVERIFY2(r.finished, "the program did not end by itself");
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exitCode, exitCode);
        const QByteArray argv0 = argvName(path);
        // The program's name appears twice when there is a diagnostic. For -x on Linux and a
        // program /b/lorvane, stderr starts with "/b/lorvane: invalid option -- 'x'", followed by
        // the usage text with the same name. Nothing may come before, between or after these
        // lines.
        QByteArray expected = usageText(argv0);
        if (!diagnostic.isEmpty())
            expected.prepend(argv0 + ": " + diagnostic + "\n");
        QCOMPARE(r.err, expected);
        QCOMPARE(r.out, QByteArray());
    }

    // The usage text names the program exactly as it was started.
    void argv0_data()
    {
        // The column "how" selects a branch in argv0(), and the last value, exec-a, is handled by
        // the final else there.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("program");
        for (const char *prog : {"lorvane-console", "lorvane"}) {
            for (const char *how : {"relative", "link", "exec-a"})
                QTest::addRow("%s %s", prog, how) << QString::fromLatin1(how) << QString::fromLatin1(prog);
        }
    }

    void argv0()
    {
        QFETCH(QString, how);
        QFETCH(QString, program);

        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        const QString absolute = buildDir + QLatin1Char('/') + program + exe;
        Run r;
        QByteArray argv0;
#ifdef _WIN32
        // The skip ends only the current row, so the other two ways of starting still run on
        // Windows.
        if (how == QLatin1String("link"))
            QSKIP("a link to a program: Windows needs a privilege for one, Wine makes none");
        if (how == QLatin1String("relative")) {
            // Windows looks for a relative program from the caller's
            // directory, not from the one the program is to run in.
            const QString relative = QDir::current().relativeFilePath(absolute);
            // Makes sure the path really is relative. With the build directory on another drive,
            // relativeFilePath() would give back the absolute path, and the row would test nothing
            // new.
            QVERIFY(relative.startsWith(QLatin1String("../")));
            argv0 = argvName(relative);
            r = run(relative, {QStringLiteral("-x")}, cwd.path());
        } else {
            // The form of exec -a: a command line whose first word is not
            // the program that runs.
            argv0 = "lorvane ohne Pfad";
            QProcess p;
            p.setProcessEnvironment(environment());
            p.setWorkingDirectory(cwd.path());
            p.setProgram(absolute);
            // The modifier below stores a bare pointer into this string, and the process is
            // created in start(). The string therefore has to live until that call is over.
            const std::wstring application = QDir::toNativeSeparators(absolute).toStdWString();
            p.setCreateProcessArgumentsModifier([&application](QProcess::CreateProcessArguments *a) {
                // Windows may write into the command line it is given, so this is a modifiable
                // array and not a pointer to a literal. It is static so that it still exists after
                // the lambda has returned.
                static wchar_t commandLine[] = L"\"lorvane ohne Pfad\" -x";
                // With the application named here, Windows does not derive the program from the
                // first word of the command line, and that word can be anything.
                a->applicationName = application.c_str();
                a->arguments = commandLine;
            });
            p.start();
            QVERIFY(p.waitForStarted(10000));
            // Only the fields read after the branches are filled in. status and out keep their
            // defaults here, so a check on them below would need them set in this branch first.
            r.finished = p.waitForFinished(20000);
            r.exitCode = p.exitCode();
            r.err = plainText(p.readAllStandardError());
        }
#else
        if (how == QLatin1String("relative")) {
            // Here the path is counted from the directory the program is to run in, unlike in the
            // Windows branch.
            const QString relative = QDir(cwd.path()).relativeFilePath(absolute);
            QVERIFY(relative.startsWith(QLatin1String("../")));
            argv0 = QFile::encodeName(relative);
            r = run(relative, {QStringLiteral("-x")}, cwd.path());
        } else if (how == QLatin1String("link")) {
            // The leading "./" keeps this a path, so it is not looked up in PATH. The space and
            // the letter beyond ASCII show that the name reaches the usage text unchanged. The
            // link is created in cwd, where the relative name is resolved.
            const QString link = QStringLiteral("./Start ä");
            QVERIFY(QFile::link(absolute, cwd.filePath(QStringLiteral("Start ä"))));
            argv0 = QFile::encodeName(link);
            r = run(link, {QStringLiteral("-x")}, cwd.path());
        } else {
            argv0 = "lorvane ohne Pfad";
            // The words after the script become $0, $1 and $2, so the second "bash" only fills $0,
            // $1 is the made-up name and $2 the real program. exec replaces the shell, which makes
            // the exit status and stderr those of the program.
            r = run(QStringLiteral("bash"),
                    {QStringLiteral("-c"), QStringLiteral("exec -a \"$1\" \"$2\" -x"), QStringLiteral("bash"),
                     QString::fromLatin1(argv0), absolute},
                    cwd.path());
        }
#endif
        // Each way of starting passes -x, so the name is checked in both places where it appears:
        // before the diagnostic and in the usage line.
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, argv0 + ": " + diagnostic("invalid option -- 'x'", "unknown option -- x") + "\n"
                            + usageText(argv0));
    }

    // A readable lorvane_de.qm in the working directory replaces the embedded
    // catalogue entirely: what it lacks is shown in its source wording.
    void catalogue_data()
    {
        // The last three columns are the words the usage text should show for its three translated
        // parts. A word that equals its source text, such as "option" or "this output", stands for
        // a key the catalogue does not translate.
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<bool>("zeroLength");
        QTest::addColumn<QByteArray>("usage");
        QTest::addColumn<QByteArray>("option");
        QTest::addColumn<QByteArray>("output");

        // No file is placed, so this row gives the words the others are to be measured against. A
        // file that cannot be read has to lead to the same ones.
        QTest::newRow("embedded") << QString() << false << QByteArray("Anwendung") << QByteArray("Option")
                                  << QByteArray("Diese Ausgabe");
        QTest::newRow("disk catalogue with one key")
            << QStringLiteral("usage_only") << false << QByteArray("Aufruf") << QByteArray("option")
            << QByteArray("this output");
        // Counts as unreadable: the embedded catalogue is used.
        QTest::newRow("disk file that is no catalogue")
            << QStringLiteral("garbage") << false << QByteArray("Anwendung") << QByteArray("Option")
            << QByteArray("Diese Ausgabe");
        // "Usage" has an entry whose translation is empty, and the program must then show the
        // source text and not an empty word. "Schalter" proves that the file was loaded at all.
        QTest::newRow("entry with empty translation")
            << QStringLiteral("empty_entry") << false << QByteArray("Usage") << QByteArray("Schalter")
            << QByteArray("this output");
        QTest::newRow("entry with zero-length translation")
            << QStringLiteral("empty_entry") << true << QByteArray("Usage") << QByteArray("Schalter")
            << QByteArray("this output");
#ifndef _WIN32
        // An edition's own words reach the terminal in its encoding, UTF-8.
        QTest::newRow("edition's words beyond ASCII")
            << QStringLiteral("edition_own") << false << QByteArray("Aufruf f\xc3\xbcr") << QByteArray("option")
            << QByteArray("diese \xc3\x9c" "bersicht \xe2\x80\x9ekurz\xe2\x80\x9c");
#endif
    }

    void catalogue()
    {
        QFETCH(QString, catalogue);
        QFETCH(bool, zeroLength);
        QFETCH(QByteArray, usage);
        QFETCH(QByteArray, option);
        QFETCH(QByteArray, output);

        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        placeCatalogue(catalogue, cwd.path());
        // A failed check in placeCatalogue() has only left that function. Without this test the
        // program would run with the wrong catalogue and report a second, misleading failure.
        if (QTest::currentTestFailed())
            return;
        if (zeroLength) {
            // lrelease writes an empty translation as "no translation"
            // (length 0xffffffff after tag 3); a catalogue made by other means
            // can hold one of length 0, which the lookup must treat the same.
            QFile f(cwd.filePath(QStringLiteral("lorvane_de.qm")));
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // Pattern and replacement are both five bytes long, so the other entries do not move
            // and offsets stored in the file remain right. QByteArrayLiteral takes its length from
            // the literal, so the four null bytes are kept.
            const QByteArray absent = QByteArrayLiteral("\x03\xff\xff\xff\xff");
            // Guards the fixture: without the pattern nothing would be replaced, and the row would
            // silently repeat the one before it.
            QVERIFY(bytes.contains(absent));
            bytes.replace(absent, QByteArrayLiteral("\x03\x00\x00\x00\x00"));
            // Reading has moved the position to the end of the file. As the size is unchanged,
            // writing from the start overwrites the old content completely and needs no
            // truncation. Closing then flushes the bytes before the translator loads them.
            f.seek(0);
            f.write(bytes);
            f.close();
            QTranslator check;
            QVERIFY(check.load(f.fileName()));
            // Inside this block the variable hides the usageText() function, which the final
            // comparison after the block uses.
            const QString usageText = check.translate("QObject", "Usage");
            // Empty but not null is what distinguishes a translation of length 0 from none at all,
            // so this proves that the patched file holds the case under test. The next check shows
            // that the neighbouring entry survived.
            QVERIFY(usageText.isEmpty() && !usageText.isNull());
            QCOMPARE(check.translate("QObject", "option"), QStringLiteral("Schalter"));
        }
        const QString path = buildDir + QStringLiteral("/lorvane-console") + exe;
        const Run r = run(path, {QStringLiteral("--help")}, cwd.path());
        QVERIFY(r.finished);
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, usageText(argvName(path), usage, option, output));
    }

    // Without a display, or with one that cannot be reached, the options still
    // work and a run that needs the window says why it cannot show one.
    void withoutDisplay_data()
    {
        // An empty display stands for an environment without DISPLAY, and ":4711" for one that
        // names a server that is not there. Two programs, two displays and three kinds of
        // arguments make 12 rows. The usage column is false where only the message about the
        // missing screen may appear.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("display");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("diagnostic");
        QTest::addColumn<bool>("usage");

        const QByteArray noWindow = "Kein Bildschirm gefunden, auf dem das Fenster erscheinen kann.";
        for (const char *prog : {"lorvane-console", "lorvane"}) {
            const QString p = QString::fromLatin1(prog);
            for (const char *display : {"", ":4711"}) {
                const QString d = QString::fromLatin1(display);
                const char *where = *display ? "unreachable display" : "no display";
                QTest::addRow("%s %s -h", prog, where) << p << d << QStringList{QStringLiteral("-h")} << 0
                                                       << QByteArray() << true;
                // The glibc wording is written out here, without the diagnostic() helper, because
                // the test is skipped on Windows.
                QTest::addRow("%s %s -x", prog, where) << p << d << QStringList{QStringLiteral("-x")} << 1
                                                       << QByteArray("invalid option -- 'x'") << true;
                QTest::addRow("%s %s window", prog, where) << p << d << QStringList() << 1 << noWindow << false;
            }
        }
    }

    void withoutDisplay()
    {
        QFETCH(QString, program);
        QFETCH(QString, display);
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, diagnostic);
        QFETCH(bool, usage);
#ifdef _WIN32
        Q_UNUSED(program);
        Q_UNUSED(args);
        Q_UNUSED(exitCode);
        Q_UNUSED(diagnostic);
        Q_UNUSED(usage);
        QSKIP("Windows always has a desktop to show the window on");
#else
        if (!display.isEmpty()) {
            // The local socket of display :4711 is /tmp/.X11-unix/X4711, as mid(1) drops the
            // colon. If it exists, a server may answer there, and the row could not show what it
            // is meant to.
            const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
            QVERIFY2(!QFile::exists(socket), qPrintable(socket + QStringLiteral(" is taken")));
        }

        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        QProcessEnvironment env = environment();
        // environment() has chosen the offscreen platform, with which a missing display would go
        // unnoticed. WAYLAND_DISPLAY is removed as well, so that a Wayland session of the caller
        // does not offer the program another way to show its window.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.remove(QStringLiteral("DISPLAY"));
        if (!display.isEmpty())
            env.insert(QStringLiteral("DISPLAY"), display);
        const QString path = buildDir + QLatin1Char('/') + program;
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.path());
        p.start(path, args);
        QVERIFY(p.waitForStarted(10000));
        const bool ended = p.waitForFinished(20000);
        // The process is stopped before the check, because a failed QVERIFY2 returns at once and
        // would leave it running in the QProcess destructor.
        if (!ended) {
            p.kill();
            p.waitForFinished(3000);
        }
        QVERIFY2(ended, "the program did not end by itself");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), exitCode);

        const QByteArray argv0 = QFile::encodeName(path);
        // For a window run this is just the program's name, a colon and the message. With an
        // option it is the same text as in options(), which shows that the options are dealt with
        // before a display is needed.
        QByteArray expected = usage ? usageText(argv0) : QByteArray();
        if (!diagnostic.isEmpty())
            expected.prepend(argv0 + ": " + diagnostic + "\n");
        const QByteArray err = p.readAllStandardError();
        // Qt says first why it could not reach the display.
        if (display.isEmpty())
            QCOMPARE(err, expected);
        else
            QVERIFY2(err.endsWith(expected), err.constData());
#endif
    }

    // Without an option the window is shown and the program runs until it is
    // closed; Escape closes it and the program ends with 0.
    void window_data()
    {
        // The title column is both the expected window title and the text by which the window is
        // found, so a wrong title shows up as a missing window.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("title");

        const QString shipped = QStringLiteral("Vorlenta Merkanto");
        for (const char *prog : {"lorvane-console", "lorvane"}) {
            const QString p = QString::fromLatin1(prog);
            QTest::addRow("%s no arguments", prog) << p << QStringList() << QString() << shipped;
            // A word that is no option does not lead to the usage text. Neither does -h behind
            // "--", because that marker ends the options and makes -h an ordinary word.
            QTest::addRow("%s a non-option word", prog) << p << QStringList{QStringLiteral("readme.txt")}
                                                        << QString() << shipped;
            QTest::addRow("%s -h after --", prog) << p << QStringList{QStringLiteral("--"), QStringLiteral("-h")}
                                                  << QString() << shipped;
            // The window then bears the key itself, "Window Title", and not the embedded
            // catalogue's title, since a catalogue on disk is not mixed with the embedded one.
            QTest::addRow("%s disk catalogue without title", prog)
                << p << QStringList() << QStringLiteral("usage_only") << QStringLiteral("Window Title");
            // Lacking a setting a run needs, it counts as damaged: the
            // embedded catalogue names the window, not its own title.
            for (const char *damaged : {"lacks_server_line", "lacks_browser_line", "lacks_template",
                                        "lacks_scratch_name", "empty_server_line"})
                QTest::addRow("%s %s", prog, damaged) << p << QStringList() << QString::fromLatin1(damaged) << shipped;
        }
    }

    void window()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, args);
        QFETCH(QString, catalogue);
        QFETCH(QString, title);
        if (!_xvfbUp)
            QSKIP(qPrintable(_xvfbError));

        QTemporaryDir cwd;
        QVERIFY(cwd.isValid());
        placeCatalogue(catalogue, cwd.path());
        if (QTest::currentTestFailed())
            return;

        QProcessEnvironment env = environment();
#ifdef _WIN32
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
        // Replaces the offscreen platform set by environment(), because the window has to exist on
        // the X server for xdotool to find it and send it keys.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
#endif
        QProcess prog;
        prog.setProcessEnvironment(env);
        prog.setWorkingDirectory(cwd.path());
        prog.start(buildDir + QLatin1Char('/') + program + exe, args);
        QVERIFY(prog.waitForStarted(10000));

#ifdef _WIN32
        // The search is given the process ID along with the title, and the titles here are the
        // same in most rows.
        const quintptr window = sys::findWindow(prog.processId(), title);
        if (!window) {
            prog.kill();
            prog.waitForFinished(3000);
            QFAIL(qPrintable(QStringLiteral("no window titled ") + title));
        }
        // The window alone does not prove that the program stays. It must still be running before
        // the key is sent, or its end could not be put down to Escape.
        QCOMPARE(prog.state(), QProcess::Running);
        QVERIFY(sys::pressKey(window, VK_ESCAPE));
#else
        const QString windowId = _xvfb.findWindow(title, &prog);
        if (windowId.isEmpty()) {
            // QFAIL returns immediately, so the program has to be ended and waited for first.
            prog.kill();
            prog.waitForFinished(3000);
            QFAIL(qPrintable(QStringLiteral("no window titled ") + title));
        }
        QCOMPARE(prog.state(), QProcess::Running);

        QString error;
        QVERIFY2(_xvfb.pressKey(windowId, QStringLiteral("Escape"), &error), qPrintable(error));
#endif

        // Escape gets 15 seconds to take effect. After that the program is killed and the row
        // fails, and a killed process cannot pass for a regular end.
        const bool ended = prog.waitForFinished(15000);
        if (!ended) {
            prog.kill();
            prog.waitForFinished(3000);
        }
        QVERIFY2(ended, "Escape did not end the program");
        QCOMPARE(prog.exitStatus(), QProcess::NormalExit);
        QCOMPARE(prog.exitCode(), 0);
    }

    // The trace: the console program writes its lines to stderr as the run
    // goes, the windowed one none. A start on a medium without php.nin
    // traces the start string and the scratch choice, then stops at the
    // missing template.
    void trace_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("traces");
        // Both programs get the same medium and the same keys, so the rows differ only in whether
        // trace lines are expected.
        QTest::newRow("console") << QStringLiteral("lorvane-console") << true;
        QTest::newRow("windowed") << QStringLiteral("lorvane") << false;
    }

    void trace()
    {
        QFETCH(QString, program);
        QFETCH(bool, traces);
        if (!_xvfbUp)
            QSKIP(qPrintable(_xvfbError));

        QTemporaryDir medium;
        QTemporaryDir temp;
        QVERIFY(medium.isValid() && temp.isValid());
        // The two directories exist but stay empty, so the template is missing. There is no
        // catalogue either, which leaves the settings to the embedded one.
        QVERIFY(QDir(medium.path()).mkpath(QStringLiteral("apache22")));
        QVERIFY(QDir(medium.path()).mkpath(QStringLiteral("php5")));

        QProcessEnvironment env = environment();
        // This directory is what the scratch choice is expected to name. The same conversion of
        // separators is applied to the "use: " line checked below, so both sides agree on Windows
        // too.
        env.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(temp.path()));
#ifdef _WIN32
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
#else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
#endif
        QProcess prog;
        prog.setProcessEnvironment(env);
        prog.setWorkingDirectory(medium.path());
        prog.start(buildDir + QLatin1Char('/') + program + exe, {});
        QVERIFY(prog.waitForStarted(10000));
        // The checks below can return at many points, and this guard ends the program on each of
        // those ways out. It is declared after prog and therefore destroyed before it, while the
        // process object can still be used. After a normal end it does nothing.
        auto killProg = qScopeGuard([&] {
            if (prog.state() != QProcess::NotRunning) {
                prog.kill();
                prog.waitForFinished(3000);
            }
        });

        // The start button has the focus: space presses it, Escape closes.
        const QString title = QStringLiteral("Vorlenta Merkanto");
#ifdef _WIN32
        const quintptr window = sys::findWindow(prog.processId(), title);
        QVERIFY2(window, "the launcher window did not appear");
        QVERIFY(sys::pressKey(window, VK_SPACE));
        QTest::qWait(1000);
        QVERIFY(sys::pressKey(window, VK_ESCAPE));
#else
        const QString windowId = _xvfb.findWindow(title, &prog);
        QVERIFY2(!windowId.isEmpty(), "the launcher window did not appear");
        QString error;
        QVERIFY2(_xvfb.pressKey(windowId, QStringLiteral("space"), &error), qPrintable(error));
        // Gives the start one second to run up to the missing template before Escape closes the
        // window. Without the pause the close could come before the trace lines the test looks
        // for.
        QTest::qWait(1000);
        QVERIFY2(_xvfb.pressKey(windowId, QStringLiteral("Escape"), &error), qPrintable(error));
#endif
        QVERIFY2(prog.waitForFinished(15000), "Escape did not end the program");
        // A start that failed for lack of the template does not change the exit status: closing
        // the window still ends with 0.
        QCOMPARE(prog.exitCode(), 0);
        const QByteArray err = plainText(prog.readAllStandardError());
        QCOMPARE(prog.readAllStandardOutput(), QByteArray());
        if (!traces) {
            // Exact emptiness also rules out warnings from Qt or the platform, not just trace
            // lines.
            QCOMPARE(err, QByteArray());
            return;
        }
        const QList<QByteArray> lines = err.split('\n');
        // The start string must be the very first output. The scratch line may stand anywhere, but
        // has to match as a whole line, so a longer path that merely begins with the temporary
        // directory does not count.
        QVERIFY2(err.startsWith("Start-string: "), err.constData());
        QVERIFY2(lines.contains("use: " + QFile::encodeName(QDir::toNativeSeparators(temp.path()))), err.constData());
        // Nothing was started: the run stopped at the missing template.
        QVERIFY2(!err.contains("PID: "), err.constData());
    }
};

// The test process needs no display of its own, because the windows belong to the programs it
// starts, and each of those gets its platform through its environment.
QTEST_GUILESS_MAIN(TstCli)
#include "tst_cli.moc"
