// scripts/check-medium.sh on the real medium and on copies of it with one
// thing broken each, as edition makers break them: it must pass the sound
// one and name what is wrong with each broken one.

#include "Sys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

namespace {

// The directory comes from the build as a string literal, so the preprocessor can join it to
// "/medium". The tests only read below this path. Each breakage works on a hard-linked copy, and a
// file there must be unlinked before it is written, or the change would reach the real medium too.
const QString realMedium = QStringLiteral(LV_REAL_MEDIUM_DIR "/medium");

using Breakage = std::function<bool(const QString &medium)>;

// The copy shares its files with the real medium (hard links): a file to
// change gets an inode of its own first.
bool own(const QString &path)
{
    // Content and permissions have to be read before the remove, since the path is gone
    // afterwards. Removing drops only the copy's name for the shared inode, and the write then
    // creates a new one. The permissions are put back last, so the file differs from the original
    // in its inode alone.
    const QByteArray content = sys::readFile(path);
    const QFile::Permissions perms = QFileInfo(path).permissions();
    return QFile::remove(path) && sys::writeFile(path, content) && QFile::setPermissions(path, perms);
}

// Unlinks first for the same reason as own(), but does not carry the old permissions over. A
// caller may build the content from the same file, as the httpd.conf row does, because the
// argument is evaluated before the remove.
bool replaceFile(const QString &path, const QByteArray &content)
{
    return QFile::remove(path) && sys::writeFile(path, content);
}

// True only for a program that started, ended by itself within 60 seconds and returned 0. Its
// output goes straight to the test's own, so a tool's complaint can be read next to the failed
// check.
bool run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Rewrites the template or the catalogue source line by line.
bool editFile(const QString &path, const std::function<QByteArray(const QByteArray &)> &edit)
{
    // Splitting gives one piece more than there are newlines, and each piece gets a newline back,
    // so one too many is chopped at the end. "a\nb\n" splits into "a", "b" and "", grows to
    // "a\nb\n\n" and ends as "a\nb\n" again. A file without a final newline keeps that form as
    // well.
    QByteArray content = sys::readFile(path);
    QByteArray result;
    for (const QByteArray &line : content.split('\n'))
        result += edit(line) + '\n';
    result.chop(1);
    return replaceFile(path, result);
}

// A catalogue built from the medium's source without the given key.
bool catalogueWithout(const QString &medium, const QByteArray &key)
{
    QByteArray ts = sys::readFile(QStringLiteral(LV_SOURCE_DIR "/medium/lorvane_de.ts"));
    // The closing tags make this an exact match, so a longer key that merely starts with this one
    // is not hit. If the key is absent the function fails, and so does the row, instead of
    // checking an unchanged catalogue.
    const qsizetype at = ts.indexOf("<source>" + key + "</source>");
    if (at < 0)
        return false;
    // Searches backwards from the key for the message element around it, then forwards for its
    // end. sizeof counts the terminating null, so the closing tag adds 11 - 1 = 10 characters and
    // is cut out with the rest.
    const qsizetype begin = ts.lastIndexOf("<message>", at);
    const qsizetype end = ts.indexOf("</message>", at) + int(sizeof("</message>") - 1);
    ts.remove(begin, end - begin);
    // The edited source lies beside the copied medium, in the row's temporary directory, so the
    // checked tree gains no extra file. The old catalogue is removed before lrelease writes,
    // because writing into the existing file would go through the hard link to the real medium.
    const QString source = medium + QStringLiteral("/../edited.ts");
    return sys::writeFile(source, ts) && QFile::remove(medium + QStringLiteral("/lorvane_de.qm"))
           && run(QStringLiteral("/usr/lib/qt6/bin/lrelease"),
                  {QStringLiteral("-silent"), source, QStringLiteral("-qm"), medium + QStringLiteral("/lorvane_de.qm")});
}

} // namespace

class TstCheckMedium : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void check_data();
    void check();
    void isoImageKeepsTheMedium();
};

// A failure here makes Qt Test skip the remaining test functions, so a medium that was not built
// shows up once and not as a failure in each row.
void TstCheckMedium::initTestCase()
{
    QVERIFY2(QFileInfo(realMedium + QStringLiteral("/lorvane_de.qm")).isFile(),
             "no real medium: the medium_build test makes it");
}

void TstCheckMedium::check_data()
{
    // Each row holds a function that damages the copy, whether the script should pass the result,
    // and a text its standard output must contain. A breakage that returns false fails its row
    // before the script runs.
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QString>("said");

    // The breakage changes nothing, so this row also shows that a hard-linked copy as such does
    // not upset the script.
    QTest::newRow("sound medium") << Breakage([](const QString &) { return true; }) << true
                                  << QStringLiteral("ist in Ordnung");
    QTest::newRow("no catalogue") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/lorvane_de.qm"));
    }) << false << QStringLiteral("Der Katalog lorvane_de.qm fehlt");
    QTest::newRow("catalogue unreadable") << Breakage([](const QString &m) {
        return replaceFile(m + QStringLiteral("/lorvane_de.qm"), QByteArrayLiteral("not a catalogue\n"));
    }) << false << QStringLiteral("lorvane_de.qm lässt sich nicht lesen");
    QTest::newRow("catalogue without the server command line") << Breakage([](const QString &m) {
        return catalogueWithout(m, QByteArrayLiteral("startapache"));
    }) << false << QStringLiteral("Im Katalog fehlt \"startapache\" für LvWindow");
    QTest::newRow("catalogue without the window title") << Breakage([](const QString &m) {
        return catalogueWithout(m, QByteArrayLiteral("Window Title"));
    }) << false << QStringLiteral("Im Katalog fehlt \"Window Title\"");
    QTest::newRow("server program missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/apache22/bin/httpd"));
    }) << false << QStringLiteral("/apache22/bin/httpd (aus startapache im Katalog)");
    QTest::newRow("library missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/lib/libapr-1.so.0"));
    }) << false << QStringLiteral("braucht die Bibliothek libapr-1.so.0, die nicht auf dem Medium liegt (gesucht in /");
    // The library gets its own inode first because patchelf rewrites the file it is given. As
    // own() keeps the permissions, the missing search path is the one difference.
    QTest::newRow("library without its search path") << Breakage([](const QString &m) {
        const QString lib = m + QStringLiteral("/lib/libaprutil-1.so.0");
        return own(lib) && run(QStringLiteral("patchelf"), {QStringLiteral("--remove-rpath"), lib});
    }) << false << QStringLiteral("lib/libaprutil-1.so.0 braucht die Bibliothek");
    // The leading newline puts the unknown directive on a line of its own even if the file does
    // not end with one.
    QTest::newRow("configuration the server rejects") << Breakage([](const QString &m) {
        const QString conf = m + QStringLiteral("/apache22/conf/httpd.conf");
        return replaceFile(conf, sys::readFile(conf) + "\nNoSuchDirective on\n");
    }) << false << QStringLiteral("Der Server lehnt seine Konfiguration ab (httpd -t)");
    QTest::newRow("server listens beside the catalogue's port") << Breakage([](const QString &m) {
        return editFile(m + QStringLiteral("/apache22/conf/httpd.conf"), [](const QByteArray &line) {
            return line.startsWith("Listen ") ? QByteArrayLiteral("Listen 127.0.0.1:8082") : line;
        });
    }) << false << QStringLiteral("Der Server lauscht nicht auf 127.0.0.1:8081");
    QTest::newRow("server module missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/apache22/modules/mod_mime.so"));
    }) << false << QStringLiteral("Der Server lehnt seine Konfiguration ab");
    QTest::newRow("template missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/php5/php.nin"));
    }) << false << QStringLiteral("Die PHP-Vorlage php5/php.nin (php5-ini-template) fehlt");
    QTest::newRow("template empty") << Breakage([](const QString &m) {
        return replaceFile(m + QStringLiteral("/php5/php.nin"), QByteArray());
    }) << false << QStringLiteral("Die PHP-Vorlage php5/php.nin ist leer");
    QTest::newRow("extension_dir without the medium placeholder") << Breakage([](const QString &m) {
        return editFile(m + QStringLiteral("/php5/php.nin"), [](const QByteArray &line) {
            return line.startsWith("extension_dir") ? QByteArrayLiteral("extension_dir = \"php5/ext\"") : line;
        });
    }) << false << QStringLiteral("beginnt nicht mit dem Platzhalter für das Medium");
    QTest::newRow("extension missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/php5/ext/mbstring.so"));
    }) << false << QStringLiteral("lädt die Erweiterung mbstring");
    QTest::newRow("sessions on the medium") << Breakage([](const QString &m) {
        return editFile(m + QStringLiteral("/php5/php.nin"), [](const QByteArray &line) {
            return line.startsWith("session.save_path")
                       ? QByteArrayLiteral("session.save_path = \"E:\\portable_apache\\sessions\"")
                       : line;
        });
    }) << false << QStringLiteral("legt session.save_path auf das Medium");
    QTest::newRow("browser script missing") << Breakage([](const QString &m) {
        return QFile::remove(m + QStringLiteral("/browser/start-browser.sh"));
    }) << false << QStringLiteral("Das Startskript des Browsers, browser/start-browser.sh");
    // Two names are appended, which gives the count of 2 and the comma-separated examples in the
    // expected text. They follow the old content directly, so the list has to end with a newline.
    QTest::newRow("cache list names missing files") << Breakage([](const QString &m) {
        const QString list = m + QStringLiteral("/quendal/slurp.cfg");
        return replaceFile(list, sys::readFile(list) + "htdocs/gone.php\nlib/gone.so\n");
    }) << false << QStringLiteral("nennt 2 Datei(en), die es nicht gibt, z. B.: htdocs/gone.php,lib/gone.so");
    // The file exists and begins like a PNG signature, so its presence or first bytes alone would
    // not give it away.
    QTest::newRow("logo Qt cannot load") << Breakage([](const QString &m) {
        return replaceFile(m + QStringLiteral("/logos/startlogo.png"), QByteArrayLiteral("\x89PNG broken"));
    }) << false << QStringLiteral("Das Logo logos/startlogo.png ist kein Bild, das Qt laden kann");
    // The first argument is the link's target, which is relative and therefore resolved inside
    // lib.
    QTest::newRow("a link on the medium") << Breakage([](const QString &m) {
        return QFile::link(QStringLiteral("libz.so.1"), m + QStringLiteral("/lib/libz.so"));
    }) << false << QStringLiteral("enthält symbolische Links");
}

void TstCheckMedium::check()
{
    QFETCH(Breakage, breakage);
    QFETCH(bool, sound);
    QFETCH(QString, said);

    // Each row gets a directory of its own, removed when the function returns. Hard links cannot
    // cross file systems, so the temporary directory must be on the same one as the real medium,
    // or cp fails and the row with it.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString copy = work.filePath(QStringLiteral("medium"));
    QVERIFY(run(QStringLiteral("cp"), {QStringLiteral("-al"), realMedium, copy}));
    QVERIFY(breakage(copy));

    QProcess check;
    check.start(QStringLiteral(LV_SOURCE_DIR "/scripts/check-medium.sh"), {copy});
    QVERIFY(check.waitForFinished(120000));
    // The script's findings are expected on standard output. Standard error is kept apart and
    // appears only in the message of a failed exit status check.
    const QString report = QString::fromUtf8(check.readAllStandardOutput());
    const QByteArray errors = check.readAllStandardError();
    QCOMPARE(check.exitStatus(), QProcess::NormalExit);
    // A broken medium must give exactly 1, so a script that dies with another status does not
    // count as having found the fault.
    QVERIFY2(check.exitCode() == (sound ? 0 : 1), qPrintable(report + QString::fromUtf8(errors)));
    QVERIFY2(report.contains(said), qPrintable(report));
    QCOMPARE(report.contains(QStringLiteral("FEHLER: ")), !sound);
}

// The DVD form: every file of the medium, with its modes (Rock Ridge), as
// the image gives it back.
void TstCheckMedium::isoImageKeepsTheMedium()
{
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString back = work.filePath(QStringLiteral("back"));
    QProcess x;
    x.setProcessChannelMode(QProcess::MergedChannels);
    x.start(QStringLiteral("xorriso"), {QStringLiteral("-osirrox"), QStringLiteral("on"), QStringLiteral("-indev"),
                                        QStringLiteral(LV_REAL_MEDIUM_DIR "/medium.iso"), QStringLiteral("-extract"),
                                        QStringLiteral("/"), back});
    QVERIFY(x.waitForFinished(120000));
    QVERIFY2(x.exitCode() == 0, x.readAll().constData());

    // Comparing the lists first catches missing and additional entries, which the loop below,
    // going by the real medium's list alone, could not fully do.
    QCOMPARE(sys::tree(back), sys::tree(realMedium));
    for (const QString &entry : sys::tree(realMedium)) {
        const QString a = realMedium + QLatin1Char('/') + entry;
        const QString b = back + QLatin1Char('/') + entry;
        QVERIFY2(!sys::isLink(b), qPrintable(entry));
        // The suite swapped in its own browser after the image was made.
        if (entry == QStringLiteral("browser/start-browser.sh"))
            continue;
        // The mask keeps the nine permission bits and drops the file type. Directories are
        // compared here too, while contents are compared for regular files only.
        QCOMPARE(sys::fileId(b).mode & 0777, sys::fileId(a).mode & 0777);
        if (QFileInfo(a).isFile())
            QVERIFY2(sys::readFile(a) == sys::readFile(b), qPrintable(entry));
    }
    // The comparison above would also pass if both sides lacked the bit, so the program's execute
    // permission for its owner is checked by itself.
    QVERIFY(sys::fileId(back + QStringLiteral("/lorvane")).mode & 0100);
}

QTEST_GUILESS_MAIN(TstCheckMedium)
#include "tst_checkmedium.moc"
