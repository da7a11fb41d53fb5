#include "lv/LvWindow.h"

#include "lv/AboutProgramm.h"
#include "lv/AnswerWhileBusy.h"
#include "lv/BrowserEnd.h"
#include "lv/BusyFeedback.h"
#include "lv/FillCache.h"
#include "lv/Logo.h"
#include "lv/MessageLabel.h"
#include "lv/Png.h"
#include "lv/Trace.h"
#include "lv/rules.h"
#include "platform/PathStyle.h"
#include "platform/Platform.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using lv::platform;
using lv::Platform;

LvWindow *LvWindow::instance = nullptr;

namespace {

// A font is sized either in pixels or in points, and pixelSize() is -1 for one sized in points.
// The amount is added in the unit in use: 9 points and 10 make 19 points.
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

// Starts a whole command line; false when it names no program or the
// program has not started within 6000 ms.
bool startCommand(QProcess *process, const QString &commandLine)
{
    QStringList words = QProcess::splitCommand(commandLine);
    if (words.isEmpty())
        return false;
    const QString program = words.takeFirst();
    process->start(program, words, QIODevice::ReadWrite);
    return process->waitForStarted(6000);
}

// Whose session files the close may sweep: the users the server's processes
// run as, read while they run (a server that dies first leaves none to read).
void noteServerUsers(QList<qint64> *users, qint64 group)
{
    for (qint64 user : platform().serverUsers(group)) {
        if (!users->contains(user))
            users->append(user);
    }
}

// The server's port, fixed by the medium's configuration.
constexpr quint16 serverPort = 8081;
constexpr int portPollMs = 50;
// A server that has not answered by then is taken for one that failed.
constexpr int portWaitMs = 30000;

} // namespace

// The first call builds the window and with it checks the installation, so the QApplication and
// the working directory must be in place by then.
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
    _layers = new QStackedLayout(this);
    _layers->addWidget(page1());
    _layers->addWidget(page2());
    _layers->addWidget(page3());
    _layers->setCurrentIndex(0);
    _portWatch = new QTimer(this);
    _portWatch->setInterval(portPollMs);
    connect(_portWatch, &QTimer::timeout, this, &LvWindow::watchPort);
}

// The program ends without destroying its window; tests destroy theirs, and
// a cache warmer still reading would go on calling a platform they have put
// back meanwhile.
LvWindow::~LvWindow()
{
    // Set only when the installation check passed, as no warmer is made otherwise.
    if (_warmer) {
        // The warmer looks at the request between its reads and between the lines of its list, so
        // the wait is for the call under way, a read of at most 128 KiB, and not for the whole
        // list.
        _warmer->requestInterruption();
        _warmer->wait();
    }
}

QLabel *LvWindow::logoLabel()
{
    auto *logoGraphic = new QLabel;
    // Decoded once for the three pages, which share the pixmap.
    if (_logo.isNull()) {
        // The medium's own logo comes first and the built-in one replaces it when there is none.
        // If both are null, the next page tries again.
        _logo = lv::mediumLogo(QStringLiteral("logos/startlogo.png"));
        if (_logo.isNull())
            _logo = lv::pngPixmap(QStringLiteral(":/images/logo"));
    }
    logoGraphic->setPixmap(_logo);
    logoGraphic->setAccessibleName(tr("Programm Title"));
    return logoGraphic;
}

// The free height is shared 1 to 2 above and below the message: of 90 spare pixels, 30 go above it
// and 60 below. page2 counts on the lower stretch being the last item.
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

// The page must already have a QVBoxLayout, as the cast does not check it. Without a cancel button
// of its own a page gets the usual one; page3 passes its own, because that one has to start
// disabled.
QWidget *LvWindow::finishPage(QWidget *thePage, QLayout *topRow, QPushButton *cancel)
{
    auto *layoutThePage = static_cast<QVBoxLayout *>(thePage->layout());
    layoutThePage->addLayout(topRow);
    auto *layoutButtons1 = new QHBoxLayout;
    if (!cancel) {
        cancel = new QPushButton(tr("Been&den"), this);
        connect(cancel, SIGNAL(clicked()), this, SLOT(doCancel()));
    }
    layoutButtons1->addWidget(cancel);
    auto *about1 = new QPushButton(tr("Über"), this);
    connect(about1, SIGNAL(clicked()), this, SLOT(doAbout()));
    layoutButtons1->addWidget(about1);
    layoutButtons1->addStretch(1);
    layoutThePage->addLayout(layoutButtons1);
    return thePage;
}

// Reports the first problem found, the files before TEMP; access() returns 0 when access is
// granted. The names are relative, so they are looked for in the working directory.
LvWindow::InstallationStatus LvWindow::checkInstallation()
{
    Platform &p = platform();
    if (p.access(QByteArrayLiteral("apache22"), Platform::Read) != 0)
        return eMISS_FILES;
    if (p.access(QByteArrayLiteral("php5"), Platform::Read) != 0)
        return eMISS_FILES;
    const std::optional<QByteArray> temp = p.getEnv("TEMP");
    // Must come before the write check, which reads the value.
    if (!temp)
        return eMISS_TEMP;
    if (p.access(*temp, Platform::Write) != 0)
        return eMISS_ACCESS;
    return eMISS_ALLOKAY;
}

QWidget *LvWindow::page1()
{
    auto *thePage = new QWidget;
    // Installs itself as the page's layout; finishPage gets it back through layout().
    new QVBoxLayout(thePage);
    auto *layoutTopPage = new QHBoxLayout;
    layoutTopPage->addWidget(logoLabel(), 0);

    // Stays null only when the installation is complete. The page then has the start button from
    // subPage1 in place of a message, so _start is made in that case alone.
    QLabel *headerText = nullptr;
    switch (checkInstallation()) {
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
    default: {
        layoutTopPage->addWidget(subPage1(), 0);
        // Never deleted; the window keeps it in reach (a leak checker does
        // not count it) and stops it when a test destroys the window.
        auto *reader = new FillCache;
        _warmer = reader;
        // Reads in its own thread while the start page is on view, so the files may already be
        // cached when the user starts the server.
        reader->start(QThread::InheritPriority);
        break;
    }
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
    // Stands in until showError puts the real message here.
    _page2Header = new lv::MessageLabel(QStringLiteral("Platzhalter für Fehlermeldungen"));
    QWidget *panel = messagePanel(_page2Header);
    // Below the message, where the start page has its start button.
    auto *panelLayout = static_cast<QVBoxLayout *>(panel->layout());
    _restart2 = new QPushButton(tr("Mitgelieferten Browser neu starten"), this);
    connect(_restart2, SIGNAL(clicked()), this, SLOT(doStart()));
    _restart2->hide();
    // The panel holds five items (spacing, title, stretch, message, stretch), so the button goes
    // in at index 4, between the message and the lower stretch.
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
    connect(_cancel3, SIGNAL(clicked()), this, SLOT(doCancel()));
    // Enabled by enableExit, five seconds after showRunning() has started the timer.
    _cancel3->setEnabled(false);
    _timer = new QTimer(this);
    _timer->setInterval(5000);
    _timer->setSingleShot(true);
    connect(_timer, SIGNAL(timeout()), this, SLOT(enableExit()));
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
    connect(_start, SIGNAL(clicked()), this, SLOT(doStart()));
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
        key = QT_TR_NOOP("Der Port 8081 wird bereits von einem anderen Programm verwendet. Bitte "
                         "beenden Sie dieses Programm und starten Sie dieses dann erneut.");
        break;
    case eSTART_PathQuote:
        key = QT_TR_NOOP("Der Pfad \"%1\" enthält ein Hochkomma ('), das der Webserver nicht "
                         "verarbeiten kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.");
        break;
    case eSTART_TempTaken:
        key = QT_TR_NOOP("Das temporäre Arbeitsverzeichnis gehört bereits einem anderen Benutzer. "
                         "Bitte setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis.");
        break;
    }
    if (key && error == eSTART_PathQuote)
        _page2Header->setText(tr(key).arg(_errorDetail));
    else if (key && error == eSTART_FireFox && !_browserReason.isEmpty())
        _page2Header->setText(tr(key) + QStringLiteral("\n\n") + _browserReason);
    else if (key)
        _page2Header->setText(tr(key));
    // A browser that failed in front of a running server can be tried again.
    const bool restart = error == eSTART_FireFox && _apacheStarted;
    _restart2->setVisible(restart);
    _layers->setCurrentIndex(1);
    if (restart)
        _restart2->setFocus(Qt::OtherFocusReason);
}

void LvWindow::doCancel()
{
    close();
}

// Escape in a QDialog ends up here, and the base class would dismiss the window without ending the
// run. close() goes through closeEvent instead. That must not call QDialog::closeEvent, which
// calls reject() again.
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
    // By now the server's workers run as the user they serve as.
    if (_apache)
        noteServerUsers(&_serverUsers, _apacheGroup);
    _cancel3->setEnabled(true);
    showMinimized();
    lv::trace("Tick: ");
}

QString LvWindow::getTempDir()
{
    bool takenByOthers = false;
    const std::optional<QString> base = lv::chooseScratchBase(tr("zqt-hrn-apache-vx0815"), &takenByOthers);
    if (!base) {
        showError(takenByOthers ? eSTART_TempTaken : eSTART_EnvTemp);
        return QString();
    }
    return *base;
}

void LvWindow::cleanUp(const QString &dir, bool remove)
{
    lv::cleanUpTree(dir, remove);
}

void LvWindow::doStart()
{
    // Still waiting for the server: the browser follows by itself.
    if (_portWatch->isActive())
        return;
    const lv::BusyFeedback busy(_start);
    Platform &p = platform();
    if (!_apacheStarted) {
        QString startString = tr("startapache");
        const std::optional<QByteArray> buffer = p.currentDir();
        if (!buffer) {
            showError(eSTART_GetPWD);
            return;
        }
        QString myPwd = lv::fromOs(*buffer);
        if (!myPwd.endsWith(QLatin1Char('\\')) && !myPwd.endsWith(QLatin1Char('/')))
            myPwd += QLatin1Char(lv::pathSeparator);
        // The server reads its -c/-C directives with ' as the quote: a path
        // holding one would end its word early and name something else.
        const bool quotedDirectives = startString.contains(QLatin1Char('\''));
        if (quotedDirectives && myPwd.contains(QLatin1Char('\''))) {
            _errorDetail = myPwd;
            showError(eSTART_PathQuote);
            return;
        }
        lv::trace("Start-string: ", startString);

        const QString base = getTempDir();
        if (base.isEmpty())
            return;
        const QString tmpDir = lv::joinPath(base, tr("zqt-hrn-apache-vx0815"));
        if (quotedDirectives && tmpDir.contains(QLatin1Char('\''))) {
            _errorDetail = tmpDir;
            showError(eSTART_PathQuote);
            return;
        }
        _tmpDir = tmpDir;
        // A server of a killed run must not keep the port, nor see its
        // files vanish under it.
        stopLeftoverServer(startString, myPwd);
        // Not our server there: the browser would show another program.
        if (lv::portHeld(lv::probeServer(serverPort))) {
            lv::trace("port taken: ", serverPort);
            _tmpDir.clear();
            showError(eSTART_PortTaken);
            return;
        }
        if (!lv::prepareScratchDir(_tmpDir)) {
            // Not ours (a link could not be replaced, or someone else owns
            // it): write nothing there and leave it alone at shutdown.
            const bool taken = platform().ownedByOther(lv::toOs(_tmpDir));
            _tmpDir.clear();
            showError(taken ? eSTART_TempTaken : eSTART_EnvTemp);
            return;
        }
        // Both at once, so that a working directory holding "%TEMP%" stays.
        startString = lv::replacePlaceholders(
            startString, {lv::Replacement{lv::mediumPlaceholder, lv::quoteForCommand(myPwd)},
                          lv::Replacement{lv::tempPlaceholder, lv::quoteForCommand(_tmpDir)}});
        lv::trace("Start-string: ", startString);

        switch (lv::renderPhpIni(tr("php5-ini-template"), myPwd, _tmpDir)) {
        case lv::RenderResult::MissingTemplate:
            showError(eSTART_MissPhpIni);
            return;
        case lv::RenderResult::EmptyTemplate:
            showError(eSTART_EmptyPhpIni);
            return;
        case lv::RenderResult::CannotWrite:
            showError(eSTART_EnvTemp);
            return;
        case lv::RenderResult::Written:
            break;
        }

        // Usually there since the window came up; a start pressed before
        // that must not run without it.
        p.startGuard();
        _apache = new QProcess(this);
        _apache->setProcessChannelMode(QProcess::ForwardedChannels);
        // The mark follows every process of the server, also one that leaves
        // its group. TEMP and TMPDIR name where the close sweeps for session
        // files, which is where PHP keeps them by default.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(lv::serverMarkName()), QString::fromLatin1(p.runMark()));
        const QString temp = lv::sessionDir();
        env.insert(QStringLiteral("TEMP"), temp);
        env.insert(QStringLiteral("TMPDIR"), temp);
        _apache->setProcessEnvironment(env);
        p.putInOwnProcessGroup(_apache);
        if (_serverSince == 0)
            _serverSince = QDateTime::currentMSecsSinceEpoch();
        if (!startCommand(_apache, startString)) {
            lv::trace("failed to start apache");
            showError(eSTART_Apache);
            return;
        }
        connect(_apache, SIGNAL(finished(int, QProcess::ExitStatus)), this,
                SLOT(apacheFinished(int, QProcess::ExitStatus)));
        _apacheGroup = _apache->processId();
        p.guardServerGroup(_apacheGroup);
        lv::trace("PID: ", _apacheGroup);
        _apacheStarted = true;

        // The browser follows once our server answers; the window stays
        // responsive meanwhile.
        // Disabling moves the focus on; it comes back with the button, so a
        // key press still reaches it afterwards.
        _startHadFocus = _start->hasFocus();
        _start->setEnabled(false);
        // Busy, though the window still answers, until the browser follows.
        setCursor(Qt::BusyCursor);
        _portWaited = 0;
        _portWatch->start();
        return;
    }

    // Restarting the browser in front of a server that is gone would show
    // the user nothing, or another program.
    if (!_apache && lv::probeServer(serverPort) != lv::ProbeOutcome::Answered) {
        showError(eDIED_Apache);
        return;
    }
    startBrowser();
}

void LvWindow::watchPort()
{
    if (lv::probeServer(serverPort) == lv::ProbeOutcome::Answered) {
        _portWatch->stop();
        noteServerUsers(&_serverUsers, _apacheGroup);
        enableStart();
        startBrowser();
        return;
    }
    _portWaited += portPollMs;
    if (_portWaited >= portWaitMs) {
        lv::trace("server does not answer");
        endFailedStart();
    }
}

// Undoes what doStart set up for the wait: the busy cursor, the disabled button and the focus. A
// button that did not have the focus before does not get it now.
void LvWindow::enableStart()
{
    unsetCursor();
    _start->setEnabled(true);
    if (_startHadFocus)
        _start->setFocus(Qt::OtherFocusReason);
}

void LvWindow::endFailedStart()
{
    _portWatch->stop();
    enableStart();
    Platform &p = platform();
    if (_apache) {
        _apache->disconnect();
        p.killProcessGroup(_apacheGroup);
        _apache->waitForFinished(6000);
        _apache->deleteLater();
        _apache = nullptr;
    } else {
        p.killOrphanedGroup(_apacheGroup);
    }
    p.endServerProcesses(p.runMark(), _apacheGroup, 3000, &_serverUsers);
    showError(eSTART_Apache);
}

void LvWindow::stopLeftoverServer(const QString &startString, const QString &myPwd)
{
    Platform &p = platform();
    if (!p.isOwnDirectory(lv::toOs(_tmpDir)))
        return;
    const std::optional<QString> pidText = lv::readLatin1File(lv::joinPath(_tmpDir, QStringLiteral("apache.pid")));
    if (!pidText)
        return;
    bool ok = false;
    const qint64 pid = pidText->trimmed().toLongLong(&ok);
    const QStringList words = QProcess::splitCommand(startString);
    if (!ok || pid <= 1 || words.isEmpty())
        return;
    // The program as it was started, with the medium in place.
    QString program = words.first();
    lv::replacePlaceholder(program, lv::mediumPlaceholder, myPwd);
    // Only a process of that group that runs our server program and was
    // started by a launcher: a reused id is somebody else's.
    const std::optional<QByteArray> mark = p.leftoverServerMark(pid, lv::toOs(program));
    if (!mark)
        return;
    lv::trace("leftover server: ", pid);
    p.endServerProcesses(*mark, pid, 5000, nullptr);
}

void LvWindow::startBrowser()
{
    const QString browser = tr("startfirefox");
    _browser = new QProcess(this);
    // Its output is never read: kept in a pipe it would pile up here, and
    // once the launcher has ended the browser's next write would kill it.
    _browser->setStandardOutputFile(QProcess::nullDevice());
    // The error stream goes to a file instead, read only when the command
    // ends at once: a start script says there why no browser came.
    _browserReason.clear();
    _browser->setStandardErrorFile(lv::browserErrorsRead && !_tmpDir.isEmpty() ? browserErrors()
                                                                               : QProcess::nullDevice());
    _browserClock.start();
    if (!startCommand(_browser, browser)) {
        lv::trace("failed to start ", browser);
        showError(eSTART_FireFox);
        return;
    }
    connect(_browser, SIGNAL(finished(int, QProcess::ExitStatus)), this,
            SLOT(ffFinished(int, QProcess::ExitStatus)));

    _layers->setCurrentIndex(2);
    _timer->start();
}

QString LvWindow::browserErrors() const
{
    return lv::joinPath(_tmpDir, QStringLiteral("browser.log"));
}

void LvWindow::ffFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    lv::trace("ff finished: ");
    showNormal();
    const qint64 ran = _browserClock.isValid() ? _browserClock.elapsed() : -1;
    if (_browser) {
        _browser->deleteLater();
        _browser = nullptr;
    }
    // No page was ever shown: say so, with the command's reason, and offer
    // the start again. The exit delay would hide the message.
    if (lv::browserStartFailed(exitStatus == QProcess::NormalExit, exitCode, ran)) {
        _timer->stop();
        if (lv::browserErrorsRead && !_tmpDir.isEmpty()) {
            // Also where the launcher's own messages go, for a console.
            const QByteArray said = lv::fileTail(browserErrors());
            std::fwrite(said.constData(), 1, static_cast<size_t>(said.size()), stderr);
            std::fflush(stderr);
            _browserReason = lv::browserReason(said);
        }
        showError(eSTART_FireFox);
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

void LvWindow::apacheFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (_apache) {
        _apache->deleteLater();
        _apache = nullptr;
    }
    if (_portWatch->isActive()) {
        // Ended before it ever answered: a failed start, unless it went
        // into the background as a server without -D FOREGROUND does, whose
        // daemon is still to answer.
        if (exitStatus != QProcess::NormalExit || exitCode != 0)
            endFailedStart();
        return;
    }
    // When the whole server was killed, its workers may still be dying with
    // the listening socket open: let them go first, or the probe would take
    // a dying server for a live one. Workers that live on still answer.
    platform().waitForGroupEnd(_apacheGroup, 500);
    // Both a refused connection and no answer at all mean the server is gone.
    if (lv::probeServer(serverPort) != lv::ProbeOutcome::Answered) {
        showError(eDIED_Apache);
        // Minimized since the browser came up: nobody would see the page.
        bringToFront();
    }
}

void LvWindow::closeEvent(QCloseEvent *event)
{
    // Once _ended is set, the close is accepted without ending the run a second time. When endRun
    // refuses, ignoring the event keeps the window open, and a later close tries again.
    if (_ended || endRun(false))
        event->accept();
    else
        event->ignore();
}

void LvWindow::shutDown()
{
    if (_ended)
        return;
    lv::trace("shutting down");
    // The result does not matter here: _ended is set either way, so a close that follows is
    // accepted at once.
    endRun(true);
    _ended = true;
}

void LvWindow::bringToFront()
{
    // show() would leave a minimized window minimized, and showNormal() would take a maximized one
    // out of that state, so each is used only for its own case.
    if (isMinimized())
        showNormal();
    else
        show();
    // raise() puts the window above the others, activateWindow() asks for the keyboard; neither
    // does the work of the other.
    raise();
    activateWindow();
}

bool LvWindow::endRun(bool forced)
{
    Platform &p = platform();
    _portWatch->stop();
    unsetCursor();
    bool allGone = true;
    if (_apacheStarted) {
        if (_apache)
            _apache->disconnect();
        // The whole group (killing only the parent would leave its workers
        // serving the port) and whatever of the server left it (a detached
        // daemon, a setsid child of a page), found by the mark it carries,
        // in one pass; what a page started gets a moment to save first.
        // Every one is gone before the files go.
        allGone = p.endServerProcesses(p.runMark(), _apacheGroup, 3000, &_serverUsers);
        if (!allGone)
            lv::trace("server group still alive");
    }
    if (_apache) {
        if (!allGone)
            p.killProcessGroup(_apacheGroup);
        if (!_apache->waitForFinished(6000))
            lv::trace("failed to kill apache");
        delete _apache;
        _apache = nullptr;
    }

    if (_apacheStarted) {
        const QString errorLog = lv::joinPath(_tmpDir, QStringLiteral("error.log"));
        // A large log takes a while: the window answers meanwhile.
        lv::AnswerWhileBusy answering(this);
        if (const std::optional<lv::ChildPid> found =
                lv::scanErrorLog(errorLog, {}, [&answering] { answering.answer(); })) {
            const lv::ChildPid child = *found;
            lv::trace("Child at ", child.index);
            if (child.created >= 0)
                lv::trace("Created child at ", child.created);
            if (child.named()) {
                lv::trace("pid: ", child.pid);
                lv::ProcessHandle processHandle;
                switch (p.openGroupMember(child.pid, _apacheGroup, &processHandle)) {
                case Platform::OpenResult::NoProcess:
                    // Gone already, or not the server's: nothing of ours to stop.
                    break;
                case Platform::OpenResult::Failed:
                    if (!forced) {
                        showError(eKILL_Apache);
                        return false;
                    }
                    break;
                case Platform::OpenResult::Opened:
                    p.askToEnd(processHandle);
                    if (!p.waitForEnd(processHandle, 1000) && !p.terminate(processHandle) && !forced) {
                        showError(eKILL_Apache);
                        return false;
                    }
                    break;
                }
            }
        }
        if (!allGone && !forced) {
            showError(eKILL_Apache);
            return false;
        }
        _apacheStarted = false;
    }

    if (!_tmpDir.isEmpty()) {
        cleanUp(_tmpDir, true);
        lv::sweepSessionFiles(lv::sessionDir(), _serverUsers, _serverSince);
    }
    _ended = true;
    return true;
}
