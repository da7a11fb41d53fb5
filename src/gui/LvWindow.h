#pragma once

#include "core/Installation.h"
#include "core/Run.h"
#include "core/StartErrors.h"

#include <QDialog>
#include <QPixmap>
#include <QString>

class QCloseEvent;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;
class QWidget;

// The launcher's window: it shows what its run (lv::Run) tells it and
// passes the user's start and close on to it. The StartErrors of a run and
// the installation check's results are the window's (StartErrorCodes,
// InstallationCodes).
class LvWindow : public QDialog, public lv::StartErrorCodes, public lv::InstallationCodes
{
    Q_OBJECT

public:
    static LvWindow *getInstance();

    // Public so that tests can build windows of their own; the program uses
    // getInstance only.
    LvWindow();
    ~LvWindow() override;

    QString getTempDir();
    void cleanUp(const QString &dir, bool remove);
    void showError(StartErrors error);

    // Escape dismisses a dialog without a close request; route it through the
    // close handling so the server is never left running.
    void reject() override;

    // The end of the run without a user at the window (a signal, the lost
    // display): the close without its refusals, each wait bounded. Not
    // answering: on the way out of exit(), where the display may be gone,
    // the close is waited for without handling events.
    void shutDown(bool answering = true);
    // A second start of the launcher asks the first for its window.
    void bringToFront();

signals:
    // The window's first picture is out (or never came, after 2 s).
    void firstExposed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private slots:
    void doCancel();
    void doAbout();
    void doStart();
    void enableExit();
    // What the run says of its browser's and its server's end.
    void ffFinished(lv::Run::BrowserEnd end);
    void apacheFinished(lv::Run::ServerEnd end);

private:
    QWidget *subPage1();
    QWidget *page1();
    QWidget *page2();
    QWidget *page3();
    QWidget *messagePanel(QLabel *message);
    QLabel *logoLabel();
    QWidget *finishPage(QWidget *thePage, QLayout *topRow, QPushButton *cancel);
    void showRunning();
    void enableStart();
    // The shutdown; false when the close is refused (never when forced).
    bool endRun(bool forced, bool answering = true);

    friend class LvWindowProbe; // tests look at the state of a run

    static LvWindow *instance;
    QStackedLayout *_layers = nullptr;
    QTimer *_timer = nullptr;
    QLabel *_page2Header = nullptr;
    QPushButton *_cancel3 = nullptr;
    // The server, the browser and the scratch directory of this run.
    lv::Run *_run = nullptr;
    QPushButton *_start = nullptr;
    // The error page's restart, offered after a browser start that failed.
    QPushButton *_restart2 = nullptr;
    bool _startHadFocus = false;
    bool _ended = false;
    QPixmap _logo; // the start logo, decoded by the first page that shows it
    bool _exposeWatched = false;
};
