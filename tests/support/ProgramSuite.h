#pragma once

#include "LauncherDriver.h"
#include "Medium.h"
#include "Sys.h"
#include "Xvfb.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>
#include <unistd.h>

// What the suites that drive the real program share: a private X server, a
// test medium and a private runtime directory, made anew for every case, and
// why a machine cannot give them; the launcher started on that medium and
// display. A suite derives from it beside QObject and calls these from its
// initTestCase, init and cleanup.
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
        endBrowsers();
        _m.reset();
        _runtime.reset();
        _x.stop();
    }

    // The stand-in browser, which outlives the launcher as a browser does.
    void endBrowsers()
    {
        if (!_m)
            return;
        // The launcher and its guard carry its variable too.
        for (qint64 pid : sys::carrying("LORVANE_BROWSER_OUT=" + QFile::encodeName(_m->pageFile()))) {
            const std::optional<sys::Proc> p = sys::proc(pid);
            if (p && p->comm != "lorvane-console" && p->comm != "lorvane-guard")
                ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }

    // The environment of a launcher of this case; runtime: its
    // XDG_RUNTIME_DIR, by default the case's.
    QProcessEnvironment launcherEnvironment(const QString &runtime = QString()) const
    {
        return _driver.environment(runtime.isEmpty() ? _runtime->path() : runtime);
    }
    // The console program on the medium, behind prefix (a user to run it
    // as), with env (by default launcherEnvironment()); null when it did not
    // start.
    std::unique_ptr<Launcher> launch(const QStringList &prefix = QStringList(),
                                     const QProcessEnvironment &env = QProcessEnvironment()) const
    {
        return _driver.launch(_m->path(), env.isEmpty() ? launcherEnvironment() : env, prefix);
    }
    QString windowOf(const Launcher &run) const { return _driver.windowOf(run); }
    // Presses the start button and waits for PHP's page; false after a
    // failed check.
    bool pressStart(Launcher &run)
    {
        const QString window = windowOf(run);
        if (window.isEmpty()) {
            QTest::qFail(qPrintable(QStringLiteral("the launcher's window did not show: ")
                                    + QString::fromLocal8Bit(run.trace)),
                         __FILE__, __LINE__);
            return false;
        }
        _m->forgetPage();
        if (!_x.pressKey(window, QStringLiteral("space")) || !_m->awaitOkPage()) {
            run.collect();
            QTest::qFail(qPrintable(_m->page() + QString::fromLocal8Bit(run.trace)), __FILE__, __LINE__);
            return false;
        }
        run.collect();
        return true;
    }
    // Presses start and waits for PHP's page: the server's group the trace
    // names, watched by the medium; 0 after a failed check.
    qint64 serve(Launcher &run)
    {
        if (!pressStart(run))
            return 0;
        const qint64 group = run.serverGroup();
        if (group <= 1) {
            QTest::qFail("no server group in the trace", __FILE__, __LINE__);
            return 0;
        }
        _m->watchGroup(group);
        return group;
    }
    // A launcher whose start was pressed and whose page came, its server's
    // group in *group; null after a failed check.
    std::unique_ptr<Launcher> startServing(qint64 *group, const QStringList &prefix = QStringList())
    {
        std::unique_ptr<Launcher> run = launch(prefix);
        if (!run) {
            QTest::qFail("the launcher did not start", __FILE__, __LINE__);
            return nullptr;
        }
        *group = serve(*run);
        return *group ? std::move(run) : nullptr;
    }

    QString _skip;
    Xvfb _x;
    LauncherDriver _driver{_x};
    std::unique_ptr<Medium> _m;
    std::unique_ptr<QTemporaryDir> _runtime;
};
