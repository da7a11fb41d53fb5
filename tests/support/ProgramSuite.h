#pragma once

#include "Medium.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

// What the suites that drive the real program share: a private X server, a
// test medium and a private runtime directory, made anew for every case, and
// why a machine cannot give them. A suite derives from it beside QObject and
// calls these from its initTestCase, init and cleanup.
class ProgramSuite
{
protected:
    // initTestCase: nothing may hold the port yet; the suite is the leader
    // of its own process group, so a case's group signal stays inside.
    void checkMachine()
    {
        QVERIFY2(sys::portRefuses(), "something already listens on 127.0.0.1:8081");
        if (!Xvfb::installed())
            _skip = QStringLiteral("Xvfb is not installed");
        else if (!Xvfb::xdotoolInstalled())
            _skip = QStringLiteral("xdotool is not installed");
        ::setpgid(0, 0);
    }

    // init: the display, the medium and the runtime directory of one case.
    void prepareCase()
    {
        if (!_skip.isEmpty())
            QSKIP(qPrintable(_skip));
        QString error;
        QVERIFY2(_x.start(&error), qPrintable(error));
        _m = std::make_unique<Medium>();
        QVERIFY2(_m->build(), qPrintable(_m->error()));
        _runtime = std::make_unique<QTemporaryDir>();
        QVERIFY(_runtime->isValid());
        QVERIFY(QFile::setPermissions(_runtime->path(),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    // cleanup: each goes, the medium's servers with it.
    void endCase()
    {
        _m.reset();
        _runtime.reset();
        _x.stop();
    }

    QString _skip;
    Xvfb _x;
    std::unique_ptr<Medium> _m;
    std::unique_ptr<QTemporaryDir> _runtime;
};
