#pragma once

#include <QThread>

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

protected:
    void run() override;

private:
    // Taken when the warmer is made, on the thread that made it: a platform
    // put in force later (by a test) is none of the warmer's business.
    lv::Platform &_platform;
};
