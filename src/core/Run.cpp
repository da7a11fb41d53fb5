#include "core/Run.h"

#include "core/AppData.h"
#include "core/BrowserEnd.h"
#include "core/Catalogue.h"
#include "core/ErrorLog.h"
#include "core/FillCache.h"
#include "core/OsText.h"
#include "core/PhpIni.h"
#include "core/Probe.h"
#include "core/ScratchDir.h"
#include "core/TextRules.h"
#include "core/Trace.h"
#include "core/UserEnvironment.h"
#include "core/platform/PathStyle.h"
#include "core/platform/Platform.h"

#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <utility>

namespace lv {

namespace {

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

// A refused connection to the loopback costs microseconds, and the browser
// waits for the next look: often enough that it follows at once.
constexpr int portPollMs = 10;
// A server that has not answered by then is taken for one that failed.
constexpr int portWaitMs = 30000;

} // namespace

// What the close's thread works with: copies, so that nothing of the run
// is shared while it works, and what it found.
struct Run::Closing
{
    bool forced = false;
    bool serverStarted = false;
    bool serverObject = false;
    QByteArray mark;
    qint64 group = 0;
    QString tmpDir;
    QString sessions;
    QList<qint64> users;
    QList<QByteArray> written;
    // Set by the steps:
    bool refused = false;
    bool childDone = false;
    QThread *thread = nullptr;
    std::atomic<bool> done{false};
};

Run::Run(QObject *parent)
    : Run(readRunSettings(), parent)
{
}

Run::Run(RunSettings settings, QObject *parent)
    : QObject(parent)
    , _settings(std::move(settings))
{
    _portWatch = new QTimer(this);
    _portWatch->setInterval(portPollMs);
    connect(_portWatch, &QTimer::timeout, this, &Run::watchPort);
    _usersWatch = new QTimer(this);
    _usersWatch->setInterval(exitDelayMs);
    _usersWatch->setSingleShot(true);
    connect(_usersWatch, &QTimer::timeout, this, &Run::noteServerUsers);
}

// The program ends without destroying its run; tests destroy theirs, and a
// cache warmer still reading would go on calling a platform they have put
// back meanwhile.
Run::~Run()
{
    // A close under way works with what it was given: it ends before those go.
    if (_closing) {
        _closing->thread->wait();
        delete _closing->thread;
    }
    if (_warmer) {
        _warmer->requestInterruption();
        _warmer->release();
        _warmer->wait();
    }
    platform().closeWatch(_writersWatch);
}

InstallationStatus Run::prepare()
{
    const InstallationStatus status = checkInstallation();
    if (status == InstallationCodes::eMISS_ALLOKAY && !_warmer) {
        // Never deleted; the run keeps it in reach (a leak checker does not
        // count it) and stops it when a test destroys the run.
        auto *reader = new FillCache;
        _warmer = reader;
        reader->holdBack();
        reader->start(QThread::InheritPriority);
    }
    return status;
}

void Run::releaseWarmer()
{
    if (_warmer)
        _warmer->release();
}

void Run::noteWriters()
{
    for (const QByteArray &name :
         platform().takeWriters(_writersWatch, _apacheGroup, platform().runMark())) {
        if (!_sessionsWritten.contains(name))
            _sessionsWritten.append(name);
    }
}

bool Run::waitingForServer() const
{
    return _portWatch->isActive();
}

Run::Started Run::fail(StartErrors error)
{
    emit failed(error);
    return Started::Failed;
}

QString Run::chooseBase()
{
    bool takenByOthers = false;
    const std::optional<QString> base = chooseScratchBase(_settings.scratchName, &takenByOthers);
    if (!base) {
        emit failed(takenByOthers ? eSTART_TempTaken : eSTART_EnvTemp);
        return QString();
    }
    return *base;
}

Run::Started Run::start()
{
    // Still waiting for the server: the browser follows by itself.
    if (_portWatch->isActive())
        return Started::Busy;
    if (!_apacheStarted)
        return startServer();

    // Restarting the browser in front of a server that is gone would show
    // the user nothing, or another program.
    if (!_apache && probeServer(_settings.port) != ProbeOutcome::Answered)
        return fail(eDIED_Apache);
    return startBrowser() ? Started::Browser : Started::Failed;
}

Run::Started Run::startServer()
{
    Platform &p = platform();
    QString startString = _settings.serverCommand;
    const std::optional<QByteArray> buffer = p.currentDir();
    if (!buffer)
        return fail(eSTART_GetPWD);
    QString myPwd = fromOs(*buffer);
    if (!myPwd.endsWith(QLatin1Char('\\')) && !myPwd.endsWith(QLatin1Char('/')))
        myPwd += QLatin1Char(pathSeparator);
    // The server reads its -c/-C directives with ' as the quote: a path
    // holding one would end its word early and name something else.
    const bool quotedDirectives = startString.contains(QLatin1Char('\''));
    if (quotedDirectives && myPwd.contains(QLatin1Char('\''))) {
        _errorDetail = myPwd;
        return fail(eSTART_PathQuote);
    }
    // The built-in catalogue's lines are not the edition's: its server
    // would not start, and the user would not learn why.
    if (diskCatalogueDamaged()) {
        trace("catalogue damaged");
        return fail(eSTART_Catalogue);
    }
    if (!carriesInConfig(myPwd, true)) {
        _errorDetail = myPwd;
        return fail(eSTART_PathChars);
    }
    trace("Start-string: ", startString);

    const QString base = chooseBase();
    if (base.isEmpty())
        return Started::Failed;
    const QString tmpDir = joinPath(base, _settings.scratchName);
    if (quotedDirectives && tmpDir.contains(QLatin1Char('\''))) {
        _errorDetail = tmpDir;
        return fail(eSTART_PathQuote);
    }
    // Only the server's command line names it: a double quote is quoted there.
    if (!carriesInConfig(tmpDir, false)) {
        _errorDetail = tmpDir;
        return fail(eSTART_PathChars);
    }
    _tmpDir = tmpDir;
    // A server of a killed run must not keep the port, nor see its
    // files vanish under it.
    stopLeftoverServer(startString, myPwd);
    // Not our server there: the browser would show another program.
    if (portHeld(probeServer(_settings.port))) {
        trace("port taken: ", _settings.port);
        _tmpDir.clear();
        return fail(eSTART_PortTaken);
    }
    // A killed run's place holds dot files and, for root, the workers'
    // files, which the emptying below would retry on for seconds.
    if (p.isOwnDirectory(toOs(_tmpDir)))
        removeAppData(_tmpDir);
    if (!prepareScratchDir(_tmpDir)) {
        // Not ours (a link could not be replaced, or someone else owns
        // it): write nothing there and leave it alone at shutdown.
        const bool taken = p.ownedByOther(toOs(_tmpDir));
        _tmpDir.clear();
        return fail(taken ? eSTART_TempTaken : eSTART_EnvTemp);
    }
    // Both at once, so that a working directory holding "%TEMP%" stays.
    startString = replacePlaceholders(startString, {Replacement{mediumPlaceholder, quoteForCommand(myPwd)},
                                                    Replacement{tempPlaceholder, quoteForCommand(_tmpDir)}});
    trace("Start-string: ", startString);

    switch (renderPhpIni(_settings.iniTemplate, myPwd, _tmpDir)) {
    case RenderResult::MissingTemplate:
        return fail(eSTART_MissPhpIni);
    case RenderResult::EmptyTemplate:
        return fail(eSTART_EmptyPhpIni);
    case RenderResult::CannotWrite:
        _errorDetail = base;
        return fail(eSTART_TempFull);
    case RenderResult::Written:
        break;
    }
    // The application's own copy, whole before the server's first request.
    // (No key to tell apart: the settings hold none for a missing entry.)
    if (!prepareAppData(_tmpDir, writableFolders(_settings.writable, QString())))
        return fail(eSTART_EnvTemp);

    // There since the launcher's start; where the fork failed then, it is
    // tried again before the server starts.
    p.startGuard();
    p.guardPath(Platform::GuardPath::Scratch, toOs(_tmpDir));
    p.guardPath(Platform::GuardPath::Sessions, toOs(sessionDir()));
    _apache = new QProcess(this);
    _apache->setProcessChannelMode(QProcess::ForwardedChannels);
    // The mark follows every process of the server, also one that leaves
    // its group. TEMP and TMPDIR name where the close sweeps for session
    // files, which is where PHP keeps them by default; LORVANE_SESSIONS
    // where the medium's php.ini keeps them instead, the run's own;
    // LORVANE_DATA the application's writable place.
    // PHP reads only the ini file rendered for it, whatever the user set.
    QProcessEnvironment env = serverEnvironment(QProcessEnvironment::systemEnvironment());
    env.insert(QString::fromLatin1(serverMarkName()), QString::fromLatin1(p.runMark()));
    const QString temp = sessionDir();
    env.insert(QStringLiteral("TEMP"), temp);
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QString::fromLatin1(appDataName()), appDataDir(_tmpDir));
    env.insert(QString::fromLatin1(sessionsName()), sessionsDir(_tmpDir));
    _apache->setProcessEnvironment(env);
    p.putInOwnProcessGroup(_apache);
    if (_writersWatch < 0) {
        _writersWatch = p.watchWriters(toOs(temp));
        if (_writersWatch >= 0) {
            auto *writers = new QSocketNotifier(_writersWatch, QSocketNotifier::Read, this);
            connect(writers, &QSocketNotifier::activated, this, &Run::noteWriters);
        }
    }
    if (!startCommand(_apache, startString)) {
        trace("failed to start apache");
        return fail(eSTART_Apache);
    }
    connect(_apache, &QProcess::finished, this, &Run::serverFinished);
    _apacheGroup = _apache->processId();
    p.guardServerGroup(_apacheGroup);
    trace("PID: ", _apacheGroup);
    _apacheStarted = true;

    // The browser follows once our server answers; whoever waits stays
    // responsive meanwhile.
    _portWaited = 0;
    _portWatch->start();
    return Started::Waiting;
}

void Run::watchPort()
{
    if (probeServer(_settings.port) == ProbeOutcome::Answered) {
        _portWatch->stop();
        lv::noteServerUsers(&_serverUsers, _apacheGroup);
        emit waitOver();
        if (startBrowser())
            emit browserStarted();
        return;
    }
    _portWaited += portPollMs;
    if (_portWaited >= portWaitMs) {
        trace("server does not answer");
        endFailedStart();
    }
}

void Run::endFailedStart()
{
    _portWatch->stop();
    emit waitOver();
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
    emit failed(eSTART_Apache);
}

void Run::stopLeftoverServer(const QString &startString, const QString &myPwd)
{
    Platform &p = platform();
    if (!p.isOwnDirectory(toOs(_tmpDir)))
        return;
    const std::optional<QString> pidText = readLatin1File(joinPath(_tmpDir, QStringLiteral("apache.pid")));
    if (!pidText)
        return;
    bool ok = false;
    const qint64 pid = pidText->trimmed().toLongLong(&ok);
    const QStringList words = QProcess::splitCommand(startString);
    if (!ok || pid <= 1 || words.isEmpty())
        return;
    // The program as it was started, with the medium in place.
    QString program = words.first();
    replacePlaceholder(program, mediumPlaceholder, myPwd);
    // Only a process of that group that runs our server program and was
    // started by a launcher: a reused id is somebody else's.
    const std::optional<QByteArray> mark = p.leftoverServerMark(pid, toOs(program));
    if (!mark)
        return;
    trace("leftover server: ", pid);
    p.endServerProcesses(*mark, pid, 5000, nullptr);
}

bool Run::startBrowser()
{
    const QString &browser = _settings.browserCommand;
    _browser = new QProcess(this);
    // Its output is never read: kept in a pipe it would pile up here, and
    // once the launcher has ended the browser's next write would kill it.
    _browser->setStandardOutputFile(QProcess::nullDevice());
    // The error stream goes to a file instead, read only when the command
    // ends at once: a start script says there why no browser came.
    _browserReason.clear();
    const bool reasonShown = browserErrorsRead && !_tmpDir.isEmpty();
    _browser->setStandardErrorFile(reasonShown ? browserErrors() : QProcess::nullDevice());
    // The browser is the user's program: it gets the user's environment as
    // it was before the medium's start changed it for the launcher.
    QProcessEnvironment env = keptUserEnvironment();
    if (reasonShown) {
        // The window shows why a start failed: the start script need not
        // put up a dialog of its own as well.
        env.insert(QStringLiteral("LORVANE_SHOWS_REASON"), QStringLiteral("1"));
    }
    _browser->setProcessEnvironment(env);
    _browserClock.start();
    if (!startCommand(_browser, browser)) {
        trace("failed to start ", browser);
        emit failed(eSTART_FireFox);
        return false;
    }
    connect(_browser, &QProcess::finished, this, &Run::browserFinished);
    // Restarted with each browser, as the window's exit delay is.
    _usersWatch->start();
    return true;
}

QString Run::browserErrors() const
{
    return joinPath(_tmpDir, QStringLiteral("browser.log"));
}

void Run::noteServerUsers()
{
    if (_apache)
        lv::noteServerUsers(&_serverUsers, _apacheGroup);
}

void Run::browserFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    trace("ff finished: ");
    const qint64 ran = _browserClock.isValid() ? _browserClock.elapsed() : -1;
    if (_browser) {
        _browser->deleteLater();
        _browser = nullptr;
    }
    // No page was ever shown: say so, with the command's reason.
    if (!browserStartFailed(exitStatus == QProcess::NormalExit, exitCode, ran)) {
        emit browserEnded(BrowserEnd::Ended);
        return;
    }
    // No exit delay for a page that never was.
    _usersWatch->stop();
    if (browserErrorsRead && !_tmpDir.isEmpty()) {
        // Also where the launcher's own messages go, for a console.
        const QByteArray said = fileTail(browserErrors());
        std::fwrite(said.constData(), 1, static_cast<size_t>(said.size()), stderr);
        std::fflush(stderr);
        _browserReason = lv::browserReason(said);
    }
    emit failed(eSTART_FireFox);
    emit browserEnded(BrowserEnd::Failed);
}

void Run::serverFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    if (_apache) {
        _apache->deleteLater();
        _apache = nullptr;
    }
    if (_portWatch->isActive()) {
        // Ended before it ever answered: a failed start, unless it went
        // into the background as a server without -D FOREGROUND does, whose
        // daemon is still to answer.
        if (exitStatus != QProcess::NormalExit || exitCode != 0) {
            endFailedStart();
            emit serverEnded(ServerEnd::FailedStart);
            return;
        }
        emit serverEnded(ServerEnd::StillWaiting);
        return;
    }
    // When the whole server was killed, its workers may still be dying with
    // the listening socket open: let them go first, or the probe would take
    // a dying server for a live one. Workers that live on still answer.
    platform().waitForGroupEnd(_apacheGroup, 500);
    // Both a refused connection and no answer at all mean the server is gone.
    if (probeServer(_settings.port) != ProbeOutcome::Answered) {
        emit failed(eDIED_Apache);
        emit serverEnded(ServerEnd::Died);
        return;
    }
    emit serverEnded(ServerEnd::Answers);
}

// Platform calls, files and the trace only: no object of the run's thread.
void Run::closeSteps(Closing *c)
{
    Platform &p = platform();
    bool allGone = true;
    if (c->serverStarted) {
        // The whole group (killing only the parent would leave its workers
        // serving the port) and whatever of the server left it (a detached
        // daemon, a setsid child of a page), found by the mark it carries,
        // in one pass; what a page started gets a moment to save first.
        // Every one is gone before the files go.
        allGone = p.endServerProcesses(c->mark, c->group, 3000, &c->users);
        if (!allGone)
            trace("server group still alive");
    }
    // Its main process is collected afterwards, by the run's thread.
    if (c->serverObject && !allGone)
        p.killProcessGroup(c->group);

    if (c->serverStarted) {
        const QString errorLog = joinPath(c->tmpDir, QStringLiteral("error.log"));
        if (const std::optional<ChildPid> found = scanErrorLog(errorLog)) {
            const ChildPid child = *found;
            trace("Child at ", child.index);
            if (child.created >= 0)
                trace("Created child at ", child.created);
            if (child.named()) {
                trace("pid: ", child.pid);
                ProcessHandle processHandle;
                switch (p.openGroupMember(child.pid, c->group, &processHandle)) {
                case Platform::OpenResult::NoProcess:
                    // Gone already, or not the server's: nothing of ours to stop.
                    break;
                case Platform::OpenResult::Failed:
                    if (!c->forced) {
                        c->refused = true;
                        return;
                    }
                    break;
                case Platform::OpenResult::Opened:
                    p.askToEnd(processHandle);
                    if (!p.waitForEnd(processHandle, 1000) && !p.terminate(processHandle) &&
                        !c->forced) {
                        c->refused = true;
                        return;
                    }
                    break;
                }
            }
        }
        if (!allGone && !c->forced) {
            c->refused = true;
            return;
        }
        c->childDone = true;
    }

    // Should the launcher die from here on (its medium pulled), the guard
    // removes what is left of the files.
    if (!c->tmpDir.isEmpty()) {
        // Holds dot files and, for root, the workers' own files, which
        // the scratch directory's removal leaves.
        removeAppData(c->tmpDir);
        cleanUpTree(c->tmpDir, true);
        sweepSessionFiles(c->sessions, c->users, c->written);
    }
}

bool Run::end(bool forced, const std::function<void()> &wait)
{
    if (_closing) {
        // Called from inside the wait of a close under way: that close
        // decides, unless nothing will return to it (exit()).
        if (wait)
            return false;
        if (settleClose() || !forced)
            return _ended;
    }
    _portWatch->stop();
    _usersWatch->stop();
    if (!_apacheStarted && !_apache && _tmpDir.isEmpty()) {
        _ended = true;
        return true;
    }
    if (_apache)
        _apache->disconnect();
    auto c = std::make_unique<Closing>();
    c->forced = forced;
    c->serverStarted = _apacheStarted;
    c->serverObject = _apache != nullptr;
    if (_apacheStarted) {
        // What it wrote last is known while its processes still live.
        noteWriters();
        c->mark = platform().runMark();
    }
    c->group = _apacheGroup;
    c->tmpDir = _tmpDir;
    // Read here: the environment is this thread's to change.
    if (!_tmpDir.isEmpty())
        c->sessions = sessionDir();
    c->users = _serverUsers;
    c->written = _sessionsWritten;
    Closing *steps = c.get();
    c->thread = QThread::create([this, steps] {
        closeSteps(steps);
        steps->done.store(true);
        // Ends the wait for events on the run's thread.
        QMetaObject::invokeMethod(
            this, [] {}, Qt::QueuedConnection);
    });
    _closing = std::move(c);
    steps->thread->start();
    while (wait && _closing.get() == steps && !steps->done.load())
        wait();
    // Settled from inside the wait (on the way out of exit()).
    if (_closing.get() != steps)
        return _ended;
    return settleClose();
}

bool Run::settleClose()
{
    const std::unique_ptr<Closing> c = std::move(_closing);
    c->thread->wait();
    delete c->thread;
    // Ended by now (killed with its group); the object only collects it.
    if (_apache) {
        if (!_apache->waitForFinished(6000))
            trace("failed to kill apache");
        delete _apache;
        _apache = nullptr;
    }
    _serverUsers = c->users;
    if (c->refused) {
        emit failed(eKILL_Apache);
        return false;
    }
    if (c->childDone)
        _apacheStarted = false;
    _ended = true;
    return true;
}

} // namespace lv
