// What of the user's environment reaches the launcher, the server and the
// browser, and which Qt platforms the launcher tries.

#include "StringList.h"

#include "lv/FontCache.h"
#include "lv/UserEnvironment.h"

#include <QtTest>

namespace {

// "NAME=VALUE" pairs; a NAME without '=' is a variable that must be unset.
QProcessEnvironment envOf(const QStringList &pairs)
{
    QProcessEnvironment env;
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0)
            env.insert(pair.left(eq), pair.mid(eq + 1));
    }
    return env;
}

void expect(const QProcessEnvironment &env, const QStringList &wanted)
{
    for (const QString &want : wanted) {
        const qsizetype eq = want.indexOf(QLatin1Char('='));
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
};

void TstEnvironment::environments_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QStringList>("browser");
    QTest::addColumn<QStringList>("launcher");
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
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<bool>("x");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QStringList>("available");
    QTest::addColumn<QByteArray>("expected");

    const QStringList medium = L({"xcb", "wayland", "wayland-egl", "offscreen"});
    QTest::newRow("X alone") << QByteArray() << true << false << medium
                             << QByteArray("xcb;offscreen");
    QTest::newRow("Wayland session")
        << QByteArray() << true << true << medium << QByteArray("wayland;xcb;offscreen");
    QTest::newRow("Wayland alone")
        << QByteArray() << false << true << medium << QByteArray("wayland;offscreen");
    QTest::newRow("no display") << QByteArray() << false << false << medium
                                << QByteArray("offscreen");
    QTest::newRow("wayland under X")
        << QByteArray("wayland") << true << false << medium << QByteArray("xcb;offscreen");
    QTest::newRow("desktop prefers XWayland")
        << QByteArray("xcb") << true << true << medium << QByteArray("xcb;wayland;offscreen");
    QTest::newRow("a plugin the medium lacks")
        << QByteArray("cocoa;wayland-egl") << true << true << medium
        << QByteArray("wayland-egl;wayland;xcb;offscreen");
    QTest::newRow("options kept") << QByteArray(" xcb:nograb ;;") << true << false << medium
                                  << QByteArray("xcb:nograb;offscreen");
    QTest::newRow("tests choose offscreen")
        << QByteArray("offscreen") << true << false << medium << QByteArray("offscreen;xcb");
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
    QCOMPARE(lv::platformKeys(L({"libqxcb.so", "libqwayland-generic.so", "libqwayland-egl.so",
                                 "libqoffscreen.so", "README", "libq.so", "qt.conf"})),
             L({"xcb", "wayland", "wayland-egl", "offscreen"}));
}

void TstEnvironment::fontCacheDir_data()
{
    QTest::addColumn<QByteArray>("named");
    QTest::addColumn<bool>("own");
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
    const QList<lv::UuidMark> marks =
        lv::uuidMarks("1589536800.1234567890 /usr/share/fonts\n"
                      "1589536801 /usr/share/fonts/truetype dir\n"
                      "1589536802.5 /home/u/.fonts\n"
                      "1 relative\n12 /a/../etc\nx /b\n-1 /c\n\n/d\n");
    QCOMPARE(marks, (QList<lv::UuidMark>{{"/usr/share/fonts", 1589536800, 123456789},
                                         {"/usr/share/fonts/truetype dir", 1589536801, 0},
                                         {"/home/u/.fonts", 1589536802, 500000000}}));
}

QTEST_GUILESS_MAIN(TstEnvironment)
#include "tst_environment.moc"
