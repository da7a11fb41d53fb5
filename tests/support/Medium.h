#pragma once

#include "Sys.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

#include <vector>

class LvWindowProbe;
class QProcess;

// A real test medium (Debian's Apache and PHP behind the medium's layout) in a
// temporary directory, with TEMP and TMPDIR on a shared scratch base of its
// own, the working directory on the medium and its catalogue installed.
// Everything is put back, and every server it started is killed, when it goes.
class Medium
{
public:
    // Either name may hold spaces; both lie inside one temporary directory.
    explicit Medium(const QString &mediumName = QStringLiteral("medium"),
                    const QString &tempName = QStringLiteral("temp"));
    ~Medium();
    Medium(const Medium &) = delete;
    Medium &operator=(const Medium &) = delete;

    // false with error() when the medium could not be made.
    bool build();
    QString error() const { return _error; }

    QString root() const { return _root.path(); }
    QString path() const { return _path; }      // the medium, the working directory
    QString temp() const { return _temp; }      // TEMP and TMPDIR
    QString scratch() const;                    // where the run's scratch directory belongs
    QString pageFile() const { return _pageFile; }

    // What the stand-in browser fetched; empty until it has written it.
    QString page() const;
    // Waits up to 15 s for the page of a working run (PHP's own answer).
    bool awaitOkPage() const;
    void forgetPage() const;
    // The value of "name=" in a page, empty when it has none.
    static QString field(const QString &page, const QString &name);

    // Catalogue entries of the context LvWindow that win over the medium's.
    bool override(const QList<QPair<QString, QString>> &entries);

    // A server group to kill, at the latest when the medium goes.
    void watchGroup(qint64 group);

private:
    QTemporaryDir _root;
    QString _path;
    QString _temp;
    QString _pageFile;
    QString _error;
    QString _oldCwd;
    bool _built = false;
    struct SavedVar {
        QByteArray name;
        bool wasSet;
        QByteArray value;
    };
    QList<SavedVar> _savedEnv;
    std::vector<std::unique_ptr<QTranslator>> _translators;
    QList<qint64> _groups;
    int _overrides = 0;
};

// Steps of a run through the window, for the suites that drive it.

// For initTestCase: a closed window must not end the test, and nothing may
// hold the port yet.
void initRunSuite();
// Shows the window and presses its start button; the medium ends the
// server's group at the latest when it goes. False without a start button.
bool pressStart(Medium &m, LvWindowProbe &probe);
// Closes the window and checks what a close must leave: the window gone,
// nothing of the server's group, the port free, no scratch directory. Stops
// the browser stand-in, which the launcher leaves running.
void verifyCleanClose(const Medium &m, LvWindowProbe &probe);

// A peer program of tests/peers as a command line's first word, quoted.
QString peer(const char *name);
// The process id after the first "Child N" in a server's log, 0 when none.
qint64 loggedChild(const QString &log);
