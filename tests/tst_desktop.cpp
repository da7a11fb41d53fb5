// The window as a desktop user and a screen reader meet it: Qt's own texts in
// German, the logo named, long messages shown whole, and the medium found
// from where the program lies.
#include "LvWindowProbe.h"

#include "core/MediumRoot.h"
#include "core/QtTranslation.h"
#include "gui/AboutProgramm.h"
#include "gui/LvWindow.h"
#ifndef _WIN32
#include "core/platform/posix/PosixPlatform.h"
#endif

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// The labels showing a pixmap: the logos.
QList<QLabel *> logos(QWidget *root)
{
    QList<QLabel *> found;
    for (QLabel *l : root->findChildren<QLabel *>())
        if (!l->pixmap().isNull())
            found.append(l);
    return found;
}

// A label shows all of its text when the height it was given is at least
// what its text needs at the width it was given.
bool showsWhole(QLabel *label)
{
    return label->isVisible() && label->heightForWidth(label->width()) <= label->height();
}

} // namespace

class TstDesktop : public QObject
{
    Q_OBJECT

private:
    QTranslator _catalogue;
    QString _oldCwd;
    std::unique_ptr<QTemporaryDir> _cwd;

private slots:
    void initTestCase()
    {
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(_catalogue.load(QStringLiteral(":/text/lorvane_de")));
        QCoreApplication::installTranslator(&_catalogue);
        _oldCwd = QDir::currentPath();
    }

    // A working directory without a medium: no start button, no cache warmer.
    void init()
    {
        _cwd = std::make_unique<QTemporaryDir>();
        QVERIFY(_cwd->isValid());
        QVERIFY(QDir::setCurrent(_cwd->path()));
    }

    void cleanup()
    {
        QDir::setCurrent(_oldCwd);
        _cwd.reset();
    }

    // Every logo tells a screen reader what it shows: the product's title.
    void logoNames()
    {
        LvWindow w;
        LvWindowProbe probe(&w);
        w.show();
        for (int page = 0; page < 3; ++page) {
            probe.layers()->setCurrentIndex(page);
            const QList<QLabel *> found = logos(probe.layers()->widget(page));
            QCOMPARE(found.size(), 1);
            QCOMPARE(found.first()->accessibleName(), QStringLiteral("Merkanto"));
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(found.first());
            QVERIFY(a);
            QCOMPARE(a->text(QAccessible::Name), QStringLiteral("Merkanto"));
        }

        AboutProgramm about;
        about.show();
        const QList<QLabel *> aboutLogos = logos(&about);
        QCOMPARE(aboutLogos.size(), 1);
        QCOMPARE(aboutLogos.first()->accessibleName(), QStringLiteral("Merkanto"));
    }

    // The longest messages are shown whole, also after a shorter one has
    // set the window's size, and also when the window is as small as it
    // lets itself be made.
    void longMessages_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::newRow("kill alone") << int(LvWindow::eKILL_Apache) << -1;
        QTest::newRow("short, then kill") << int(LvWindow::eDIED_Apache) << int(LvWindow::eKILL_Apache);
        QTest::newRow("browser, then kill") << int(LvWindow::eSTART_FireFox) << int(LvWindow::eKILL_Apache);
        QTest::newRow("kill, then short") << int(LvWindow::eKILL_Apache) << int(LvWindow::eSTART_GetPWD);
    }

    void longMessages()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        LvWindow w;
        LvWindowProbe probe(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.showError(LvWindow::StartErrors(first));
        QLabel *message = probe.page2Header();
        QTRY_VERIFY2(showsWhole(message), qPrintable(message->text()));
        if (second >= 0) {
            w.showError(LvWindow::StartErrors(second));
            QTRY_VERIFY2(showsWhole(message), qPrintable(message->text()));
        }
        w.resize(1, 1);
        QTRY_VERIFY2(showsWhole(message), qPrintable(message->text()));
    }

    // The start page's message with a long path in it.
    void longStartPageMessage()
    {
        QVERIFY(QDir(_cwd->path()).mkpath(QStringLiteral("apache22")));
        QVERIFY(QDir(_cwd->path()).mkpath(QStringLiteral("php5")));
        const QByteArray oldTemp = qgetenv("TEMP");
        const QByteArray missing = QFile::encodeName(_cwd->path())
                                   + "/ein/recht/langer/Pfad/zu/einem/Verzeichnis/das/es/nicht/gibt";
        qputenv("TEMP", missing);
        LvWindow w;
        qputenv("TEMP", oldTemp);
        LvWindowProbe probe(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QLabel *message = nullptr;
        for (QLabel *l : probe.layers()->widget(0)->findChildren<QLabel *>())
            if (l->text().contains(QString::fromLatin1(missing)))
                message = l;
        QVERIFY(message);
        QTRY_VERIFY2(showsWhole(message), qPrintable(message->text()));
        w.resize(1, 1);
        QTRY_VERIFY2(showsWhole(message), qPrintable(message->text()));
    }

    // Qt's own texts come from Qt's German catalogue, found where Qt keeps
    // its translations, or on the medium when the medium brings its own.
    void qtTexts_data()
    {
        QTest::addColumn<bool>("onMedium");
        QTest::newRow("Qt's translations directory") << false;
        QTest::newRow("the medium's copy") << true;
    }

    void qtTexts()
    {
        QFETCH(bool, onMedium);
        const QString system = QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                               + QStringLiteral("/qtbase_de.qm");
        QVERIFY2(QFile::exists(system), "qt6-translations-l10n is missing");
        if (onMedium) {
            // A copy of its own that differs: an empty catalogue would load
            // nothing, so take Qt's and tell by the file it came from.
            QVERIFY(QDir(_cwd->path()).mkpath(QStringLiteral("translations")));
            QVERIFY(QFile::copy(system, lv::mediumQtTranslation));
        }

        QTranslator qtTexts;
        QString from;
        QVERIFY(lv::loadQtTranslation(qtTexts, &from));
        QCOMPARE(from, onMedium ? lv::mediumQtTranslation : system);
        QCoreApplication::installTranslator(&qtTexts);

        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Close);
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Abbrechen"));
        QCOMPARE(box.button(QDialogButtonBox::Close)->text(), QStringLiteral("Schließen"));
        QCOMPARE(QCoreApplication::translate("QMessageBox", "About Qt"), QStringLiteral("Über Qt"));

        // Beside it the launcher's own catalogue still answers.
        LvWindow w;
        QCOMPARE(w.windowTitle(), QStringLiteral("Vorlenta Merkanto"));
        QCoreApplication::removeTranslator(&qtTexts);
        QDialogButtonBox english(QDialogButtonBox::Cancel);
        QCOMPARE(english.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Cancel"));
    }

    // Neither on the medium nor where Qt keeps them: nothing is loaded and
    // Qt's texts stay as they are.
    void qtTextsMissing()
    {
        QTranslator qtTexts;
        QString from = QStringLiteral("unchanged");
        QVERIFY(!lv::loadQtTranslation(qtTexts, &from, _cwd->path()));
        QVERIFY(from.isEmpty());
        QVERIFY(qtTexts.isEmpty());
    }

    // Where the launcher works: the working directory when it holds a
    // medium, else the program's own directory when that holds one (the
    // medium carries its launcher at its root), else the first mounted
    // medium, else the working directory (whose start page then names what
    // is missing).
    void mediumRoot_data()
    {
        QTest::addColumn<QStringList>("media");
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("programDir");
        QTest::addColumn<QStringList>("mounts");
        QTest::addColumn<QString>("expected");

        const QString m = QStringLiteral("/media/u/DVD");
        const QString stick = QStringLiteral("/media/u/STICK");
        const QString home = QStringLiteral("/home/u");
        const QString bin = QStringLiteral("/usr/bin");
        QTest::newRow("working directory is the medium")
            << QStringList{m, stick} << m << stick << QStringList{stick} << m;
        QTest::newRow("program on the medium, started elsewhere")
            << QStringList{m, stick} << home << m << QStringList{stick, m} << m;
        QTest::newRow("installed program, started on the medium")
            << QStringList{m} << m << bin << QStringList() << m;
        QTest::newRow("installed program from the menu: the mounted medium")
            << QStringList{m} << home << bin << QStringList{QStringLiteral("/media/u/USB"), m} << m;
        QTest::newRow("two media mounted: the first")
            << QStringList{m, stick} << home << bin << QStringList{stick, m} << stick;
        QTest::newRow("no medium anywhere")
            << QStringList() << home << bin << QStringList{stick} << home;
        QTest::newRow("working directory unknown, program on the medium")
            << QStringList{m} << QString() << m << QStringList() << m;
        QTest::newRow("working directory unknown, no medium")
            << QStringList() << QString() << bin << QStringList() << QString();
        QTest::newRow("program directory unknown")
            << QStringList{m} << home << QString() << QStringList{m} << m;
    }

    void mediumRoot()
    {
        QFETCH(QStringList, media);
        QFETCH(QString, cwd);
        QFETCH(QString, programDir);
        QFETCH(QStringList, mounts);
        QFETCH(QString, expected);
        QStringList asked;
        const auto holds = [&](const QString &dir) {
            asked.append(dir);
            return media.contains(dir);
        };
        QCOMPARE(lv::chooseMediumRoot(cwd, programDir, mounts, holds), expected);
        // An empty name is never looked at: it would be the working
        // directory again.
        QVERIFY(!asked.contains(QString()));
    }

#ifndef _WIN32
    // Which mounts count as media, as the kernel's table writes them.
    void mediaMounts()
    {
        const QByteArray table =
            "/dev/sda1 / ext4 rw,relatime 0 0\n"
            "proc /proc proc rw 0 0\n"
            "/dev/sr0 /media/anna/MERKANTO\\0402007 iso9660 ro,nosuid 0 0\n"
            "/dev/sdb1 /run/media/bernd/STICK vfat rw 0 0\n"
            "/dev/sdc1 /mnt vfat rw 0 0\n"
            "/dev/sdd1 /media/usb\\134x vfat rw 0 0\n"
            "nfs:/srv /mnt/share nfs rw 0 0\n"
            "tmpfs /media tmpfs rw 0 0\n"
            "/dev/sde1 /mediathek ext4 rw 0 0\n"
            "/dev/sdb1 /run/media/bernd/STICK vfat rw 0 0\n"
            "broken\n";
        const QList<QByteArray> expected{"/media/anna/MERKANTO 2007", "/run/media/bernd/STICK",
                                         "/media/usb\\x"};
        QCOMPARE(lv::mediaMountsFrom(table), expected);
        // This machine's own table is read without fault.
        for (const QByteArray &m : lv::platform().mediaMountPoints())
            QVERIFY(m.startsWith("/media/") || m.startsWith("/run/media/"));
    }
#endif

    // The launcher enters the medium its program lies on when started from
    // a directory that holds none; the program is the one argv0 names, also
    // when the dynamic loader started it.
    void entersProgramsMedium_data()
    {
        QTest::addColumn<QString>("argv0"); // %1: the medium
        QTest::addColumn<bool>("cwdHoldsMedium");
        QTest::addColumn<bool>("entered");
        QTest::newRow("absolute") << QStringLiteral("%1/lorvane") << false << true;
        QTest::newRow("relative to the working directory") << QStringLiteral("../medium/lorvane") << false << true;
        QTest::newRow("through PATH: the installed program") << QStringLiteral("lorvane") << false << false;
        QTest::newRow("working directory holds a medium") << QStringLiteral("%1/lorvane") << true << false;
        QTest::newRow("no argv0") << QString() << false << false;
    }

    void entersProgramsMedium()
    {
        QFETCH(QString, argv0);
        QFETCH(bool, cwdHoldsMedium);
        QFETCH(bool, entered);
        const QString medium = _cwd->filePath(QStringLiteral("medium"));
        const QString start = _cwd->filePath(QStringLiteral("start"));
        for (const QString &dir : {medium + QStringLiteral("/apache22"), medium + QStringLiteral("/php5"),
                                   start})
            QVERIFY(QDir().mkpath(dir));
        if (cwdHoldsMedium) {
            QVERIFY(QDir().mkpath(start + QStringLiteral("/apache22")));
            QVERIFY(QDir().mkpath(start + QStringLiteral("/php5")));
        }
        QVERIFY(!lv::holdsMedium(QCoreApplication::applicationDirPath()));
        QVERIFY(QDir::setCurrent(start));
        const QByteArray arg = QFile::encodeName(argv0.arg(medium));
        lv::enterMedium(argv0.isNull() ? nullptr : arg.constData());
        QCOMPARE(QDir::currentPath(), entered ? medium : start);
    }

    // The test itself is the same rule on real directories.
    void holdsMedium()
    {
        const QString root = _cwd->path();
        QVERIFY(!lv::holdsMedium(root));
        QVERIFY(QDir(root).mkpath(QStringLiteral("apache22")));
        QVERIFY(!lv::holdsMedium(root));
        QVERIFY(QDir(root).mkpath(QStringLiteral("php5")));
        QVERIFY(lv::holdsMedium(root));
        QVERIFY(lv::holdsMedium(root + QLatin1Char('/')));
        QVERIFY(!lv::holdsMedium(QString()));
    }
};

QTEST_MAIN(TstDesktop)
#include "tst_desktop.moc"
