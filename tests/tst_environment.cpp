// What of the user's environment reaches the launcher, the server and the
// browser, which Qt platforms the launcher tries, and the font configuration
// of a start from the medium.

#include "StringList.h"

#include "core/FontCache.h"
#include "core/FontSetup.h"
#include "core/UserEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "NAME=VALUE" pairs; a NAME without '=' is a variable that must be unset.
QProcessEnvironment envOf(const QStringList &pairs)
{
    QProcessEnvironment env;
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        // Only the first '=' splits, so "A=B=C" sets A to "B=C". A pair without '=' gives -1 here
        // and is skipped, which leaves that variable unset.
        if (eq > 0)
            env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

// Checks only the names in wanted; other variables in env pass unnoticed. A failing macro returns
// from this helper alone, so the caller has to ask QTest::currentTestFailed() before it goes on.
void expect(const QProcessEnvironment &env, const QStringList &wanted)
{
    for (const QString &want : wanted) {
        const qsizetype eq = want.indexOf(QLatin1Char('='));
        // "LD_PRELOAD" and "LD_PRELOAD=" are different demands: the first wants the variable
        // absent, the second wants it set to an empty value.
        if (eq < 0) {
            QVERIFY2(!env.contains(want),
                     qPrintable(want + QStringLiteral(" is set: ") + env.value(want)));
            continue;
        }
        const QString name = want.left(eq);
        QVERIFY2(env.contains(name), qPrintable(name + QStringLiteral(" is missing")));
        QCOMPARE(env.value(name), want.mid(eq + 1));
    }
}

} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in _data is no test
// itself: it fills the table whose rows the slot of the same name then goes through one by one.
class TstEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void environments_data();
    void environments();
    void platforms_data();
    void platforms();
    void platformKeys();
    void fontCacheDir_data();
    void fontCacheDir();
    void uuidMarks();
    void fontConfiguration();
    void unmarkedFontDirs();
    void setUpFonts_data();
    void setUpFonts();
    void sweepFontCaches();
};

void TstEnvironment::environments_data()
{
    // LORVANE_USER_ENV lists the names that were taken, and LORVANE_USER_ plus a name holds the
    // user's value. In the first row LD_PRELOAD is listed with an empty note, so the browser gets
    // it back set but empty. FONTCONFIG_FILE is listed without a note, so the browser must not see
    // it at all.
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("browser");
    // The launcher keeps the FONTCONFIG_FILE and LORVANE_RUNTIME of the start but loses the notes,
    // the loader's variables and the user's PHP and Qt settings. Plain ones such as LANG pass
    // through.
    QTest::addColumn<QStringList>("launcher");
    // PHP_INI_SCAN_DIR is expected set and empty even where the user had a value, while PHPRC is
    // expected to be gone.
    QTest::addColumn<QStringList>("server");

    // As autorun leaves it: the loader's variables taken, their values noted.
    QTest::newRow("autorun took the loader's variables")
        << L({"LORVANE_USER_ENV=LD_LIBRARY_PATH LD_PRELOAD FONTCONFIG_FILE LORVANE_RUNTIME",
              "LORVANE_USER_LD_LIBRARY_PATH=/home/u/lib", "LORVANE_USER_LD_PRELOAD=",
              "FONTCONFIG_FILE=/media/m/fonts/fonts.conf", "LORVANE_RUNTIME=host", "HOME=/home/u"})
        << L({"LD_LIBRARY_PATH=/home/u/lib", "LD_PRELOAD=", "FONTCONFIG_FILE", "LORVANE_RUNTIME",
              "LORVANE_USER_ENV", "LORVANE_USER_LD_LIBRARY_PATH", "HOME=/home/u"})
        << L({"LD_LIBRARY_PATH", "LD_PRELOAD", "FONTCONFIG_FILE=/media/m/fonts/fonts.conf",
              "LORVANE_RUNTIME=host", "LORVANE_USER_ENV", "LORVANE_USER_LD_LIBRARY_PATH"})
        << L({"LD_LIBRARY_PATH", "LORVANE_RUNTIME=host", "PHP_INI_SCAN_DIR="});
    // The launcher started by hand: the user's values are still in place.
    QTest::newRow("PHP and Qt of the user")
        << L({"PHP_INI_SCAN_DIR=/home/u/php.d", "PHPRC=/home/u",
              "QT_PLUGIN_PATH=/usr/lib/qt6/plugins", "QT_STYLE_OVERRIDE=kvantum",
              "QT_QPA_PLATFORMTHEME=qt6ct", "LD_PRELOAD=/x.so", "QT_QPA_PLATFORM=wayland",
              "LANG=de_DE.UTF-8"})
        << L({"PHP_INI_SCAN_DIR=/home/u/php.d", "PHPRC=/home/u",
              "QT_PLUGIN_PATH=/usr/lib/qt6/plugins", "QT_STYLE_OVERRIDE=kvantum",
              "QT_QPA_PLATFORMTHEME=qt6ct", "LD_PRELOAD=/x.so", "QT_QPA_PLATFORM=wayland",
              "LANG=de_DE.UTF-8"})
        << L({"PHP_INI_SCAN_DIR", "PHPRC", "QT_PLUGIN_PATH", "QT_STYLE_OVERRIDE",
              "QT_QPA_PLATFORMTHEME", "LD_PRELOAD", "LANG=de_DE.UTF-8"})
        << L({"PHP_INI_SCAN_DIR=", "PHPRC", "LD_PRELOAD", "LANG=de_DE.UTF-8"});
    // A name in the list that is no variable a shell sets is no way to set
    // a note or to unset another's.
    QTest::newRow("a list naming notes")
        << L({"LORVANE_USER_ENV=LORVANE_USER_X A=B", "LORVANE_USER_X=1", "A=B=C"})
        << L({"A=B=C", "LORVANE_USER_X"}) << L({"LORVANE_USER_X", "A=B=C"}) << L({"A=B=C"});
}

// The environments are checked as a chain: the browser's comes from what was given, the server's
// from the launcher's result and not from the given one. What launcherEnvironment() drops is
// therefore already missing when serverEnvironment() starts.
void TstEnvironment::environments()
{
    QFETCH(QStringList, given);
    QFETCH(QStringList, browser);
    QFETCH(QStringList, launcher);
    QFETCH(QStringList, server);
    const QProcessEnvironment env = envOf(given);
    expect(lv::userEnvironment(env), browser);
    if (QTest::currentTestFailed())
        return;
    const QProcessEnvironment own = lv::launcherEnvironment(env);
    expect(own, launcher);
    if (QTest::currentTestFailed())
        return;
    expect(lv::serverEnvironment(own), server);
}

void TstEnvironment::platforms_data()
{
    // The user's wish comes first in the result, then the platforms the session offers, then
    // offscreen as the last resort. No platform is named twice.
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("x");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QByteArray>("expected");

    // These are plugin keys as platformKeys() returns them, not file names.
    const QStringList medium = L({"xcb", "wayland", "wayland-egl", "offscreen"});
    QTest::newRow("X alone") << QByteArray() << true << false << medium
                             << QByteArray("xcb;offscreen");
    QTest::newRow("Wayland session")
        << QByteArray() << true << true << medium << QByteArray("wayland;xcb;offscreen");
    QTest::newRow("Wayland alone")
        << QByteArray() << false << true << medium << QByteArray("wayland;offscreen");
    QTest::newRow("no display") << QByteArray() << false << false << medium
                                << QByteArray("offscreen");
    // The wish for wayland is dropped because no Wayland display is there, although the medium has
    // the plugin.
    QTest::newRow("wayland under X")
        << QByteArray("wayland") << true << false << medium << QByteArray("xcb;offscreen");
    QTest::newRow("desktop prefers XWayland")
        << QByteArray("xcb") << true << true << medium << QByteArray("xcb;wayland;offscreen");
    // The wish is a list split at semicolons, and each entry is judged alone. cocoa is not among
    // the available keys and goes, wayland-egl stays in front, and the usual wayland, xcb and
    // offscreen follow.
    QTest::newRow("a plugin the medium lacks")
        << QByteArray("cocoa;wayland-egl") << true << true << medium
        << QByteArray("wayland-egl;wayland;xcb;offscreen");
    // Blanks and empty entries vanish. The part after the colon stays, but only the part before it
    // is the platform's name, so "xcb:nograb" counts as xcb and no second xcb is added.
    QTest::newRow("options kept") << QByteArray(" xcb:nograb ;;") << true << false << medium
                                  << QByteArray("xcb:nograb;offscreen");
    QTest::newRow("tests choose offscreen")
        << QByteArray("offscreen") << true << false << medium << QByteArray("offscreen;xcb");
    // An empty list means that nothing is known about the plugins, not that there are none. So
    // minimal is kept, though the medium's list above would not have it.
    QTest::newRow("no plugin list: the build's Qt")
        << QByteArray("minimal") << true << false << QStringList()
        << QByteArray("minimal;xcb;offscreen");
}

void TstEnvironment::platforms()
{
    QFETCH(QByteArray, user);
    QFETCH(bool, x);
    QFETCH(bool, wayland);
    QFETCH(QStringList, available);
    QFETCH(QByteArray, expected);
    QCOMPARE(lv::choosePlatforms(user, x, wayland, available), expected);
}

void TstEnvironment::platformKeys()
{
    // The key is what stands between "libq" and ".so", in the order of the input. wayland-generic
    // is the exception and becomes wayland, the name used in platform lists. Nothing remains of
    // "libq.so", so it yields no key, and neither do files without that prefix and suffix.
    QCOMPARE(lv::platformKeys(L({"libqxcb.so", "libqwayland-generic.so", "libqwayland-egl.so",
                                 "libqoffscreen.so", "README", "libq.so", "qt.conf"})),
             L({"xcb", "wayland", "wayland-egl", "offscreen"}));
}

void TstEnvironment::fontCacheDir_data()
{
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<bool>("own");
    // An empty result means there is nothing to remove. A path comes back only if it is absolute,
    // has no ".." in it, ends in a lorvane-fonts name and belongs to the user. Ownership is passed
    // in as a flag, so the rows need no real directories.
    QTest::addColumn<QByteArray>("removed");
    QTest::newRow("the start's") << QByteArray("/run/user/1000/lorvane-fonts.4711") << true
                                 << QByteArray("/run/user/1000/lorvane-fonts.4711");
    QTest::newRow("another user's")
        << QByteArray("/tmp/lorvane-fonts.4711") << false << QByteArray();
    QTest::newRow("not named so") << QByteArray("/home/u") << true << QByteArray();
    QTest::newRow("relative") << QByteArray("lorvane-fonts.1") << true << QByteArray();
    QTest::newRow("through ..") << QByteArray("/tmp/../home/u/lorvane-fonts.1") << true
                                << QByteArray();
    QTest::newRow("unset") << QByteArray() << false << QByteArray();
}

void TstEnvironment::fontCacheDir()
{
    QFETCH(QByteArray, named);
    QFETCH(bool, own);
    QFETCH(QByteArray, removed);
    QCOMPARE(lv::fontCacheDir(named, own), removed);
}

void TstEnvironment::uuidMarks()
{
    // A line is a time, one blank and a path that runs to the line's end, so blanks in a folder
    // name survive. The fraction is brought to nine digits: .1234567890 is cut to 123456789, .5 is
    // filled up to 500000000. The last lines each break one rule, such as a relative path, a "..",
    // a time that is no number or is negative, or no time at all, and yield no mark.
    const QList<lv::UuidMark> marks =
        lv::uuidMarks("1589536800.1234567890 /usr/share/fonts\n"
                      "1589536801 /usr/share/fonts/truetype dir\n"
                      "1589536802.5 /home/u/.fonts\n"
                      "1 relative\n12 /a/../etc\nx /b\n-1 /c\n\n/d\n");
    // The outer parentheses keep the commas inside the braces from being taken as separators of
    // the macro's arguments.
    QCOMPARE(marks, (QList<lv::UuidMark>{{"/usr/share/fonts", 1589536800, 123456789},
                                         {"/usr/share/fonts/truetype dir", 1589536801, 0},
                                         {"/home/u/.fonts", 1589536802, 500000000}}));
}

// The medium's folder goes into XML as text, whatever its name holds.
void TstEnvironment::fontConfiguration()
{
    const QByteArray conf =
        lv::fontConfiguration("/run/user/1000/lorvane-fonts.7", "/media/u/Tom & Jerry <2>/fonts");
    QVERIFY2(conf.contains("<cachedir>/run/user/1000/lorvane-fonts.7</cachedir>"), conf.constData());
    QVERIFY2(conf.contains("<dir>/media/u/Tom &amp; Jerry &lt;2&gt;/fonts</dir>"), conf.constData());
    // The machine's own configuration is included, so its fonts remain in use. With ignore_missing
    // a machine without that file is no error.
    QVERIFY2(conf.contains("<include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>"), conf.constData());
}

// The folders fontconfig 2.13 would mark, on a real tree: each with its time
// to the nanosecond, those marked already left out (their folders below
// not), as are hidden folders, links and what is not writable.
void TstEnvironment::unmarkedFontDirs()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray root = QFile::encodeName(tmp.path()) + "/fonts";
    for (const char *dir : {"", "/truetype", "/truetype/dejavu", "/marked", "/marked/below", "/.hidden",
                            "/locked"})
        QVERIFY(QDir().mkpath(QFile::decodeName(root + dir)));
    // An empty .uuid is enough here: its presence marks the folder, not its content.
    QVERIFY(QFile(QFile::decodeName(root + "/marked/.uuid")).open(QIODevice::WriteOnly));
    QVERIFY(QFile::link(QFile::decodeName(root + "/truetype"), QFile::decodeName(root + "/link")));
    QVERIFY(::chmod((root + "/locked").constData(), 0555) == 0);
    const bool rootUser = ::geteuid() == 0; // root may write anywhere
    qint64 at = 1600000000;
    QList<QByteArray> expected;
    // The times are set only now, when the tree is complete, because making an entry in a folder
    // changes that folder's modification time. The folders left out of this list, /marked,
    // /.hidden and /link, must not appear in the result.
    for (const char *dir : {"", "/marked/below", "/truetype", "/truetype/dejavu", "/locked"}) {
        // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
        // modification time. Each folder gets its own second, 1600000000 for the root, 1600000001
        // for /marked/below and so on, so a mix-up between folders would show.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {at, 123456789}};
        QVERIFY(::utimensat(AT_FDCWD, (root + dir).constData(), times, AT_SYMLINK_NOFOLLOW) == 0);
        if (rootUser || QByteArray(dir) != "/locked")
            expected << QByteArray::number(at) + ".123456789 " + root + dir;
        ++at;
    }
    // The absent folder and the relative path must add no lines and must not stop the walk of the
    // root.
    QList<QByteArray> listed =
        lv::unmarkedFontDirs({root, QFile::encodeName(tmp.path()) + "/absent", "relative"}).split('\n');
    // Each line ends in a newline, so the split leaves one empty piece at the end. Taking it off
    // also checks that the last line is complete.
    QCOMPARE(listed.takeLast(), QByteArray());
    // The order in which folders are found is not part of the promise, so both lists are sorted by
    // path, the text from the first blank on. The root sorts first, as its path is the beginning
    // of the others.
    std::sort(listed.begin(), listed.end(), [](const QByteArray &a, const QByteArray &b) {
        return a.mid(a.indexOf(' ')) < b.mid(b.indexOf(' '));
    });
    std::sort(expected.begin(), expected.end(), [](const QByteArray &a, const QByteArray &b) {
        return a.mid(a.indexOf(' ')) < b.mid(b.indexOf(' '));
    });
    QCOMPARE(listed, expected);
    // What removeFontCache() reads back.
    QCOMPARE(lv::uuidMarks(expected.first()).value(0).nanoseconds, 123456789);
    (void)::chmod((root + "/locked").constData(), 0755);
}

void TstEnvironment::setUpFonts_data()
{
    QTest::addColumn<bool>("standing"); // the directory is there before the start
    QTest::newRow("made anew") << false;
    QTest::newRow("one stands there already") << true;
}

// The launcher makes the run's font folder that autorun names; one that is
// there already is nobody's to take: the machine's configuration then.
void TstEnvironment::setUpFonts()
{
    QFETCH(bool, standing);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray dir = QFile::encodeName(tmp.path()) + "/lorvane-fonts.4711";
    const QByteArray medium = QFile::encodeName(tmp.path()) + "/medium/fonts";
    // The medium's folder has to exist, since a folder that is absent would not be listed in
    // no-uuid.
    QVERIFY(QDir().mkpath(QFile::decodeName(medium)));
    if (standing)
        QVERIFY(QDir().mkdir(QFile::decodeName(dir)));
    qputenv("LORVANE_FONT_CACHE", dir);
    qputenv("LORVANE_MEDIUM_FONTS", medium);
    qunsetenv("FONTCONFIG_FILE");
    // The variables belong to the whole process and a failing check returns early, so a guard
    // clears them for the next row and the next test.
    const auto restore = qScopeGuard([] {
        qunsetenv("LORVANE_FONT_CACHE");
        qunsetenv("LORVANE_MEDIUM_FONTS");
        qunsetenv("FONTCONFIG_FILE");
    });
    lv::setUpFonts();
    // This variable is consumed in both cases, whether or not the directory could be made.
    QVERIFY(!qEnvironmentVariableIsSet("LORVANE_MEDIUM_FONTS"));
    // With a directory already standing, both variables are gone and nothing has been written into
    // it.
    if (standing) {
        QVERIFY(!qEnvironmentVariableIsSet("LORVANE_FONT_CACHE"));
        QVERIFY(!qEnvironmentVariableIsSet("FONTCONFIG_FILE"));
        QVERIFY(QDir(QFile::decodeName(dir)).isEmpty());
        return;
    }
    QCOMPARE(qgetenv("FONTCONFIG_FILE"), dir + "/fonts.conf");
    QCOMPARE(qgetenv("LORVANE_FONT_CACHE"), dir);
    QFile conf(QFile::decodeName(dir + "/fonts.conf"));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    QCOMPARE(conf.readAll(), lv::fontConfiguration(dir, medium));
    QFile listed(QFile::decodeName(dir + "/no-uuid"));
    QVERIFY(listed.open(QIODevice::ReadOnly));
    // The blank before and the newline after make the match cover the whole path, not just the
    // beginning of a longer one.
    QVERIFY2(listed.readAll().contains(" " + medium + "\n"), "the medium's own fonts are not listed");
    QCOMPARE(QFileInfo(QFile::decodeName(dir)).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());
    // Comes last, because it takes away the directory whose files the checks above read.
    lv::removeFontCache();
    QVERIFY(!QFileInfo::exists(QFile::decodeName(dir)));
}

// What killed runs left beside this run's font directory goes, what runs
// beside it keep stays: the process named decides, by its command line.
void TstEnvironment::sweepFontCaches()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QByteArray base = QFile::encodeName(tmp.path());
    QProcess ended;
    ended.start(QStringLiteral("sleep"), {QStringLiteral("0.1")});
    QVERIFY(ended.waitForStarted());
    // The number has to be read while the process runs, as QProcess reports 0 once it has ended.
    // After waitForFinished() it stands for a run that is gone.
    const QByteArray dead = QByteArray::number(ended.processId());
    QVERIFY(ended.waitForFinished());
    QProcess beside; // a start of another run: "sh .../autorun"
    beside.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 60"), QStringLiteral("autorun")});
    QVERIFY(beside.waitForStarted());
    // Declared after the process, so it runs before the process object is destroyed, also when a
    // check fails halfway.
    const auto stop = qScopeGuard([&beside] {
        beside.kill();
        beside.waitForFinished();
    });
    const QByteArray alive = QByteArray::number(beside.processId());
    // The dead run's fonts marked a folder: the mark goes, its time comes back.
    const QByteArray marked = base + "/marked";
    QVERIFY(QDir().mkpath(QFile::decodeName(base + "/lorvane-fonts." + dead)));
    QVERIFY(QDir().mkpath(QFile::decodeName(marked)));
    QVERIFY(QFile(QFile::decodeName(marked + "/.uuid")).open(QIODevice::WriteOnly));
    // The same format that uuidMarks() reads: the folder's time before it was marked, then its
    // path.
    QFile list(QFile::decodeName(base + "/lorvane-fonts." + dead + "/no-uuid"));
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write("1500000000.5 " + marked + "\n") > 0);
    // Closing writes out the buffered line; the sweep would otherwise find an empty list.
    list.close();
    // Only the first of these names a running process. "x" is no process number and other.1 lacks
    // the prefix, so the sweep has no say over either and both must stay.
    for (const QByteArray &dir : {"lorvane-fonts." + alive, QByteArray("lorvane-fonts.x"), QByteArray("other.1")})
        QVERIFY(QDir().mkpath(QFile::decodeName(base + '/' + dir)));
    for (const QByteArray &file : {"lorvane-said." + dead, "lorvane-said." + alive})
        QVERIFY(QFile(QFile::decodeName(base + '/' + file)).open(QIODevice::WriteOnly));

    // The directory is named after this test's own process and lies in base, which is how the
    // sweep learns where to look for its neighbours.
    qputenv("LORVANE_FONT_CACHE", base + "/lorvane-fonts." + QByteArray::number(QCoreApplication::applicationPid()));
    qunsetenv("LORVANE_MEDIUM_FONTS");
    const auto restore = qScopeGuard([] { qunsetenv("LORVANE_FONT_CACHE"); });
    lv::setUpFonts(); // no fonts of the medium: nothing made, only the place noted
    // The variable is gone before the sweep, so sweepFontCaches() works from the place
    // setUpFonts() noted and has to be called after it.
    QVERIFY(!qEnvironmentVariableIsSet("LORVANE_FONT_CACHE"));
    lv::sweepFontCaches();
    QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.sort();
    // Of the dead run neither the directory nor the lorvane-said file remains. This run's own
    // directory is not expected either, as it was never made.
    QStringList expected{QStringLiteral("lorvane-fonts.") + QString::fromLatin1(alive),
                         QStringLiteral("lorvane-fonts.x"),
                         QStringLiteral("lorvane-said.") + QString::fromLatin1(alive), QStringLiteral("marked"),
                         QStringLiteral("other.1")};
    expected.sort();
    QCOMPARE(left, expected);
    QVERIFY(!QFileInfo::exists(QFile::decodeName(marked + "/.uuid")));
    // Deleting .uuid sets the folder's modification time to now, so the noted time must be put
    // back after the deletion. 1500000000.5 seconds are 1500000000500 milliseconds.
    QCOMPARE(QFileInfo(QFile::decodeName(marked)).lastModified().toMSecsSinceEpoch(), qint64(1500000000500));
}

// Makes a QCoreApplication only, so the tests run without a display. The moc file is included
// below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstEnvironment)
#include "tst_environment.moc"
