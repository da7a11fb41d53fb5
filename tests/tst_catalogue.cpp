// The shipped catalogue as the classes look it up, edition catalogues beside
// it, and the resources that travel inside the program.

#include "core/Catalogue.h"
#include "core/FillCache.h"
#include "core/RunSettings.h"
#include "gui/AboutProgramm.h"
#include "gui/LvWindow.h"
#include "QmDamage.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QResource>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>
#include <QtTest>

#include <optional>

namespace {

// Set by the build. Tests append a slash, a catalogue name and .qm, so the value carries no slash
// of its own at the end.
const QString fixtures = QStringLiteral(LV_WIDGET_FIXTURES);
// Several translations end with this paragraph while their keys do not. In those rows the expected
// text therefore differs from the key, and a lookup that merely fell back to the key would fail.
const QString closing = QStringLiteral("\n\nBitte beenden Sie das Programm durch einen Klick auf \"Abbrechen\".");

// The lookup each class makes, in its own context.
QString lookup(const QByteArray &context, const QByteArray &key, const QByteArray &comment)
{
    // tr() takes a null pointer as "no comment", which is also its default. With a comment given,
    // QTranslator first looks for the entry with that comment and then for the one without, and
    // the usage rows depend on that second attempt.
    const char *c = comment.isEmpty() ? nullptr : comment.constData();
    // The call has to go through the class itself: its tr() supplies the context, so passing a
    // different class here would search other entries. The key may be a run-time string because
    // tr() is an ordinary function; it is decoded as UTF-8, which keys such as "Über" need.
    if (context == "LvWindow")
        return LvWindow::tr(key.constData(), c);
    if (context == "AboutProgramm")
        return AboutProgramm::tr(key.constData(), c);
    if (context == "FillCache")
        return FillCache::tr(key.constData(), c);
    if (context == "QObject")
        return QObject::tr(key.constData(), c);
    // No row expects this text, so a mistyped context in a data table fails at the comparison
    // instead of passing as an untranslated key.
    return QStringLiteral("unknown context");
}

// Reads a whole file, from the resources (":/...") or from disk, since QFile takes both kinds of
// path. A file that cannot be opened and an empty one both give an empty array, which is why
// callers check for that before they look at the content.
QByteArray resource(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

// Expected by both shipped() and runSettings(). The adjacent literals are joined with nothing in
// between, so each piece but the last ends with its own space. %TEMP% is expected literally:
// neither the lookup nor reading the settings expands it.
const QString serverLine = QStringLiteral(
    "\"E:\\portable_apache\\apache22\\bin\\httpd.exe\" -w -f \"E:\\portable_apache\\apache22\\conf\\httpd.conf\" "
    "-d \"E:\\portable_apache\\apache22\\.\" -E \"%TEMP%\\error.log\" -c \"LogLevel debug\" -C \"LogLevel debug\" "
    "-c \"ErrorLog '%TEMP%\\error.log'\" -C \"PidFile '%TEMP%\\apache.pid'\" -c \"PidFile '%TEMP%\\apache.pid'\" "
    "-C \"DocumentRoot 'E:\\portable_apache\\apache22\\htdocs'\" "
    "-C \"LoadModule php5_module 'E:\\portable_apache\\php5\\php5apache2_2.dll'\" "
    "-C \"AddType application/x-httpd-php .php\" -C \"PHPIniDir '%TEMP%'\"");

} // namespace

// The tests share no catalogue: one that needs translations installs its own for its scope, so the
// order of the tests does not matter and noCatalogue() can count on finding none.
class TstCatalogue : public QObject
{
    Q_OBJECT

private:
    // Installs the catalogue at path for one scope.
    struct Installed {
        // The application keeps a pointer to this object and does not own it, so it must stay at
        // one address while installed. QTranslator cannot be copied, which rules out copying the
        // struct as well.
        QTranslator translator;
        // Tests check this first. Without a catalogue tr() returns the key, and rows whose
        // expected text equals the key would pass without having tested anything.
        bool loaded = false;
        // Loads first and installs only on success, so a failed load leaves the application's
        // translators as they were.
        explicit Installed(const QString &path)
        {
            loaded = translator.load(path);
            if (loaded)
                QCoreApplication::installTranslator(&translator);
        }
        // Runs before the member translator is destroyed, and also when a failed check returns
        // early from the test. Removing a translator that was never installed does no harm.
        ~Installed() { QCoreApplication::removeTranslator(&translator); }
    };

private slots:
    void initTestCase()
    {
        // tr() uses the class name as the context under which the catalogue files its entries.
        // After a renaming, or without Q_OBJECT, the lookups would miss and return their keys;
        // this test names that cause directly.
        QCOMPARE(LvWindow::staticMetaObject.className(), "LvWindow");
        QCOMPARE(AboutProgramm::staticMetaObject.className(), "AboutProgramm");
        QCOMPARE(FillCache::staticMetaObject.className(), "FillCache");
    }

    void shipped_data()
    {
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<QString>("expected");

        // The usage texts are stored without comment and asked for with one.
        QTest::newRow("Usage") << QByteArray("QObject") << QByteArray("Usage") << QByteArray("usage")
                               << QStringLiteral("Anwendung");
        QTest::newRow("option") << QByteArray("QObject") << QByteArray("option") << QByteArray("usage")
                                << QStringLiteral("Option");
        QTest::newRow("this output") << QByteArray("QObject") << QByteArray("this output") << QByteArray("usage")
                                     << QStringLiteral("Diese Ausgabe");

        // Shortens the rows for the LvWindow context, which are asked for without a comment. The
        // row name is separate from the key because many keys are whole sentences.
        auto lv = [](const char *name, const char *key, const QString &expected) {
            QTest::newRow(name) << QByteArray("LvWindow") << QByteArray(key) << QByteArray() << expected;
        };
        lv("Window Title", "Window Title", QStringLiteral("Vorlenta Merkanto"));
        lv("Programm Title", "Programm Title", QStringLiteral("Merkanto"));
        lv("startapache", "startapache", serverLine);
        lv("startfirefox", "startfirefox", QStringLiteral("vizizod20\\FirefoxPortable.exe"));
        lv("php5-ini-template", "php5-ini-template", QStringLiteral("php5/php.nin"));
        // The key looks like a usable name itself and differs from the stored value only in its
        // last digits: 0815 is asked for, 0001 must come back.
        lv("scratch name", "zqt-hrn-apache-vx0815", QStringLiteral("zqt-hrn-apache-vx0001"));
        lv("exit button", "Been&den", QStringLiteral("Been&den"));
        lv("about button", "Über", QStringLiteral("Über"));
        lv("start button", "Mitgelieferten Browser starten", QStringLiteral("Datenbanksuche starten"));
        lv("restart button", "Mitgelieferten Browser neu starten", QStringLiteral("Datenbanksuche neu starten"));
        lv("files missing", "Es fehlen wichtige Dateien.", QStringLiteral("Es fehlen wichtige Dateien.") + closing);
        lv("TEMP unset", "Die Umgebungsvariable %TEMP% ist nicht gesetzt.",
           QStringLiteral("Die Umgebungsvariable %TEMP% ist nicht gesetzt.") + closing);
        lv("write permission, first piece", "Sie haben kein Schreibrecht auf das temporäre Verzeichnis \"",
           QStringLiteral("Sie haben kein Schreibrecht auf das temporäre Verzeichnis \""));
        // The sentence is stored in two pieces around a quoted part. The closing paragraph belongs
        // to this second piece; in the first it would land in the middle of the sentence.
        lv("write permission, closing piece", "\".", QStringLiteral("\".") + closing);
        lv("running notice", "Beenden Sie das Programm erst, wenn Sie fertig geguckt haben.",
           QStringLiteral("Beenden Sie dieses Programm erst, wenn Sie mit der Arbeit in \"Merkanto\" fertig sind."));
        lv("eSTART_GetPWD", "Kann das aktuelle Directory nicht feststellen",
           QStringLiteral("Kann das aktuelle Directory nicht feststellen"));
        lv("eSTART_EnvTemp", "Es fehlt die Environmentvariable %TEMP%.",
           QStringLiteral("Es fehlt die Environmentvariable %TEMP%."));
        lv("eSTART_EmptyPhpIni", "Die Vorlagedatei php.nin ist leer.",
           QStringLiteral("Die Vorlagedatei php.nin ist leer."));
        lv("eSTART_MissPhpIni", "Es fehlt die Vorlagedatei php.nin.",
           QStringLiteral("Es fehlt die Vorlagedatei php.nin."));
        lv("eSTART_Apache", "Der Webserver konnte nicht gestartet werden.",
           QStringLiteral("Der Webserver konnte nicht gestartet werden."));
        lv("eKILL_Apache",
           "Der Webserver konnte nicht beendet werden. Bitte öffnen Sie den Taskmanager, wechseln Sie dort in den "
           "Reiter \"Prozesse\" und beenden Sie dort alle Prozesse mit dem Namen \"httpd.exe\"",
           QStringLiteral("Der Webserver konnte nicht beendet werden. Bitte öffnen Sie den Taskmanager, wechseln "
                          "Sie dort in den Reiter \"Prozesse\" und beenden Sie dort alle Prozesse mit dem Namen "
                          "\"httpd.exe\""));
        lv("eDIED_Apache", "Der Webserver hat sich unerwartet beendet.",
           QStringLiteral("Der Webserver hat sich unerwartet beendet."));
        // This text names the directory that the startfirefox value points into. If that directory
        // changes, both entries have to change.
        lv("eSTART_FireFox", "Der mitgelieferte Browser konnte nicht gestartet werden.",
           QStringLiteral("\"Portable Firefox\" im Verzeichnis \"vizizod20\" konnte nicht gestartet werden."));
        // Pins the fallback: for a key the catalogue does not hold, tr() hands back the key
        // itself.
        lv("not in the catalogue", "Kein Eintrag", QStringLiteral("Kein Eintrag"));

        QTest::newRow("about title") << QByteArray("AboutProgramm") << QByteArray("Programm Title") << QByteArray()
                                     << QStringLiteral("Merkanto");
        QTest::newRow("cache list") << QByteArray("FillCache") << QByteArray("quendal\\slurp.cfg") << QByteArray()
                                    << QStringLiteral("quendal\\slurp.cfg");
        // The same key in another context is another entry.
        QTest::newRow("window title elsewhere") << QByteArray("AboutProgramm") << QByteArray("Window Title")
                                                << QByteArray() << QStringLiteral("Window Title");
        // The entry exists under QObject, but the context is part of the lookup. Even the second
        // attempt without the comment finds nothing here, so the key comes back.
        QTest::newRow("usage text elsewhere") << QByteArray("LvWindow") << QByteArray("Usage")
                                              << QByteArray("usage") << QStringLiteral("Usage");
    }

    void shipped()
    {
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, comment);
        QFETCH(QString, expected);

        // Lives until the function returns, so the lookup below runs with the catalogue installed
        // and the next row starts without it.
        Installed cat(QStringLiteral(":/text/lorvane_de"));
        QVERIFY(cat.loaded);
        QCOMPARE(lookup(context, key, comment), expected);
    }

    void serverLineLength()
    {
        Installed cat(QStringLiteral(":/text/lorvane_de"));
        QVERIFY(cat.loaded);
        const QString line = LvWindow::tr("startapache");
        // shipped() compares the entry with serverLine, so an edit made to both alike would still
        // pass there. The fixed length makes such a change show up here; whoever changes the line
        // on purpose updates the number too.
        QCOMPARE(line.size(), 484);
        QVERIFY(!line.contains(QLatin1Char('\n')));
    }

    // Edition catalogues compiled by lrelease, as a disk lorvane_de.qm would be.
    void edition_data()
    {
        // Holds the bare name; edition() adds the directory and the suffix, so "server_only"
        // becomes the file server_only.qm among the fixtures.
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QByteArray>("context");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("expected");

        // This catalogue has the server line but none of the other entries asked for here. Those
        // rows expect the plain key: a partial catalogue is not filled up from the built-in one.
        const QString server = QStringLiteral("server_only");
        QTest::newRow("server only: command line")
            << server << QByteArray("LvWindow") << QByteArray("startapache")
            << QStringLiteral("\"E:\\portable_apache\\srv\\httpd\" -d \"%TEMP%\"");
        QTest::newRow("server only: window title")
            << server << QByteArray("LvWindow") << QByteArray("Window Title") << QStringLiteral("Window Title");
        QTest::newRow("server only: page title")
            << server << QByteArray("LvWindow") << QByteArray("Programm Title") << QStringLiteral("Programm Title");
        QTest::newRow("server only: about title") << server << QByteArray("AboutProgramm")
                                                  << QByteArray("Programm Title") << QStringLiteral("Programm Title");
        QTest::newRow("server only: start button")
            << server << QByteArray("LvWindow") << QByteArray("Mitgelieferten Browser starten")
            << QStringLiteral("Mitgelieferten Browser starten");
        QTest::newRow("server only: scratch name") << server << QByteArray("LvWindow")
                                                   << QByteArray("zqt-hrn-apache-vx0815")
                                                   << QStringLiteral("zqt-hrn-apache-vx0815");
        // An empty translation must read like an absent entry and give the key, not an empty
        // title. The next row shows that the other entry of the same catalogue still works.
        QTest::newRow("empty translation") << QStringLiteral("empty_entry") << QByteArray("LvWindow")
                                           << QByteArray("Window Title") << QStringLiteral("Window Title");
        QTest::newRow("beside the empty one") << QStringLiteral("empty_entry") << QByteArray("LvWindow")
                                              << QByteArray("Programm Title") << QStringLiteral("Titel");
    }

    void edition()
    {
        QFETCH(QString, catalogue);
        QFETCH(QByteArray, context);
        QFETCH(QByteArray, key);
        QFETCH(QString, expected);

        Installed cat(fixtures + QLatin1Char('/') + catalogue + QStringLiteral(".qm"));
        QVERIFY(cat.loaded);
        // The rows carry no comment column, so each lookup is made without one.
        QCOMPARE(lookup(context, key, QByteArray()), expected);
    }

    // A disk catalogue that lacks a setting the run needs is of no use for a
    // run: the first such key, and nothing for one that has them all.
    void runKeys_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<bool>("scramble");
        // The key that must be reported; an empty array means that nothing is missing.
        QTest::addColumn<QByteArray>("missing");
        QTest::newRow("the built-in one") << QStringLiteral(":/text/lorvane_de") << false << QByteArray();
        QTest::newRow("an edition with the settings") << fixtures + QStringLiteral("/usage_only.qm") << false
                                                      << QByteArray();
        // Shows the order of the check. This catalogue also lacks the template and the scratch
        // name, but the server line is present and the browser line is asked for next, so
        // startfirefox is the one reported.
        QTest::newRow("only the server line") << fixtures + QStringLiteral("/server_only.qm") << false
                                              << QByteArray("startfirefox");
        QTest::newRow("no server line") << fixtures + QStringLiteral("/lacks_server_line.qm") << false
                                        << QByteArray("startapache");
        // An entry that is there but empty counts as missing, just like the absent one in the row
        // before.
        QTest::newRow("an empty server line") << fixtures + QStringLiteral("/empty_server_line.qm") << false
                                              << QByteArray("startapache");
        QTest::newRow("no browser line") << fixtures + QStringLiteral("/lacks_browser_line.qm") << false
                                         << QByteArray("startfirefox");
        QTest::newRow("no template") << fixtures + QStringLiteral("/lacks_template.qm") << false
                                     << QByteArray("php5-ini-template");
        QTest::newRow("no scratch name") << fixtures + QStringLiteral("/lacks_scratch_name.qm") << false
                                         << QByteArray("zqt-hrn-apache-vx0815");
        // The entries are still in the file, as the second row shows for the same catalogue, but
        // with damaged hashes no lookup reaches them. The first key asked for is therefore the one
        // reported.
        QTest::newRow("hash table damaged") << fixtures + QStringLiteral("/usage_only.qm") << true
                                            << QByteArray("startapache");
        QTest::newRow("the built-in one, hash table damaged") << QStringLiteral(":/text/lorvane_de") << true
                                                              << QByteArray("startapache");
    }

    void runKeys()
    {
        QFETCH(QString, catalogue);
        QFETCH(bool, scramble);
        QFETCH(QByteArray, missing);
        // The source may be a resource or a fixture on disk. The bytes are taken into memory so
        // that they can be altered without touching either.
        QByteArray qm = resource(catalogue);
        QVERIFY(!qm.isEmpty());
        if (scramble)
            qm = scrambleQmHashes(qm);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("lorvane_de.qm"));
        QFile out(path);
        // Comparing the count catches a short write, which would otherwise look like a damaged
        // catalogue further down.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(qm) == qm.size());
        // QFile buffers what it writes. Without closing, the load below could read a file that is
        // still incomplete.
        out.close();
        // Sound in structure, so only the keys tell.
        lv::Catalogue cat;
        QVERIFY(cat.loadChecked(path));
        // The catalogue is passed in directly and not installed, so the answer depends on this
        // file alone.
        QCOMPARE(lv::missingRunKey(cat), missing);
    }

    // The settings a run reads once from the catalogue; an entry the
    // catalogue lacks is its key, but no writable folder and the usual port.
    void runSettings_data()
    {
        QTest::addColumn<QString>("catalogue");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("browser");
        QTest::addColumn<QString>("iniTemplate");
        QTest::addColumn<QString>("scratchName");
        QTest::addColumn<QString>("writable");
        QTest::addColumn<int>("port");
        QTest::newRow("the built-in one")
            << QStringLiteral(":/text/lorvane_de") << serverLine << QStringLiteral("vizizod20\\FirefoxPortable.exe")
            << QStringLiteral("php5/php.nin") << QStringLiteral("zqt-hrn-apache-vx0001") << QString() << 8081;
        // Shows the fallback entry by entry: the server line comes from the catalogue, while
        // browser, template and scratch name come back as their own keys.
        QTest::newRow("only the server line")
            << fixtures + QStringLiteral("/server_only.qm")
            << QStringLiteral("\"E:\\portable_apache\\srv\\httpd\" -d \"%TEMP%\"") << QStringLiteral("startfirefox")
            << QStringLiteral("php5-ini-template") << QStringLiteral("zqt-hrn-apache-vx0815") << QString() << 8081;
        // The empty path tells runSettings() to install nothing at all.
        QTest::newRow("no catalogue") << QString() << QStringLiteral("startapache") << QStringLiteral("startfirefox")
                                      << QStringLiteral("php5-ini-template")
                                      << QStringLiteral("zqt-hrn-apache-vx0815") << QString() << 8081;
    }

    void runSettings()
    {
        QFETCH(QString, catalogue);
        // Optional, because one row runs without a catalogue. emplace() builds the object in
        // place, which it needs since it cannot be copied, and it stays installed until the end of
        // the test.
        std::optional<Installed> cat;
        if (!catalogue.isEmpty()) {
            cat.emplace(catalogue);
            QVERIFY(cat->loaded);
        }
        // Takes no catalogue as argument and reads through whatever is installed, so this call
        // must come after the installation above.
        const lv::RunSettings settings = lv::readRunSettings();
        QTEST(settings.serverCommand, "server");
        QTEST(settings.browserCommand, "browser");
        QTEST(settings.iniTemplate, "iniTemplate");
        QTEST(settings.scratchName, "scratchName");
        QTEST(settings.writable, "writable");
        // QTEST needs the value to have exactly the type of its data column, which is int, hence
        // the conversion.
        QTEST(int(settings.port), "port");
    }

    // The demo medium's own texts speak of what the window shows: the
    // buttons it names are there, its quotes are the German ones, and
    // "dieses Programm" is one program per text.
    void editionTexts()
    {
        // Reads the translation source and not a compiled catalogue, so the texts are checked as
        // they were written.
        QFile ts(QStringLiteral(LV_SOURCE_DIR "/medium/lorvane_de.ts"));
        QVERIFY(ts.open(QIODevice::ReadOnly));
        QXmlStreamReader xml(&ts);
        // Both keep their value from one element to the next: a context's name comes before its
        // messages, and a message's source before its translation. When a translation is reached,
        // they say where it belongs.
        QString context, source;
        QHash<QString, QString> texts;
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement())
                continue;
            if (xml.name() == QLatin1String("name"))
                context = xml.readElementText();
            else if (xml.name() == QLatin1String("source"))
                source = xml.readElementText();
            else if (xml.name() == QLatin1String("translation") &&
                     context == QLatin1String("LvWindow"))
                texts.insert(source, xml.readElementText());
        }
        // atEnd() is also true after a parse error, so the loop ends early on a malformed file.
        // Without this check the tests below would work on a partial set of texts.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // Button labels as the user sees them: the ampersand marking the shortcut is removed, so
        // "Been&den" becomes "Beenden", the form in which a sentence would quote it.
        QStringList buttons;
        for (const char *key : {"Been&den", "Über", "Mitgelieferten Browser starten",
                                "Mitgelieferten Browser neu starten"})
            buttons << QString(texts.value(QString::fromUtf8(key))).remove(QLatin1Char('&'));
        // value() gives an empty string for a key that is not in the file, and a null QString
        // equals an empty one. This catches a label that is absent as well as one left empty.
        QVERIFY(!buttons.contains(QString()));
        // Captures what stands between a low opening and a high closing quotation mark. It stops
        // at the first closing mark, so two buttons named in one text give two matches.
        static const QRegularExpression clickOn(QStringLiteral("Klick auf „([^“]*)“"));
        // Entries that are settings and not texts for the user. Command lines need straight
        // quotation marks, which the check below forbids.
        const QStringList settings{QStringLiteral("startapache"), QStringLiteral("startfirefox"),
                                   QStringLiteral("php5-ini-template"),
                                   QStringLiteral("zqt-hrn-apache-vx0815")};
        int clicks = 0;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            if (settings.contains(it.key()))
                continue;
            const QString &text = it.value();
            QVERIFY2(!text.contains(QLatin1Char('"')), qPrintable(text));
            QVERIFY2(text.count(QStringLiteral("dieses Programm")) <= 1, qPrintable(text));
            // If a text tells the user to click on something, the name must follow in German
            // quotation marks. Otherwise the loop below would find no match in it and pass over it
            // silently.
            QVERIFY2(!text.contains(QStringLiteral("Klick auf")) || text.contains(clickOn),
                     qPrintable(text));
            // The counter goes up once for each button name that was checked, across all texts.
            for (auto m = clickOn.globalMatch(text); m.hasNext(); ++clicks) {
                const QString named = m.next().captured(1);
                QVERIFY2(buttons.contains(named), qPrintable(named + QStringLiteral(": ") + text));
            }
        }
        // Guards against a pattern that matches nothing, with which the loop above would check no
        // name at all. Adding or removing a text that names a button means adjusting this number.
        QCOMPARE(clicks, 3);
    }

    void noCatalogue()
    {
        // With no translator installed tr() returns the key, and the comment in the last call
        // leaves no trace in the result. A catalogue still installed from an earlier test would
        // show up here.
        QCOMPARE(LvWindow::tr("startapache"), QStringLiteral("startapache"));
        QCOMPARE(LvWindow::tr("Window Title"), QStringLiteral("Window Title"));
        QCOMPARE(QObject::tr("Usage", "usage"), QStringLiteral("Usage"));
    }

    void gpl()
    {
        const QByteArray text = resource(QStringLiteral(":/text/gpl"));
        QVERIFY(!text.isEmpty());
        QVERIFY(text.startsWith("                    GNU GENERAL PUBLIC LICENSE\r\n"));
        QVERIFY(text.contains("Version 2, June 1991\r\n"));
        QVERIFY(text.endsWith("\r\n"));
        for (qsizetype i = 0; i < text.size(); ++i) {
            // char may be signed, in which case a byte such as 0xFC would be negative and pass as
            // smaller than 0x80. The conversion makes the range check hold.
            const uchar c = static_cast<uchar>(text.at(i));
            QVERIFY2(c < 0x80 && c != 0, qPrintable(QStringLiteral("byte %1 at %2").arg(c).arg(i)));
            // Together with the next check this demands strict CR LF pairs: no LF without a CR
            // before it, no CR without an LF after it. The index tests keep the first and the last
            // byte from reading outside the text.
            if (c == '\n')
                QVERIFY2(i > 0 && text.at(i - 1) == '\r', qPrintable(QStringLiteral("bare LF at %1").arg(i)));
            if (c == '\r')
                QVERIFY2(i + 1 < text.size() && text.at(i + 1) == '\n',
                         qPrintable(QStringLiteral("bare CR at %1").arg(i)));
        }
    }

    void authors()
    {
        const QByteArray text = resource(QStringLiteral(":/text/authors"));
        QVERIFY(!text.isEmpty());
        QVERIFY(!text.contains('\0'));
        QVERIFY(text.endsWith("\r\n"));
        QList<QByteArray> lines = text.split('\n');
        // The text ends with a line break, so split() yields one more, empty element. It is taken
        // off here, which leaves 16 real lines out of 17 parts.
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), 16);
        // By reference, because chop() shortens the stored lines: the comparisons further down
        // expect them without the CR that splitting at LF leaves behind.
        for (QByteArray &line : lines) {
            QVERIFY(line.endsWith('\r'));
            line.chop(1);
            QVERIFY2(!line.contains('\r'), line.constData());
            QVERIFY2(line.endsWith("<br>"), line.constData());
        }
        // Latin-1, not UTF-8.
        QVERIFY(lines.at(0).contains("f\xfcr"));
        // The letter ü is the single byte FC in Latin-1 and the pair C3 BC in UTF-8. In the check
        // above the escape ends before the r, which is no hexadecimal digit.
        QVERIFY(!text.contains("\xc3\xbc"));
        // Positions count from 0. These are the blank lines between the blocks; in each credit an
        // indented line at 5, 9 or 13 is followed by its heading at 6, 10 or 14.
        for (int i : {1, 3, 7, 11, 15})
            QCOMPARE(lines.at(i), QByteArray("<br>"));
        QCOMPARE(lines.at(6), QByteArray("&nbsp;&nbsp;Programmierung<br>"));
        QCOMPARE(lines.at(10), QByteArray("&nbsp;&nbsp;Idee<br>"));
        QCOMPARE(lines.at(14), QByteArray("&nbsp;&nbsp;Icons<br>"));
        for (int i : {5, 9, 13}) {
            QVERIFY(lines.at(i).startsWith("&nbsp;&nbsp;"));
        }
        // Link markup exists only inside comments: strip them and none is left.
        QByteArray outside = text;
        // Cuts out one comment per pass and searches again from the start. With the opening at 10
        // and the closing mark at 20, 20 + 3 - 10 = 13 bytes go, including the three of the mark
        // itself. A comment that is never closed fails the check, so the loop cannot run on
        // forever.
        for (qsizetype open; (open = outside.indexOf("<!--")) >= 0;) {
            const qsizetype close = outside.indexOf("-->", open);
            QVERIFY(close > open);
            outside.remove(open, close + 3 - open);
        }
        // Link markup must exist in the full text, or the three checks after this one would pass
        // without proving anything.
        QVERIFY(text.contains("<a "));
        QVERIFY(!outside.contains("<a"));
        QVERIFY(!outside.contains("</a"));
        QVERIFY(!outside.contains("href"));
        // The addresses themselves stay outside the comments, shown as text.
        const QList<QByteArray> outsideLines = outside.split('\n');
        // An indent, the break tag and the CR alone take 12 + 4 + 1 = 17 bytes, so a longer line
        // still shows some text. The positions match those above as long as no comment spans a
        // line break.
        for (int i : {5, 9, 13})
            QVERIFY2(outsideLines.at(i).size() > QByteArray("&nbsp;&nbsp;<br>\r").size(),
                     outsideLines.at(i).constData());
    }

    void images_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("logo") << QStringLiteral(":/images/logo") << QSize(188, 144);
        QTest::newRow("small logo") << QStringLiteral(":/images/small-logo") << QSize(188, 82);
        for (int size : {16, 24, 32, 48, 64, 128})
            QTest::newRow(qPrintable(QStringLiteral("window icon %1").arg(size)))
                << QStringLiteral(":/images/window-icon-%1").arg(size) << QSize(size, size);
    }

    // The 256 px artwork is read by nothing in the program; the window icon
    // comes from the smaller images, the file icon from the .ico.
    void noLargeIcon()
    {
        QVERIFY(!QFile::exists(QStringLiteral(":/images/prog-icon")));
        QVERIFY(!QFile::exists(QStringLiteral(":/images/window-icon-256")));
    }

    void images()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImage image;
        // The resource names have no suffix, so the image format has to be recognised from the
        // data.
        QVERIFY(image.load(path));
        QVERIFY(!image.isNull());
        // A default QSize is invalid; a row using it would only require that the image loads.
        if (size.isValid())
            QCOMPARE(image.size(), size);
    }

    void stored_data()
    {
        QTest::addColumn<QString>("path");
        for (const char *p : {":/text/gpl", ":/text/authors", ":/text/lorvane_de", ":/images/logo",
                              ":/images/small-logo"})
            QTest::newRow(p) << QString::fromLatin1(p);
    }

    // Uncompressed and without locale qualifier: the same bytes whatever the locale.
    void stored()
    {
        QFETCH(QString, path);
        // A copy of the default locale as it stands now, kept so that it can be put back after the
        // switch to French.
        const QLocale before;
        QResource plain(path);
        QVERIFY(plain.isValid());
        QCOMPARE(plain.compressionAlgorithm(), QResource::NoCompression);
        QResource other(path, QLocale(QLocale::English, QLocale::UnitedStates));
        QVERIFY(other.isValid());
        QCOMPARE(other.size(), plain.size());
        // A QResource built without a locale uses the default one. With French set, a variant
        // meant for that language would be picked here and its size compared.
        QLocale::setDefault(QLocale(QLocale::French));
        QCOMPARE(QResource(path).size(), plain.size());
        QLocale::setDefault(before);
    }
};

// A core application is enough: the window classes serve only for their static tr(), no widget is
// created, and QImage loads without a GUI application. The tests therefore need no display.
QTEST_GUILESS_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
