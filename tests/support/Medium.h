#pragma once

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

// What the tests ask of the OS about processes, files and the port.
namespace sys {

// Gone: no /proc entry, or a zombie (init here reaps orphans late).
bool gone(qint64 pid);
qint64 groupOf(qint64 pid); // -1 when gone
QList<qint64> liveMembers(qint64 group);
void killGroup(qint64 group);
// Kills a process the test is done with and waits for its end.
void stop(QProcess *process);

// Connections to 127.0.0.1:8081.
bool portRefuses();
bool portAnswers();
// One HTTP/1.0 GET of target; the whole reply, empty on failure.
QByteArray httpGet(const QByteArray &target);

// lstat: true for a link too, even a dangling one.
bool present(const QString &path);
bool isLink(const QString &path);
struct FileId {
    qint64 inode = -1;
    qint64 mtimeNs = -1;
    int mode = 0;
    bool operator==(const FileId &o) const { return inode == o.inode && mtimeNs == o.mtimeNs; }
};
FileId fileId(const QString &path); // lstat; inode -1 when absent

// Every entry below dir, relative paths, sorted; links are listed, not entered.
QStringList tree(const QString &dir);
bool writeFile(const QString &path, const QByteArray &content);
QByteArray readFile(const QString &path);

} // namespace sys
