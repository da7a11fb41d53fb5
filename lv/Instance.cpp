#include "lv/Instance.h"

#include "lv/LvWindow.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace lv {

namespace {
const QByteArray knockWord = QByteArrayLiteral("front\n");
const QByteArray doneWord = QByteArrayLiteral("done\n");
}

QByteArray instanceName(const QByteArray &mediumDir)
{
    return "lorvane-" + QCryptographicHash::hash(mediumDir, QCryptographicHash::Sha256).toHex().left(24);
}

FrontDoor::FrontDoor(LvWindow *window)
    : QObject(window), _window(window), _server(new QLocalServer(this))
{
    connect(_server, SIGNAL(newConnection()), this, SLOT(knock()));
}

bool FrontDoor::open(const QString &path)
{
    // We hold the lock, so a socket file there is left from a killed run.
    QLocalServer::removeServer(path);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    return _server->listen(path);
}

void FrontDoor::knock()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->readAll().contains('\n'))
                return;
            _window->bringToFront();
            socket->write(doneWord);
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

bool knockAtFirstInstance(const QString &path, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(static_cast<int>(deadline.remainingTime())))
        return false;
    socket.write(knockWord);
    if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
        return false;
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        answer += socket.readAll();
    }
    return answer == doneWord;
}

void tellAlreadyRunning()
{
    const QString text = LvWindow::tr("Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Information, LvWindow::tr("Window Title"), text, QMessageBox::Ok);
    QTimer::singleShot(10000, &box, &QMessageBox::accept);
    box.exec();
}

} // namespace lv
