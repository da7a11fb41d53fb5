/*
 * Builds a throw-away server medium on disk, points the test process at it and undoes this in the
 * destructor, then offers the steps by which suites drive a launcher window over it. The
 * constructor settles the paths; build() makes the directories, runs the medium script and then
 * switches environment, working directory and translators, noting the old values first. Process
 * groups met on the way gather in _groups, which the destructor kills and waits for.
 */
#include "Medium.h"

#include <QDeadlineTimer>
#include "LvWindowProbe.h"

#include <QApplication>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// build() sets exactly these and the destructor restores them; a variable set there but not listed
// here would leak into the next test.
const char *const envNames[] = {"TEMP", "TMPDIR", "LORVANE_BROWSER_OUT"};

bool mkdirOpen(const QString &base, const QString &relative, mode_t mode)
{
    // Every level must be traversable by the server's workers (www-data).
    QString at = base;
    for (const QString &part : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        if (!QDir().mkpath(at))
            return false;
        // The mode of a new directory depends on the umask, so it is set outright: with a umask of
        // 077 a new level would otherwise be 0700.
        if (::chmod(QFile::encodeName(at).constData(), mode) != 0)
            return false;
    }
    return true;
}

} // namespace

Medium::Medium(const QString &mediumName, const QString &tempName)
{
    // Links are resolved first, because the destructor looks for this text in command lines and
    // build() cuts the two names back out by its length.
    const QString base = QFileInfo(_root.path()).canonicalFilePath();
    _path = base + QLatin1Char('/') + mediumName;
    _temp = base + QLatin1Char('/') + tempName;
    _pageFile = base + QStringLiteral("/browser-page.txt");
}

bool Medium::build()
{
    if (!_root.isValid()) {
        _error = QStringLiteral("no temporary directory: ") + _root.errorString();
        return false;
    }
    const QString base = QFileInfo(_root.path()).canonicalFilePath();
    if (::chmod(QFile::encodeName(base).constData(), 0755) != 0) {
        _error = QStringLiteral("chmod of the temporary directory failed");
        return false;
    }
    const QString mediumName = _path.mid(base.size() + 1);
    const QString tempName = _temp.mid(base.size() + 1);
    if (!mkdirOpen(base, mediumName, 0755) || !mkdirOpen(base, tempName, 0755)) {
        _error = QStringLiteral("cannot create the directories below ") + base;
        return false;
    }
    // Shared by the launcher, PHP's session files and the workers.
    if (::chmod(QFile::encodeName(_temp).constData(), 01777) != 0) {
        _error = QStringLiteral("chmod of TEMP failed");
        return false;
    }

    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(QStringLiteral("/bin/bash"),
               {QStringLiteral(LV_SOURCE_DIR "/tests/medium/make-medium.sh"), _path});
    if (!make.waitForFinished(30000) || make.exitStatus() != QProcess::NormalExit
        || make.exitCode() != 0) {
        _error = QStringLiteral("make-medium.sh failed: ") + QString::fromLocal8Bit(make.readAll());
        return false;
    }

    // Saved before the first change, so the destructor can restore them even if a later step of
    // build() fails. The flag keeps an unset variable apart from an empty one.
    for (const char *name : envNames) {
        const bool set = qEnvironmentVariableIsSet(name);
        _savedEnv.append({QByteArray(name), set, qgetenv(name)});
    }
    qputenv("TEMP", QFile::encodeName(_temp));
    qputenv("TMPDIR", QFile::encodeName(_temp));
    qputenv("LORVANE_BROWSER_OUT", QFile::encodeName(_pageFile));

    _oldCwd = QDir::currentPath();
    if (!QDir::setCurrent(_path)) {
        _error = QStringLiteral("cannot change to ") + _path;
        return false;
    }
    // Set as soon as the working directory has changed, not at the end: a catalogue failure below
    // must still lead the destructor back.
    _built = true;

    // What main does with the catalogue beside the program.
    auto catalogue = std::make_unique<QTranslator>();
    if (!catalogue->load(_path + QStringLiteral("/lorvane_de.qm"))) {
        _error = QStringLiteral("cannot load the medium's catalogue");
        return false;
    }
    QCoreApplication::installTranslator(catalogue.get());
    _translators.push_back(std::move(catalogue));
    return true;
}

Medium::~Medium()
{
    // A failed test may have left a server behind: nothing of it may hold
    // the port for the next test.
    for (qint64 group : std::as_const(_groups))
        sys::killGroup(group);
    // Paths of this medium start with its base, so a command line holding it marks a process of
    // this test, even one in a group nobody watched. An empty mark would be found in every command
    // line, hence the check in the loop.
    const QByteArray mark = QFile::encodeName(QFileInfo(_root.path()).canonicalFilePath());
    QList<qint64> strays;
    for (qint64 pid : sys::allPids()) {
        if (pid == ::getpid() || mark.isEmpty())
            continue;
        QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!cmd.open(QIODevice::ReadOnly) || !cmd.readAll().contains(mark))
            continue;
        const pid_t group = ::getpgid(static_cast<pid_t>(pid));
        // A group leader takes its whole group with it, unless that is the test's own; any other
        // match is killed alone, since its group may hold processes that have nothing to do with
        // the medium.
        if (group == pid && group != ::getpgrp()) {
            sys::killGroup(group);
            _groups.append(group);
        } else {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            strays.append(pid);
        }
    }
    QElapsedTimer waited;
    waited.start();
    // The port counts just when a server group was known; otherwise a stranger on it would hold up
    // the teardown for the full 5 s.
    auto allGone = [&] {
        for (qint64 group : std::as_const(_groups))
            if (!sys::liveMembers(group).isEmpty())
                return false;
        for (qint64 pid : std::as_const(strays))
            if (!sys::gone(pid))
                return false;
        return _groups.isEmpty() || sys::portRefuses();
    };
    while (!allGone() && waited.elapsed() < 5000)
        QThread::msleep(10);

    for (auto &t : _translators)
        QCoreApplication::removeTranslator(t.get());
    _translators.clear();
    // The directory is left here, before _root, which is destroyed after this body, removes it.
    if (_built)
        QDir::setCurrent(_oldCwd);
    for (const SavedVar &saved : std::as_const(_savedEnv)) {
        if (saved.wasSet)
            qputenv(saved.name.constData(), saved.value);
        else
            qunsetenv(saved.name.constData());
    }
}

QString Medium::scratch() const
{
    // The name the medium's catalogue gives the scratch directory.
    return _temp + QStringLiteral("/zqt-hrn-apache-vx0001");
}

QString Medium::page() const
{
    QFile f(_pageFile);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readAll());
}

bool Medium::awaitOkPage() const
{
    // The wait ends at the first content of whatever kind, so an error page fails at once rather
    // than after 15 s. Events are handled meanwhile, which lets the launcher work.
    return QTest::qWaitFor([this] { return !page().isEmpty(); }, 15000)
           && page().startsWith(QStringLiteral("lorvane-ok\n"));
}

void Medium::forgetPage() const
{
    QFile::remove(_pageFile);
}

QString Medium::field(const QString &page, const QString &name)
{
    // With the "=" in the key, "id" finds "id=7" and returns "7", but passes over "idx=7". The
    // first match wins.
    const QString key = name + QLatin1Char('=');
    for (const QString &line : page.split(QLatin1Char('\n'))) {
        if (line.startsWith(key))
            return line.mid(key.size());
    }
    return QString();
}

bool Medium::override(const QList<QPair<QString, QString>> &entries)
{
    QString ts = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                                "<TS version=\"2.1\" language=\"de_DE\">\n<context>\n"
                                "<name>LvWindow</name>\n");
    for (const auto &entry : entries) {
        // Both texts go in by one arg() call, so a "%1" inside a source text stays as it is
        // instead of being filled with the translation. Escaping keeps "<" and "&" from breaking
        // the XML.
        ts += QStringLiteral("<message><source>%1</source><translation>%2</translation></message>\n")
                  .arg(entry.first.toHtmlEscaped(), entry.second.toHtmlEscaped());
    }
    ts += QStringLiteral("</context>\n</TS>\n");

    // A new number per call, from override-1 on, keeps the files of translators already installed
    // untouched.
    const QString stem = QFileInfo(_root.path()).canonicalFilePath()
                         + QStringLiteral("/override-%1").arg(++_overrides);
    if (!sys::writeFile(stem + QStringLiteral(".ts"), ts.toUtf8())) {
        _error = QStringLiteral("cannot write ") + stem + QStringLiteral(".ts");
        return false;
    }
    QString lrelease = QLibraryInfo::path(QLibraryInfo::BinariesPath) + QStringLiteral("/lrelease");
    if (!QFileInfo::exists(lrelease))
        lrelease = QStringLiteral("/usr/lib/qt6/bin/lrelease");
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(lrelease, {QStringLiteral("-silent"), stem + QStringLiteral(".ts"), QStringLiteral("-qm"),
                         stem + QStringLiteral(".qm")});
    if (!run.waitForFinished(30000) || run.exitCode() != 0) {
        _error = QStringLiteral("lrelease failed: ") + QString::fromLocal8Bit(run.readAll());
        return false;
    }
    auto t = std::make_unique<QTranslator>();
    if (!t->load(stem + QStringLiteral(".qm"))) {
        _error = QStringLiteral("cannot load ") + stem + QStringLiteral(".qm");
        return false;
    }
    // Installed last, so searched first.
    QCoreApplication::installTranslator(t.get());
    _translators.push_back(std::move(t));
    return true;
}

void Medium::watchGroup(qint64 group)
{
    if (group > 1 && !_groups.contains(group))
        _groups.append(group);
}

void initRunSuite()
{
    QApplication::setQuitOnLastWindowClosed(false);
    QVERIFY2(sys::portRefuses(), "something already listens on 127.0.0.1:8081");
}

bool pressStart(Medium &m, LvWindowProbe &probe)
{
    probe.w->show();
    if (!probe.start())
        return false;
    probe.start()->click();
    // Noted before the wait, so the destructor can kill the server even if it never answers.
    m.watchGroup(probe.apacheGroup());
    // The browser follows once the server answers (or the start has failed).
    QDeadlineTimer deadline(35000);
    while (probe.starting() && !deadline.hasExpired())
        QTest::qWait(20);
    return !probe.starting();
}

void verifyCleanClose(const Medium &m, LvWindowProbe &probe)
{
    // Both ids are read before the close, so the checks below do not depend on what the run still
    // reports after it.
    const qint64 group = probe.apacheGroup();
    const qint64 browser = probe.browser() ? probe.browser()->processId() : 0;
    QVERIFY(probe.w->close());
    QVERIFY(!probe.w->isVisible());
    QVERIFY(!probe.apacheStarted());
    // Processes take a moment to end, so the group and the port are polled, while the window's own
    // state must be right as soon as close() returns.
    if (group > 1) // 0: no server was started
        QTRY_VERIFY(sys::liveMembers(group).isEmpty());
    QTRY_VERIFY(sys::portRefuses());
    QVERIFY(!sys::present(m.scratch()));
    // The browser is the user's: the launcher leaves it running.
    if (browser > 0)
        QVERIFY(!sys::gone(browser));
    sys::stop(probe.browser());
}

QString peer(const char *name)
{
    return QLatin1Char('"') + QStringLiteral(LV_PEERS_DIR "/") + QLatin1String(name) + QLatin1Char('"');
}

qint64 loggedChild(const QString &log)
{
    // A log line "Child 4711 ready" gives 4711; a log that cannot be opened reads as empty and so
    // gives 0.
    static const QRegularExpression child(QStringLiteral("Child (\\d+)"));
    const QRegularExpressionMatch match = child.match(QString::fromLatin1(sys::readFile(log)));
    return match.hasMatch() ? match.captured(1).toLongLong() : 0;
}
