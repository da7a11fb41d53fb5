// While the start sequence blocks the window, the start button stays pressed
// and the cursor shows busy; both are back to normal after every way out.
#include "FakePlatform.h"
#include "LvWindowProbe.h"
#include "Medium.h"
#include "gui/AnswerWhileBusy.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <csignal>

namespace {

enum WayOut {
    NoWorkingDir,
    TempUnusable,
    TemplateMissing,
    ServerMissing,
    BrowserMissing,
    Started,
    Restarted,
};

// What the user sees at one moment inside the start sequence.
struct Seen {
    int cursor; // -1: no override cursor
    bool down;
};

Seen seenNow(QPushButton *start)
{
    const QCursor *c = QApplication::overrideCursor();
    return {c ? int(c->shape()) : -1, start && start->isDown()};
}

// The real layer, looked at from inside the start sequence.
class WatchingPlatform : public FakePlatform
{
public:
    QPushButton *start = nullptr;
    QList<Seen> seen;

    std::optional<QByteArray> currentDir() override
    {
        seen.append(seenNow(start));
        return FakePlatform::currentDir();
    }
    int access(const QByteArray &path, AccessMode mode) override
    {
        seen.append(seenNow(start));
        return FakePlatform::access(path, mode);
    }
};

// The server and the browser are made as children of the run, inside the
// sequence too. (The event comes while the child is still being built, so
// its class cannot be told yet.)
class ChildWatch : public QObject
{
public:
    QPushButton *start = nullptr;
    QList<Seen> seen;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::ChildAdded)
            seen.append(seenNow(start));
        return false;
    }
};

// The removal of a directory that a file it leaves (a dot file) keeps:
// the first pause before the next attempt takes 200 ms, and the file goes
// meanwhile. What the GUI thread's timer counted then tells whether that
// thread went on meanwhile.
class SlowRemoval : public FakePlatform
{
public:
    QString held;
    std::atomic<int> *ticks = nullptr;
    std::atomic<bool> pausing{false};
    int ticksBefore = -1;
    int ticksAfter = -1;

    void sleepMs(int ms) override
    {
        FakePlatform::sleepMs(ms);
        if (ticksBefore >= 0)
            return;
        ticksBefore = ticks->load();
        pausing = true;
        QThread::msleep(200);
        pausing = false;
        ticksAfter = ticks->load();
        QFile::remove(held);
    }
};

} // namespace

Q_DECLARE_METATYPE(WayOut)

class TstBusy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initRunSuite(); }

    void feedback_data()
    {
        QTest::addColumn<WayOut>("wayOut");
        QTest::addColumn<int>("page");
        QTest::newRow("working directory unknown") << NoWorkingDir << 1;
        QTest::newRow("no writable scratch base") << TempUnusable << 1;
        QTest::newRow("template missing") << TemplateMissing << 1;
        QTest::newRow("server missing") << ServerMissing << 1;
        QTest::newRow("browser missing") << BrowserMissing << 1;
        QTest::newRow("started") << Started << 2;
        QTest::newRow("browser restarted") << Restarted << 2;
    }

    void feedback()
    {
        QFETCH(WayOut, wayOut);
        QFETCH(int, page);

        Medium m;
        QVERIFY2(m.build(), qPrintable(m.error()));
        if (wayOut == TemplateMissing)
            QVERIFY(QFile::remove(m.path() + QStringLiteral("/php5/php.nin")));
        else if (wayOut == ServerMissing)
            QVERIFY(QFile::remove(m.path() + QStringLiteral("/apache22/bin/httpd")));
        else if (wayOut == BrowserMissing)
            QVERIFY(QFile::remove(m.path() + QStringLiteral("/browser/browser")));

        LvWindow w;
        LvWindowProbe probe(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(probe.start());

        if (wayOut == Restarted) {
            QVERIFY(pressStart(m, probe));
            QCOMPARE(probe.page(), 2);
            QVERIFY(probe.browser());
            QCOMPARE(::kill(static_cast<pid_t>(probe.browser()->processId()), SIGTERM), 0);
            QTRY_COMPARE(probe.page(), 0);
        }

        WatchingPlatform watch;
        watch.start = probe.start();
        if (wayOut == NoWorkingDir) {
            watch.cwd = std::optional<QByteArray>();
        } else if (wayOut == TempUnusable) {
            watch.onAccess = [](const QByteArray &, lv::Platform::AccessMode mode) -> std::optional<int> {
                if (mode == lv::Platform::Write)
                    return -1;
                return std::nullopt;
            };
            watch.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
            watch.env[QByteArrayLiteral("PUBLIC")] = std::nullopt;
            watch.env[QByteArrayLiteral("ALLUSERSPROFILE")] = std::nullopt;
        }
        ChildWatch children;
        children.start = probe.start();
        probe.run()->installEventFilter(&children);

        lv::Platform *previous = lv::setPlatform(&watch);
        QVERIFY(!QApplication::overrideCursor());
        probe.start()->click();
        lv::setPlatform(previous);
        probe.run()->removeEventFilter(&children);
        m.watchGroup(probe.apacheGroup());
        // A started server is waited for until it answers; the browser follows.
        QTRY_VERIFY_WITH_TIMEOUT(!probe.starting(), 35000);

        // The browser follows once the server answers.
        QTRY_COMPARE_WITH_TIMEOUT(probe.page(), page, 15000);
        const QList<Seen> seen = watch.seen + children.seen;
        QVERIFY(!seen.isEmpty());
        for (const Seen &s : seen) {
            QCOMPARE(s.cursor, int(Qt::WaitCursor));
            QVERIFY(s.down);
        }
        // Put back once, whatever the way out: no cursor left on the stack.
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(!probe.start()->isDown());

        verifyCleanClose(m, probe);
    }

    // Between the server's start and its first answer the window still
    // answers; the cursor shows busy until the browser follows, the start
    // fails or the window closes.
    void whileServerComesUp_data()
    {
        QTest::addColumn<int>("outcome"); // 0 answers, 1 ends first, 2 window closed
        QTest::newRow("server answers") << 0;
        QTest::newRow("server ends before it answers") << 1;
        QTest::newRow("window closed while waiting") << 2;
    }

    void whileServerComesUp()
    {
        QFETCH(int, outcome);
        Medium m;
        QVERIFY2(m.build(), qPrintable(m.error()));
        if (outcome == 1)
            QVERIFY2(m.override({{QStringLiteral("startapache"), QStringLiteral("/bin/sh -c \"sleep 0.3; exit 3\"")}}),
                     qPrintable(m.error()));

        LvWindow w;
        LvWindowProbe probe(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(probe.start());
        probe.start()->click();
        m.watchGroup(probe.apacheGroup());
        QVERIFY(probe.starting());
        QCOMPARE(probe.page(), 0);
        QVERIFY(!probe.start()->isEnabled());
        QCOMPARE(w.cursor().shape(), Qt::BusyCursor);
        QVERIFY(!QApplication::overrideCursor());

        switch (outcome) {
        case 0:
            QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 2, 15000);
            break;
        case 1:
            QTRY_COMPARE_WITH_TIMEOUT(probe.page(), 1, 15000);
            QCOMPARE(probe.page2Header()->text(), QStringLiteral("Der Webserver konnte nicht gestartet werden."));
            break;
        case 2:
            QVERIFY(w.close());
            break;
        }
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        if (outcome != 2) {
            QVERIFY(probe.start()->isEnabled());
            verifyCleanClose(m, probe);
        }
    }

    // The close's slow steps run while the window's thread goes on: its
    // timers fire, the window stays hidden from the start, and the close
    // still leaves nothing behind.
    void answersWhileClosing()
    {
        Medium m;
        QVERIFY2(m.build(), qPrintable(m.error()));
        LvWindow w;
        LvWindowProbe probe(&w);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(pressStart(m, probe));
        QCOMPARE(probe.page(), 2);
        const QString kept = probe.run()->tmpDir() + QStringLiteral("/kept");
        QVERIFY(QDir().mkpath(kept));
        QVERIFY(sys::writeFile(kept + QStringLiteral("/.held"), "x"));

        std::atomic<int> ticks{0};
        SlowRemoval slow;
        slow.held = kept + QStringLiteral("/.held");
        slow.ticks = &ticks;
        bool shownWhilePausing = false;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            ++ticks;
            if (slow.pausing && w.isVisible())
                shownWhilePausing = true;
        });
        tick.start(5);
        lv::Platform *previous = lv::setPlatform(&slow);
        const auto putBack = qScopeGuard([previous] { lv::setPlatform(previous); });
        verifyCleanClose(m, probe);
        QVERIFY(slow.ticksBefore >= 0);
        QVERIFY2(slow.ticksAfter > slow.ticksBefore, "the window's thread waited on the removal");
        QVERIFY(!shownWhilePausing);
    }

    // The wait for a long step of the close lets the window be drawn and
    // its timers run, but a second close request inside it is dropped,
    // and the window's own close works again afterwards.
    void answerWhileBusy()
    {
        QWidget w;
        w.resize(200, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        int ticks = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(1);
        bool closeSeen = false;
        {
            lv::AnswerWhileBusy answering(&w);
            QElapsedTimer busy;
            busy.start();
            while (busy.elapsed() < 300) {
                if (ticks > 0 && !closeSeen) {
                    closeSeen = true;
                    QMetaObject::invokeMethod(&w, &QWidget::close, Qt::QueuedConnection);
                }
                answering.answerUntilNext();
            }
            QVERIFY(ticks > 0);
            QVERIFY(closeSeen);
            QVERIFY(w.isVisible());
        }
        QVERIFY(w.close());
        QVERIFY(!w.isVisible());
    }
};

QTEST_MAIN(TstBusy)
#include "tst_busy.moc"
