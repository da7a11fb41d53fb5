#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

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
    bool start(QString *error, int timeoutMs = 15000)
    {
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

private:
    QProcess _server;
    QString _display;
};
