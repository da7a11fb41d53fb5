#pragma once

#include "lv/StartErrors.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

#include <functional>

class QTimer;

namespace lv {

// One run of the medium's server and browser, without a window: the start
// sequence behind the start button, the supervision of both programs and
// the steps of the close. Every failure is reported through failed(), which
// the window shows on its error page; the results say what happened.
//
// The settings (server and browser command lines, template, scratch name)
// are looked up in the catalogue under the window's context, at their use.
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

    explicit Run(QObject *parent = nullptr);
    ~Run() override;

    // The start button's work: server (once per run) and then the browser.
    Started start();
    // The server's and the browser's process ended by itself (connect the
    // signals of the same names here, as the window does).
    ServerEnd serverFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // Failed: the browser command ended so soon that it never showed a
    // page; eSTART_FireFox reported, with browserReason().
    enum class BrowserEnd { Ended, Failed };
    BrowserEnd browserFinished(int exitCode, QProcess::ExitStatus exitStatus);
    // Notes the users the server's processes run as now (whose session
    // files the close may sweep); by the end of the exit delay its workers
    // run as the user they serve as.
    void noteServerUsers();
    // The close's steps: stop every process of the server, remove the
    // scratch directory, sweep the session files. False, after failed()
    // with eKILL_Apache, when a process of the server cannot be stopped and
    // the close is not forced; the next call tries again. pause is called
    // now and then while a large error log is read, so that a window can
    // answer meanwhile.
    bool end(bool forced, const std::function<void()> &pause = {});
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
    quint16 port() const;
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
    // The processes' own end, passed on as they come.
    void apacheFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void ffFinished(int exitCode, QProcess::ExitStatus exitStatus);

private:
    Started startServer();
    bool startBrowser();
    void watchPort();
    void endFailedStart();
    void stopLeftoverServer(const QString &startString, const QString &myPwd);
    Started fail(StartErrors error);
    QString browserErrors() const;
    void noteWriters();
    // The processes belong to whoever holds the run (the window), or to it.
    QObject *owner();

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
    QString _errorDetail;
    bool _ended = false;
};

} // namespace lv
