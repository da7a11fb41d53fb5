// How the medium's scripts tell the user (medium/tell.sh): the desktop's
// dialog tools tried in turn until one shows the text, the text intact in
// each, and a command to copy on one line.

#include "StringList.h"
#include "Xvfb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

const QString tellScript = QStringLiteral(LV_SOURCE_DIR "/medium/tell.sh");
const QString standIn = QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/dialogs/stand-in-tool.sh");
const QStringList tools{QStringLiteral("zenity"), QStringLiteral("kdialog"),
                        QStringLiteral("gxmessage"), QStringLiteral("xmessage"),
                        QStringLiteral("notify-send")};

const QString longText = QStringLiteral(
    "Auf diesem Rechner fehlen Bibliotheken, die das Programm braucht: libEGL.so.1, libxcb.so.1.\n"
    "Bitte installieren Sie auf Debian oder Ubuntu: sudo apt install libegl1 libxcb1 "
    "libwayland-client0\n"
    "Starten Sie das Medium danach erneut.");

} // namespace

class TstTell : public QObject
{
    Q_OBJECT

private slots:
    void toolsInTurn_data();
    void toolsInTurn();
    void umlautsInXmessage();
};

void TstTell::toolsInTurn_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("broken");
    QTest::addColumn<QString>("shown"); // the tool that showed it, or empty

    for (const QString &tool : tools)
        if (tool != QLatin1String("xmessage"))
            QTest::addRow("%s alone", qPrintable(tool))
                << QStringList{tool} << QStringList() << tool;
    QTest::newRow("zenity cannot load")
        << L({"zenity", "kdialog"}) << L({"zenity"}) << QStringLiteral("kdialog");
    QTest::newRow("all but the last fail")
        << L({"zenity", "kdialog", "gxmessage", "notify-send"})
        << L({"zenity", "kdialog", "gxmessage"}) << QStringLiteral("notify-send");
    QTest::newRow("all fail") << L({"zenity", "gxmessage"}) << L({"zenity", "gxmessage"})
                              << QString();
    QTest::newRow("none") << QStringList() << QStringList() << QString();
}

// Stand-ins for the tools on a PATH of their own, with the few tools the
// helper itself needs.
void TstTell::toolsInTurn()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, broken);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString log = dir.filePath(QStringLiteral("log"));
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(log));
    for (const char *needed : {"awk", "sed", "date", "env", "cat"}) {
        const QString path = QStandardPaths::findExecutable(QLatin1String(needed));
        QVERIFY2(!path.isEmpty(), needed);
        QVERIFY(QFile::link(path, bin + QLatin1Char('/') + QLatin1String(needed)));
    }
    for (const QString &tool : present)
        QVERIFY(QFile::link(standIn, bin + QLatin1Char('/') + tool));

    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin);
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":99"));
    env.insert(QStringLiteral("LV_DIALOG_LOG"), log);
    env.insert(QStringLiteral("LV_DIALOG_BROKEN"), broken.join(QLatin1Char(' ')));
    QProcess sh;
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QStringLiteral(". \"$0\" && lv_dialog \"$1\" \"$2\""),
              tellScript, QStringLiteral("Medium kann nicht starten"), longText});
    QVERIFY(sh.waitForFinished(20000));
    QCOMPARE(sh.exitCode(), shown.isEmpty() ? 1 : 0);

    const QStringList logged = QDir(log).entryList(QDir::Files);
    QCOMPARE(logged, shown.isEmpty() ? QStringList() : QStringList{shown});
    if (shown.isEmpty())
        return;
    QFile f(log + QLatin1Char('/') + shown);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QString args = QString::fromUtf8(f.readAll());
    QVERIFY2(args.contains(QStringLiteral("Medium kann nicht starten")), qPrintable(args));
    // The command to copy is whole on one line, in whatever the tool shows.
    const QRegularExpression command(
        QStringLiteral("(^|\\n|: )sudo apt install libegl1 libxcb1 libwayland-client0(\\n|$)"));
    QVERIFY2(command.match(args).hasMatch(), qPrintable(args));
    QVERIFY2(args.contains(QStringLiteral("Starten Sie das Medium danach erneut.")),
             qPrintable(args));
    // Lines that no tool wraps again; the command's line aside. A
    // notification shows the text as it is.
    if (shown != QLatin1String("notify-send"))
        for (const QString &line : args.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 72 || line.startsWith(QLatin1String("sudo ")),
                     qPrintable(line));
}

// The real xmessage, in a locale without UTF-8: the umlauts come out right
// (read back from a screenshot).
void TstTell::umlautsInXmessage()
{
    if (!Xvfb::installed() || !Xvfb::xdotoolInstalled() ||
        QStandardPaths::findExecutable(QStringLiteral("xmessage")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("tesseract")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
        QSKIP("needs Xvfb, xdotool, xmessage, tesseract (tesseract-ocr-deu) and import "
              "(imagemagick)");
    Xvfb xvfb;
    QString error;
    QVERIFY2(xvfb.start(&error), qPrintable(error));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only xmessage of the tools: a PATH with it and the helper's own tools.
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(bin));
    for (const char *needed : {"awk", "sed", "date", "env", "cat", "xmessage"})
        QVERIFY(QFile::link(QStandardPaths::findExecutable(QLatin1String(needed)),
                            bin + QLatin1Char('/') + QLatin1String(needed)));
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), bin);
    env.insert(QStringLiteral("DISPLAY"), xvfb.display());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    QProcess sh;
    sh.setProcessEnvironment(env);
    sh.start(QStringLiteral("/bin/sh"),
             {QStringLiteral("-c"), QStringLiteral(". \"$0\" && lv_dialog \"$1\" \"$2\""),
              tellScript, QStringLiteral("Medium kann nicht starten"),
              QStringLiteral("Die Programme lassen sich hier nicht ausführen. Bitte hängen Sie das "
                             "Medium neu ein.")});
    QVERIFY(sh.waitForStarted());
    const QString window = xvfb.findWindow(QStringLiteral("Medium kann nicht starten"), &sh);
    QVERIFY2(!window.isEmpty(), "no dialog");
    const QString shot = dir.filePath(QStringLiteral("dialog.png"));
    const auto grab = [&](const QStringList &args) -> std::optional<QByteArray> {
        QProcess import;
        import.setProcessEnvironment(xvfb.environment());
        import.start(QStringLiteral("import"), QStringList{QStringLiteral("-window"), window} + args);
        if (!import.waitForFinished(20000) || import.exitCode() != 0)
            return std::nullopt;
        return import.readAllStandardOutput();
    };
    // Mapped is not drawn: a busy xmessage paints its text a moment after
    // its window shows. Taken once two grabs in a row agree on more than one
    // colour (%k colours, %# a hash of the pixels).
    QByteArray previous;
    const auto drawn = [&] {
        const QByteArray now = grab({QStringLiteral("-format"), QStringLiteral("%k %#"), QStringLiteral("info:")})
                                   .value_or(QByteArray());
        const bool settled = now.split(' ').constFirst().toInt() > 1 && now == previous;
        previous = now;
        return settled;
    };
    QVERIFY2(QTest::qWaitFor(drawn, 20000), "the dialog was never drawn");
    // Enlarged: xmessage's font is small for the OCR.
    QVERIFY(grab({QStringLiteral("-resize"), QStringLiteral("300%"), shot}));
    QProcess ocr;
    // One thread: on a busy machine its OpenMP threads spin waiting for each
    // other, and a read of a second takes a minute.
    QProcessEnvironment ocrEnv = QProcessEnvironment::systemEnvironment();
    ocrEnv.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    ocr.setProcessEnvironment(ocrEnv);
    ocr.start(QStringLiteral("tesseract"),
              {shot, QStringLiteral("-"), QStringLiteral("-l"), QStringLiteral("deu")});
    QVERIFY(ocr.waitForFinished(60000));
    const QString read = QString::fromUtf8(ocr.readAllStandardOutput());
    QVERIFY2(read.contains(QStringLiteral("ausführen")) && read.contains(QStringLiteral("hängen")),
             qPrintable(read));
    QVERIFY(xvfb.pressKey(window, QStringLiteral("Return")));
    QVERIFY(sh.waitForFinished(10000));
    QCOMPARE(sh.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TstTell)
#include "tst_tell.moc"
