// Edition folders as an edition maker uses them: the suite's own folder
// (tests/fixtures/edition: its titles, texts, logo, the intl extension, a
// php.ini setting and an Apache header) built into a medium that runs
// read-only on a machine without Apache, PHP and Qt, each part seen on the
// real window and page; broken folders refused with their German message
// and no medium; a new folder from the demo that checks clean.

#include "MediumRun.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace mediumrun;

// The build step puts medium/, medium.iso, check.out, tree.before and tree.after in here before
// the suite runs. The tests only read them, so a missing build shows up as a failed check on
// medium/lorvane and not as an attempt to build.
const QString editionOut = QStringLiteral(LV_EDITION_MEDIUM_DIR);
// The tests that change an edition work on copies made by editionWith(). Nothing may write into
// this folder itself, since later rows and tests start from it again.
const QString fixture = QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/edition");
const QString scripts = QStringLiteral(LV_SOURCE_DIR "/scripts");
const QString hiddenRun = QStringLiteral(LV_SOURCE_DIR "/tests/medium/hidden-run.sh");
// Used as the user id and the group id alike in newEdition(), and as the owner of the home
// directory in road().
const uid_t ordinaryUser = 65534;

// The default code of -1 stands for a program that did not start, ran out of time or crashed. A
// check for a deliberate refusal therefore asks for a code above 0 or exactly 1, because "not 0"
// would also accept a script that never ran.
struct Run {
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end without a shell, so blanks and quotes in an argument reach it
// unchanged. Starting may take 10 seconds and the run timeoutMs. If either limit is missed, the
// result keeps code -1 and empty output, and a program still running is stopped first.
Run run(const QString &program, const QStringList &args, int timeoutMs = 120000)
{
    QProcess p;
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        sys::stop(&p);
        return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is mapped to -1
    // here. Unlike after a timeout, whatever the program printed before crashing is still handed
    // back.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// TO must not exist yet: given an existing directory, cp -r would put the copy inside it under
// FROM's own name, and the paths editionWith() builds would miss it.
bool copyTree(const QString &from, const QString &to)
{
    return run(QStringLiteral("cp"), {QStringLiteral("-r"), from, to}).code == 0;
}

// The entries of a compiled catalogue, as Qt's lconvert reads it back.
QByteArray catalogueText(const QString &qm)
{
    // The "-" after -o sends the result to standard output. If lconvert is not at this path the
    // result is empty, and the caller's search for a translation fails with it.
    return run(QStringLiteral("/usr/lib/qt6/bin/lconvert"),
               {QStringLiteral("-i"), qm, QStringLiteral("-of"), QStringLiteral("ts"), QStringLiteral("-o"),
                QStringLiteral("-")})
        .out;
}

// The suite's folder copied to DIR/edition, with each of PATHS written with
// its CONTENTS: "-" removes the entry, "->TARGET" makes it a symbolic link.
QString editionWith(const QTemporaryDir &dir, const QStringList &paths, const QByteArrayList &contents)
{
    // Each DIR serves for one edition, because the copy needs a name that is still free. An empty
    // string reports any failure, from the copy to a single entry, and callers check for it before
    // they run a script on the result.
    const QString edition = dir.filePath(QStringLiteral("edition"));
    // The two lists are parallel, so unequal lengths are turned down before the loop, where
    // contents.at(i) would otherwise run past the end.
    if (!copyTree(fixture, edition) || paths.size() != contents.size())
        return QString();
    // Entries are applied in order, each on top of what the earlier ones left. Parent folders are
    // made for written files only, so "htdocs/lib/karte.php" works without a row for htdocs/lib,
    // while a link needs its folder to exist and its own name to be free.
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString path = edition + QLatin1Char('/') + paths.at(i);
        // A link's target is the text after the arrow, taken as it stands: "->nicht-da.php" at
        // htdocs/karte.php points to nicht-da.php beside it. Nothing asks whether the target
        // exists, which is how a dangling link is made.
        const QByteArray &content = contents.at(i);
        bool ok = true;
        // A folder needs its own call because QFile::remove() only takes files. Removing an entry
        // that is not there counts as a failure, so a row that names a wrong path does not pass
        // unnoticed.
        if (content == "-")
            ok = QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
        else if (content.startsWith("->"))
            ok = QFile::link(QString::fromUtf8(content.mid(2)), path);
        else
            ok = QDir().mkpath(QFileInfo(path).path()) && sys::writeFile(path, content);
        if (!ok)
            return QString();
    }
    return edition;
}

// A PNG with a valid head whose image data is cut off.
QByteArray truncatedPng()
{
    // A PNG's signature takes 8 bytes and its header chunk 25, so the first 60 bytes hold both
    // whole and break off 27 bytes later. A look at the head alone finds nothing wrong, and only
    // decoding the image shows the damage.
    QFile f(fixture + QStringLiteral("/logo.png"));
    return f.open(QIODevice::ReadOnly) ? f.read(60) : QByteArray();
}

} // namespace

// builtFromTheFolder() and road() look at the medium built beforehand. The other tests make their
// folder or configuration in a temporary directory of their own and run the scripts on it, so they
// need no finished medium and leave nothing for one another.
class TstEdition : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order they are declared. A slot ending in _data is not
    // a test: it fills the table for the slot of the same name, which then runs once for each row.
    void builtFromTheFolder();
    void road();
    void broken_data();
    void broken();
    void brokenFolder_data();
    void brokenFolder();
    void accepted_data();
    void accepted();
    void logoUnchecked();
    void readAsHttpd_data();
    void readAsHttpd();
    void newEdition();

private:
    // Kept out of the slots so that Qt Test does not take it for a test. DIR is passed along
    // because the medium that must not appear would be made in it, beside the edition.
    void refused(const QTemporaryDir &dir, const QString &edition, const QByteArray &message);

    // Started by road() alone. As a member it outlives that function's local objects, among them
    // the launcher process that draws on this display.
    Xvfb _xvfb;
};

void TstEdition::builtFromTheFolder()
{
    const QString medium = editionOut + QStringLiteral("/medium");
    // Checked first so that a build that never ran is reported as such, and not as a puzzling
    // mismatch further down.
    QVERIFY2(QFileInfo(medium + QStringLiteral("/lorvane")).isFile(), "no edition medium: edition_build makes it");
    // The check passed, and said that the logo was brought to the pages' size.
    const QByteArray check = sys::readFile(editionOut + QStringLiteral("/check.out"));
    QVERIFY2(check.contains("ist in Ordnung."), check.constData());
    // The multiplication sign is spelled as its two UTF-8 bytes, the form in which the script's
    // output is read here.
    QVERIFY2(check.contains("Hinweis: logo.png: ist 376 \xc3\x97 288 Pixel"), check.constData());
    const QImage logo(medium + QStringLiteral("/logos/startlogo.png"));
    // Half of 376 by 288 in each direction, so the shape is kept and nothing is cut off or padded.
    QCOMPARE(logo.size(), QSize(188, 144));
    // Scaling mixes colours where two areas meet. This pixel can be compared exactly because it
    // lies inside an area of one colour.
    QCOMPARE(logo.pixelColor(10, 10), QColor(255, 0, 255));

    // The edition's texts are in the medium's catalogue, and only there.
    const QByteArray catalogue = catalogueText(medium + QStringLiteral("/lorvane_de.qm"));
    QVERIFY2(catalogue.contains("<translation>Lorvane Sternkarte</translation>"), catalogue.constData());
    QVERIFY(catalogue.contains("<translation>lv-sternkarte-tmp</translation>"));
    const QByteArray before = sys::readFile(editionOut + QStringLiteral("/tree.before"));
    // Two empty records would compare equal too, so an empty one is ruled out before the
    // comparison means anything.
    QVERIFY(!before.isEmpty());
    QCOMPARE(sys::readFile(editionOut + QStringLiteral("/tree.after")), before);
    // Looks for the edition's word in the source tree's own translation files, the place where a
    // build that edited them instead of a copy would leave it.
    for (const char *ts : {"/text/lorvane_de.ts", "/medium/lorvane_de.ts"})
        QVERIFY(!sys::readFile(QStringLiteral(LV_SOURCE_DIR) + QLatin1String(ts)).contains("Sternkarte"));

    // The cache list in the edition's order; the PHP and Apache additions.
    const QList<QByteArray> cache = sys::readFile(medium + QStringLiteral("/quendal/slurp.cfg")).split('\n');
    QVERIFY(cache.first().startsWith("htdocs/"));
    // The list holds whole lines, so contains() matches an entry only if it is exactly this path.
    // In a plain byte array the same call would search for a part of the text.
    QVERIFY(!cache.contains("plugins/platforms/libqxcb.so"));
    QVERIFY(QFileInfo(medium + QStringLiteral("/php5/ext/intl.so")).isFile());
    QVERIFY(QFileInfo(medium + QStringLiteral("/apache22/modules/mod_headers.so")).isFile());
    QVERIFY(QFileInfo(medium + QStringLiteral("/apache22/conf/edition.conf")).isFile());
    QVERIFY(sys::readFile(medium + QStringLiteral("/data/sterne.txt")).startsWith("Sterne"));

    // --from wrote the image of this medium.
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // xorriso works through its commands from left to right, and writing to the disk is off by
    // default. The osirrox switch therefore has to stand before -extract.
    const Run extract = run(QStringLiteral("xorriso"),
                            {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                             editionOut + QStringLiteral("/medium.iso"), QStringLiteral("-extract"),
                             QStringLiteral("/lorvane_de.qm"), tmp.filePath(QStringLiteral("iso.qm"))});
    QVERIFY2(extract.code == 0, extract.err.constData());
    // The catalogue holds the edition's texts, so equal bytes tie the image to this very medium
    // and not to one built without the edition.
    QCOMPARE(sys::readFile(tmp.filePath(QStringLiteral("iso.qm"))),
             sys::readFile(medium + QStringLiteral("/lorvane_de.qm")));
    // Named as the edition says, though --from saw only the medium.
    const Run pvd = run(QStringLiteral("xorriso"), {QStringLiteral("-indev"), editionOut + QStringLiteral("/medium.iso"),
                                                     QStringLiteral("-pvd_info")});
    QVERIFY2(pvd.code == 0, pvd.err.constData());
    // The line break belongs to the pattern: without it, a longer name that merely begins with
    // STERNKARTE would match as well.
    QVERIFY2(pvd.out.contains("Volume Id    : STERNKARTE\n"), pvd.out.constData());

    // No image of a directory that is no sound medium, not even half of one.
    const QString notMedium = tmp.filePath(QStringLiteral("kein-medium"));
    // An empty directory is the simplest thing that is no medium.
    QVERIFY(QDir().mkdir(notMedium));
    const QString iso = tmp.filePath(QStringLiteral("kein.iso"));
    const Run from = run(scripts + QStringLiteral("/make-medium.sh"),
                         {QStringLiteral("--iso"), iso, QStringLiteral("--from"), notMedium});
    // The code must be above 0, since run() reports -1 when the script did not start or did not
    // end, and neither is a refusal.
    QVERIFY(from.code > 0);
    QVERIFY2(from.err.contains("es wurde kein Abbild geschrieben"), from.err.constData());
    QVERIFY(!sys::present(iso));
    QVERIFY(!sys::present(iso + QStringLiteral(".part")));
    // An edition folder and an application folder at once: which one is meant?
    const Run both = run(scripts + QStringLiteral("/make-medium.sh"),
                         {QStringLiteral("--edition"), fixture, tmp.filePath(QStringLiteral("m")), fixture});
    QVERIFY(both.code > 0);
    QVERIFY2(both.err.contains("Entweder --edition oder ein Anwendungsordner"), both.err.constData());
    // The target must not even have been created: the contradiction in the arguments has to be
    // noticed before any work begins.
    QVERIFY(!sys::present(tmp.filePath(QStringLiteral("m"))));
}

void TstEdition::road()
{
    if (::geteuid() != 0)
        QSKIP("needs root: mount namespaces and a second user");
    if (!Xvfb::installed() || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("Xvfb, xdotool and ImageMagick's import are needed");
    const QString medium = editionOut + QStringLiteral("/medium");
    QVERIFY2(QFileInfo(medium + QStringLiteral("/lorvane")).isFile(), "no edition medium: edition_build makes it");
    QString error;
    QVERIFY2(_xvfb.start(&error), qPrintable(error));
    // The edition's server will use this fixed port. With another server already on it, the
    // request further down could be answered by the wrong one, so the port has to refuse
    // connections before the launcher starts.
    QVERIFY2(sys::portRefuses(), "something else listens on 127.0.0.1:8081");

    QTemporaryDir dir(QStringLiteral("/tmp/lv-edition-road-XXXXXX"));
    QVERIFY(dir.isValid());
    // QTemporaryDir makes its directory accessible to its owner alone. The launcher runs as
    // another user and has to pass through it to reach the mount point, its home and the scratch
    // directory.
    QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
    // The blank in the name is deliberate use of a path that breaks wherever a script leaves a
    // variable unquoted.
    const QString mountPoint = dir.filePath(QStringLiteral("Sternkarte Stick"));
    const QString temp = dir.filePath(QStringLiteral("temp"));
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString out = dir.filePath(QStringLiteral("pages"));
    for (const QString &d : {mountPoint, temp, home, out})
        QVERIFY(QDir().mkdir(d));
    // The same mode as /tmp: everyone may create entries, but the sticky bit lets only an entry's
    // owner, the directory's owner or root remove it. The ordinary user can thus make its scratch
    // directory in a place that root owns.
    QVERIFY(chownTo(temp, 0, 01777));
    QVERIFY(chownTo(out, 0, 0777));
    // A home in the usual form, owned by the ordinary user and closed to others.
    QVERIFY(chownTo(home, ordinaryUser, 0700));

    // These variables would let the surrounding machine into the run: its Qt plugins, libraries
    // and PHP settings, or a platform on which no window appears on the X display. Left in place,
    // they could hide something missing on the medium.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "QT_PLUGIN_PATH", "LD_LIBRARY_PATH", "PHPRC",
                             "PHP_INI_SCAN_DIR", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    // With the address sanitizer built in, a leak found at the end would change the exit code, and
    // the last checks of this test require 0. The other checks of the sanitizer stay on.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    env.insert(QStringLiteral("TEMP"), temp);
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("HOME"), home);
    // The browser's side of the run leaves its results here: the fetched page as 1.html, its
    // process id in pid, and done once it has finished.
    env.insert(QStringLiteral("LORVANE_BROWSER_OUT"), out);
    env.insert(QStringLiteral("LORVANE_BROWSER_FETCH"), QString());

    QProcess launcher;
    QByteArray err;
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(dir.path());
    launcher.setStandardOutputFile(QProcess::nullDevice());
    // The error output is gathered whenever the event loop runs, which the waiting macros and
    // qWait() see to. Failed checks below print it, because the launcher's own words usually tell
    // more than the missing window or file.
    connect(&launcher, &QProcess::readyReadStandardError, &launcher,
            [&] { err += launcher.readAllStandardError(); });
    // What follows the user id is the command to run. autorun is handed to sh as an argument and
    // not started directly, so it needs no execute permission on the mounted medium.
    launcher.start(hiddenRun, {medium, mountPoint, QString::number(ordinaryUser), QStringLiteral("/bin/sh"),
                               mountPoint + QStringLiteral("/autorun")});
    QVERIFY(launcher.waitForStarted(5000));
    qint64 server = 0;
    qint64 browser = 0;
    // Each failed QVERIFY returns from this function, and the guard then clears up whatever was
    // already started. The ids stay 0 until they are known, and the tests for above 0 matter:
    // kill() with 0 would signal the test's own process group. The guard is declared after the ids
    // it refers to, so it runs while they still exist.
    auto cleanup = qScopeGuard([&] {
        sys::stop(&launcher);
        if (browser > 0 && !sys::gone(browser))
            ::kill(static_cast<pid_t>(browser), SIGKILL);
        if (server > 0)
            sys::killGroup(server);
    });

    // The window by the edition's title.
    const QString window = waitForWindow(_xvfb.display(), QStringLiteral("Lorvane Sternkarte"), &launcher);
    QVERIFY2(!window.isEmpty(), err.constData());

    // The edition's logo on the start page: its magenta and its green band.
    const QString shot = dir.filePath(QStringLiteral("window.png"));
    // A window that was found may not be ready to be captured yet, so import is repeated until it
    // succeeds or 10 seconds are over. Each attempt writes to the same file.
    QTRY_VERIFY_WITH_TIMEOUT(run(QStringLiteral("import"), {QStringLiteral("-display"), _xvfb.display(),
                                                            QStringLiteral("-window"), window, shot})
                                     .code
                                 == 0,
                             10000);
    const QImage image(shot);
    QVERIFY(!image.isNull());
    // Only exact matches count, and each comparison adds 0 or 1. Blended pixels at the edges of
    // the logo or of letters are left out.
    int magenta = 0;
    int green = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            magenta += c == QColor(255, 0, 255);
            green += c == QColor(0, 192, 0);
        }
    }
    // The logo is 188 pixels wide, so the limits stand for 100 full rows of magenta (18800 pixels)
    // and 15 of green (2820). Stray pixels elsewhere cannot reach that, while small losses at the
    // edges are tolerated.
    QVERIFY2(magenta > 188 * 100 && green > 188 * 15, qPrintable(QStringLiteral("magenta %1, green %2").arg(magenta).arg(green)));
    QDir().mkpath(QStringLiteral(LV_BUILD_DIR "/screenshots"));
    // QFile::copy() does not overwrite, so the picture of an earlier run has to go first. The
    // results are not checked, because the picture is for people to look at and the verdict does
    // not depend on it.
    QFile::remove(QStringLiteral(LV_BUILD_DIR "/screenshots/edition-window.png"));
    QFile::copy(shot, QStringLiteral(LV_BUILD_DIR "/screenshots/edition-window.png"));

    // The start button's text is the edition's: its "&S" makes Alt+S start.
    QProcess key;
    // xdotool gets the machine's own environment with only the display replaced. The launcher's
    // stripped environment and its home, closed to others, are not meant for it.
    QProcessEnvironment keyEnv = QProcessEnvironment::systemEnvironment();
    keyEnv.insert(QStringLiteral("DISPLAY"), _xvfb.display());
    key.setProcessEnvironment(keyEnv);
    // The --sync makes xdotool wait until the window has the focus before it goes on to the key.
    // Otherwise the key could be sent while nothing or something else has the focus.
    key.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                          QStringLiteral("key"), QStringLiteral("alt+s")});
    QVERIFY(key.waitForFinished(10000));
    // qWait() keeps the event loop running between the looks, so error output still arrives while
    // this waits. done is awaited before pid and 1.html are read, since either could be absent or
    // half written earlier.
    const QDeadlineTimer deadline(30000);
    while (!QFileInfo::exists(out + QStringLiteral("/done")) && !deadline.hasExpired())
        QTest::qWait(100);
    QVERIFY2(QFileInfo::exists(out + QStringLiteral("/done")), err.constData());
    // If the file holds no number this gives 0, which the guard above takes as no process to stop.
    browser = sys::readFile(out + QStringLiteral("/pid")).trimmed().toLongLong();
    // autorun waits for the launcher as its parent.
    qint64 started = -1;
    // The processes are followed from parent to child: from the launcher process to the child
    // whose command line has --argv0, and from that one to httpd. Starting at this run's own
    // process keeps some other httpd on the machine from being found, and the retries allow for a
    // child that is not there yet.
    QTRY_VERIFY((started = childWith(launcher.processId(), QByteArrayLiteral(" --argv0 "))) > 0);
    QTRY_VERIFY((server = childWith(started, QByteArrayLiteral("apache22/bin/httpd"))) > 0);

    // The page: intl's German number, the edition's php.ini settings, the
    // data of its build step.
    const QByteArray page = sys::readFile(out + QStringLiteral("/1.html"));
    // Each field comes from a different addition, so a failure names the one that did not arrive.
    // A memory_limit of 77M, for instance, cannot be PHP's built-in default of 128M, so the value
    // must have come from a setting.
    QCOMPARE(field(page, "edition"), QStringLiteral("Sternkarte"));
    QCOMPARE(field(page, "number"), QStringLiteral("1.234.567,891"));
    QCOMPARE(field(page, "locale"), QStringLiteral("de_CH"));
    QCOMPARE(field(page, "memory_limit"), QStringLiteral("77M"));
    QCOMPARE(field(page, "data"), QStringLiteral("Sterne aus build-data.sh"));
    // The Apache fragment's header, on the answer of the running server.
    const QByteArray reply = sys::httpGet(QByteArrayLiteral("/"));
    // The line ends on both sides make this one complete header line: a longer value or a longer
    // header name would not match.
    QVERIFY2(reply.contains("\r\nX-Lorvane-Edition: Sternkarte\r\n"), reply.constData());
    // The scratch directory by the edition's name.
    QVERIFY(QFileInfo(temp + QStringLiteral("/lv-sternkarte-tmp/php.ini")).isFile());

    // The close leaves nothing behind.
    key.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window,
                                          QStringLiteral("key"), QStringLiteral("Escape")});
    QVERIFY(key.waitForFinished(10000));
    // The exit code is only read once the process has ended. Before that it would say nothing
    // about how the close went.
    QVERIFY2(launcher.waitForFinished(20000), "the launcher did not end after the close");
    QCOMPARE(launcher.exitCode(), 0);
    // Processes of the server's group may need a moment to disappear after the launcher has ended,
    // so the group gets 5 seconds to become empty.
    QTRY_VERIFY_WITH_TIMEOUT(sys::liveMembers(server).isEmpty(), 5000);
    QVERIFY(!QFileInfo::exists(temp + QStringLiteral("/lv-sternkarte-tmp")));
}

// Each row replaces one file of a fresh copy, and broken() expects the message from both scripts.
// A message is looked for as a part of the output, so it may stop before the end of a long
// sentence. A replaced edition.ini keeps nothing of the fixture's settings.
void TstEdition::broken_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("unknown key") << QStringLiteral("edition.ini")
                                 << QByteArray("[edition]\n# Titel\nwindow_titel = Sternkarte\n")
                                 << QByteArray("FEHLER: edition.ini, Zeile 3: Unbekannte Einstellung \"window_titel\" im "
                                               "Abschnitt [edition]. Gemeint ist wohl \"window_title\".");
    QTest::newRow("unknown section") << QStringLiteral("edition.ini") << QByteArray("[text]\nrunning = Los\n")
                                     << QByteArray("FEHLER: edition.ini, Zeile 1: Unbekannter Abschnitt [text].");
    QTest::newRow("placeholder lost")
        << QStringLiteral("edition.ini") << QByteArray("[texts]\nerror_path_apostrophe = Der Pfad geht nicht.\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Der Text \"error_path_apostrophe\" muss dieselben Platzhalter "
                      "enthalten wie der eingebaute Text (%1), hat aber keine.");
    QTest::newRow("placeholder added")
        << QStringLiteral("edition.ini") << QByteArray("[texts]\n\nstart_button = Start %1\n")
        << QByteArray("FEHLER: edition.ini, Zeile 3: Der Text \"start_button\" muss dieselben Platzhalter enthalten "
                      "wie der eingebaute Text (keine), hat aber %1.");
    QTest::newRow("missing extension")
        << QStringLiteral("edition.ini") << QByteArray("[php]\nextensions = intl lvnothere\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Die PHP-Erweiterung lvnothere ist auf diesem Rechner nicht "
                      "installiert");
    QTest::newRow("unknown PHP setting")
        << QStringLiteral("edition.ini") << QByteArray("[php]\nextensions = intl\nmemory_limt = 64M\n")
        << QByteArray("FEHLER: edition.ini, Zeile 3: PHP kennt die Einstellung memory_limt nicht");
    QTest::newRow("PHP setting of the medium")
        << QStringLiteral("edition.ini") << QByteArray("[php]\nsession.save_path = /media/stick\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Die PHP-Einstellung session.save_path legt das Medium selbst fest");
    QTest::newRow("unknown Apache module")
        << QStringLiteral("edition.ini") << QByteArray("[apache]\nmodules = headers lvnothere\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Das Apache-Modul lvnothere gibt es auf diesem Rechner nicht");
    QTest::newRow("scratch name with a path")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nscratch_name = ../lv\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Der Name des Arbeitsverzeichnisses \"../lv\" darf nur");
    QTest::newRow("setting without a value")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nprogram_title =\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: \"program_title\" hat keinen Wert.");
    // The length is given because the data contains zero bytes. Taken as a plain C string, it
    // would end after 7 of its 10 bytes.
    QTest::newRow("logo not a PNG") << QStringLiteral("logo.png") << QByteArray("GIF89a\x01\x00\x01\x00", 10)
                                    << QByteArray("FEHLER: logo.png: ist kein PNG-Bild (sondern GIF).");
    QTest::newRow("logo cut off") << QStringLiteral("logo.png") << truncatedPng()
                                  << QByteArray("FEHLER: logo.png: ist beschädigt: Qt kann das PNG-Bild nicht laden.");
    QTest::newRow("fragment Apache rejects")
        << QStringLiteral("apache.conf") << QByteArray("# Kopfzeile\nHeder always set X-A b\n")
        << QByteArray("FEHLER: apache.conf, Zeile 2: Apache lehnt die Konfiguration ab: Invalid command 'Heder'");
    // The directive is spelled correctly but belongs to a module that the edition does not list,
    // so httpd knows it no better than a misspelt one.
    QTest::newRow("fragment needs an unlisted module")
        << QStringLiteral("apache.conf") << QByteArray("RewriteEngine On\n")
        << QByteArray("FEHLER: apache.conf, Zeile 1: Apache lehnt die Konfiguration ab: Invalid command "
                      "'RewriteEngine'");
    QTest::newRow("fragment loads a module")
        << QStringLiteral("apache.conf") << QByteArray("LoadModule rewrite_module apache22/modules/mod_rewrite.so\n")
        << QByteArray("FEHLER: apache.conf, Zeile 1: LoadModule gehört nicht hierher");
    QTest::newRow("fragment writes a log on the medium")
        << QStringLiteral("apache.conf") << QByteArray("\nCustomLog htdocs/access.log common\n")
        << QByteArray("FEHLER: apache.conf, Zeile 2: CustomLog: htdocs/access.log liegt auf dem Medium; Protokolle");

    // The folder's own mistakes, found before anything is built.
    QTest::newRow("PHP syntax error")
        << QStringLiteral("htdocs/index.php") << QByteArray("<?php\necho 'Sterne'\necho 'Karte';\n")
        << QByteArray("FEHLER: htdocs/index.php, Zeile 3: PHP kann die Datei nicht übersetzen");
    // The message has to carry both the exit code and what the script wrote to its error output,
    // so that the edition maker learns the cause and not just the number.
    QTest::newRow("build-data.sh fails")
        << QStringLiteral("build-data.sh") << QByteArray("#!/bin/sh\necho 'sterne.csv fehlt' >&2\nexit 3\n")
        << QByteArray("FEHLER: build-data.sh: bricht mit dem Code 3 ab (sh build-data.sh ZIEL/data): sterne.csv fehlt");
    QTest::newRow("unknown value")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\ncache_order = htdocs sterne\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: \"sterne\" ist kein Ordner des Mediums");
    QTest::newRow("control character in a title")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nprogram_title = Stern\x1b" "karte\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: \"program_title\" enthält das Steuerzeichen U+001B");
    // A form feed ends a line for some readers: the line must stay whole.
    QTest::newRow("form feed in a text")
        << QStringLiteral("edition.ini") << QByteArray("[texts]\n\nrunning = Los\x0cjetzt\n")
        << QByteArray("FEHLER: edition.ini, Zeile 3: \"running\" enthält das Steuerzeichen U+000C");

    // The server command, as the launcher splits it.
    const QByteArray command = "[edition]\nserver_command = \"/lib64/ld-linux-x86-64.so.2\" "
                               "\"E:\\portable_apache\\runtime/lvrun\" \"E:\\portable_apache\\apache22/bin/httpd\" "
                               "-D FOREGROUND -f apache22/conf/httpd.conf -d \"E:\\portable_apache\\.\" "
                               "-E \"%TEMP%/error.log\" -c \"ErrorLog \"\"\"%TEMP%/error.log\"\"\"\" "
                               "-C \"PidFile \"\"\"%TEMP%/apache.pid\"\"\"\" -C \"DefaultRuntimeDir \"\"\"%TEMP%\"\"\"\" "
                               "-c \"PHPIniDir \"\"\"%TEMP%\"\"\"\"";
    QTest::newRow("server command: quote not closed")
        << QStringLiteral("edition.ini") << command + " -c \"LogLevel debug\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: server_command: ein Anführungszeichen \" ist nicht geschlossen");
    // replace() changes the array it is called on, so it works on a copy. The command itself has
    // to stay whole for the rows that follow.
    QTest::newRow("server command: missing file")
        << QStringLiteral("edition.ini") << QByteArray(command).replace("runtime/lvrun", "runtime/lvstart") + "\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: server_command: nennt E:\\portable_apache\\runtime/lvstart, das es "
                      "auf dem Medium nicht geben wird.");
    // This row lists the headers module again, because its edition.ini replaces the fixture's
    // while the fixture's apache.conf, which sets a header, stays. Without the module, httpd would
    // have a second directive to reject.
    QTest::newRow("server command: directive httpd rejects")
        << QStringLiteral("edition.ini") << command + " -c \"Lissen 8082\"\n[apache]\nmodules = headers\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: Apache lehnt die Befehlszeile des Servers ab: Invalid command 'Lissen'");
    QTest::newRow("server command: listens on the network")
        << QStringLiteral("edition.ini") << command + " -c \"Listen 0.0.0.0:8082\"\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: server_command: Listen: 0.0.0.0:8082 wäre aus dem Netz erreichbar");
    // Without this switch httpd goes into the background and its first process ends at once, so
    // whoever started it could no longer wait for it or tell that it is still running.
    QTest::newRow("server command: server would detach")
        << QStringLiteral("edition.ini") << QByteArray(command).replace("-D FOREGROUND ", "") + "\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: server_command: -D FOREGROUND fehlt");
    QTest::newRow("server command: another configuration")
        << QStringLiteral("edition.ini") << command + " -f htdocs/eigen.conf\n"
        << QByteArray("FEHLER: edition.ini, Zeile 2: server_command: -f htdocs/eigen.conf: der Server liest die "
                      "Konfiguration des Mediums");

    // What a hostile fragment tries, read as httpd reads it.
    const auto hostile = [](const char *name, const QByteArray &conf, const QByteArray &message) {
        // The message passed in starts with the line number, since the text put before it ends in
        // "Zeile ": "1: Listen" becomes "Zeile 1: Listen".
        QTest::newRow(name) << QStringLiteral("apache.conf") << conf << "FEHLER: apache.conf, Zeile " + message;
    };
    // A backslash at the end of a line joins it to the next before the words are split, so httpd
    // sees LoadModule. A search line by line would find neither half. The message names the line
    // where the directive begins.
    hostile("LoadModule over two lines", "Load\\\nModule status_module /usr/lib/apache2/modules/mod_status.so\n",
            "1: LoadModule gehört nicht hierher");
    hostile("CustomLog over two lines", "Custom\\\nLog /tmp/lv-zugriff.log common\n",
            "1: CustomLog: /tmp/lv-zugriff.log liegt außerhalb des Mediums");
    hostile("GlobalLog outside", "# Alle Anfragen\nGlobalLog /tmp/lv-global.log common\n",
            "2: GlobalLog: /tmp/lv-global.log liegt außerhalb des Mediums");
    hostile("log to a program", "CustomLog \"|/bin/sh -c id\" common\n",
            "1: CustomLog: ein Protokoll an ein Programm oder an syslog");
    // httpd takes a directive's name in quotes and in any case, and accepts single quotes around a
    // path with a blank. The message keeps the spelling of the file, so its author can find it.
    hostile("quoted name in capitals", "\"GLOBALLOG\" '/tmp/lv global.log' common\n",
            "1: GLOBALLOG: /tmp/lv global.log liegt außerhalb des Mediums");
    hostile("php_admin_value auto_prepend_file", "php_admin_value auto_prepend_file /etc/hostname\n",
            "1: php_admin_value: Die PHP-Einstellung auto_prepend_file nennt /etc/hostname");
    // The hash signs belong to the regular expression and start no comment. The setting inside the
    // section has to be seen even though its condition is only decided for each request.
    hostile("extension_dir in an <If> section",
            "<If \"%{REQUEST_URI} =~ m#/#\">\n    PHP_Admin_Value extension_dir /tmp\n</If>\n",
            "2: PHP_Admin_Value: die PHP-Einstellung extension_dir legt das Medium selbst fest");
    hostile("php_value session.save_path", "php_value session.save_path /tmp\n",
            "1: php_value: die PHP-Einstellung session.save_path legt das Medium selbst fest");
    hostile("php_admin_flag open_basedir", "php_admin_flag open_basedir /\n",
            "1: php_admin_flag: Die PHP-Einstellung open_basedir nennt /,");
    hostile("Listen on every address", "Listen 0.0.0.0:8082\n", "1: Listen: 0.0.0.0:8082 wäre aus dem Netz erreichbar");
    // A port without an address means every address of the machine, so the short form has to be
    // treated like 0.0.0.0.
    hostile("Listen by port alone", "listen 8082\n", "1: listen: 8082 wäre aus dem Netz erreichbar");
    hostile("Alias of /etc", "Alias /etc /etc\n", "1: Alias: /etc liegt außerhalb des Mediums; der Server gibt nur");
    hostile("grant of a folder outside", "<Directory \"/etc\">\n    Require all granted\n</Directory>\n",
            "2: Require: gibt Dateien nur innerhalb von <Directory ORDNER> frei");
    // Location selects by address and not by folder. A grant in it would hold whatever folder the
    // files behind the address lie in, so it is refused even without naming a path outside.
    hostile("grant by address", "<Location />\n    Require all granted\n</Location>\n",
            "2: Require: gibt Dateien nur innerhalb von <Directory ORDNER> frei");
    hostile("DocumentRoot /", "DocumentRoot /\n", "1: DocumentRoot: / liegt außerhalb des Mediums");
    // The first step up from htdocs reaches the medium's top folder, the second leaves it. The
    // path has to be resolved before it is judged, because it begins with a folder that is
    // allowed.
    hostile("DocumentRoot up and out", "DocumentRoot htdocs/../..\n", "1: DocumentRoot: htdocs/../.. liegt außerhalb");
    hostile("IncludeOptional outside", "IncludeOptional /etc/apache2/conf-enabled/*.conf\n",
            "1: IncludeOptional: /etc/apache2/conf-enabled/*.conf liegt außerhalb des Mediums; der Server liest nur");
    hostile("LoadFile outside", "LoadFile /lib/x86_64-linux-gnu/libz.so.1\n",
            "1: LoadFile: /lib/x86_64-linux-gnu/libz.so.1 liegt außerhalb des Mediums; der Server lädt nur");
    // httpd puts in the variable before it looks up the directive, so "${lade}Module" becomes
    // LoadModule. The message gives the resulting name, which appears nowhere in the file.
    hostile("directive name from Define", "Define lade Load\n${lade}Module status_module mod_status.so\n",
            "2: LoadModule gehört nicht hierher");
    hostile("Define changed where httpd does not look",
            "Define ziel /etc\n<IfModule lv_nothere_module>\n    Define ziel htdocs\n</IfModule>\nDocumentRoot ${ziel}\n",
            "5: DocumentRoot: /etc liegt außerhalb des Mediums");
    // httpd falls back to the environment for a name without a Define, so the value depends on the
    // machine that runs the medium. It cannot be judged beforehand and is refused.
    hostile("variable of the environment", "DocumentRoot ${HOME}\n",
            "1: ${HOME} ist keine Variable, die die Prüfung kennt");
    hostile("sets LORVANE_DATA", "SetEnv LORVANE_DATA /home\n", "1: SetEnv: LORVANE_DATA setzt das Startprogramm");
    // The literal is split because b is a hexadecimal digit: written in one piece, the escape
    // would take it in and yield a different character.
    hostile("control character", "Header always set X-A \"a\x01" "b\"\n", "1: enthält das Steuerzeichen U+0001");

    // [php] names files PHP reads, runs or writes.
    const auto php = [](const char *name, const QByteArray &setting, const QByteArray &message) {
        QTest::newRow(name) << QStringLiteral("edition.ini") << "[php]\n" + setting + "\n"
                            << "FEHLER: edition.ini, Zeile 2: Die PHP-Einstellung " + message;
    };
    php("[php] auto_prepend_file", "auto_prepend_file = /etc/hostname", "auto_prepend_file nennt /etc/hostname");
    // The value is a list with colons between its folders. The dot passes, and the message names
    // only the folder that lies outside.
    php("[php] include_path", "include_path = \".:/usr/share/php\"", "include_path nennt /usr/share/php");
    php("[php] open_basedir", "open_basedir = /", "open_basedir nennt /,");
    php("[php] doc_root", "doc_root = /var/www", "doc_root nennt /var/www");
    php("[php] sendmail_path", "sendmail_path = /usr/sbin/sendmail -t -i", "sendmail_path nennt /usr/sbin/sendmail");
    // Starting with the data directory is not enough: the step up leaves it again, so the path is
    // refused although its first part is allowed.
    php("[php] mail.log", "mail.log = ${LORVANE_DATA}/../mail.log", "mail.log nennt ${LORVANE_DATA}/../mail.log");
    // The edition's port, writable place, volume name and icon.
    QTest::newRow("privileged port")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nport = 80\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Der Port \"80\" muss eine Zahl von 1024 bis 65535 sein");
    // 65535 is the highest port number, so this is the first value beyond it. Together with the
    // row before, it covers both ends of the range.
    QTest::newRow("port beyond the range")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nport = 65536\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Der Port \"65536\" muss eine Zahl von 1024 bis 65535 sein");
    QTest::newRow("writable folder outside htdocs")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nwritable = ../etc\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: \"../etc\" muss ein Ordner in htdocs/ sein");
    QTest::newRow("writable folder the application lacks")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nwritable = daten\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Den Ordner htdocs/daten gibt es nicht");
    QTest::newRow("volume name in lower case")
        << QStringLiteral("edition.ini") << QByteArray("[edition]\nvolume_label = Sternkarte\n")
        << QByteArray("FEHLER: edition.ini, Zeile 2: Der Name des Datenträgers \"Sternkarte\" darf nur Großbuchstaben");
    // No length is given here, so the data ends at the first zero byte. The 7 bytes left still
    // hold the signature by which the GIF is recognised.
    QTest::newRow("icon that is no PNG")
        << QStringLiteral("icon.png") << QByteArray("GIF89a\x01\x00\x01\x00")
        << QByteArray("FEHLER: icon.png: ist kein PNG-Bild (sondern GIF).");
}

void TstEdition::broken()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, message);
    // Content may come from truncatedPng(), which is empty if the fixture's logo cannot be read.
    // An empty logo would be refused for another reason, so the row stops here.
    QVERIFY(!content.isEmpty());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString edition = editionWith(dir, {file}, {content});
    QVERIFY(!edition.isEmpty());
    refused(dir, edition, message);
}

// Mistakes of the folder's shape, and those that take two files.
void TstEdition::brokenFolder_data()
{
    // The two lists belong together entry by entry: the first path gets the first content, in the
    // notation of editionWith().
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QByteArray>("message");

    QTest::newRow("no htdocs") << QStringList{QStringLiteral("htdocs"), QStringLiteral("build-data.sh")}
                               << QByteArrayList{"-", "-"}
                               << QByteArray("FEHLER: htdocs: fehlt: ohne den Ordner der Web-Anwendung");
    QTest::newRow("no start page") << QStringList{QStringLiteral("htdocs/index.php")} << QByteArrayList{"-"}
                                   << QByteArray("FEHLER: htdocs: enthält weder index.php noch index.html");
    QTest::newRow("dangling link")
        << QStringList{QStringLiteral("htdocs/karte.php")} << QByteArrayList{"->nicht-da.php"}
        << QByteArray("FEHLER: htdocs/karte.php: ist ein symbolischer Link auf nicht-da.php, das es nicht gibt.");
    QTest::newRow("PHP error in a folder")
        << QStringList{QStringLiteral("htdocs/lib/karte.php")}
        << QByteArrayList{"<?php\nfunction karte() {\n    return 1;\n"}
        << QByteArray("FEHLER: htdocs/lib/karte.php, Zeile 4: PHP kann die Datei nicht übersetzen");
    // An Include is followed, and the message names the included file with that file's own line
    // number: the Listen is on its second line, after the comment.
    QTest::newRow("included file listens on the network")
        << QStringList{QStringLiteral("apache.conf"), QStringLiteral("htdocs/mehr.conf")}
        << QByteArrayList{"Include htdocs/mehr.conf\n", "# Noch ein Port\nListen 8082\n"}
        << QByteArray("FEHLER: htdocs/mehr.conf, Zeile 2: Listen: 8082 wäre aus dem Netz erreichbar");
    QTest::newRow(".htaccess reads outside")
        << QStringList{QStringLiteral("htdocs/.htaccess")} << QByteArrayList{"php_value auto_prepend_file /etc/passwd\n"}
        << QByteArray("FEHLER: htdocs/.htaccess, Zeile 1: php_value: Die PHP-Einstellung auto_prepend_file nennt "
                      "/etc/passwd");

    // Proxying, with the modules for it loaded (httpd accepts every line):
    // what another server answers is nothing of the medium's, the
    // loopback's servers included.
    const QByteArray proxyModules = "[apache]\nmodules = headers proxy proxy_http proxy_fcgi rewrite\n";
    // edition.ini goes in together with the file under test so that the proxy modules are listed.
    // Otherwise httpd would reject the directive as unknown, and the row would pass without
    // touching the rule on proxying. The headers module stays for the fixture's apache.conf, which
    // is still in place when the file is a .htaccess.
    const auto proxy = [&](const char *name, const QString &file, const QByteArray &conf, const QByteArray &message) {
        QTest::newRow(name) << QStringList{QStringLiteral("edition.ini"), file} << QByteArrayList{proxyModules, conf}
                            << "FEHLER: " + file.toUtf8() + ", Zeile " + message;
    };
    proxy("ProxyPass outwards", QStringLiteral("apache.conf"), "ProxyPass /karte http://sterne.example/karte\n",
          "1: ProxyPass: holte, was der Server ausliefert, von einem anderen Server (http://sterne.example/karte)");
    proxy("ProxyPass to the loopback", QStringLiteral("apache.conf"),
          "<Location /api>\n    ProxyPass \"http://127.0.0.1:9000/\"\n</Location>\n",
          "2: ProxyPass: holte, was der Server ausliefert, von einem anderen Server (http://127.0.0.1:9000/)");
    proxy("ProxyPassMatch over two lines", QStringLiteral("apache.conf"), "ProxyPass\\\nMatch ^/(.*)$ http://10.0.0.1/$1\n",
          "1: ProxyPassMatch: holte, was der Server ausliefert, von einem anderen Server (http://10.0.0.1/$1)");
    // The P flag turns the rewrite into a request the server makes itself. An R flag with the same
    // target would send the browser there, which accepted_data() has as a permitted case.
    proxy("RewriteRule [P] in a .htaccess", QStringLiteral("htdocs/.htaccess"),
          "RewriteEngine On\nRewriteRule ^karte/(.*)$ http://sterne.example/$1 [L,P]\n",
          "2: RewriteRule: holte, was der Server ausliefert, von einem anderen Server (http://sterne.example/$1)");
    proxy("SetHandler proxy:", QStringLiteral("apache.conf"),
          "<FilesMatch \"\\.php$\">\n    SetHandler \"proxy:fcgi://127.0.0.1:9000\"\n</FilesMatch>\n",
          "2: SetHandler: holte, was der Server ausliefert, von einem anderen Server (proxy:fcgi://127.0.0.1:9000)");
    // A forward proxy names no target in the configuration, so the message speaks of whichever
    // server the browser asks for.
    proxy("forward proxy", QStringLiteral("apache.conf"), "ProxyRequests On\n",
          "1: ProxyRequests: holte, was der Server ausliefert, von einem anderen Server (jedem, den der Browser nennt)");
}

void TstEdition::brokenFolder()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArrayList, contents);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString edition = editionWith(dir, paths, contents);
    QVERIFY(!edition.isEmpty());
    refused(dir, edition, message);
}

// Both callers have this as their last statement. A failed check returns from here only and not
// from the caller, so anything added after the call would still run.
void TstEdition::refused(const QTemporaryDir &dir, const QString &edition, const QByteArray &message)
{
    const Run check = run(scripts + QStringLiteral("/check-edition.sh"), {edition});
    // Exactly 1 is the code for mistakes found. A script that broke down with another code, or did
    // not run, is not accepted as a refusal.
    QCOMPARE(check.code, 1);
    QVERIFY2(check.out.contains(message), check.out.constData());
    QVERIFY2(check.out.contains("Fehler in der Ausgabe"), check.out.constData());

    // make-medium.sh takes the same look first and builds nothing.
    const QString dest = dir.filePath(QStringLiteral("medium"));
    const Run build = run(scripts + QStringLiteral("/make-medium.sh"), {QStringLiteral("--edition"), edition, dest});
    QVERIFY(build.code > 0);
    // The same message is looked for in the error output this time: check-edition.sh prints its
    // report to standard output, make-medium.sh to standard error.
    QVERIFY2(build.err.contains(message), build.err.constData());
    QVERIFY2(build.err.contains("es wurde nichts gebaut"), build.err.constData());
    QVERIFY(!sys::present(dest));
}

void TstEdition::accepted_data()
{
    // The column "said" holds a remark the check has to make. Left empty, it means that no remark
    // beyond the known one on the logo may appear.
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QByteArrayList>("contents");
    QTest::addColumn<QByteArray>("said");

    // What an application needs of the run's data directory and of the
    // loopback passes.
    QTest::newRow("data directory, loopback, .htaccess")
        << QStringList{QStringLiteral("edition.ini"), QStringLiteral("apache.conf")}
        << QByteArrayList{"[edition]\nprogram_title = Sternkarte\n[apache]\nmodules = headers alias\n",
                          "Listen 127.0.0.1:8090\nListen [::1]:8091\nListen localhost:8092\n"
                          "Alias /seiten \"${LORVANE_DATA}/seiten\"\n"
                          "<Directory \"${LORVANE_DATA}/seiten\">\n    Require all granted\n    AllowOverride All\n"
                          "</Directory>\nCustomLog ${LORVANE_DATA}/zugriff.log common\n"
                          "<Directory />\n    AllowOverride All\n</Directory>\n"
                          "Header always set X-Lorvane-Edition \"Stern\\\n  karte\"\n"}
        << QByteArray();
    // The fixture's apache.conf is removed because the new edition.ini lists no modules, and its
    // header directive would be unknown to httpd. "E:\portable_apache" is the spelling for the
    // medium's own top folder, so a path below it counts as inside.
    QTest::newRow("[php] on the medium and in the data directory")
        << QStringList{QStringLiteral("apache.conf"), QStringLiteral("edition.ini")}
        << QByteArrayList{"-", "[php]\ninclude_path = \".:E:\\portable_apache\\htdocs/lib\"\n"
                          "auto_prepend_file = htdocs/start.php\nmail.log = ${LORVANE_DATA}/mail.log\n"}
        << QByteArray();
    // A redirect is the browser's own request; a path exempted from
    // proxying fetches nothing.
    QTest::newRow("redirect and proxy exemption")
        << QStringList{QStringLiteral("edition.ini"), QStringLiteral("apache.conf"), QStringLiteral("htdocs/.htaccess")}
        << QByteArrayList{"[apache]\nmodules = proxy rewrite\n", "ProxyPass /karte !\nProxyRequests Off\n",
                          "RewriteEngine On\nRewriteRule ^alt$ http://sterne.example/ [R=302,L]\n"}
        << QByteArray();
    // A package's fallback for a missing module is as it should be.
    QTest::newRow(".htaccess with a fallback")
        << QStringList{QStringLiteral("htdocs/conf/.htaccess")}
        << QByteArrayList{"<IfModule mod_authz_core.c>\n    Require all denied\n</IfModule>\n"
                          "<IfModule !mod_authz_core.c>\n    Order allow,deny\n    Deny from all\n</IfModule>\n"}
        << QByteArray();
    // A module that is not loaded gives a remark and no error here, unlike the same directive in
    // apache.conf, which broken_data() has refused.
    QTest::newRow(".htaccess needs a module")
        << QStringList{QStringLiteral("htdocs/.htaccess")} << QByteArrayList{"# Schöne Adressen\nRewriteEngine On\n"}
        << QByteArray("Hinweis: htdocs/.htaccess, Zeile 2: RewriteEngine gehört zum Apache-Modul rewrite, das die "
                      "Ausgabe nicht lädt");
}

void TstEdition::accepted()
{
    QFETCH(QStringList, paths);
    QFETCH(QByteArrayList, contents);
    QFETCH(QByteArray, said);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString edition = editionWith(dir, paths, contents);
    QVERIFY(!edition.isEmpty());
    const Run check = run(scripts + QStringLiteral("/check-edition.sh"), {edition});
    // Remarks leave the exit code at 0, so the code alone cannot tell a silent pass from one with
    // remarks. That is why the output is looked at as well.
    QVERIFY2(check.code == 0, check.out.constData());
    QVERIFY2(check.out.contains("ist in Ordnung."), check.out.constData());
    // Counting the remarks catches an unexpected one, which a search for the expected text would
    // miss.
    if (said.isEmpty()) {
        // No remark but the one on the fixture's logo, which is twice the size.
        QCOMPARE(check.out.count("Hinweis:"), 1);
        QVERIFY2(check.out.contains("Hinweis: logo.png: ist 376"), check.out.constData());
    } else {
        QVERIFY2(check.out.contains(said), check.out.constData());
    }
}

void TstEdition::logoUnchecked()
{
    // Without the tool that loads it with Qt, the check says that it did
    // not look: a cut-off logo would pass unseen.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString edition = editionWith(dir, {QStringLiteral("logo.png")}, {truncatedPng()});
    QVERIFY(!edition.isEmpty());
    QProcess check;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Nothing exists at this path yet, so the script cannot find the tool there. QProcess is used
    // directly because run() has no way to pass an environment.
    env.insert(QStringLiteral("LORVANE_BUILD"), dir.filePath(QStringLiteral("kein-build")));
    check.setProcessEnvironment(env);
    check.start(scripts + QStringLiteral("/check-edition.sh"), {edition});
    QVERIFY(check.waitForFinished(120000));
    const QByteArray out = check.readAllStandardOutput();
    QVERIFY2(out.contains("Hinweis: logo.png: wurde NICHT mit Qt geprüft"), out.constData());

    // make-medium.sh builds the tool first; where it cannot, it says so.
    const QString notBuild = dir.filePath(QStringLiteral("kein-build"));
    // A plain file now takes the name of the build folder. No folder can be made there and nothing
    // can be built in it, even for root, whom missing permissions would not stop.
    QVERIFY(sys::writeFile(notBuild, "kein Ordner"));
    QProcess build;
    build.setProcessEnvironment(env);
    build.start(scripts + QStringLiteral("/make-medium.sh"), {QStringLiteral("--edition"), edition,
                                                              dir.filePath(QStringLiteral("medium"))});
    QVERIFY(build.waitForFinished(120000));
    const QByteArray err = build.readAllStandardError();
    QVERIFY2(err.contains("WARNUNG: lv-logo-check lässt sich nicht bauen; das Logo wird NICHT mit Qt geprüft."),
             err.constData());
    // The warning tells that the tool could not be built, this remark that the check went on
    // without it. Both have to appear, since either alone leaves half of it unsaid.
    QVERIFY2(err.contains("Hinweis: logo.png: wurde NICHT mit Qt geprüft"), err.constData());
    QVERIFY(!sys::present(dir.filePath(QStringLiteral("medium"))));
}

// The check's reading of a configuration against httpd's own: every
// directive httpd applies (its DUMP_CONFIG, mod_info) is one the check
// read, with the same words.
void TstEdition::readAsHttpd_data()
{
    // "conf" is added to a small working configuration. "notRead" names a directive the check must
    // not report, in the script's output form: the name in lower case, a tab, then the arguments.
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QByteArray>("notRead");

    // A continuation may split a name or stand between the words, and may repeat: the last
    // directive runs over three lines and still reads as LogLevel info.
    QTest::newRow("continued lines") << QByteArray("Transfer\\\nLog /tmp/lv-a.log\nLog\\\nLevel \\\n  info\n")
                                     << QByteArray();
    QTest::newRow("continued with CR LF") << QByteArray("Transfer\\\r\nLog /tmp/lv-b.log\r\n") << QByteArray();
    // A backslash followed by a blank does not end the line, so nothing is joined. ServerTokens
    // has to remain a directive of its own and not become a part of the address.
    QTest::newRow("blank after the backslash")
        << QByteArray("ServerAdmin lv@example.org\\ \nServerTokens Prod\n") << QByteArray();
    // A comment goes on over a continued line too, so the Listen belongs to it and httpd never
    // applies it. A check that ended the comment at the line break would report a directive that
    // is not there.
    QTest::newRow("continued comment") << QByteArray("# nichts \\\nListen 127.0.0.1:8099\nServerTokens Prod\n")
                                       << QByteArray("listen\t127.0.0.1:8099");
    QTest::newRow("quotes and case") << QByteArray("\"LOGLEVEL\" 'info'\ntransferlog \"/tmp/lv c.log\"\n")
                                     << QByteArray();
    // The module is absent, so the second Define does not happen and the log's path starts with
    // /tmp. Taking the last Define would give htdocs/x.log, which differs from httpd's own words.
    QTest::newRow("Define in a condition")
        << QByteArray("Define ziel /tmp\n<IfModule lv_nothere_module>\n    Define ziel htdocs\n</IfModule>\n"
                      "TransferLog ${ziel}/x.log\n")
        << QByteArray();
    QTest::newRow("sections") << QByteArray("<If \"true\">\n    LogLevel debug\n</If>\n"
                                            "<IfModule authz_core_module>\n  TransferLog /tmp/lv-e.log\n</IfModule>\n")
                              << QByteArray();
}

void TstEdition::readAsHttpd()
{
    QFETCH(QByteArray, conf);
    QFETCH(QByteArray, notRead);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("apache22/conf"))));
    // The link lets the relative module paths below work from this directory, in the same form as
    // on a medium.
    QVERIFY(QFile::link(QStringLiteral("/usr/lib/apache2/modules"), dir.filePath(QStringLiteral("apache22/modules"))));
    const QString file = dir.filePath(QStringLiteral("apache22/conf/httpd.conf"));
    // DUMP_CONFIG is answered by mod_info, httpd does not start without a processing module, and
    // authz_core is there for the row whose section depends on it. The fixed ServerName spares
    // httpd the search for the machine's own name.
    QVERIFY(sys::writeFile(file, "LoadModule mpm_prefork_module apache22/modules/mod_mpm_prefork.so\n"
                                 "LoadModule authz_core_module apache22/modules/mod_authz_core.so\n"
                                 "LoadModule info_module apache22/modules/mod_info.so\n"
                                 "ServerName 127.0.0.1\n"
                                     + conf));
    // The -t makes httpd read the configuration and end without serving. The error log is set on
    // the command line so that it goes to the temporary directory and does not mix with the
    // directives of the file.
    const Run dump = run(QStringLiteral("/usr/sbin/apache2"),
                         {QStringLiteral("-t"), QStringLiteral("-D"), QStringLiteral("DUMP_CONFIG"), QStringLiteral("-d"),
                          dir.path(), QStringLiteral("-f"), file, QStringLiteral("-C"),
                          QStringLiteral("ErrorLog %1/error.log").arg(dir.path())});
    QVERIFY2(dump.code == 0, (dump.out + dump.err).constData());
    // The directives of the file, not those of the command line.
    const QByteArray applied = dump.out.mid(dump.out.indexOf("# In file: " + QFile::encodeName(file)));
    QVERIFY(!applied.isEmpty());

    // httpd's dump is put through the same script in its --words mode. Both sides then have the
    // same form, and differences in quotes, blanks or case do not count as different directives.
    QProcess words;
    words.start(QStringLiteral("python3"), {scripts + QStringLiteral("/lib/apache_conf.py"), QStringLiteral("--words")});
    QVERIFY(words.waitForStarted(10000));
    // Lines starting with a hash are the dump's own notes on files and line numbers, not
    // directives.
    for (const QByteArray &line : applied.split('\n')) {
        if (!line.trimmed().startsWith('#'))
            words.write(line + '\n');
    }
    // The end of the input tells the script that no more lines follow. Without it, the script
    // would keep waiting for input and the next check would run into its limit.
    words.closeWriteChannel();
    QVERIFY(words.waitForFinished(30000));
    const QList<QByteArray> httpd = words.readAllStandardOutput().split('\n');
    const QByteArray read = run(QStringLiteral("python3"), {scripts + QStringLiteral("/lib/apache_conf.py"), file}).out;
    const QList<QByteArray> check = read.split('\n');
    QVERIFY(httpd.size() >= 3); // ServerName, one of the row's, the last line's end
    // The comparison goes one way: the check may read more than httpd applies, such as a section
    // httpd skips, but never less. The empty entry after the last line break is in both lists and
    // does no harm.
    for (const QByteArray &d : httpd)
        QVERIFY2(check.contains(d), (d + "\nnot read; the check read:\n" + read).constData());
    // Covers the other direction for the row that needs it, since the loop above would not notice
    // a directive that was read wrongly.
    if (!notRead.isEmpty())
        QVERIFY2(!check.contains(notRead), read.constData());
}

void TstEdition::newEdition()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString edition = dir.filePath(QStringLiteral("meine-ausgabe"));
    const Run made = run(scripts + QStringLiteral("/new-edition.sh"), {edition});
    QVERIFY2(made.code == 0, made.err.constData());
    // Every setting is there to edit, with what it does.
    const QByteArray ini = sys::readFile(edition + QStringLiteral("/edition.ini"));
    // The key list is read from the scripts' own file, so a setting added there is expected in a
    // new edition.ini without a change here.
    const QList<QByteArray> keys = sys::readFile(scripts + QStringLiteral("/lib/edition-keys.txt")).split('\n');
    for (const QByteArray &line : keys) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first column holds the section and the key with a dot between them: a line beginning
        // "edition.port" and a tab gives "port".
        const QByteArray name = line.split('\t').first().split('.').last();
        // A setting may be active or commented out. The line break in front ties the name to the
        // start of a line, so "title" is not found inside "program_title".
        QVERIFY2(ini.contains("\n" + name + " = ") || ini.contains("\n# " + name + " = "), name.constData());
    }
    for (const char *part : {"htdocs/index.php", "build-data.sh", "logo.png", "apache.conf"})
        QVERIFY2(QFileInfo::exists(edition + QLatin1Char('/') + QLatin1String(part)), part);
    const Run check = run(scripts + QStringLiteral("/check-edition.sh"), {edition});
    QVERIFY2(check.code == 0, check.out.constData());
    // Stricter than the exit code, which remarks do not change: a fresh folder must give its maker
    // nothing to wonder about.
    QVERIFY2(!check.out.contains("Hinweis"), check.out.constData());

    // An edition maker checks as an ordinary user.
    if (::geteuid() == 0) {
        // The temporary directory is open to its owner alone, which would stop the other user
        // before it reaches the edition.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The capital X adds the right to enter folders but makes no ordinary file executable, so
        // the edition keeps its shape for the check.
        QVERIFY(run(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), edition}).code == 0);
        // The extra groups are dropped along with the user and group ids. Kept, they could still
        // open files that an ordinary user cannot read, and the check would pass for the wrong
        // reason.
        const Run user = run(QStringLiteral("setpriv"),
                             {QStringLiteral("--reuid=%1").arg(ordinaryUser), QStringLiteral("--regid=%1").arg(ordinaryUser),
                              QStringLiteral("--clear-groups"), QStringLiteral("--"),
                              scripts + QStringLiteral("/check-edition.sh"), edition});
        QVERIFY2(user.code == 0, (user.out + user.err).constData());
    }

    // A folder in use is not written over.
    const Run again = run(scripts + QStringLiteral("/new-edition.sh"), {edition});
    // The folder made at the start of this test serves as the one in use. The exact code and the
    // message together tell a refusal from a script that failed for another reason.
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains("ist nicht leer"), again.err.constData());

    // Every text of the launcher has a name in edition.ini.
    const Run uncovered = run(QStringLiteral("python3"), {scripts + QStringLiteral("/lib/edition.py"),
                                                          QStringLiteral("uncovered")});
    QVERIFY2(uncovered.code == 0, uncovered.out.constData());
}

// The test itself opens no window, so it runs without a display. The window in road() belongs to
// the launcher's process, and QImage works without a GUI application.
QTEST_GUILESS_MAIN(TstEdition)
#include "tst_edition.moc"
