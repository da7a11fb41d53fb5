#include "gui/LvWindow.h"

#include "core/OsText.h"
#include "core/ScratchDir.h"
#include "core/Trace.h"
#include "core/platform/Platform.h"
#include "gui/AboutProgramm.h"
#include "gui/AfterExpose.h"
#include "gui/AnswerWhileBusy.h"
#include "gui/BusyFeedback.h"
#include "gui/Logo.h"
#include "gui/MessageLabel.h"
#include "gui/Png.h"

#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using lv::platform;

LvWindow *LvWindow::instance = nullptr;

namespace {

void emphasize(QLabel *label, int amount)
{
    QFont font = label->font();
    font.setBold(true);
    if (font.pixelSize() != -1)
        font.setPixelSize(font.pixelSize() + amount);
    else
        font.setPointSizeF(font.pointSizeF() + amount);
    label->setFont(font);
}

} // namespace

LvWindow *LvWindow::getInstance()
{
    if (!instance)
        instance = new LvWindow;
    if (lv::traceEnabled() && !instance) {
        std::fputs("assertion failed: instance != 0\n", stderr);
        std::abort();
    }
    return instance;
}

LvWindow::LvWindow()
    : QDialog(nullptr, Qt::WindowFlags())
{
    setWindowTitle(tr("Window Title"));
    setWindowFlags(Qt::Window);
    // Before the pages: the start page shows what the run's installation
    // check found.
    _run = new lv::Run(this);
    connect(_run, &lv::Run::failed, this, &LvWindow::showError);
    connect(_run, &lv::Run::waitOver, this, &LvWindow::enableStart);
    connect(_run, &lv::Run::browserStarted, this, &LvWindow::showRunning);
    connect(_run, &lv::Run::serverEnded, this, &LvWindow::apacheFinished);
    connect(_run, &lv::Run::browserEnded, this, &LvWindow::ffFinished);
    connect(this, &LvWindow::firstExposed, _run, &lv::Run::releaseWarmer);
    _layers = new QStackedLayout(this);
    _layers->addWidget(page1());
    _layers->addWidget(page2());
    _layers->addWidget(page3());
    _layers->setCurrentIndex(0);
}

LvWindow::~LvWindow() = default;

QLabel *LvWindow::logoLabel()
{
    auto *logoGraphic = new QLabel;
    // Decoded once for the three pages, which share the pixmap.
    if (_logo.isNull()) {
        _logo = lv::mediumLogo(QStringLiteral("logos/startlogo.png"));
        if (_logo.isNull())
            _logo = lv::pngPixmap(QStringLiteral(":/images/logo"));
    }
    logoGraphic->setPixmap(_logo);
    logoGraphic->setAccessibleName(tr("Programm Title"));
    return logoGraphic;
}

QWidget *LvWindow::messagePanel(QLabel *message)
{
    auto *theInnerPage = new QWidget;
    auto *layoutTopRightPage = new QVBoxLayout(theInnerPage);
    layoutTopRightPage->addSpacing(18);
    auto *header1Text = new QLabel(tr("Programm Title"));
    emphasize(header1Text, 10);
    header1Text->setAlignment(Qt::AlignCenter);
    layoutTopRightPage->addWidget(header1Text);
    layoutTopRightPage->addStretch(1);
    emphasize(message, 2);
    message->setWordWrap(true);
    layoutTopRightPage->addWidget(message);
    layoutTopRightPage->addStretch(2);
    return theInnerPage;
}

QWidget *LvWindow::finishPage(QWidget *thePage, QLayout *topRow, QPushButton *cancel)
{
    auto *layoutThePage = static_cast<QVBoxLayout *>(thePage->layout());
    layoutThePage->addLayout(topRow);
    auto *layoutButtons1 = new QHBoxLayout;
    if (!cancel) {
        cancel = new QPushButton(tr("Been&den"), this);
        connect(cancel, &QPushButton::clicked, this, &LvWindow::doCancel);
    }
    layoutButtons1->addWidget(cancel);
    auto *about1 = new QPushButton(tr("Über"), this);
    connect(about1, &QPushButton::clicked, this, &LvWindow::doAbout);
    layoutButtons1->addWidget(about1);
    layoutButtons1->addStretch(1);
    layoutThePage->addLayout(layoutButtons1);
    return thePage;
}

QWidget *LvWindow::page1()
{
    auto *thePage = new QWidget;
    new QVBoxLayout(thePage);
    auto *layoutTopPage = new QHBoxLayout;
    layoutTopPage->addWidget(logoLabel(), 0);

    QLabel *headerText = nullptr;
    // The run also starts its cache warmer when the check passes.
    switch (_run->prepare()) {
    case eMISS_FILES:
        headerText = new lv::MessageLabel(tr("Es fehlen wichtige Dateien."));
        break;
    case eMISS_TEMP:
        headerText = new lv::MessageLabel(tr("Die Umgebungsvariable %TEMP% ist nicht gesetzt."));
        break;
    case eMISS_ACCESS:
        headerText = new lv::MessageLabel(tr("Sie haben kein Schreibrecht auf das temporäre Verzeichnis \"")
                                + lv::fromOs(platform().getEnv("TEMP").value_or(QByteArray()))
                                + tr("\"."));
        break;
    default:
        layoutTopPage->addWidget(subPage1(), 0);
        break;
    }
    if (headerText)
        layoutTopPage->addWidget(messagePanel(headerText), 1);
    return finishPage(thePage, layoutTopPage, nullptr);
}

QWidget *LvWindow::page2()
{
    auto *thePage = new QWidget;
    new QVBoxLayout(thePage);
    auto *layoutTopPage = new QHBoxLayout;
    layoutTopPage->addWidget(logoLabel(), 0);
    _page2Header = new lv::MessageLabel(QStringLiteral("Platzhalter für Fehlermeldungen"));
    QWidget *panel = messagePanel(_page2Header);
    // Below the message, where the start page has its start button.
    auto *panelLayout = static_cast<QVBoxLayout *>(panel->layout());
    _restart2 = new QPushButton(tr("Mitgelieferten Browser neu starten"), this);
    connect(_restart2, &QPushButton::clicked, this, &LvWindow::doStart);
    _restart2->hide();
    panelLayout->insertWidget(panelLayout->count() - 1, _restart2);
    layoutTopPage->addWidget(panel, 1);
    return finishPage(thePage, layoutTopPage, nullptr);
}

QWidget *LvWindow::page3()
{
    auto *thePage = new QWidget;
    new QVBoxLayout(thePage);
    auto *layoutTopPage = new QHBoxLayout;
    layoutTopPage->addWidget(logoLabel(), 0);
    auto *notice = new lv::MessageLabel(tr("Beenden Sie das Programm erst, wenn Sie fertig geguckt haben."));
    layoutTopPage->addWidget(messagePanel(notice), 1);

    _cancel3 = new QPushButton(tr("Been&den"), this);
    connect(_cancel3, &QPushButton::clicked, this, &LvWindow::doCancel);
    _cancel3->setEnabled(false);
    _timer = new QTimer(this);
    _timer->setInterval(lv::Run::exitDelayMs);
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &LvWindow::enableExit);
    return finishPage(thePage, layoutTopPage, _cancel3);
}

QWidget *LvWindow::subPage1()
{
    auto *panel = new QWidget;
    auto *layout = new QVBoxLayout(panel);
    layout->addSpacing(18);
    auto *title = new QLabel(tr("Programm Title"));
    emphasize(title, 10);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title, 0);
    layout->addStretch(1);
    _start = new QPushButton(tr("Mitgelieferten Browser starten"), this);
    connect(_start, &QPushButton::clicked, this, &LvWindow::doStart);
    layout->addWidget(_start, 0);
    return panel;
}

void LvWindow::showError(StartErrors error)
{
    const char *key = nullptr;
    switch (error) {
    case eSTART_GetPWD:
        key = QT_TR_NOOP("Kann das aktuelle Directory nicht feststellen");
        break;
    case eSTART_EnvTemp:
        key = QT_TR_NOOP("Es fehlt die Environmentvariable %TEMP%.");
        break;
    case eSTART_EmptyPhpIni:
        key = QT_TR_NOOP("Die Vorlagedatei php.nin ist leer.");
        break;
    case eSTART_MissPhpIni:
        key = QT_TR_NOOP("Es fehlt die Vorlagedatei php.nin.");
        break;
    case eSTART_Apache:
        key = QT_TR_NOOP("Der Webserver konnte nicht gestartet werden.");
        break;
    case eKILL_Apache:
        key = QT_TR_NOOP("Der Webserver konnte nicht beendet werden. Bitte öffnen Sie den "
                         "Taskmanager, wechseln Sie dort in den Reiter \"Prozesse\" und beenden "
                         "Sie dort alle Prozesse mit dem Namen \"httpd.exe\"");
        break;
    case eDIED_Apache:
        key = QT_TR_NOOP("Der Webserver hat sich unerwartet beendet.");
        break;
    case eSTART_FireFox:
        key = QT_TR_NOOP("Der mitgelieferte Browser konnte nicht gestartet werden.");
        break;
    case eSTART_PortTaken:
        key = QT_TR_NOOP("Der Port %1 wird bereits von einem anderen Programm verwendet. Bitte "
                         "beenden Sie dieses Programm und starten Sie dieses dann erneut.");
        break;
    case eSTART_PathQuote:
        key = QT_TR_NOOP("Der Pfad \"%1\" enthält ein Hochkomma ('), das der Webserver nicht "
                         "verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.");
        break;
    case eSTART_TempTaken:
        key = QT_TR_NOOP(
            "Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer "
            "verwendet: das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis "
            "er es beendet hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes "
            "Verzeichnis.");
        break;
    case eSTART_TempFull:
        key = QT_TR_NOOP(
            "Das temporäre Verzeichnis \"%1\" ist voll oder nicht beschreibbar: die "
            "Datei php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz "
            "oder setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis.");
        break;
    case eSTART_PathChars:
        key = QT_TR_NOOP(
            "Der Pfad \"%1\" enthält ein Anführungszeichen (\") oder die Zeichenfolge "
            "${, die PHP und der Webserver in ihrer Konfiguration anders verstehen. Bitte "
            "verwenden Sie ein Verzeichnis ohne diese Zeichen.");
        break;
    case eSTART_Catalogue:
        key = QT_TR_NOOP(
            "Die Datei lorvane_de.qm auf dem Medium ist beschädigt oder unvollständig, "
            "daher kann das Programm nicht starten. Bitte verwenden Sie ein unbeschädigtes "
            "Medium.");
        break;
    }
    if (key && (error == eSTART_PathQuote || error == eSTART_TempFull || error == eSTART_PathChars))
        _page2Header->setText(tr(key).arg(_run->errorDetail()));
    else if (key && error == eSTART_PortTaken)
        _page2Header->setText(tr(key).arg(_run->port()));
    else if (key && error == eSTART_FireFox && !_run->browserReason().isEmpty())
        _page2Header->setText(tr(key) + QStringLiteral("\n\n") + _run->browserReason());
    else if (key)
        _page2Header->setText(tr(key));
    // A browser that failed in front of a running server can be tried again.
    const bool restart = error == eSTART_FireFox && _run->serverStarted();
    _restart2->setVisible(restart);
    _layers->setCurrentIndex(1);
    if (restart)
        _restart2->setFocus(Qt::OtherFocusReason);
}

void LvWindow::doCancel()
{
    close();
}

void LvWindow::reject()
{
    close();
}

void LvWindow::doAbout()
{
    AboutProgramm aboutDialog;
    aboutDialog.show();
    aboutDialog.exec();
}

void LvWindow::enableExit()
{
    _cancel3->setEnabled(true);
    showMinimized();
    lv::trace("Tick: ");
}

QString LvWindow::getTempDir()
{
    return _run->chooseBase();
}

void LvWindow::cleanUp(const QString &dir, bool remove)
{
    lv::cleanUpTree(dir, remove);
}

void LvWindow::doStart()
{
    // Still waiting for the server: the browser follows by itself.
    if (_run->waitingForServer())
        return;
    const lv::BusyFeedback busy(_start);
    switch (_run->start()) {
    case lv::Run::Started::Waiting:
        // The browser follows once our server answers; the window stays
        // responsive meanwhile.
        // Disabling moves the focus on; it comes back with the button, so a
        // key press still reaches it afterwards.
        _startHadFocus = _start->hasFocus();
        _start->setEnabled(false);
        // Busy, though the window still answers, until the browser follows.
        setCursor(Qt::BusyCursor);
        break;
    case lv::Run::Started::Browser:
        showRunning();
        break;
    case lv::Run::Started::Busy:
    case lv::Run::Started::Failed:
        break;
    }
}

void LvWindow::enableStart()
{
    unsetCursor();
    _start->setEnabled(true);
    if (_startHadFocus)
        _start->setFocus(Qt::OtherFocusReason);
}

void LvWindow::showRunning()
{
    _layers->setCurrentIndex(2);
    _timer->start();
}

void LvWindow::ffFinished(lv::Run::BrowserEnd end)
{
    // Heard while a close runs (Windows hears a process's end through
    // notifiers the close's wait still handles): the window stays away.
    if (_run->closing())
        return;
    showNormal();
    // No page was ever shown: the failure is on view with a restart. The
    // exit delay would hide the message.
    if (end == lv::Run::BrowserEnd::Failed) {
        _timer->stop();
        return;
    }
    // A failure stays in view: the start page would offer a browser with no
    // server behind it.
    if (_layers->currentIndex() == 1)
        return;
    _layers->setCurrentIndex(0);
    if (_start) {
        _start->setText(tr("Mitgelieferten Browser neu starten"));
        // Enter starts the browser again, as on the first start page.
        _start->setFocus(Qt::OtherFocusReason);
    }
}

void LvWindow::apacheFinished(lv::Run::ServerEnd end)
{
    if (end == lv::Run::ServerEnd::Died) {
        // Minimized since the browser came up: nobody would see the page.
        bringToFront();
    }
}

// The run's cache warmer reads once the window's first picture is out.
void LvWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!_exposeWatched) {
        _exposeWatched = true;
        lv::afterFirstExpose(this, [this] { emit firstExposed(); });
    }
}

void LvWindow::closeEvent(QCloseEvent *event)
{
    if (_ended || endRun(false))
        event->accept();
    else
        event->ignore();
}

void LvWindow::shutDown(bool answering)
{
    if (_ended)
        return;
    lv::trace("shutting down");
    if (_run->closing()) {
        // Asked from inside a close under way: that close ends the run,
        // unless nothing returns to it (on the way out of exit()).
        if (answering)
            return;
        _ended = _run->end(true);
        return;
    }
    _ended = endRun(true, answering);
}

void LvWindow::bringToFront()
{
    if (_run->closing())
        return;
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

bool LvWindow::endRun(bool forced, bool answering)
{
    unsetCursor();
    // Its timeout would bring the window back in the middle of the close.
    _timer->stop();
    if (!answering) {
        _ended = _run->end(forced);
        return _ended;
    }
    // The close's steps run on a thread of their own: the window answers
    // meanwhile, a second close request is dropped.
    lv::AnswerWhileBusy busy(this);
    // The user's close takes the window at once, not when the server, the
    // log and the files are done; a close that is refused brings it back
    // with why.
    const bool shown = isVisible() && _run->serverStarted();
    if (shown) {
        hide();
        busy.answerNow();
    }
    if (!_run->end(forced, [&busy] { busy.answerUntilNext(); })) {
        if (shown && !forced)
            bringToFront();
        return false;
    }
    _ended = true;
    return true;
}
