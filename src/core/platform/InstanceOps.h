#pragma once

#include "core/platform/Handles.h"

#include <QByteArray>
#include <functional>

namespace lv {

// One instance per user: the lock and the front door.
class InstanceOps
{
public:
    // First: this process holds the lock until it ends; *rendezvous then
    // names a per-user place where the first instance listens (a local
    // socket name). Second: another process of this user holds it,
    // *rendezvous names where it listens. Failed: no private place for the
    // lock.
    enum class InstanceResult { First, Second, Failed };

    virtual ~InstanceOps() = default;

    // One launcher per user.
    virtual InstanceResult claimInstance(const QByteArray &name, QByteArray *rendezvous) = 0;
    // At the end of a first instance's run: removes its lock and its front
    // door's file while it still holds the lock, so no other instance holds
    // them, and the place made for them when they were the last in it.
    // Nothing for a process that is no first instance.
    virtual void releaseInstance() = 0;
    // The first instance listens at rendezvous for a second start of the
    // same user: a Unix socket in the private directory, a named pipe only
    // the user may open on Windows. null when it cannot listen.
    virtual Door openFrontDoor(const QByteArray &rendezvous) = 0;
    // What becomes ready when someone knocks: a descriptor to watch for
    // reading, or on Windows an event handle to wait for.
    virtual qintptr doorWaitable(OpenDoor &door) = 0;
    // Answers every knock waiting at door: atKnock runs for each knock of
    // this user (the window comes to the front), then the knocker hears that
    // it did. Never waits long for a knocker that says nothing.
    virtual void answerKnocks(OpenDoor &door, const std::function<void()> &atKnock) = 0;
    // A second start: true when the first instance answered within ms that
    // its window is in front.
    virtual bool knockAtFrontDoor(const QByteArray &rendezvous, int ms) = 0;
    // For the handles only.
    virtual void closeDoor(OpenDoor *door) = 0;
};

} // namespace lv
