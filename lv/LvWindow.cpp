#include "lv/LvWindow.h"

#include "lv/AboutProgramm.h"
#include "lv/BusyFeedback.h"
#include "lv/FillCache.h"
#include "lv/MessageLabel.h"
#include "lv/Trace.h"
#include "lv/rules.h"
#include "platform/PathStyle.h"
#include "platform/Platform.h"

#include <QCloseEvent>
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
    const QString startLogo = QStringLiteral("logos/startlogo.png");
    QPixmap logo;
    if (platform().access(lv::toOs(startLogo), Platform::Read) == 0)
        logo.load(startLogo);
    else
        logo.load(QStringLiteral(":/images/logo"));
    logoGraphic->setPixmap(logo);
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

LvWindow::InstallationStatus LvWindow::checkInstallation()
{
    Platform &p = platform();
    if (p.access(QByteArrayLiteral("apache22"), Platform::Read) != 0)
        return eMISS_FILES;
    if (p.access(QByteArrayLiteral("php5"), Platform::Read) != 0)
        return eMISS_FILES;
    const std::optional<QByteArray> temp = p.getEnv("TEMP");
    if (!temp)
        return eMISS_TEMP;
    if (p.access(*temp, Platform::Write) != 0)
        return eMISS_ACCESS;
    return eMISS_ALLOKAY;
}

QWidget *LvWindow::page1()
{
    auto *thePage = new QWidget;
    new QVBoxLayout(thePage);
    auto *layoutTopPage = new QHBoxLayout;
    layoutTopPage->addWidget(logoLabel(), 0);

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
        auto *reader = new FillCache;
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
    _page2Header = new lv::MessageLabel(QStringLiteral("Platzhalter für Fehlermeldungen"));
    layoutTopPage->addWidget(messagePanel(_page2Header), 1);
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
    case eSTART_TempTaken:
        key = QT_TR_NOOP("Das temporäre Arbeitsverzeichnis gehört bereits einem anderen Benutzer. "
                         "Bitte setzen Sie die Umgebungsvariable TEMP auf ein eigenes Verzeichnis.");
        break;
    }
    if (key)
        _page2Header->setText(tr(key));
    _layers->setCurrentIndex(1);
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
    const lv::BusyFeedback busy(_start);
    if (!_apacheStarted) {
        QString startString = tr("startapache");
        const std::optional<QByteArray> buffer = platform().currentDir();
        if (!buffer) {
            showError(eSTART_GetPWD);
            return;
        }
        QString myPwd = lv::fromOs(*buffer);
        if (!myPwd.endsWith(QLatin1Char('\\')) && !myPwd.endsWith(QLatin1Char('/')))
            myPwd += QLatin1Char(lv::pathSeparator);
        lv::trace("Start-string: ", startString);

        const QString base = getTempDir();
        if (base.isEmpty())
            return;
        _tmpDir = lv::joinPath(base, tr("zqt-hrn-apache-vx0815"));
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

        _apache = new QProcess(this);
        _apache->setProcessChannelMode(QProcess::ForwardedChannels);
        // PHP keeps its sessions in its temporary directory by default: make
        // that the one the close sweeps.
        QProcessEnvironment serverEnv = QProcessEnvironment::systemEnvironment();
        serverEnv.insert(QStringLiteral("TEMP"), lv::sessionDir());
        serverEnv.insert(QStringLiteral("TMPDIR"), lv::sessionDir());
        _apache->setProcessEnvironment(serverEnv);
        platform().putInOwnProcessGroup(_apache);
        if (!startCommand(_apache, startString)) {
            lv::trace("failed to start apache");
            showError(eSTART_Apache);
            return;
        }
        connect(_apache, SIGNAL(finished(int, QProcess::ExitStatus)), this,
                SLOT(apacheFinished(int, QProcess::ExitStatus)));
        _apacheGroup = _apache->processId();
        lv::trace("PID: ", _apacheGroup);
        _apacheStarted = true;
    }

    const QString browser = tr("startfirefox");
    _browser = new QProcess(this);
    // Its output is never read: kept in pipes it would pile up here, and
    // once the launcher has ended the browser's next write would kill it.
    _browser->setStandardOutputFile(QProcess::nullDevice());
    _browser->setStandardErrorFile(QProcess::nullDevice());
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

void LvWindow::ffFinished(int, QProcess::ExitStatus)
{
    lv::trace("ff finished: ");
    showNormal();
    _layers->setCurrentIndex(0);
    if (_start)
        _start->setText(tr("Mitgelieferten Browser neu starten"));
    if (_browser) {
        _browser->deleteLater();
        _browser = nullptr;
    }
}

void LvWindow::apacheFinished(int, QProcess::ExitStatus)
{
    if (_apache) {
        _apache->deleteLater();
        _apache = nullptr;
    }
    // When the whole server was killed, its workers may still be dying with
    // the listening socket open: let them go first, or the probe would take
    // a dying server for a live one. Workers that live on still answer.
    platform().waitForGroupEnd(_apacheGroup, 500);
    // Both a refused connection and no answer at all mean the server is gone.
    if (lv::probeServer(8081) != lv::ProbeOutcome::Answered)
        showError(eDIED_Apache);
}

void LvWindow::closeEvent(QCloseEvent *event)
{
    Platform &p = platform();
    if (_apache) {
        _apache->disconnect();
        // The whole group: killing only the parent would leave its workers
        // serving the port.
        p.killProcessGroup(_apacheGroup);
        if (!_apache->waitForFinished(6000))
            lv::trace("failed to kill apache");
        delete _apache;
        _apache = nullptr;
    } else if (_apacheStarted) {
        // The server's main process ended earlier; its workers may live on.
        p.killOrphanedGroup(_apacheGroup);
    }

    if (_apacheStarted) {
        const QString errorLog = lv::joinPath(_tmpDir, QStringLiteral("error.log"));
        if (const std::optional<lv::ChildPid> found = lv::scanErrorLog(errorLog)) {
            const lv::ChildPid child = *found;
            lv::trace("Child at ", child.index);
            if (child.index >= 0) {
                lv::trace("pid: ", child.pid);
                int processHandle = -1;
                switch (p.openGroupMember(child.pid, _apacheGroup, &processHandle)) {
                case Platform::OpenResult::NoProcess:
                    // Gone already, or not the server's: nothing of ours to stop.
                    break;
                case Platform::OpenResult::Failed:
                    showError(eKILL_Apache);
                    event->ignore();
                    return;
                case Platform::OpenResult::Opened:
                    p.askToEnd(processHandle);
                    if (!p.waitForEnd(processHandle, 1000) && !p.terminate(processHandle)) {
                        p.closeProcess(processHandle);
                        showError(eKILL_Apache);
                        event->ignore();
                        return;
                    }
                    p.closeProcess(processHandle);
                    break;
                }
            }
        }
        _apacheStarted = false;
    }

    if (!_tmpDir.isEmpty()) {
        cleanUp(_tmpDir, true);
        lv::sweepSessionFiles(lv::sessionDir());
    }
    event->accept();
}
