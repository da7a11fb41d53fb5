#pragma once

// The ways a start fails, each listed once: what is broken, the error the
// run reports for it, the German message the window shows, and how far the
// start got. The run's suite goes through all of them without a window; the
// failures suite presses the window's start button for those marked so.

#include "FakePlatform.h"
#include "Medium.h"

#include "core/Run.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <unistd.h>

namespace startfailures {

enum Failure {
    NoWorkingDir,
    QuoteInMedium,
    QuoteInTemp,
    DoubleQuoteInMedium,
    VariableInMedium,
    VariableInTemp,
    TempFull,
    CatalogueDamaged,
    NoScratchBase,
    ScratchTaken,
    PortTaken,
    TemplateMissing,
    TemplateEmpty,
    ServerMissing,
    BlankServerCommand,
    ServerGivesUp,
    BrowserMissing,
    BrowserFailsAtOnce,
    ServerDies,
};

struct Row
{
    const char *name;
    Failure failure;
    lv::Run::Started started; // what the press itself says
    lv::Run::StartErrors error;
    QString message; // the window's error page, %1 the path where it names one
    bool serverStarted;
    bool scratchMade;   // got as far as the scratch directory (false: nothing written)
    bool phpIni;        // php.ini was written there
    bool throughWindow; // also pressed in a shown window
    QString mediumName = QStringLiteral("medium");
    QString tempName = QStringLiteral("temp");
};

// A browser that stays and never asks the port.
inline QString idleBrowser()
{
    return QStringLiteral("sleep 60");
}

inline QList<Row> rows()
{
    using lv::Run;
    const auto F = Run::Started::Failed;
    const auto W = Run::Started::Waiting;
    const QString apache = QStringLiteral("Der Webserver konnte nicht gestartet werden.");
    const QString noTemp = QStringLiteral("Es fehlt die Environmentvariable %TEMP%.");
    const QString quote =
        QStringLiteral("Der Pfad \"%1\" enthält ein Hochkomma ('), das der Webserver nicht "
                       "verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.");
    // What php.ini's strings or the server's configuration would take for
    // their own syntax: refused before anything is written.
    const QString chars =
        QStringLiteral("Der Pfad \"%1\" enthält ein Anführungszeichen (\") oder die "
                       "Zeichenfolge ${, die PHP und der Webserver in ihrer Konfiguration "
                       "anders verstehen. Bitte verwenden Sie ein Verzeichnis ohne diese "
                       "Zeichen.");
    // The medium's catalogue names the browser and its directory.
    const QString browser = QStringLiteral(
        "\"Portable Firefox\" im Verzeichnis \"vizizod20\" konnte nicht gestartet werden.");

    QList<Row> r;
    r.append({"working directory unknown", NoWorkingDir, F, Run::eSTART_GetPWD,
              QStringLiteral("Kann das aktuelle Directory nicht feststellen"), false, false, false,
              true});
    r.append({"medium path with a quote", QuoteInMedium, F, Run::eSTART_PathQuote, quote, false,
              false, false, false, QStringLiteral("Peter's DVD")});
    r.append({"TEMP with a quote", QuoteInTemp, F, Run::eSTART_PathQuote, quote, false, false,
              false, false, QStringLiteral("medium"), QStringLiteral("Peter's Temp")});
    r.append({"no writable scratch base", NoScratchBase, F, Run::eSTART_EnvTemp, noTemp, false,
              false, false, true});
    r.append(
        {"scratch directory owned by another user", ScratchTaken, F, Run::eSTART_TempTaken,
         QStringLiteral(
             "Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer verwendet: "
             "das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis er es beendet "
             "hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis."),
         false, false, false, false});
    r.append({"medium path with a double quote", DoubleQuoteInMedium, F, Run::eSTART_PathChars,
              chars, false, false, false, false, QStringLiteral("Peter\"s DVD")});
    r.append({"medium path with ${TEMP}", VariableInMedium, F, Run::eSTART_PathChars, chars, false,
              false, false, false, QStringLiteral("DVD ${TEMP}")});
    r.append({"TEMP with ${TEMP}", VariableInTemp, F, Run::eSTART_PathChars, chars, false, false,
              false, false, QStringLiteral("medium"), QStringLiteral("Temp ${TEMP}")});
    r.append({"TEMP full", TempFull, F, Run::eSTART_TempFull,
              QStringLiteral(
                  "Das temporäre Verzeichnis \"%1\" ist voll oder nicht beschreibbar: die Datei "
                  "php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz oder "
                  "setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis."),
              false, true, false, false});
    // The medium's catalogue failed its check: the built-in one's lines
    // would fail for no reason the user could see.
    r.append(
        {"medium catalogue damaged", CatalogueDamaged, F, Run::eSTART_Catalogue,
         QStringLiteral(
             "Die Datei lorvane_de.qm auf dem Medium ist beschädigt oder unvollständig, daher "
             "kann das Programm nicht starten. Bitte verwenden Sie ein unbeschädigtes Medium."),
         false, false, false, false});
    r.append(
        {"port taken by another program", PortTaken, F, Run::eSTART_PortTaken,
         QStringLiteral(
             "Der Port 8081 wird bereits von einem anderen Programm verwendet. Bitte beenden Sie "
             "dieses Programm und starten Sie dieses dann erneut."),
         false, false, false, false});
    r.append({"template missing", TemplateMissing, F, Run::eSTART_MissPhpIni,
              QStringLiteral("Es fehlt die Vorlagedatei php.nin."), false, true, false, true});
    r.append({"template empty", TemplateEmpty, F, Run::eSTART_EmptyPhpIni,
              QStringLiteral("Die Vorlagedatei php.nin ist leer."), false, true, false, true});
    r.append(
        {"server missing", ServerMissing, F, Run::eSTART_Apache, apache, false, true, true, true});
    r.append({"server command line of blanks", BlankServerCommand, F, Run::eSTART_Apache, apache,
              false, true, true, true});
    // Started, then ended before it ever answered.
    r.append({"server gives up at once", ServerGivesUp, W, Run::eSTART_Apache, apache, true, true,
              true, false});
    r.append({"browser missing", BrowserMissing, W, Run::eSTART_FireFox, browser, true, true, true,
              true});
    r.append({"browser fails at once", BrowserFailsAtOnce, W, Run::eSTART_FireFox, browser, true,
              true, true, false});
    r.append({"server dies while it serves", ServerDies, W, Run::eDIED_Apache,
              QStringLiteral("Der Webserver hat sich unerwartet beendet."), true, true, true,
              false});
    return r;
}

// Breaks the medium (or its TEMP) as failure wants; false when that could
// not be done. Failures made elsewhere (the fake layer, a listener, a full
// file system) leave it as it is.
inline bool breakMedium(Medium &m, Failure failure)
{
    switch (failure) {
    case TemplateMissing:
        return QFile::remove(m.path() + QStringLiteral("/php5/php.nin"));
    case TemplateEmpty:
        return sys::writeFile(m.path() + QStringLiteral("/php5/php.nin"), QByteArray());
    case ServerMissing:
        return QFile::remove(m.path() + QStringLiteral("/apache22/bin/httpd"));
    case BlankServerCommand:
        return m.override({{QStringLiteral("startapache"), QStringLiteral("   ")}});
    case ServerGivesUp:
        return m.override({{QStringLiteral("startapache"), peer("lv-peer-exit")},
                           {QStringLiteral("startfirefox"), idleBrowser()}});
    case BrowserMissing:
        return QFile::remove(m.path() + QStringLiteral("/browser/browser"));
    case BrowserFailsAtOnce:
        return m.override(
            {{QStringLiteral("startfirefox"),
              peer("lv-peer-browser-exit") +
                  QStringLiteral(" 127 \"start-browser: Es ist kein Browser installiert.\"")}});
    case ServerDies:
        return m.override({{QStringLiteral("startfirefox"), idleBrowser()}});
    case ScratchTaken:
        return QDir().mkpath(m.scratch()) &&
               ::chown(QFile::encodeName(m.scratch()).constData(), 4242, 4242) == 0;
    default:
        return true;
    }
}

// Whether failure is made by the fake layer (fake() below).
inline bool needsFake(Failure failure)
{
    return failure == NoWorkingDir || failure == NoScratchBase || failure == ScratchTaken;
}

// Sets up the fake layer for a failure that needsFake().
inline void fake(FakePlatform &fake, Failure failure)
{
    if (failure == NoWorkingDir) {
        fake.cwd = std::optional<QByteArray>();
        return;
    }
    // NoScratchBase: every write test fails, the root directory's too;
    // ScratchTaken: only the root's, where the scratch would go next.
    fake.onAccess = [failure](const QByteArray &path,
                              lv::Platform::AccessMode mode) -> std::optional<int> {
        if (mode == lv::Platform::Write && (failure == NoScratchBase || path == "/"))
            return -1;
        return std::nullopt;
    };
    fake.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
    fake.env[QByteArrayLiteral("PUBLIC")] = std::nullopt;
    fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = std::nullopt;
}

} // namespace startfailures

Q_DECLARE_METATYPE(startfailures::Failure)
