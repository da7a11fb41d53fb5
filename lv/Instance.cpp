/*
 * Lets a second start of the launcher find the first, and puts up the notes for a start that is a
 * second one or has no lock. FrontDoor::open gets a door from the platform layer and has the event
 * loop call knock() when something waits there; knock() hands over the call that raises the
 * window. knockAtFirstInstance is the other side, used by the later start.
 */
#include "lv/Instance.h"

#include "lv/LvWindow.h"

#include <QCryptographicHash>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <cstdio>

namespace lv {

QByteArray instanceName(const QByteArray &mediumDir)
{
    // The 24 hex digits are the first 96 bits of the hash. The directory's bytes are hashed as
    // given, so another spelling of the same directory gives another name.
    return "lorvane-" + QCryptographicHash::hash(mediumDir, QCryptographicHash::Sha256).toHex().left(24);
}

// The window is also the parent, so the door is destroyed along with the window it raises.
FrontDoor::FrontDoor(LvWindow *window) : QObject(window), _window(window), _door(nullptr, HandleCloser<OpenDoor>{})
{
}

bool FrontDoor::open(const QByteArray &rendezvous)
{
    _door = platform().openFrontDoor(rendezvous);
    if (!_door)
        return false;
    const qintptr waitable = platform().doorWaitable(*_door);
    // The notifiers are children of this door, so they go before it closes.
#ifdef Q_OS_WIN
    auto *notifier = new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(waitable), this);
    connect(notifier, &QWinEventNotifier::activated, this, &FrontDoor::knock);
#else
    auto *notifier = new QSocketNotifier(waitable, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &FrontDoor::knock);
#endif
    return true;
}

void FrontDoor::knock()
{
    if (_door)
        platform().answerKnocks(*_door, [this] { _window->bringToFront(); });
}

bool knockAtFirstInstance(const QByteArray &rendezvous, int timeoutMs)
{
    return platform().knockAtFrontDoor(rendezvous, timeoutMs);
}

void tellAlreadyRunning()
{
    const QString text = LvWindow::tr("Das Programm läuft bereits. Bitte verwenden Sie das schon geöffnete Fenster.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Information, LvWindow::tr("Window Title"), text, QMessageBox::Ok);
    // The box is the timer's context: if the user closes it before the 10 seconds are over, the
    // pending call is dropped with the box instead of reaching a dead object.
    QTimer::singleShot(10000, &box, &QMessageBox::accept);
    box.exec();
}

bool startWithoutInstanceLock()
{
    const QString text =
        LvWindow::tr("Es wurde kein sicherer Ort für die Sperre gefunden, mit der das Programm einen zweiten "
                     "Start erkennt: Das dafür vorgesehene Verzeichnis gehört einem anderen Benutzer oder ist "
                     "nicht privat. Ein zweiter Start würde daher nicht bemerkt und könnte den ersten stören.");
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Warning, LvWindow::tr("Window Title"), text);
    QPushButton *start = box.addButton(LvWindow::tr("&Trotzdem starten"), QMessageBox::AcceptRole);
    QPushButton *quit = box.addButton(LvWindow::tr("&Beenden"), QMessageBox::RejectRole);
    // Enter, Escape and closing the box all mean quitting; only choosing the start button returns
    // true.
    box.setDefaultButton(quit);
    box.setEscapeButton(quit);
    box.exec();
    return box.clickedButton() == start;
}

} // namespace lv
