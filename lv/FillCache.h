#pragma once

#include <QThread>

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
};
