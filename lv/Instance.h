#pragma once

#include "platform/Platform.h"

#include <QByteArray>
#include <QObject>

class LvWindow;

namespace lv {

// The name of this user's lock for one medium (its directory).
QByteArray instanceName(const QByteArray &mediumDir);

// Where the first launcher listens: a second start knocks there, and the
// first brings its window to the front and says so.
class FrontDoor : public QObject
{
    Q_OBJECT

public:
    explicit FrontDoor(LvWindow *window);
    bool open(const QByteArray &rendezvous);

private:
    void knock();

    LvWindow *_window;
    Door _door;
};

// true when the first launcher has brought its window to the front.
bool knockAtFirstInstance(const QByteArray &rendezvous, int timeoutMs);

// Tells the user that the launcher already runs; the note closes itself.
void tellAlreadyRunning();

// There is no safe place for the lock that keeps a second start out: says
// so and asks whether to start all the same. true to start.
bool startWithoutInstanceLock();

} // namespace lv
