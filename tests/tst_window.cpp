// The launcher window up to its start button: the installation check and
// what the start page shows for it, the three pages, the error reports, the
// exit delay, the logo rule, the ways to close it and the about dialog.

#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Sys.h"
#include "gui/AfterExpose.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QLayout>
#include <QMetaMethod>
#include <QTemporaryDir>
#include <QTranslator>
#include <QWindow>
#include <QtTest>

#ifdef _WIN32
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <functional>
#include <memory>

namespace {

// The tail of all three installation messages. It must stay above them, since the constants of one
// file are initialised in the order they are written and the next two are built from it. The tests
// compare whole label texts, so its two line breaks count as well.
const QString closing = QStringLiteral("\n\nBitte beenden Sie das Programm durch einen Klick auf \"Abbrechen\".");
const QString filesMissing = QStringLiteral("Es fehlen wichtige Dateien.") + closing;
const QString tempUnset = QStringLiteral("Die Umgebungsvariable %TEMP% ist nicht gesetzt.") + closing;
// Only the beginning of this message: installation_data adds the path, the closing quote and the
// tail.
const QString noWrite = QStringLiteral("Sie haben kein Schreibrecht auf das temporäre Verzeichnis \"");
const QString startText = QStringLiteral("Datenbanksuche starten");
const QString runningNotice =
    QStringLiteral("Beenden Sie dieses Programm erst, wenn Sie mit der Arbeit in \"Merkanto\" fertig sind.");
// What the label of the error page shows until a report with a text of its own replaces it.
const QString placeholder = QStringLiteral("Platzhalter für Fehlermeldungen");
// On Windows the backslash separates a directory from a file, so the tests create quendal first;
// elsewhere it is an ordinary character in one file name. Either way the name is relative to the
// working directory, which init sets to the medium.
const QString cacheList = QStringLiteral("quendal\\slurp.cfg");

#ifdef _WIN32
// Threads that were there before any window.
QList<quint32> &threadsAtStart()
{
    // Returned by reference: initTestCase fills the list once and cacheWarmers only reads it.
    static QList<quint32> tids;
    return tids;
}

// Counts every thread of the process. The absolute number says little, so installation compares it
// just before and just after a window is made.
int threadCount()
{
    return static_cast<int>(sys::threadIds().size());
}

// Where every QThread begins: Qt's thread names do not reach Windows in a
// MinGW build, so a warmer is told by its start.
quint64 qtThreadStart()
{
    // Measured on the first call and kept in the static, so later calls start no thread of their
    // own and cannot disturb a count.
    static const quint64 start = [] {
        QSemaphore running;
        QSemaphore done;
        quint32 tid = 0;
        QThread *t = QThread::create([&] {
            tid = static_cast<quint32>(::GetCurrentThreadId());
            // Released only after tid is written, so the caller, which acquires it first, never
            // reads the 0 it began with.
            running.release();
            // Holds the thread alive until its start address has been read; the id of a thread
            // that has ended could no longer be looked up.
            done.acquire();
        });
        t->start();
        running.acquire();
        const quint64 address = sys::threadStart(tid);
        done.release();
        // The thread uses the semaphores and tid of this lambda by reference, and a QThread must
        // not be destroyed while it runs, so it has to end first.
        t->wait();
        delete t;
        return address;
    }();
    return start;
}

// Cache warmer threads still alive: Qt threads that were not there at
// start, less those of Qt's own pool, which idle on for a while.
int cacheWarmers()
{
    // Besides waiting for running tasks, this removes the threads from the pool, so its idle ones
    // do not count as warmers below.
    QThreadPool::globalInstance()->waitForDone();
    int n = 0;
    // A thread must pass both tests: the first drops those older than the windows, the second
    // drops new ones that were started by something other than a QThread.
    for (quint32 tid : sys::threadIds())
        if (!threadsAtStart().contains(tid) && sys::threadStart(tid) == qtThreadStart())
            ++n;
    return n;
}
#else
// The kernel keeps one directory per thread here, so the number of entries is the number of
// threads.
int threadCount()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
}

// Threads that were there before any window: a sanitizer's own thread
// carries the program's name too, but is no cache warmer.
QStringList &threadsAtStart()
{
    // Holds the thread ids as the directory names under /proc/self/task, so that cacheWarmers can
    // compare them without converting.
    static QStringList tasks;
    return tasks;
}

// Cache warmer threads still alive: those with its name, and those too new
// to have taken it (they still carry the program's name).
int cacheWarmers()
{
    int n = 0;
    const QString tasks = QStringLiteral("/proc/self/task/");
    // On Linux the main thread's id equals the process id, so this entry gives the program's name
    // exactly as the kernel stores it, shortened if it is too long. The names of the other threads
    // are compared with that same form.
    const QString self = QString::number(::getpid());
    QFile mainComm(tasks + self + QStringLiteral("/comm"));
    // No caller expects -1, so an unreadable name makes the waits for 0 or 1 fail and does not
    // pass for "no warmer".
    if (!mainComm.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray program = mainComm.readAll().trimmed();
    for (const QString &t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + t + QStringLiteral("/comm"));
        // A thread may end between the listing and this open; it is then no longer alive and is
        // left out.
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        // The second half matters right after a window is made: a warmer that has not yet set its
        // name still carries the program's, and without this it would be missed. The main thread
        // and those from the start carry that name too, so both are excluded.
        if (name == "FillCache" || (name == program && t != self && !threadsAtStart().contains(t)))
            ++n;
    }
    return n;
}
#endif

// TEMP as the OS spells it.
QByteArray osTemp(const QString &path)
{
    // Qt's paths use forward slashes, so Windows needs the conversion; on other systems it changes
    // nothing. The result is in the encoding used for file names, ready for qputenv.
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

// The widgets of one kind below root that show exactly text.
template <typename W>
QList<W *> withText(QWidget *root, const QString &text)
{
    QList<W *> found;
    // The search goes through all levels and includes the hidden pages, but not root itself. Texts
    // are compared raw, so a mnemonic's ampersand belongs to the text: "Been&den" is found,
    // "Beenden" is not.
    for (W *w : root->findChildren<W *>())
        if (w->text() == text)
            found.append(w);
    return found;
}

QList<QPushButton *> buttonsWithText(QWidget *root, const QString &text)
{
    return withText<QPushButton>(root, text);
}

QList<QLabel *> labelsWithText(QWidget *root, const QString &text)
{
    return withText<QLabel>(root, text);
}

// The first item of a page's top row: the logo.
QLabel *logoOf(QWidget *page)
{
    // The page needs a layout with a first item, and the top row, where there is one, must not be
    // empty. A first item that is no layout, or a first widget that is no label, gives null, which
    // the callers check.
    QLayout *topRow = page->layout()->itemAt(0)->layout();
    return topRow ? qobject_cast<QLabel *>(topRow->itemAt(0)->widget()) : nullptr;
}

// Text labels of a page other than its title.
QList<QLabel *> messageLabels(QWidget *page)
{
    QList<QLabel *> found;
    // The logo's label shows a pixmap and has an empty text, so the first condition drops it. What
    // remains on the start page is the problem found, or nothing if the installation is usable.
    for (QLabel *l : page->findChildren<QLabel *>())
        if (!l->text().isEmpty() && l->text() != QLatin1String("Merkanto"))
            found.append(l);
    return found;
}

// The wording expected for each code, written out here a second time so that a changed text in the
// window shows up as a failure.
QString showErrorText(int code)
{
    switch (code) {
    case LvWindow::eSTART_GetPWD:
        return QStringLiteral("Kann das aktuelle Directory nicht feststellen");
    case LvWindow::eSTART_EnvTemp:
        return QStringLiteral("Es fehlt die Environmentvariable %TEMP%.");
    case LvWindow::eSTART_EmptyPhpIni:
        return QStringLiteral("Die Vorlagedatei php.nin ist leer.");
    case LvWindow::eSTART_MissPhpIni:
        return QStringLiteral("Es fehlt die Vorlagedatei php.nin.");
    case LvWindow::eSTART_Apache:
        return QStringLiteral("Der Webserver konnte nicht gestartet werden.");
    case LvWindow::eKILL_Apache:
        return QStringLiteral("Der Webserver konnte nicht beendet werden. Bitte öffnen Sie den Taskmanager, "
                              "wechseln Sie dort in den Reiter \"Prozesse\" und beenden Sie dort alle Prozesse "
                              "mit dem Namen \"httpd.exe\"");
    case LvWindow::eDIED_Apache:
        return QStringLiteral("Der Webserver hat sich unerwartet beendet.");
    case LvWindow::eSTART_FireFox:
        return QStringLiteral("\"Portable Firefox\" im Verzeichnis \"vizizod20\" konnte nicht gestartet werden.");
    case LvWindow::eSTART_PortTaken:
        return QStringLiteral("Der Port 8081 wird bereits von einem anderen Programm verwendet. Bitte beenden "
                              "Sie dieses Programm und starten Sie dieses dann erneut.");
    // Nothing stands between the quotes of the path, here and in the texts for eSTART_TempFull and
    // eSTART_PathChars, because the tests report these codes with nothing started.
    case LvWindow::eSTART_PathQuote:
        return QStringLiteral("Der Pfad \"\" enthält ein Hochkomma ('), das der Webserver nicht verarbeiten "
                              "kann. Bitte verwenden Sie ein Verzeichnis ohne Hochkomma.");
    case LvWindow::eSTART_TempTaken:
        return QStringLiteral(
            "Das Programm wird auf diesem Rechner bereits von einem anderen Benutzer "
            "verwendet: das temporäre Arbeitsverzeichnis gehört ihm. Bitte warten Sie, bis "
            "er es beendet hat, oder setzen Sie die Umgebungsvariable TEMP auf ein eigenes "
            "Verzeichnis.");
    case LvWindow::eSTART_TempFull:
        return QStringLiteral(
            "Das temporäre Verzeichnis \"\" ist voll oder nicht beschreibbar: die Datei "
            "php.ini kann dort nicht geschrieben werden. Bitte schaffen Sie dort Platz oder "
            "setzen Sie die Umgebungsvariable TEMP auf ein anderes Verzeichnis.");
    case LvWindow::eSTART_PathChars:
        return QStringLiteral(
            "Der Pfad \"\" enthält ein Anführungszeichen (\") oder die Zeichenfolge ${, "
            "die PHP und der Webserver in ihrer Konfiguration anders verstehen. Bitte "
            "verwenden Sie ein Verzeichnis ohne diese Zeichen.");
    case LvWindow::eSTART_Catalogue:
        return QStringLiteral(
            "Die Datei lorvane_de.qm auf dem Medium ist beschädigt oder unvollständig, daher "
            "kann das Programm nicht starten. Bitte verwenden Sie ein unbeschädigtes Medium.");
    }
    // A code without a text gives an empty string, which showError takes to mean that the label
    // keeps what it showed before.
    return QString();
}

// Everything below dir, with sizes and times, to see that nothing was touched.
QStringList snapshot(const QString &dir)
{
    QStringList out;
    // Hidden and system entries are included and subdirectories are entered, so a file added or
    // removed at any depth changes the result.
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // Path, size and time in milliseconds make up one line, so a file rewritten with the same
        // length still shows by its time.
        out << fi.filePath() + QLatin1Char(' ') + QString::number(fi.size()) + QLatin1Char(' ')
                   + QString::number(fi.lastModified().toMSecsSinceEpoch());
    }
    // Directory iteration promises no order; unsorted, two lists of an untouched directory could
    // differ.
    out.sort();
    return out;
}

// Installed as an event filter on a window, to tell a real close from a window that was merely
// hidden.
class CloseCounter : public QObject
{
public:
    int closes = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Close)
            ++closes;
        // False passes the event on. Returning true would swallow the close, and the window would
        // stay open.
        return false;
    }
};

} // namespace

// Qt Test runs init and cleanup around every data row, so each row has its own medium, TEMP
// directory and windows. The fake platform and the catalogue are shared by the whole run, which is
// why init puts the hooks of the fake back.
class TstWindow : public QObject
{
    Q_OBJECT

private:
    // In force for the whole run: the cache warmer threads of the windows use
    // the platform too, and may outlive a test function.
    FakePlatformScope _scope;
    // An installed translator is not copied, so it is a member and lives as long as the tests do.
    QTranslator _catalogue;
    QString _oldCwd;
    QByteArray _oldTemp;
    // Needed next to _oldTemp because qgetenv returns the same empty value for an unset and an
    // empty variable, while cleanup must tell the two apart.
    bool _hadTemp = false;
    // The working directory of the running test. Held by pointer so that init can put a fresh one
    // in place and reset removes it from the disk.
    std::unique_ptr<QTemporaryDir> _medium;
    std::unique_ptr<QTemporaryDir> _temp;
    // Owns the windows from makeWindow, which have no parent; cleanup deletes them even after a
    // test that stopped at a failed check.
    QList<LvWindow *> _windows;

    FakePlatform &fake() { return _scope.fake; }

    // The window is built but not shown. It checks the installation while it is built, so the
    // medium, TEMP and the hooks of the fake must be set up before this call.
    LvWindow *makeWindow()
    {
        auto *w = new LvWindow;
        _windows.append(w);
        return w;
    }

    // Leaves of apache22 and php5 only what entries names: a trailing slash makes a directory,
    // anything else an empty file. An empty list gives a medium without both.
    void setMedium(const QStringList &entries)
    {
        for (const QString &e : {QStringLiteral("apache22"), QStringLiteral("php5")})
            QDir(_medium->filePath(e)).removeRecursively();
        for (const QString &e : entries) {
            if (e.endsWith(QLatin1Char('/'))) {
                // In a helper, QVERIFY returns only from the helper; the test is marked as failed
                // but its own code goes on.
                QVERIFY(QDir(_medium->path()).mkpath(e));
            } else {
                QFile f(_medium->filePath(e));
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        }
    }

    // Calls act with the about dialog once it runs modally over the window.
    static void whenAboutRuns(std::function<bool(AboutProgramm *)> act, int attempts = 200)
    {
        // Each try comes 50 ms after the one before and runs inside the dialog's own event loop,
        // as the caller is still waiting in its click. With 200 attempts left there are 201 tries,
        // about 10 s. The copy of act is passed along, but whatever it refers to must outlive the
        // polling.
        QTimer::singleShot(50, qApp, [=] {
            auto *d = qobject_cast<AboutProgramm *>(QApplication::activeModalWidget());
            // An act that returns false is asked again at the next try; aboutDuringDelay uses this
            // to wait for a button while the dialog stays open.
            if (d && d->isVisible() && act(d))
                return;
            if (attempts > 0)
                whenAboutRuns(act, attempts - 1);
            else if (d)
                d->done(42); // never hang the run on a dialog that does not end
        });
    }

    static bool aboutDialogsLeft()
    {
        // This list includes hidden widgets, so a dialog that was closed but not destroyed is
        // found too.
        for (QWidget *w : QApplication::allWidgets())
            if (qobject_cast<AboutProgramm *>(w))
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
#ifdef _WIN32
        // Has to come before the list of threads is taken: the first call starts a thread of its
        // own and waits for its end, so that thread is not part of the list.
        QVERIFY(qtThreadStart() != 0);
        threadsAtStart() = sys::threadIds();
#else
        threadsAtStart() = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
#endif
        // The tests close and hide their windows all the time; with Qt's default the last one to
        // go would ask the application to quit in the middle of the run.
        QApplication::setQuitOnLastWindowClosed(false);
        QVERIFY(_catalogue.load(QStringLiteral(":/text/lorvane_de")));
        QCoreApplication::installTranslator(&_catalogue);
        _oldCwd = QDir::currentPath();
        _hadTemp = qEnvironmentVariableIsSet("TEMP");
        _oldTemp = qgetenv("TEMP");

    }

    void init()
    {
        _medium = std::make_unique<QTemporaryDir>();
        _temp = std::make_unique<QTemporaryDir>();
        QVERIFY(_medium->isValid());
        QVERIFY(_temp->isValid());
        QVERIFY(QDir(_medium->path()).mkpath(QStringLiteral("apache22")));
        QVERIFY(QDir(_medium->path()).mkpath(QStringLiteral("php5")));
        qputenv("TEMP", osTemp(_temp->path()));
        // Relative names, such as hold.dat, the cache list and logos/startlogo.png, now land in
        // the temporary medium.
        QVERIFY(QDir::setCurrent(_medium->path()));
        fake().onAccess = nullptr;
        // cleanup does not reset this hook, so this line is what keeps a refusal set by one row of
        // logo out of the next.
        fake().refuseOpen = nullptr;
        fake().env.clear();
    }

    void cleanup()
    {
        qDeleteAll(_windows);
        _windows.clear();
        // A warmer resolves its list against the working directory whenever
        // it gets to run: let it finish before the next test's medium is set.
        const bool settled = QTest::qWaitFor([] { return cacheWarmers() == 0; }, 10000);
        fake().onAccess = nullptr;
        fake().env.clear();
        // Must come before the medium is reset: Windows does not remove a directory that is a
        // process's working directory.
        QDir::setCurrent(_oldCwd);
        if (_hadTemp)
            qputenv("TEMP", _oldTemp);
        else
            qunsetenv("TEMP");
        _medium.reset();
        _temp.reset();
        QVERIFY2(settled, "a cache warmer did not end");
    }

    // The cache warmer, started with the start page, reads nothing before
    // the window's first picture is out: from a slow medium its reads would
    // delay the window's own.
    void warmerWaitsForTheWindow()
    {
        {
#ifdef _WIN32
            QVERIFY(QDir().mkpath(QStringLiteral("quendal")));
#endif
            QFile list(cacheList);
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("warm.dat\n");
        }
        QVERIFY(sys::writeFile(QStringLiteral("warm.dat"), "data"));
        FakePlatform &f = fake();
        // Either record is enough: opening the list itself is already a read. The lock is needed
        // because the warmer's thread may add records while this one looks through them.
        const auto warmed = [&f] {
            std::lock_guard<std::mutex> lock(f.fileRecordLock);
            for (const FakePlatform::FileRecord &r : std::as_const(f.fileRecords))
                if (r.path == "warm.dat" || r.path.endsWith("slurp.cfg"))
                    return true;
            return false;
        };
        // Switched on before the window is made, since the warmer starts with it and an early read
        // would otherwise go unnoticed.
        f.recordFiles = true;
        // Runs on every way out, including a failed check, which returns from the function;
        // otherwise the shared fake would go on recording in later tests.
        auto stopRecording = qScopeGuard([&f] {
            std::lock_guard<std::mutex> lock(f.fileRecordLock);
            f.recordFiles = false;
            f.fileRecords.clear();
        });
        QElapsedTimer sinceMade;
        sinceMade.start();
        LvWindow *w = makeWindow();
        // The thread exists before the window is shown, so the silence checked next means that it
        // waits, not that it was never started.
        QCOMPARE(cacheWarmers(), 1);
        // Gives a warmer that does not wait enough time to be caught reading.
        QTest::qWait(500);
        QVERIFY(!warmed());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Both times count from just before the window was made. With the picture at 700 ms, a
        // first read seen at 800 ms passes, while one seen at 5100 ms fails below. With the
        // picture at 3000 ms the time is not checked at all.
        const qint64 exposedAfter = sinceMade.elapsed();
        QTRY_VERIFY(warmed());
        // Released by the picture, not by the warmer's own limit of 5 s after
        // its start (told apart only when the picture came well before it).
        if (exposedAfter < 2000)
            QVERIFY2(sinceMade.elapsed() < 5000, "the warmer waited for its own limit");
    }

    void title()
    {
        LvWindow *w = makeWindow();
        QCOMPARE(w->windowTitle(), QStringLiteral("Vorlenta Merkanto"));
        QCOMPARE(w->windowType(), Qt::Window);
        QVERIFY(!w->isModal());
        QCOMPARE(LvWindowProbe(w).layers()->count(), 3);
        // The stack of pages is itself the window's layout, so changing its index changes the
        // whole content of the window.
        QCOMPARE(w->layout(), static_cast<QLayout *>(LvWindowProbe(w).layers()));
    }

    // The start page shows the start button or names the first problem found.
    void installation_data()
    {
        QTest::addColumn<QStringList>("entries"); // of the medium; "/" ends a directory
        QTest::addColumn<QString>("temp");        // @dir, @unset, @unwritable, or the value itself
        QTest::addColumn<QString>("message");     // empty: usable; @TEMP@ stands for the value

        const QStringList both{QStringLiteral("apache22/"), QStringLiteral("php5/")};
        // The value of TEMP is known only when the row runs, so the text carries @TEMP@ and
        // installation replaces it.
        const QString access = noWrite + QStringLiteral("@TEMP@\".") + closing;
        QTest::newRow("no apache22") << QStringList{QStringLiteral("php5/")} << QStringLiteral("@dir")
                                     << filesMissing;
        // Two problems at once: the missing files are the ones named, so they are looked for
        // before TEMP is.
        QTest::newRow("empty medium, TEMP unset") << QStringList() << QStringLiteral("@unset") << filesMissing;
        QTest::newRow("apache22 without php5")
            << QStringList{QStringLiteral("apache22/")} << QStringLiteral("@dir") << filesMissing;
        QTest::newRow("TEMP unset") << both << QStringLiteral("@unset") << tempUnset;
#ifdef _WIN32
        // Windows keeps no empty variable: set to nothing, it is unset.
        QTest::newRow("TEMP empty") << both << QString() << tempUnset;
#else
        // Set but empty counts as set here, so the message is the one about write access, with
        // nothing between its quotes.
        QTest::newRow("TEMP empty") << both << QString() << access;
#endif
#ifdef _WIN32
        QTest::newRow("TEMP does not exist") << both << QStringLiteral("C:\\nonexistent\\lv-temp") << access;
        QTest::newRow("TEMP with umlaut does not exist") << both << QStringLiteral("C:\\nonexistent\\Müll") << access;
#else
        QTest::newRow("TEMP does not exist") << both << QStringLiteral("/nonexistent/lv-temp") << access;
        // Shows that a name outside ASCII gets from the encoded variable into the label unchanged.
        QTest::newRow("TEMP with umlaut does not exist") << both << QStringLiteral("/nonexistent/Müll") << access;
#endif
        QTest::newRow("TEMP not writable") << both << QStringLiteral("@unwritable") << access;
        QTest::newRow("usable") << both << QStringLiteral("@dir") << QString();
        // Only their presence counts.
        QTest::newRow("medium names as plain files")
            << QStringList{QStringLiteral("apache22"), QStringLiteral("php5")} << QStringLiteral("@dir")
            << QString();
    }

    void installation()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, temp);
        QFETCH(QString, message);

        setMedium(entries);
        QString tempValue = temp;
        if (temp == QLatin1String("@dir") || temp == QLatin1String("@unwritable")) {
            // The message shows TEMP as it is spelled in the environment, so the expected text
            // needs the native separators too.
            tempValue = QDir::toNativeSeparators(_temp->path());
            qputenv("TEMP", QFile::encodeName(tempValue));
        } else if (temp == QLatin1String("@unset")) {
            // An entry without a value makes the variable unset for whoever asks the platform,
            // while the process keeps its real TEMP; init and cleanup clear the entry.
            fake().env["TEMP"] = std::nullopt;
        } else {
            qputenv("TEMP", QFile::encodeName(temp));
        }
        if (temp == QLatin1String("@unwritable")) {
            const QByteArray path = QFile::encodeName(tempValue);
            // Refuses only the question about writing to exactly this directory and leaves every
            // other one unanswered with nullopt. Unlike real permissions, this also works when the
            // tests run as root. The path is captured by copy because the hook outlives this
            // block.
            fake().onAccess = [path](const QByteArray &p, lv::Platform::AccessMode mode) -> std::optional<int> {
                if (p == path && mode == lv::Platform::Write)
                    return -1;
                return std::nullopt;
            };
        }
        // A started cache warmer stays inside this file, too large to end,
        // so it can be counted; cut to nothing, it lets the warmer end.
        QVERIFY(sys::makeEndlessFile(QStringLiteral("hold.dat")));
        // The destructor covers the early returns: after a failed check the warmer would otherwise
        // stay in the file and cleanup would wait its full 10 s. It runs before cleanup changes
        // the working directory, so the relative name still fits. Releasing twice does no harm.
        struct Holder {
            ~Holder() { release(); }
            void release() { QFile::resize(QStringLiteral("hold.dat"), 0); }
        } holder;
        {
#ifdef _WIN32
            // There the list's name is a path.
            QVERIFY(QDir().mkpath(QStringLiteral("quendal")));
#endif
            // The enclosing block closes the file, so the list is completely written before a
            // window is made.
            QFile list(cacheList);
            QVERIFY(list.open(QIODevice::WriteOnly));
            list.write("hold.dat\n");
        }
        // A thread left over from before that ended between the two counts below would hide the
        // one the window starts.
        QTRY_COMPARE(cacheWarmers(), 0);
        const int threadsBefore = threadCount();

        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        // Counted at once, before anything else can start or end a thread.
        const int threadsAfter = threadCount();
        QCOMPARE(probe.page(), 0);
        QWidget *page0 = probe.layers()->widget(0);

        if (!message.isEmpty()) {
            // With TEMP set to /nonexistent/Müll, for example, the text now names the directory
            // "/nonexistent/Müll" and goes on with the common tail.
            message.replace(QStringLiteral("@TEMP@"), tempValue);
            const QList<QLabel *> labels = messageLabels(page0);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first()->text(), message);
            QVERIFY(!probe.start());
            QVERIFY(buttonsWithText(w, startText).isEmpty());
            QVERIFY(buttonsWithText(w, QStringLiteral("Mitgelieferten Browser starten")).isEmpty());
            // An installation that cannot be used starts no warmer.
            QCOMPARE(threadsAfter, threadsBefore);
            return;
        }

        QVERIFY(messageLabels(page0).isEmpty());
        QVERIFY(probe.start());
        QCOMPARE(probe.start()->text(), startText);
        QVERIFY(probe.start()->isEnabled());
        QCOMPARE(buttonsWithText(page0, startText), QList<QPushButton *>{probe.start()});
        QCOMPARE(labelsWithText(page0, QStringLiteral("Merkanto")).size(), 1);
        QCOMPARE(threadsAfter, threadsBefore + 1);
        QTRY_COMPARE(cacheWarmers(), 1);

        // Side by side: the logo left of the start panel.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        QLabel *logo = logoOf(page0);
        QVERIFY(logo);
        // Logo and button have different parents, so both are mapped to the page before they are
        // compared. The logo must end left of the button, and the button must begin above the
        // logo's lower edge: a logo from 0 to 99 fits a button starting at 40, but not one
        // starting at 120, which would lie below it.
        const QRect logoRect(logo->mapTo(page0, QPoint(0, 0)), logo->size());
        const QRect startRect(probe.start()->mapTo(page0, QPoint(0, 0)), probe.start()->size());
        QVERIFY(logoRect.right() < startRect.left());
        QVERIFY(startRect.top() < logoRect.bottom());

        // Let the warmer reach the end of the file and wait for it to end.
        holder.release();
        QTRY_COMPARE(cacheWarmers(), 0);
    }

    void pages()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        for (int i = 0; i < 3; ++i) {
            QWidget *page = probe.layers()->widget(i);
            const QList<QPushButton *> exits = buttonsWithText(page, QStringLiteral("Been&den"));
            const QList<QPushButton *> abouts = buttonsWithText(page, QStringLiteral("Über"));
            QCOMPARE(exits.size(), 1);
            QCOMPARE(abouts.size(), 1);
            QVERIFY(abouts.first()->isEnabled());
            // Only the exit button of the running page starts out disabled; enableExit releases
            // it.
            QCOMPARE(exits.first()->isEnabled(), i != 2);
            // Both at the left of the button row, exit first.
            QLayout *row = page->layout()->itemAt(1)->layout();
            QVERIFY(row);
            QCOMPARE(row->itemAt(0)->widget(), static_cast<QWidget *>(exits.first()));
            QCOMPARE(row->itemAt(1)->widget(), static_cast<QWidget *>(abouts.first()));
            // The stretch in third place takes up the free width and so keeps both buttons at the
            // left.
            QVERIFY(row->itemAt(2)->spacerItem());

            const QList<QLabel *> titles = labelsWithText(page, QStringLiteral("Merkanto"));
            QCOMPARE(titles.size(), 1);
            QCOMPARE(titles.first()->alignment(), Qt::AlignCenter);
        }
        QWidget *errorPage = probe.layers()->widget(1);
        QCOMPARE(probe.page2Header()->text(), placeholder);
        QVERIFY(errorPage->isAncestorOf(probe.page2Header()));
        // A label that does not wrap asks for the width of its whole text, and the longer reports
        // would stretch the window.
        QVERIFY(probe.page2Header()->wordWrap());

        QWidget *runningPage = probe.layers()->widget(2);
        const QList<QLabel *> notice = labelsWithText(runningPage, runningNotice);
        QCOMPARE(notice.size(), 1);
        QVERIFY(notice.first()->wordWrap());
    }

    void showError_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text"); // empty: the label keeps its text
        // Relies on the codes from eSTART_GetPWD to eSTART_Catalogue being consecutive. A new code
        // behind the last one needs this bound moved and a text in showErrorText; without that
        // text its row would expect the label to stay as it was.
        for (int code = LvWindow::eSTART_GetPWD; code <= LvWindow::eSTART_Catalogue; ++code)
            QTest::addRow("code %d", code) << code << showErrorText(code);
        QTest::addRow("code %d", LvWindow::eSTART_Catalogue + 1)
            << LvWindow::eSTART_Catalogue + 1 << QString();
        QTest::newRow("code -1") << -1 << QString();
        QTest::newRow("code 1000") << 1000 << QString();
    }

    void showError()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        // The rows with -1, 1000 and one past the last code are cast on purpose, to see what a
        // value without a text does.
        const auto error = static_cast<LvWindow::StartErrors>(code);

        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        QCOMPARE(probe.page(), 0);
        w->showError(error);
        QCOMPARE(probe.page(), 1);
        // The window is new, so a code without a text must leave the placeholder, yet the error
        // page is shown all the same.
        QCOMPARE(probe.page2Header()->text(), text.isEmpty() ? placeholder : text);

        // Again, after another report and from another page: only the last shows.
        const auto other = code == LvWindow::eDIED_Apache ? LvWindow::eSTART_Apache : LvWindow::eDIED_Apache;
        w->showError(other);
        probe.layers()->setCurrentIndex(0);
        w->showError(error);
        QCOMPARE(probe.page(), 1);
        // A code without a text now leaves the text of the report in between, not the placeholder,
        // so the label is not reset either.
        QCOMPARE(probe.page2Header()->text(), text.isEmpty() ? showErrorText(other) : text);
        w->showError(error);
        QCOMPARE(probe.page(), 1);
        QCOMPARE(probe.page2Header()->text(), text.isEmpty() ? showErrorText(other) : text);
    }

    // A report only reports: the window stays minimised, the rest untouched.
    void showErrorWhileMinimised()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        w->showMinimized();
        QTRY_VERIFY(w->isMinimized());
        w->showError(LvWindow::eDIED_Apache);
        // The page changes although nobody sees it yet; restoring the window then shows the
        // report.
        QCOMPARE(probe.page(), 1);
        QVERIFY(w->isMinimized());
        QVERIFY(!probe.cancel3()->isEnabled());
        QVERIFY(!probe.timer()->isActive());
        QCOMPARE(probe.start()->text(), startText);
    }

    // The emphasis rule: bold and larger, in the unit the font is given in.
    void fonts_data()
    {
        QTest::addColumn<bool>("pixels");
        QTest::newRow("point size") << false;
        QTest::newRow("pixel size") << true;
    }

    void fonts()
    {
        QFETCH(bool, pixels);
        const QFont appFont = QApplication::font();
        // The font belongs to the whole application, so it must be put back even when a check
        // fails, or later tests would measure with it.
        auto restore = qScopeGuard([&] { QApplication::setFont(appFont); });
        if (pixels) {
            QFont f = appFont;
            f.setPixelSize(13);
            QApplication::setFont(f);
        }
        const QFont base = QLabel().font();
        // A font knows its size in one unit only; pixelSize is -1 when it was given in points.
        // This makes sure the row really tests the unit it is named for.
        QCOMPARE(base.pixelSize() != -1, pixels);
        // Titles are 10 units larger than a plain label and messages 2: with the font of 13 pixels
        // that is 23 and 15. A failed check leaves only this lambda, so the loop below asks for
        // currentTestFailed itself.
        auto check = [&](QLabel *label, int amount) {
            QVERIFY(label);
            const QFont f = label->font();
            QVERIFY(f.bold());
            if (pixels)
                QCOMPARE(f.pixelSize(), base.pixelSize() + amount);
            else
                QCOMPARE(f.pointSizeF(), base.pointSizeF() + amount);
        };

        // The order matters: the first window is built while the medium is complete, the second
        // after php5 is gone. Taking files away later does not change the first.
        LvWindow *usable = makeWindow();
        setMedium({QStringLiteral("apache22/")});
        LvWindow *broken = makeWindow();
        for (LvWindow *w : {usable, broken}) {
            LvWindowProbe probe(w);
            for (int i = 0; i < 3; ++i) {
                const QList<QLabel *> titles = labelsWithText(probe.layers()->widget(i), QStringLiteral("Merkanto"));
                QCOMPARE(titles.size(), 1);
                check(titles.first(), 10);
                if (QTest::currentTestFailed())
                    return;
            }
            check(probe.page2Header(), 2);
            // value(0) gives null for an empty list, which check reports as a failure, where first
            // would not survive it.
            check(labelsWithText(probe.layers()->widget(2), runningNotice).value(0), 2);
        }
        check(labelsWithText(LvWindowProbe(broken).layers()->widget(0), filesMissing).value(0), 2);
    }

    void runningPage()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        QPushButton *cancel3 = probe.cancel3();
        QVERIFY(cancel3);
        QCOMPARE(cancel3->text(), QStringLiteral("Been&den"));
        QVERIFY(!cancel3->isEnabled());
        QVERIFY(probe.layers()->widget(2)->isAncestorOf(cancel3));
        QTimer *timer = probe.timer();
        QVERIFY(timer);
        // As a child of the window, the timer is destroyed with it and cannot fire for a window
        // that is gone.
        QCOMPARE(timer->parent(), static_cast<QObject *>(w));
        QVERIFY(timer->isSingleShot());
        QCOMPARE(timer->interval(), 5000);
        QVERIFY(!timer->isActive());

        // Disabled, its click ends nothing.
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        probe.layers()->setCurrentIndex(2);
        QTest::mouseClick(cancel3, Qt::LeftButton);
        QVERIFY(w->isVisible());
        // Nor does its mnemonic reach the exit buttons of the hidden pages.
        QTest::keyClick(w, Qt::Key_D, Qt::AltModifier);
        QVERIFY(w->isVisible());
        // All three exit buttons share this mnemonic, so the key press must neither close the
        // window nor change the page.
        QCOMPARE(probe.page(), 2);
    }

    void enableExit()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        probe.enableExit();
        QVERIFY(probe.cancel3()->isEnabled());
        // Minimising is up to the window system and may take effect only after the call has
        // returned.
        QTRY_VERIFY(w->isMinimized());
        QCOMPARE(probe.page(), 0);
        QCOMPARE(probe.start()->text(), startText);
    }

    void enableExitByTimer()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        probe.layers()->setCurrentIndex(2);
        probe.timer()->start();
        // Waits out the real interval. The default limit of this kind of check is 5 s, the same as
        // the interval, and would be too tight; 7 s leave some room.
        QTRY_VERIFY_WITH_TIMEOUT(probe.cancel3()->isEnabled(), 7000);
        QTRY_VERIFY(w->isMinimized());
        QVERIFY(!probe.timer()->isActive());
        // The end of the delay releases the button and minimises the window but changes no page.
        QCOMPARE(probe.page(), 2);
    }

    // Every page shows logos/startlogo.png when it is an image in a regular
    // file that can be read, else the embedded logo; nothing there holds the
    // window up (a FIFO would block an open that waits, a huge file a read).
    void logo_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("usable");
        QTest::newRow("no file") << QString() << true << true;
        QTest::newRow("file") << QStringLiteral("png") << true << true;
        // The logo does not depend on the installation check: even a medium without apache22 and
        // php5 supplies its own.
        QTest::newRow("file, medium incomplete") << QStringLiteral("png") << true << false;
        QTest::newRow("file not readable") << QStringLiteral("png") << false << true;
#ifndef _WIN32
        QTest::newRow("FIFO") << QStringLiteral("fifo") << true << true;
        QTest::newRow("device") << QStringLiteral("device") << true << true;
#endif
        QTest::newRow("directory") << QStringLiteral("dir") << true << true;
        QTest::newRow("huge file") << QStringLiteral("huge") << true << true;
        QTest::newRow("no image") << QStringLiteral("text") << true << true;
    }

    void logo()
    {
        QFETCH(QString, file);
        QFETCH(bool, readable);
        QFETCH(bool, usable);
        // Colour and size differ from the embedded logo, so the two pictures cannot be mistaken
        // for each other.
        const QColor mark(255, 0, 255);
        const QString path = QStringLiteral("logos/startlogo.png");
        // Without a file even the directory is missing, which must lead to the embedded logo just
        // the same.
        if (!file.isEmpty())
            QVERIFY(QDir().mkpath(QStringLiteral("logos")));
        if (file == QLatin1String("png")) {
            QImage img(37, 23, QImage::Format_RGB32);
            img.fill(mark);
            QVERIFY(img.save(path));
#ifndef _WIN32
        } else if (file == QLatin1String("fifo")) {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0644), 0);
        } else if (file == QLatin1String("device")) {
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path)); // reads without end
#endif
        } else if (file == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(path));
        } else if (file == QLatin1String("huge")) {
            QVERIFY(sys::makeEndlessFile(path));
        } else if (file == QLatin1String("text")) {
            QVERIFY(sys::writeFile(path, "no image"));
        }
        if (!readable) {
            // Matches the name exactly as the window passes it, relative and with a forward slash;
            // with any other spelling the refusal would not take effect.
            fake().refuseOpen = [](const QByteArray &p, lv::Platform::FileMode) { return p == "logos/startlogo.png"; };
        }
        if (!usable)
            setMedium({});
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        const QImage embedded(QStringLiteral(":/images/logo"));
        QVERIFY(!embedded.isNull());
        for (int i = 0; i < 3; ++i) {
            QLabel *logo = logoOf(probe.layers()->widget(i));
            QVERIFY(logo);
            const QImage shown = logo->pixmap().toImage();
            if (file == QLatin1String("png") && readable) {
                QCOMPARE(shown.size(), QSize(37, 23));
                // The middle of the picture: 37 / 2 is 18 and 23 / 2 is 11.
                QCOMPARE(shown.pixelColor(18, 11), mark);
            } else {
                // A trip through a pixmap can change the pixel format, and images of different
                // formats may not compare as equal, so the shown one is converted first.
                QCOMPARE(shown.convertToFormat(embedded.format()), embedded);
            }
        }
    }

    // Every way of closing goes through the close handling; with nothing
    // started it touches no file.
    void closeRoutes_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape") << QStringLiteral("escape");
        QTest::newRow("exit button, start page") << QStringLiteral("exit0");
        QTest::newRow("exit button, error page") << QStringLiteral("exit1");
        QTest::newRow("exit button, running page") << QStringLiteral("exit2");
        QTest::newRow("window close") << QStringLiteral("close");
        QTest::newRow("mnemonic of the exit button") << QStringLiteral("alt-d");
    }

    void closeRoutes()
    {
        QFETCH(QString, how);
        {
            // A file lying in TEMP beforehand: closing a window that started nothing must not
            // remove it.
            QFile session(_temp->filePath(QStringLiteral("sess_1f2e")));
            QVERIFY(session.open(QIODevice::WriteOnly));
            session.write("x");
        }
        // Taken before the window is made, so the comparison at the end covers its whole life and
        // not just the closing.
        const QStringList tempBefore = snapshot(_temp->path());
        const QStringList mediumBefore = snapshot(_medium->path());

        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        CloseCounter counter;
        // The counter goes out of scope before cleanup deletes the window; Qt drops a destroyed
        // object from the event filters by itself.
        w->installEventFilter(&counter);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        if (how == QLatin1String("escape")) {
            // A real key press goes to the widget with the focus and reaches the dialog only if
            // that widget does not use it; without a focus widget the window gets it directly.
            QWidget *target = w->focusWidget() ? w->focusWidget() : static_cast<QWidget *>(w);
            QTest::keyClick(target, Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            w->close();
        } else if (how == QLatin1String("alt-d")) {
            QTest::keyClick(w, Qt::Key_D, Qt::AltModifier);
        } else {
            // The last character of the row's value is the page: "exit1" gives 1.
            const int page = how.right(1).toInt();
            if (page == 1)
                w->showError(LvWindow::eSTART_Apache);
            if (page == 2) {
                // On the running page the button is disabled at first. Releasing it also minimises
                // the window, so the window is brought back before the click.
                probe.enableExit();
                w->showNormal();
                probe.layers()->setCurrentIndex(2);
            }
            QCOMPARE(probe.page(), page);
            const QList<QPushButton *> exits =
                buttonsWithText(probe.layers()->widget(page), QStringLiteral("Been&den"));
            QCOMPARE(exits.size(), 1);
            QTest::mouseClick(exits.first(), Qt::LeftButton);
        }
        QTRY_VERIFY(!w->isVisible());
        // Exactly one close event on each route: a dialog that was merely hidden would give 0, a
        // route that closes twice 2.
        QCOMPARE(counter.closes, 1);
        QCOMPARE(snapshot(_temp->path()), tempBefore);
        QCOMPARE(snapshot(_medium->path()), mediumBefore);
    }

    // The about button of every page runs a fresh modal dialog and the
    // launcher stays where it was.
    void about_data()
    {
        QTest::addColumn<int>("page");
        QTest::newRow("start page") << 0;
        QTest::newRow("error page") << 1;
        QTest::newRow("running page") << 2;
    }

    void about()
    {
        QFETCH(int, page);
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        if (page == 1)
            w->showError(LvWindow::eSTART_FireFox);
        else
            probe.layers()->setCurrentIndex(page);
        const QList<QPushButton *> abouts = buttonsWithText(probe.layers()->widget(page), QStringLiteral("Über"));
        QCOMPARE(abouts.size(), 1);

        // The second round is the real test of a fresh dialog: the first leaves tab 2 selected, so
        // a dialog kept for reuse would show 2, not 0.
        for (int round = 0; round < 2; ++round) {
            int shownTab = -1;
            bool seen = false;
            // Scheduled before the click, because the click returns only when the dialog has
            // ended.
            whenAboutRuns([&](AboutProgramm *d) {
                seen = true;
                AboutProgrammProbe dp(d);
                shownTab = dp.tab()->currentIndex();
                dp.tab()->setCurrentIndex(2); // the next press must not see this
                d->reject();
                return true;
            });
            QTest::mouseClick(abouts.first(), Qt::LeftButton);
            QVERIFY(seen);
            QCOMPARE(shownTab, 0);
            // The dialog must be destroyed by now, not just hidden, or every press would leave one
            // behind.
            QVERIFY(!aboutDialogsLeft());
            QCOMPARE(probe.page(), page);
            QVERIFY(w->isVisible());
        }
    }

    // The modal dialog does not stop the exit delay.
    void aboutDuringDelay()
    {
        LvWindow *w = makeWindow();
        LvWindowProbe probe(w);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        probe.timer()->start();
        bool enabledWhileOpen = false;
        whenAboutRuns(
            [&](AboutProgramm *d) {
                // Returning false keeps the dialog open and asks again 50 ms later. The delay of 5
                // s takes about 100 tries, so the 200 allowed are enough.
                if (!probe.cancel3()->isEnabled())
                    return false;
                enabledWhileOpen = true;
                d->reject();
                return true;
            },
            200);
        QTest::mouseClick(buttonsWithText(probe.layers()->widget(0), QStringLiteral("Über")).first(),
                          Qt::LeftButton);
        QVERIFY(enabledWhileOpen);
        QTRY_VERIFY(w->isMinimized());
    }

    void slotOrder()
    {
        const QMetaObject &mo = LvWindow::staticMetaObject;
        QStringList ownSlots, ownSignals;
        // Starting at methodOffset skips everything inherited from QDialog and its bases.
        for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
            const QMetaMethod m = mo.method(i);
            if (m.methodType() == QMetaMethod::Signal) {
                ownSignals << QString::fromLatin1(m.methodSignature());
                continue;
            }
            // Whatever is not a signal must be a private slot; a public slot or an invokable
            // method would fail here.
            QCOMPARE(m.methodType(), QMetaMethod::Slot);
            QCOMPARE(m.access(), QMetaMethod::Private);
            ownSlots << QString::fromLatin1(m.methodSignature());
        }
        // The last two show what the run says of its processes' ends.
        const QStringList expected{
            QStringLiteral("doCancel()"),
            QStringLiteral("doAbout()"),
            QStringLiteral("doStart()"),
            QStringLiteral("enableExit()"),
            QStringLiteral("ffFinished(lv::Run::BrowserEnd)"),
            QStringLiteral("apacheFinished(lv::Run::ServerEnd)"),
        };
        // Compares the order too: the meta object lists slots in the order of their declaration,
        // so moving one in the class fails the test.
        QCOMPARE(ownSlots, expected);
        // The one the run's cache warmer waits for.
        QCOMPARE(ownSignals, QStringList{QStringLiteral("firstExposed()")});
        QCOMPARE(mo.superClass(), &QDialog::staticMetaObject);
    }

    // One window for the program, whatever the number of calls.
    void singleInstance()
    {
        // Counted as a difference, so other windows of this kind that may exist do not matter.
        int before = 0;
        for (QWidget *t : QApplication::topLevelWidgets())
            before += qobject_cast<LvWindow *>(t) ? 1 : 0;
        // This window is not added to _windows, so cleanup leaves it alone.
        LvWindow *first = LvWindow::getInstance();
        LvWindow *second = LvWindow::getInstance();
        QVERIFY(first);
        QCOMPARE(second, first);
        int after = 0;
        for (QWidget *t : QApplication::topLevelWidgets())
            after += qobject_cast<LvWindow *>(t) ? 1 : 0;
        QCOMPARE(after, before + 1);
        QCOMPARE(first->windowTitle(), QStringLiteral("Vorlenta Merkanto"));
    }

    // What can wait for the window to be on the screen (the icon, Qt's
    // texts) runs once it is, once, and also when it never is.
    void afterFirstExpose()
    {
        {
            QWidget w;
            w.show();
            int runs = 0;
            bool exposed = false;
            // Called after show but before any event is handled, so the exposure is still to come;
            // the work must run from the event loop.
            lv::afterFirstExpose(&w, [&] {
                ++runs;
                exposed = w.windowHandle()->isExposed();
            });
            QCOMPARE(runs, 0); // not from inside the call
            QTRY_COMPARE(runs, 1);
            QVERIFY(exposed);
            // Hiding and showing exposes the window a second time; the work must not run again.
            w.hide();
            w.show();
            QTest::qWait(200);
            QCOMPARE(runs, 1);
        }
        {
            // Never shown: the fallback time runs it.
            QWidget w;
            int runs = 0;
            lv::afterFirstExpose(&w, [&] { ++runs; }, 300);
            // A third of the fallback time of 300 ms has passed, so running now would mean that
            // the time was ignored.
            QTest::qWait(100);
            QCOMPARE(runs, 0);
            QTRY_COMPARE(runs, 1);
        }
        {
            // A window gone first takes its work with it.
            int runs = 0;
            // On the heap so that it can be deleted before its 100 ms are over; the wait of 300 ms
            // then goes well past the moment the work would have run.
            auto *w = new QWidget;
            lv::afterFirstExpose(w, [&] { ++runs; }, 100);
            delete w;
            QTest::qWait(300);
            QCOMPARE(runs, 0);
        }
    }
};

// Supplies main with a QApplication and runs the class. The generated moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstWindow)
#include "tst_window.moc"
