// The cache warmer: which files it reads from the cache list, that it reads
// each to its end with constant memory, and that quitting the launcher while
// it still reads ends the program cleanly.

#include "FakePlatform.h"
#include "Sys.h"
#include "Xvfb.h"
#include "core/CacheList.h"
#include "core/FillCache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QString buildDir = QStringLiteral(LV_BUILD_DIR);
#ifdef _WIN32
const QString exe = QStringLiteral(".exe");
// The Windows form of the FIFO whose writer never writes: a pipe that is
// open and silent, named where a FIFO would be a file.
const QByteArray pipeName = "\\\\.\\pipe\\lv-fillcache-" + QByteArray::number(quint64(::GetCurrentProcessId()));
#else
const QString exe;
#endif
const QString fixtures = QStringLiteral(LV_WIDGET_FIXTURES);
const QByteArray shippedList = QByteArrayLiteral("quendal\\slurp.cfg");

// A relative path of 1023 characters to a file: exactly one read of the list.
QByteArray longPath(int length = 1023)
{
    QByteArray p;
    for (int i = 0; i < 10; ++i)
        p += QByteArray(100, char('a' + i)) + '/';
    p += "f.dat";
    p += QByteArray(length - p.size(), 'z');
    return p;
}

qint64 peakRssKb()
{
#ifdef _WIN32
    return sys::peakMemoryKb();
#else
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
#endif
}

#ifdef Q_OS_LINUX
// The read calls this process has made so far.
qint64 readCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("syscr:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
#endif

} // namespace

class TstFillCache : public QObject
{
    Q_OBJECT

private:
    QString _oldCwd;
    QTemporaryDir *_dir = nullptr;
    QMap<QByteArray, qint64> _sizes; // the regular files of the medium
#ifdef _WIN32
    HANDLE _pipe = INVALID_HANDLE_VALUE;
#else
    int _pipeWriter = -1;
#endif

    // Runs one cache warmer to its end with the file record on.
    QList<FakePlatform::FileRecord> warm(FakePlatform &fake)
    {
        fake.recordFiles = true;
        FillCache reader;
        reader.start(QThread::InheritPriority);
        if (!reader.wait(60000))
            qFatal("the cache warmer did not end");
        // Taken after the thread's end so that TSan, which cannot see
        // QThread::wait inside Qt, sees the warmer's writes come before.
        std::lock_guard<std::mutex> lock(fake.fileRecordLock);
        fake.recordFiles = false;
        return fake.fileRecords;
    }

private slots:
    void init()
    {
        _oldCwd = QDir::currentPath();
        _dir = new QTemporaryDir;
        QVERIFY(_dir->isValid());
        QVERIFY(QDir::setCurrent(_dir->path()));
        QDir d(_dir->path());
        QVERIFY(d.mkpath(QStringLiteral("sub")));
        QVERIFY(d.mkpath(QStringLiteral("dir")));
        const QByteArray lp = longPath();
        QVERIFY(d.mkpath(QString::fromLatin1(lp.left(lp.lastIndexOf('/')))));
        _sizes.clear();
        _sizes["a.dat"] = 3000;
        _sizes["sub/c.dat"] = 5000;
        _sizes["b.dat"] = 1;
        _sizes["empty.dat"] = 0;
        _sizes["x 1.dat"] = 1024;
        _sizes[lp] = 2048;
        _sizes[longPath(1022)] = 777;
        for (auto it = _sizes.cbegin(); it != _sizes.cend(); ++it)
            QVERIFY(sys::writeFile(QString::fromLatin1(it.key()), QByteArray(it.value(), 'q')));
#ifdef _WIN32
        // The list's name is a path there, not a name with a backslash.
        QVERIFY(d.mkpath(QStringLiteral("quendal")));
        _pipe = ::CreateNamedPipeA(pipeName.constData(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096,
                                   4096, 0, nullptr);
        QVERIFY(_pipe != INVALID_HANDLE_VALUE);
#else
        // A FIFO whose writer never writes: a read of it would never return.
        QCOMPARE(::mkfifo("pipe", 0600), 0);
        _pipeWriter = ::open("pipe", O_RDWR | O_CLOEXEC);
        QVERIFY(_pipeWriter >= 0);
#endif
    }

    void cleanup()
    {
#ifdef _WIN32
        if (_pipe != INVALID_HANDLE_VALUE)
            ::CloseHandle(_pipe);
        _pipe = INVALID_HANDLE_VALUE;
#else
        if (_pipeWriter >= 0)
            ::close(_pipeWriter);
        _pipeWriter = -1;
#endif
        QDir::setCurrent(_oldCwd);
        delete _dir;
        _dir = nullptr;
    }

    // The list names one file a line; each existing file is read to its end,
    // the rest passed over, and the list goes on.
    void list_data()
    {
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArrayList>("opened"); // in order; "!" before a name: it cannot be opened

        QTest::newRow("line feeds") << QByteArray("a.dat\nsub/c.dat\n")
                                    << QByteArrayList{"a.dat", "sub/c.dat"};
        QTest::newRow("carriage return and line feed")
            << QByteArray("a.dat\r\nsub/c.dat\r\nb.dat\r\n") << QByteArrayList{"a.dat", "sub/c.dat", "b.dat"};
        QTest::newRow("last line without end") << QByteArray("a.dat\nsub/c.dat")
                                               << QByteArrayList{"a.dat", "sub/c.dat"};
        QTest::newRow("last line with carriage return only")
            << QByteArray("a.dat\r\nb.dat\r") << QByteArrayList{"a.dat", "!b.dat\r"};
        QTest::newRow("empty lines") << QByteArray("\na.dat\n\n\r\nsub/c.dat\n\n")
                                     << QByteArrayList{"a.dat", "sub/c.dat"};
        QTest::newRow("missing file") << QByteArray("a.dat\nnope.dat\nsub/c.dat\n")
                                      << QByteArrayList{"a.dat", "!nope.dat", "sub/c.dat"};
        QTest::newRow("directory") << QByteArray("dir\nsub/c.dat\n") << QByteArrayList{"!dir", "sub/c.dat"};
        QTest::newRow("empty file") << QByteArray("empty.dat\nb.dat\n") << QByteArrayList{"empty.dat", "b.dat"};
        QTest::newRow("blank inside a name") << QByteArray("x 1.dat\n") << QByteArrayList{"x 1.dat"};
        QTest::newRow("leading blank belongs to the name")
            << QByteArray(" a.dat\na.dat\n") << QByteArrayList{"! a.dat", "a.dat"};
        QTest::newRow("same file twice") << QByteArray("b.dat\nb.dat\n") << QByteArrayList{"b.dat", "b.dat"};
        QTest::newRow("empty list") << QByteArray("") << QByteArrayList{};
        // 1023 characters are one read; the rest of the line is a name of its own.
        const QByteArray lp = longPath();
        QTest::newRow("line of 1023 characters") << QByteArray(lp + "\nb.dat\n") << QByteArrayList{lp, "b.dat"};
        QTest::newRow("longer line in pieces") << QByteArray(lp + "sub/c.dat\n") << QByteArrayList{lp, "sub/c.dat"};
        const QByteArray a(1023, 'A');
        const QByteArray b(1023, 'B');
        // The CR of a CR LF may end one piece and its LF begin the next.
        const QByteArray lp22 = longPath(1022);
        QTest::newRow("line of 1022 characters ended by CR LF")
            << QByteArray(lp22 + "\r\nb.dat\r\n") << QByteArrayList{lp22, "b.dat"};
        QTest::newRow("1022 characters, then a CR that belongs to the name")
            << QByteArray(lp22 + "\rb.dat\n") << QByteArrayList{"!" + lp22 + "\r", "b.dat"};
        QTest::newRow("1022 characters, a CR of the name, then CR LF")
            << QByteArray(lp22 + "\r\r\nb.dat\n") << QByteArrayList{"!" + lp22 + "\r", "b.dat"};
        QTest::newRow("1022 characters, CR at the end of the list")
            << QByteArray("b.dat\n" + lp22 + "\r") << QByteArrayList{"b.dat", "!" + lp22 + "\r"};
        // Open, but not read: a device never ends, a FIFO may never answer.
        // Not even opened: the layer opens regular files only.
#ifdef _WIN32
        QTest::newRow("devices and a pipe are passed over")
            << QByteArray("NUL\nsub\\CON\n" + pipeName + "\nb.dat\n")
            << QByteArrayList{"!NUL", "!sub\\CON", "!" + pipeName, "b.dat"};
#else
        QTest::newRow("devices and a FIFO are passed over")
            << QByteArray("/dev/zero\n/dev/urandom\npipe\nb.dat\n")
            << QByteArrayList{"!/dev/zero", "!/dev/urandom", "!pipe", "b.dat"};
#endif
        QTest::newRow("very long line in pieces")
            << QByteArray(a + b + "CC\nb.dat\n")
            << QByteArrayList{"!" + a, "!" + b, "!CC", "b.dat"};
    }

    void list()
    {
        QFETCH(QByteArray, list);
        QFETCH(QByteArrayList, opened);
#ifdef _WIN32
        // Paths go to Windows in the ANSI code page, which limits a path to
        // MAX_PATH characters: a longer one is passed over like a missing file.
        for (QByteArray &name : opened) {
            if (!name.startsWith('!') && QDir::current().absoluteFilePath(QString::fromLatin1(name)).size() >= MAX_PATH)
                name.prepend('!');
        }
#endif

        QVERIFY(sys::writeFile(QString::fromLatin1(shippedList), list));
        FakePlatformScope scope;
        const QList<FakePlatform::FileRecord> records = warm(scope.fake);

        QVERIFY(!records.isEmpty());
        QCOMPARE(records.first().path, shippedList);
        QVERIFY(records.first().opened);
        QVERIFY(records.first().closed);
        QByteArrayList seen;
        for (qsizetype i = 1; i < records.size(); ++i) {
            const FakePlatform::FileRecord &r = records.at(i);
            QCOMPARE(r.mode, lv::Platform::FileMode::Read);
            if (r.path.isEmpty() && !r.opened)
                continue; // an empty line may be tried; it opens nothing
            seen.append(r.opened ? r.path : "!" + r.path);
            if (!r.opened)
                continue;
            QVERIFY2(r.closed, r.path.constData());
            QVERIFY2(_sizes.contains(r.path) || !QFileInfo(QString::fromLatin1(r.path)).isFile(),
                     r.path.constData());
            QCOMPARE(r.bytesRead, _sizes.value(r.path, 0));
        }
        QCOMPARE(seen, opened);
        // The rule on its own gives the same names, in the same order.
        QByteArrayList names;
        for (const QByteArray &n : std::as_const(seen))
            names.append(n.startsWith('!') ? n.mid(1) : n);
        QCOMPARE(lv::cacheListNames(list), names);
        // One listed file at a time, beside the list itself.
        QVERIFY(scope.fake.openFilesPeak <= 2);
        QCOMPARE(scope.fake.openFilesNow, 0);
    }

    void noList()
    {
        FakePlatformScope scope;
        const QList<FakePlatform::FileRecord> records = warm(scope.fake);
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().path, shippedList);
        QVERIFY(!records.first().opened);
    }

    // An edition's catalogue moves the list; the shipped name is not read then.
    void translatedKey()
    {
        QVERIFY(QDir().mkpath(QStringLiteral("lists")));
        QVERIFY(sys::writeFile(QStringLiteral("lists/warm.lst"), "sub/c.dat\n"));
        QVERIFY(sys::writeFile(QString::fromLatin1(shippedList), "a.dat\n"));
        QTranslator translator;
        QVERIFY(translator.load(fixtures + QStringLiteral("/cache_list.qm")));
        QCoreApplication::installTranslator(&translator);
        FakePlatformScope scope;
        const QList<FakePlatform::FileRecord> records = warm(scope.fake);
        QCoreApplication::removeTranslator(&translator);

        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).path, QByteArray("lists/warm.lst"));
        QCOMPARE(records.at(1).path, QByteArray("sub/c.dat"));
        QCOMPARE(records.at(1).bytesRead, qint64(5000));
    }

#ifdef Q_OS_LINUX
    // Each small file is one read: reading up to the size found at the open
    // spares the read that only finds the end. The kernel counts the
    // process's read calls (also of ended threads) in /proc/self/io.
    void oneReadPerSmallFile()
    {
        if (!QFileInfo::exists(QStringLiteral("/proc/self/io")))
            QSKIP("no I/O accounting in this kernel");
        QByteArray list;
        const int files = 300;
        for (int i = 0; i < files; ++i) {
            const QByteArray name = "small" + QByteArray::number(i) + ".dat";
            QVERIFY(sys::writeFile(QString::fromLatin1(name), QByteArray(1 + (i * 997) % 60000, 'q')));
            list += name + '\n';
        }
        QVERIFY(sys::writeFile(QString::fromLatin1(shippedList), list));
        // The list goes through a 1 KiB line buffer, one read a fill and one
        // to find its end.
        const qint64 listReads = (list.size() + 1023) / 1024 + 1;
        FakePlatformScope scope;
        // What the count itself costs, taken twice in a row.
        const qint64 first = readCalls();
        const qint64 before = readCalls();
        const QList<FakePlatform::FileRecord> records = warm(scope.fake);
        const qint64 calls = readCalls() - before - (before - first);
        QCOMPARE(records.size(), files + 1);
        for (qsizetype i = 1; i < records.size(); ++i)
            QCOMPARE(records.at(i).bytesRead, qint64(1 + ((i - 1) * 997) % 60000));
        QCOMPARE(calls, files + listReads);
    }
#endif

    // The two fixed buffers are all it needs, however large the files.
    void constantMemory()
    {
        const qint64 big = 50LL * 1024 * 1024;
        {
            QFile f(QStringLiteral("big.dat"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QVERIFY(f.resize(big)); // sparse: no disk space, still 50 MB to read
        }
        QVERIFY(sys::writeFile(QString::fromLatin1(shippedList), "big.dat\nbig.dat\nbig.dat\nbig.dat\n"));
        const qint64 before = peakRssKb();
        QVERIFY(before > 0);
        FakePlatformScope scope;
        const QList<FakePlatform::FileRecord> records = warm(scope.fake);
        const qint64 after = peakRssKb();
        QCOMPARE(records.size(), 5);
        for (qsizetype i = 1; i < records.size(); ++i)
            QCOMPARE(records.at(i).bytesRead, big);
        QVERIFY2(after - before < 4096, qPrintable(QStringLiteral("peak grew by %1 kB").arg(after - before)));
    }

    // The launcher quits while the warmer is still reading (here a file too
    // large to end): the process exit must end the thread wherever it is.
    void quitWhileReading_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("console") << QStringLiteral("lorvane-console");
        QTest::newRow("windowed") << QStringLiteral("lorvane");
    }

    void quitWhileReading()
    {
        QFETCH(QString, program);
        QString error;
#ifndef _WIN32
        if (!Xvfb::installed() || !Xvfb::xdotoolInstalled())
            QSKIP("Xvfb or xdotool is not installed");
        Xvfb xvfb;
        if (!xvfb.start(&error))
            QSKIP(qPrintable(error));
#endif

        QDir d(_dir->path());
        QVERIFY(d.mkpath(QStringLiteral("medium/apache22")));
        QVERIFY(d.mkpath(QStringLiteral("medium/php5")));
#ifdef _WIN32
        QVERIFY(d.mkpath(QStringLiteral("medium/quendal")));
#endif
        QVERIFY(d.mkpath(QStringLiteral("temp")));
        QVERIFY(d.mkpath(QStringLiteral("runtime")));
        QVERIFY(QFile::setPermissions(d.filePath(QStringLiteral("runtime")),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QString endless = d.filePath(QStringLiteral("medium/endless.dat"));
        QVERIFY(sys::makeEndlessFile(endless));
#ifdef _WIN32
        const QByteArray device = "NUL";
#else
        const QByteArray device = "/dev/zero";
#endif
        QVERIFY(sys::writeFile(d.filePath(QStringLiteral("medium/") + QString::fromLatin1(shippedList)),
                               "a-missing-one\n" + device + "\nendless.dat\n"));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
#ifdef _WIN32
        // Its own windows platform: a window that other programs can see.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        env.insert(QStringLiteral("TEMP"), QDir::toNativeSeparators(d.filePath(QStringLiteral("temp"))));
#else
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), xvfb.display());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), d.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("TEMP"), d.filePath(QStringLiteral("temp")));
#endif
        QProcess prog;
        prog.setProcessEnvironment(env);
        prog.setWorkingDirectory(d.filePath(QStringLiteral("medium")));
        prog.setProcessChannelMode(QProcess::ForwardedChannels);
        prog.start(buildDir + QLatin1Char('/') + program + exe, {});
        QVERIFY(prog.waitForStarted(10000));
        auto killProg = qScopeGuard([&] {
            if (prog.state() != QProcess::NotRunning) {
                prog.kill();
                prog.waitForFinished(3000);
            }
        });

        // The warmer has passed over the device and is inside the endless file.
        QTRY_VERIFY_WITH_TIMEOUT(sys::hasOpen(prog.processId(), endless), 15000);

#ifdef _WIN32
        const quintptr window = sys::findWindow(prog.processId(), QStringLiteral("Vorlenta Merkanto"));
        if (!window)
            QFAIL("the launcher window did not appear");
        QVERIFY(sys::pressKey(window, VK_ESCAPE));
#else
        const QString windowId = xvfb.findWindow(QStringLiteral("Vorlenta Merkanto"), &prog);
        if (windowId.isEmpty())
            QFAIL("the launcher window did not appear");
        QVERIFY2(xvfb.pressKey(windowId, QStringLiteral("Escape"), &error), qPrintable(error));
#endif

        QVERIFY2(prog.waitForFinished(15000), "the launcher did not end on Escape");
        QCOMPARE(prog.exitStatus(), QProcess::NormalExit);
        QCOMPARE(prog.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TstFillCache)
#include "tst_fillcache.moc"
