#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QString>

class FillCache;
class QCloseEvent;
class QLabel;
class QPushButton;
class QStackedLayout;
class QTimer;
class QWidget;

class LvWindow : public QDialog
{
    Q_OBJECT

public:
    enum InstallationStatus { eMISS_FILES, eMISS_TEMP, eMISS_ACCESS, eMISS_ALLOKAY };

    enum StartErrors {
        eSTART_GetPWD,
        eSTART_EnvTemp,
        eSTART_EmptyPhpIni,
        eSTART_MissPhpIni,
        eSTART_Apache,
        eKILL_Apache,
        eDIED_Apache,
        eSTART_FireFox,
        // Something else answers on the server's port before our start.
        eSTART_PortTaken,
        // A path the server's command line cannot carry (_errorDetail names it).
        eSTART_PathQuote,
        eSTART_TempTaken, // every place for the scratch directory has it owned by another user
    };

    static LvWindow *getInstance();

    // Public so that tests can build windows of their own; the program uses
    // getInstance only.
    LvWindow();
    ~LvWindow() override;

    InstallationStatus checkInstallation();
    QString getTempDir();
    void cleanUp(const QString &dir, bool remove);
    void showError(StartErrors error);

    // Escape dismisses a dialog without a close request; route it through the
    // close handling so the server is never left running.
    void reject() override;

    // The end of the run without a user at the window (a signal, the lost
    // display): the close without its refusals, each wait bounded.
    void shutDown();
    // A second start of the launcher asks the first for its window.
    void bringToFront();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void doCancel();
    void doAbout();
    void doStart();
    void enableExit();
    void ffFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void apacheFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    QWidget *subPage1();
    QWidget *page1();
    QWidget *page2();
    QWidget *page3();
    QWidget *messagePanel(QLabel *message);
    QLabel *logoLabel();
    QWidget *finishPage(QWidget *thePage, QLayout *topRow, QPushButton *cancel);
    void watchPort();
    void startBrowser();
    QString browserErrors() const;
    void stopLeftoverServer(const QString &startString, const QString &myPwd);
    void endFailedStart();
    void enableStart();
    // The shutdown; false when the close is refused (never when forced).
    bool endRun(bool forced);

    friend class LvWindowProbe; // tests look at the state of a run

    static LvWindow *instance;
    QStackedLayout *_layers = nullptr;
    QTimer *_timer = nullptr;
    QLabel *_page2Header = nullptr;
    QPushButton *_cancel3 = nullptr;
    QString _tmpDir;
    QProcess *_apache = nullptr;
    bool _apacheStarted = false;
    QProcess *_browser = nullptr;
    QPushButton *_start = nullptr;
    // The error page's restart, offered after a browser start that failed.
    QPushButton *_restart2 = nullptr;
    // Since the browser's start; a command that fails at once says why on
    // its error stream, shown with the failure.
    QElapsedTimer _browserClock;
    QString _browserReason;
    bool _startHadFocus = false;
    // The server's process group; its log-named child must belong to it.
    qint64 _apacheGroup = 0;
    // The users the server's processes ran as, and when it first started
    // (ms since the epoch): whose session files the close may sweep.
    QList<qint64> _serverUsers;
    qint64 _serverSince = 0;
    // Polls the port after the server's start until it answers.
    QTimer *_portWatch = nullptr;
    int _portWaited = 0;
    QString _errorDetail;
    bool _ended = false;
    QPixmap _logo; // the start logo, decoded by the first page that shows it
    // Never deleted, as the window is not; held so that the window's end in a
    // test can stop it.
    QPointer<FillCache> _warmer;
};
