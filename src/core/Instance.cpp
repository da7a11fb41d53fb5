/*
 * Lets a second start reach the launcher already running. The first one opens a FrontDoor, whose
 * notifier turns a knock into a signal on the event loop, and knock() has the platform answer it
 * with the callback. The second calls knockAtFirstInstance, which waits on the platform layer with
 * a time limit.
 */
#include "core/Instance.h"

#include "core/platform/Platform.h"

#include <QCryptographicHash>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

#include <utility>

namespace lv {

QByteArray instanceName(const QByteArray &mediumDir)
{
    // 24 hex digits keep 96 bits of the hash, so the name has 32 characters however long the path
    // is.
    return "lorvane-" +
           QCryptographicHash::hash(mediumDir, QCryptographicHash::Sha256).toHex().left(24);
}

FrontDoor::FrontDoor(QObject *parent, std::function<void()> atKnock)
    : QObject(parent), _atKnock(std::move(atKnock)), _door(nullptr, HandleCloser<OpenDoor>{})
{
}

bool FrontDoor::open(const QByteArray &rendezvous)
{
    _door = platform().openFrontDoor(rendezvous);
    // Without a door there is no notifier, so the callback never runs.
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
        platform().answerKnocks(*_door, _atKnock);
}

bool knockAtFirstInstance(const QByteArray &rendezvous, int timeoutMs)
{
    return platform().knockAtFrontDoor(rendezvous, timeoutMs);
}

} // namespace lv
