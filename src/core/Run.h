#pragma once

#include "core/Installation.h"
#include "core/RunSettings.h"
#include "core/StartErrors.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>

#include <functional>
#include <memory>

class FillCache;
class QTimer;

namespace lv {

// One run of the medium's server and browser, without a window: the
// installation check and the cache warmer before it, the start sequence
// behind the start button, the supervision of both programs and the steps
// of the close. The run owns both processes and hears their ends itself;
// its signals tell a window what to show: every failure through failed()
// (the error page), the others as they come. The results of the calls say
// what happened.
class Run : public QObject, public StartErrorCodes
{
    Q_OBJECT

public:
    // What a press of the start button led to.
    enum class Started {
        Busy,    // still waiting for the server of an earlier press: nothing done
        Failed,  // failed() has said why
        Waiting, // the server runs; waitOver() comes, then browserStarted() or failed()
        Browser, // a browser started in front of our running server
    };
    // What the server's end by itself meant.
    enum class ServerEnd {
        Answers,      // a server still answers on the port: nothing to report
        StillWaiting, // went into the background before it answered; the wait goes on
        FailedStart,  // ended before it ever answered: eSTART_Apache reported
        Died,         // gone: eDIED_Apache reported
    };

    // What the browser's end by itself meant. Failed: the browser command
    // ended so soon that it never showed a page; eSTART_FireFox reported,
    // with browserReason().
    enum class BrowserEnd { Ended, Failed };

    // After a browser's start the window waits this long before it offers
    // its exit button and steps aside; by then the server's workers run as
    // the user they serve as.
    static constexpr int exitDelayMs = 5000;

    // The settings from the catalogue, read now.
    explicit Run(QObject *parent = nullptr);
    explicit Run(RunSettings settings, QObject *parent = nullptr);
    ~Run() override;

    // The launcher's start, before any press: the installation check and,
    // when it passes, the cache warmer, which reads nothing before
    // releaseWarmer() (at the latest after 5 s).
    InstallationStatus prepare();
    // The window's first picture is out: the warmer's reads no longer come
    // between its own.
    void releaseWarmer();

    // The start button's work: server (once per run) and then the browser.
    Started start();
    // The close's steps: stop every process of the server, remove the
    // scratch directory, sweep the session files. False, after failed()
    // with eKILL_Apache, when a process of the server cannot be stopped and
    // the close is not forced; the next call tries again. The steps run on
    // a thread of their own; until they are done, wait is called again and
    // again on this one (their end posts an event here, which ends a wait
    // for events), without it this thread just waits. A call from inside
    // wait, while a close is under way: false at once when it brings a wait
    // of its own; without one (on the way out of exit()) it waits for that
    // close and, where it was refused, closes once more, forced.
    bool end(bool forced, const std::function<void()> &wait = {});
    // A close is under way (its steps still run).
    bool closing() const { return _closing != nullptr; }
    // The scratch base for this run; failed() has reported why when empty.
    QString chooseBase();

    bool waitingForServer() const;
    bool serverStarted() const { return _apacheStarted; }
    bool ended() const { return _ended; }
    QString tmpDir() const { return _tmpDir; }
    QProcess *server() const { return _apache; }
    QProcess *browser() const { return _browser; }
    qint64 serverGroup() const { return _apacheGroup; }
    // The port the server serves on (the edition's setting).
    quint16 port() const { return _settings.port; }
    // The path that eSTART_PathQuote names.
    QString errorDetail() const { return _errorDetail; }
    // What the browser command said when it failed at once, if anything.
    QString browserReason() const { return _browserReason; }

signals:
    void failed(lv::StartErrorCodes::StartErrors error);
    // The wait for the server's port is over, answered or not.
    void waitOver();
    // After the server answered: the browser runs.
    void browserStarted();
    // The browser ended by itself; on Failed after failed().
    void browserEnded(lv::Run::BrowserEnd end);
    // The server's main process ended by itself; on FailedStart and Died
    // after failed().
    void serverEnded(lv::Run::ServerEnd end);

private:
    void serverFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void browserFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // Notes the users the server's processes run as now (whose session
    // files the close may sweep).
    void noteServerUsers();
    Started startServer();
    bool startBrowser();
    void watchPort();
    void endFailedStart();
    void stopLeftoverServer(const QString &startString, const QString &myPwd);
    Started fail(StartErrors error);
    struct Closing;
    // The close's steps off this thread, and what they found.
    static void closeSteps(Closing *c);
    // Waits for the steps, then does what is left of the close here.
    bool settleClose();
    QString browserErrors() const;
    void noteWriters();

    const RunSettings _settings;
    QString _tmpDir;
    QProcess *_apache = nullptr;
    bool _apacheStarted = false;
    QProcess *_browser = nullptr;
    // The server's process group; its log-named child must belong to it.
    qint64 _apacheGroup = 0;
    // The users the server's processes ran as, and the session files its
    // processes wrote: which files of another user the close may sweep.
    QList<qint64> _serverUsers;
    QList<QByteArray> _sessionsWritten;
    qintptr _writersWatch = -1;
    // Since the browser's start; a command that fails at once says why on
    // its error stream, shown with the failure.
    QElapsedTimer _browserClock;
    QString _browserReason;
    // Polls the port after the server's start until it answers.
    QTimer *_portWatch = nullptr;
    int _portWaited = 0;
    // Notes the server's users once the exit delay after a browser's start is over.
    QTimer *_usersWatch = nullptr;
    QString _errorDetail;
    bool _ended = false;
    std::unique_ptr<Closing> _closing;
    // Never deleted (nothing waits for it in the program); stopped when a
    // test destroys the run.
    QPointer<FillCache> _warmer;
};

} // namespace lv
