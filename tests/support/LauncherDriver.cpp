/*
 * Starts the real console program as a child process, finds its window with xdotool and sends keys
 * to it, while its standard error gathers in the run's trace. launch() hands back the Launcher
 * that windowOf(), press() and close() then work on. The waits run the event loop, so the trace
 * keeps growing during them.
 */
#include "LauncherDriver.h"

#include "Xvfb.h"

#include <QDeadlineTimer>
#include <QTest>

QString launcherTitle()
{
    return QStringLiteral("Vorlenta Merkanto");
}

QString consoleProgram()
{
    return QStringLiteral(LV_BUILD_DIR "/lorvane-console");
}

bool Launcher::await(const QByteArray &line, int ms)
{
    // The whole trace is searched, so a line that came before this call counts at once.
    return QTest::qWaitFor(
        [&] {
            collect();
            return trace.contains(line);
        },
        ms);
}

bool Launcher::ended(int ms)
{
    const bool done = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
    // Picks up what was written between the last read and the exit.
    collect();
    return done;
}

QString Launcher::lastLine(const QByteArray &label) const
{
    QString value;
    // No early return, so a later match replaces an earlier one: "PID: 12" followed by "PID: 40"
    // gives "40" for the label "PID: ".
    for (const QByteArray &line : trace.split('\n')) {
        if (line.startsWith(label))
            value = QString::fromLatin1(line.mid(label.size()));
    }
    return value;
}

QProcessEnvironment LauncherDriver::environment(const QString &runtime) const
{
    QProcessEnvironment env = _x.environment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    return env;
}

std::unique_ptr<Launcher> LauncherDriver::launch(const QString &dir, const QProcessEnvironment &env,
                                                 const QStringList &prefix,
                                                 const QString &program) const
{
    auto run = std::make_unique<Launcher>();
    run->process.setProcessEnvironment(env);
    run->process.setWorkingDirectory(dir);
    // Nothing reads what it prints; unread, it would pile up here.
    run->process.setStandardOutputFile(QProcess::nullDevice());
    // The plain pointer stays good when the unique_ptr moves, and the connection goes with the
    // process that the Launcher holds.
    QObject::connect(&run->process, &QProcess::readyReadStandardError, &run->process,
                     [r = run.get()] { r->collect(); });
    if (prefix.isEmpty())
        run->process.start(program, QStringList());
    else
        run->process.start(prefix.first(), prefix.mid(1) << program);
    // With a prefix this proves only that the prefix command started, not program.
    if (!run->process.waitForStarted(5000))
        return nullptr;
    return run;
}

QString LauncherDriver::windowOf(const Launcher &run, int ms) const
{
    const QString pid = QString::number(run.windowPid ? run.windowPid : run.pid());
    const QDeadlineTimer deadline(ms);
    while (run.process.state() == QProcess::Running) {
        // search exits 1 while nothing matches
        const std::optional<QString> found = _x.xdotool(
            {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
             pid, QStringLiteral("--name"), QLatin1Char('^') + launcherTitle() + QLatin1Char('$')});
        if (found && !found->isEmpty())
            return found->section(QLatin1Char('\n'), 0, 0);
        // Checked after the search, so even ms = 0 looks once.
        if (deadline.hasExpired())
            break;
        QTest::qWait(100); // reads the launcher's trace meanwhile
    }
    return QString();
}

bool LauncherDriver::press(const Launcher &run, const QString &key) const
{
    const QString window = windowOf(run);
    return !window.isEmpty() && _x.pressKey(window, key);
}

bool LauncherDriver::close(Launcher &run, int ms) const
{
    // ms bounds only the wait for the end; finding the window has its own 20 s.
    return press(run, QStringLiteral("Escape")) && run.ended(ms);
}
