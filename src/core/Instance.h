#pragma once

#include "core/platform/InstanceOps.h"

#include <QByteArray>
#include <QObject>
#include <functional>

namespace lv {

// The name of this user's lock for one medium (its directory).
QByteArray instanceName(const QByteArray &mediumDir);

// Where the first launcher listens: a second start knocks there, atKnock
// runs (the window comes to the front), and the knocker hears that it did.
class FrontDoor : public QObject
{
    Q_OBJECT

public:
    FrontDoor(QObject *parent, std::function<void()> atKnock);
    bool open(const QByteArray &rendezvous);

private:
    void knock();

    std::function<void()> _atKnock;
    Door _door;
};

// true when the first launcher has brought its window to the front.
bool knockAtFirstInstance(const QByteArray &rendezvous, int timeoutMs);

} // namespace lv
