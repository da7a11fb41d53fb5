#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

class Xvfb;

// The launcher's window title in the test edition.
QString launcherTitle();
// This build's console program.
QString consoleProgram();

// One real launcher, its trace (standard error) read as it comes.
class Launcher
{
public:
    QProcess process;
    QByteArray trace;
    // The id its window names (in a pid namespace of its own); 0: the process's.
    qint64 windowPid = 0;

    qint64 pid() const { return process.processId(); }
    void collect() { trace += process.readAllStandardError(); }
    bool says(const QString &text) const { return QString::fromLocal8Bit(trace).contains(text); }
    // Waits, reading, until the trace holds line.
    bool await(const QByteArray &line, int ms);
    // Waits, reading, for its end: a full pipe never holds it up.
    bool ended(int ms);
    // The rest of the last trace line that starts with label; empty when none.
    QString lastLine(const QByteArray &label) const;
    // The server's group the trace names ("PID: "), 0 when none.
    qint64 serverGroup() const { return lastLine("PID: ").toLongLong(); }
};

// Starts the real launcher on a private X server as a user starts it, finds
// its window and types at it through XTEST.
class LauncherDriver
{
public:
    explicit LauncherDriver(const Xvfb &x) : _x(x) {}

    // The suite's own environment for a launcher on this display: without
    // the suite's offscreen platform, runtime as XDG_RUNTIME_DIR.
    QProcessEnvironment environment(const QString &runtime) const;
    // program in dir with env, behind prefix (a command that runs it, as
    // setpriv or nsenter); null when it did not start.
    std::unique_ptr<Launcher> launch(const QString &dir, const QProcessEnvironment &env,
                                     const QStringList &prefix = QStringList(),
                                     const QString &program = consoleProgram()) const;
    // Its window once it shows; empty when none came within ms or it ended.
    QString windowOf(const Launcher &run, int ms = 20000) const;
    // Focuses its window and types key; false when it has none.
    bool press(const Launcher &run, const QString &key) const;
    // Closes it as the user does (Escape at its window) and waits for its
    // end; false when it has no window or did not end within ms.
    bool close(Launcher &run, int ms = 20000) const;

private:
    const Xvfb &_x;
};
