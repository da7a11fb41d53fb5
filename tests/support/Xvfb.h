#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <optional>

// A private X server for the tests that drive the real program: Xvfb picks a
// free display itself and reports it through -displayfd once it accepts
// connections, so two runs side by side never meet.
class Xvfb
{
public:
    Xvfb() = default;
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    ~Xvfb() { stop(); }

    static bool installed() { return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty(); }

    // false, with the reason in *error, when no display came up in time.
    // An Xvfb that ends before it reports a display is tried again: under a
    // heavy load its keymap compiler sometimes fails ("XKB: Failed to
    // compile keymap") and takes the server with it.
    bool start(QString *error, int timeoutMs = 15000)
    {
        for (int attempt = 1;; ++attempt) {
            if (startOnce(error, timeoutMs) || attempt == 3 || !_exitedEarly)
                return !_display.isEmpty();
        }
    }

private:
    bool _exitedEarly = false;

    bool startOnce(QString *error, int timeoutMs)
    {
        _exitedEarly = false;
        stop();
        _server.setProgram(QStringLiteral("Xvfb"));
        // fd 1 is the pipe QProcess reads: the display number arrives there.
        _server.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                              QStringLiteral("-noreset")});
        _server.setProcessChannelMode(QProcess::SeparateChannels);
        _server.start();
        if (!_server.waitForStarted(5000)) {
            *error = QStringLiteral("Xvfb did not start: ") + _server.errorString();
            return false;
        }
        QByteArray out;
        const QDeadlineTimer deadline(timeoutMs);
        while (!out.contains('\n')) {
            if (_server.state() != QProcess::Running || deadline.hasExpired()) {
                _exitedEarly = _server.state() != QProcess::Running;
                *error = QStringLiteral("Xvfb gave no display: ")
                         + QString::fromLocal8Bit(_server.readAllStandardError()).trimmed();
                stop();
                return false;
            }
            _server.waitForReadyRead(static_cast<int>(qMin<qint64>(deadline.remainingTime(), 200)));
            out += _server.readAllStandardOutput();
        }
        bool ok = false;
        const int number = out.left(out.indexOf('\n')).trimmed().toInt(&ok);
        if (!ok) {
            *error = QStringLiteral("Xvfb reported no display number: ") + QString::fromLatin1(out);
            stop();
            return false;
        }
        _display = QStringLiteral(":") + QString::number(number);
        return true;
    }

public:
    void stop()
    {
        _display.clear();
        if (_server.state() == QProcess::NotRunning)
            return;
        _server.terminate();
        if (!_server.waitForFinished(3000)) {
            _server.kill();
            _server.waitForFinished(3000);
        }
    }

    // ":N", empty when not running.
    QString display() const { return _display; }

    static bool xdotoolInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(); }

    // base with DISPLAY set to this server.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const
    {
        base.insert(QStringLiteral("DISPLAY"), _display);
        return base;
    }

    // Runs xdotool on this display: its output, or nullopt when it failed or
    // did not end in time (then *error says why).
    std::optional<QString> xdotool(const QStringList &args, QString *error = nullptr, int timeoutMs = 10000) const
    {
        QProcess x;
        x.setProcessEnvironment(environment());
        x.start(QStringLiteral("xdotool"), args);
        if (!x.waitForFinished(timeoutMs)) {
            x.kill();
            x.waitForFinished(2000);
            if (error)
                *error = QStringLiteral("xdotool did not end: ") + args.join(QLatin1Char(' '));
            return std::nullopt;
        }
        if (x.exitStatus() != QProcess::NormalExit || x.exitCode() != 0) {
            if (error)
                *error = QStringLiteral("xdotool failed: ") + args.join(QLatin1Char(' ')) + QStringLiteral(": ")
                         + QString::fromLocal8Bit(x.readAllStandardError()).trimmed();
            return std::nullopt;
        }
        return QString::fromLocal8Bit(x.readAllStandardOutput()).trimmed();
    }

    // The id of a mapped window titled exactly title; empty when none came
    // within timeoutMs, or when owner (if given) ended before.
    QString findWindow(const QString &title, const QProcess *owner = nullptr, int timeoutMs = 20000) const
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (owner && owner->state() != QProcess::Running)
                return QString();
            // search exits 1 while nothing matches
            const std::optional<QString> found =
                xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                         QLatin1Char('^') + title + QLatin1Char('$')});
            if (found && !found->isEmpty())
                return found->split(QLatin1Char('\n')).constFirst();
            QTest::qWait(100); // keeps the caller's pipes read
        }
        return QString();
    }

    // Focuses the window and types key through XTEST, as a user does (not an
    // event sent to the window).
    bool pressKey(const QString &window, const QString &key, QString *error = nullptr) const
    {
        return xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), key},
                       error)
            .has_value();
    }

private:
    QProcess _server;
    QString _display;
};
