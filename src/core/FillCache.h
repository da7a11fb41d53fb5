#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

namespace lv {
class Platform;
}

// Reads every file named in the cache list once, so that the slow medium's
// data is in the OS's file cache before the server asks for it.
class FillCache : public QThread
{
    Q_OBJECT

public:
    FillCache();
    ~FillCache() override;

    // Started before the window is up, it reads nothing until release()
    // (at the latest after 5 s, for a window that is never shown): from a
    // slow medium its reads would come between the window's own.
    void holdBack();
    void release();

protected:
    void run() override;

private:
    // Taken when the warmer is made, on the thread that made it: a platform
    // put in force later (by a test) is none of the warmer's business.
    lv::Platform &_platform;
    QMutex _gate;
    QWaitCondition _released;
    bool _held = false;
};
