// The Windows platform layer's clean-up against Wine's file system: the tree
// removal by handles (nested, read-only, held open, another owner's), the
// session sweep's view of each entry, and Unix symbolic links planted from
// the Linux side, which Wine shows as reparse points, also with a swapper
// racing the removal. Wine 8 cannot make a junction, so real junctions are
// not among them.
#include "core/platform/Platform.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

#include <cerrno>

using lv::Platform;

namespace {

Platform &p()
{
    return lv::platform();
}

QByteArray os(const QString &path)
{
    return QFile::encodeName(QDir::toNativeSeparators(path));
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A directory with count files, for a victim or for the tree to remove.
bool fill(const QString &dir, int count, QChar prefix = QLatin1Char('f'))
{
    if (!QDir().mkpath(dir))
        return false;
    for (int i = 0; i < count; ++i) {
        if (!writeFile(dir + QLatin1Char('/') + prefix + QString::number(i), "keep"))
            return false;
    }
    return true;
}

DWORD attributes(const QString &path)
{
    return GetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
}

bool present(const QString &path)
{
    return attributes(path) != INVALID_FILE_ATTRIBUTES;
}

// Everything below dir, relative, sorted; links listed, not followed.
QStringList tree(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(dir).relativeFilePath(path);
        found.append(rel);
        const DWORD a = attributes(path);
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT)) {
            for (const QString &below : tree(path))
                found.append(rel + QLatin1Char('/') + below);
        }
    }
    found.sort();
    return found;
}

bool onWine()
{
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The Unix path Wine gives a Windows path.
QString unixPath(const QString &path)
{
    using ToUnix = char *(CDECL *)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return QString();
    char *name = toUnix(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()));
    if (!name)
        return QString();
    const QString result = QString::fromUtf8(name);
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

QString quoted(const QString &arg)
{
    return QLatin1Char('"') + arg + QLatin1Char('"');
}

// Runs tests/support/wine-host.sh on the Linux side with Unix paths and
// waits for its outcome (Wine gives no handle of a Unix process to wait on).
bool host(const QStringList &args)
{
    static int calls = 0;
    const QString done = QDir::tempPath() + QStringLiteral("/lv-winfiles-%1-%2.done")
                                                .arg(GetCurrentProcessId())
                                                .arg(++calls);
    QFile::remove(done);
    QString command = quoted(QStringLiteral("Z:\\bin\\bash"));
    command += QLatin1Char(' ') + quoted(unixPath(QStringLiteral(LV_SOURCE_DIR "/tests/support/wine-host.sh")));
    command += QLatin1Char(' ') + quoted(unixPath(done));
    for (const QString &arg : args)
        command += QLatin1Char(' ') + quoted(arg);
    std::wstring line = command.toStdWString();
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(L"Z:\\bin\\bash", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    for (int waited = 0; waited < 20000 && !QFile::exists(done); waited += 20)
        Sleep(20);
    const QByteArray rc = readFile(done).trimmed();
    QFile::remove(done);
    return rc == "0";
}

// A temporary directory the Linux side removes at the end: Wine can remove
// no link in it.
struct Scratch : QTemporaryDir {
    Scratch() { setAutoRemove(false); }
    ~Scratch()
    {
        if (isValid())
            host({QStringLiteral("remove"), unixPath(path())});
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
};

bool link(const QString &target, const QString &link)
{
    return host({QStringLiteral("link"), unixPath(target), unixPath(link)});
}

// Whether the Linux side may give a file to another user.
bool isRoot(const QTemporaryDir &tmp)
{
    const QString probe = tmp.filePath(QStringLiteral("owner-probe"));
    return writeFile(probe, "x") && host({QStringLiteral("chown"), QStringLiteral("0"), unixPath(probe)})
           && QFile::remove(probe);
}

// A removal's failures, as the retry sees them; lets each directory try
// `attempts` times, without pauses.
struct Retries {
    int attempts = 1;
    QList<int> errors;
    int successes = 0;
    std::function<void(int)> onFailure;
    Platform::RemovalRetry callback()
    {
        return [this](const QByteArray &, int attempt, int err) {
            if (err == 0) {
                ++successes;
                return false;
            }
            errors.append(err);
            if (onFailure)
                onFailure(attempt);
            return attempt < attempts;
        };
    }
};

HANDLE holdOpen(const QString &path, bool shareDelete)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
    return CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ, share,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

} // namespace

class TstWinFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void removeTreeTakesEverything_data();
    void removeTreeTakesEverything();
    void removeTreeKeepsTheRootOrRetriesWhatIsNotThere();
    void removeTreeWaitsForAHeldFile_data();
    void removeTreeWaitsForAHeldFile();
    void removeTreeLeavesForeignDirectories();
    void wineShowsADirectoryLinkAsAReparsePoint();
    void removeTreeNeverFollowsALink_data();
    void removeTreeNeverFollowsALink();
    void removeFileNeverFollowsALink();
    void cleanUpRacesASwapper();
    void sweepSeesEachEntryAsItIs();
};

void TstWinFiles::initTestCase()
{
    QVERIFY2(onWine(), "these cases plant Unix links from the Linux side of Wine");
    QVERIFY(!unixPath(QDir::tempPath()).isEmpty());
}

void TstWinFiles::removeTreeTakesEverything_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("readOnly");
    QTest::addColumn<QStringList>("left"); // what stays, the tree's root included

    QTest::newRow("nested") << QStringList{QStringLiteral("a/b/c/f"), QStringLiteral("a/b/g"), QStringLiteral("h")}
                            << QStringList() << QStringList();
    QTest::newRow("read-only files") << QStringList{QStringLiteral("ro/f"), QStringLiteral("g")}
                                     << QStringList{QStringLiteral("ro/f"), QStringLiteral("g")} << QStringList();
    QTest::newRow("empty directories") << QStringList{QStringLiteral("a/b/"), QStringLiteral("c/")} << QStringList()
                                       << QStringList();
    // Hidden entries stay, and with them the directories they are in.
    QTest::newRow("a dot entry") << QStringList{QStringLiteral("a/.keep"), QStringLiteral("a/f"), QStringLiteral("b/f")}
                                 << QStringList()
                                 << QStringList{QStringLiteral("."), QStringLiteral("a"), QStringLiteral("a/.keep")};
}

void TstWinFiles::removeTreeTakesEverything()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, readOnly);
    QFETCH(QStringList, left);

    Scratch tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(QDir().mkpath(root));
    for (const QString &f : files) {
        if (f.endsWith(QLatin1Char('/'))) {
            QVERIFY(QDir().mkpath(root + QLatin1Char('/') + f));
            continue;
        }
        QVERIFY(QDir().mkpath(QFileInfo(root + QLatin1Char('/') + f).path()));
        QVERIFY(writeFile(root + QLatin1Char('/') + f, "x"));
    }
    // Wine changes a file's attributes only through a handle open for
    // writing, which the Unix permissions refuse a read-only file.
    if (!readOnly.isEmpty() && !isRoot(tmp))
        QSKIP("under Wine only root may clear a read-only attribute");
    for (const QString &f : readOnly) {
        const QString path = root + QLatin1Char('/') + f;
        QVERIFY(SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                   attributes(path) | FILE_ATTRIBUTE_READONLY));
        QVERIFY(attributes(path) & FILE_ATTRIBUTE_READONLY);
    }

    Retries retries;
    retries.attempts = 2;
    p().removeTree(os(root), true, retries.callback());

    if (left.isEmpty()) {
        QVERIFY(!present(root));
        QCOMPARE(retries.errors, QList<int>());
    } else {
        QStringList below = left;
        below.removeAll(QStringLiteral("."));
        QVERIFY(present(root));
        QCOMPARE(tree(root), below);
        QVERIFY(!retries.errors.isEmpty());
        QCOMPARE(retries.errors.first(), ENOTEMPTY);
    }
}

void TstWinFiles::removeTreeKeepsTheRootOrRetriesWhatIsNotThere()
{
    Scratch tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(fill(root + QStringLiteral("/a"), 2));
    Retries retries;
    retries.attempts = 2;
    // Emptied for a new run, kept.
    p().removeTree(os(root + QLatin1Char('\\')), false, retries.callback());
    QVERIFY(present(root));
    QCOMPARE(tree(root), QStringList());
    QCOMPARE(retries.errors, QList<int>());
    QCOMPARE(retries.successes, 1); // a
    // Nothing there: each attempt is told so.
    p().removeTree(os(tmp.filePath(QStringLiteral("none"))), true, retries.callback());
    QCOMPARE(retries.errors, (QList<int>{ENOENT, ENOENT}));
}

void TstWinFiles::removeTreeWaitsForAHeldFile_data()
{
    QTest::addColumn<bool>("shareDelete");
    QTest::addColumn<bool>("released"); // the holder closes at the first failure

    // Shared for deletion: marked at once, gone when the holder closes; its
    // directory is not empty until then.
    QTest::newRow("shared, released") << true << true;
    QTest::newRow("shared, held on") << true << false;
    // Not shared: it cannot be opened for deletion until the holder closes.
    QTest::newRow("unshared, released") << false << true;
    QTest::newRow("unshared, held on") << false << false;
}

void TstWinFiles::removeTreeWaitsForAHeldFile()
{
    QFETCH(bool, shareDelete);
    QFETCH(bool, released);

    Scratch tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(fill(root + QStringLiteral("/d"), 3));
    const QString held = root + QStringLiteral("/d/f1");
    HANDLE holder = holdOpen(held, shareDelete);
    QVERIFY(holder != INVALID_HANDLE_VALUE);

    Retries retries;
    retries.attempts = 2;
    retries.onFailure = [&](int) {
        if (released && holder) {
            CloseHandle(holder);
            holder = nullptr;
        }
    };
    p().removeTree(os(root), true, retries.callback());

    if (released) {
        // The retry empties the directory once more, and then it goes.
        QVERIFY(!present(root));
        QCOMPARE(retries.errors, QList<int>{ENOTEMPTY});
        return;
    }
    // d resists both attempts, and so does the root with d in it.
    QCOMPARE(retries.errors, (QList<int>{ENOTEMPTY, ENOTEMPTY, ENOTEMPTY, ENOTEMPTY}));
    if (shareDelete) {
        // Marked for deletion: still there, but gone with its holder.
        QCOMPARE(tree(root), (QStringList{QStringLiteral("d"), QStringLiteral("d/f1")}));
        CloseHandle(holder);
        QVERIFY(!present(held));
    } else {
        QCOMPARE(tree(root), (QStringList{QStringLiteral("d"), QStringLiteral("d/f1")}));
        QCOMPARE(readFile(held), QByteArray("keep"));
        CloseHandle(holder);
    }
}

void TstWinFiles::removeTreeLeavesForeignDirectories()
{
    Scratch tmp;
    QVERIFY(tmp.isValid());
    if (!isRoot(tmp))
        QSKIP("another owner needs root on the Linux side");
    const QString root = tmp.filePath(QStringLiteral("tree"));
    QVERIFY(fill(root + QStringLiteral("/foreign"), 2));
    QVERIFY(fill(root + QStringLiteral("/own"), 2));
    // Wine shows every Unix user but its own as someone else.
    QVERIFY(host({QStringLiteral("chown"), QStringLiteral("4242"), unixPath(root + QStringLiteral("/foreign"))}));
    QVERIFY(!p().isOwnDirectory(os(root + QStringLiteral("/foreign"))));

    Retries retries;
    retries.attempts = 2;
    p().removeTree(os(root), true, retries.callback());
    // Neither entered nor removed, so its parent stays.
    QCOMPARE(tree(root), (QStringList{QStringLiteral("foreign"), QStringLiteral("foreign/f0"),
                                      QStringLiteral("foreign/f1")}));
    QCOMPARE(retries.errors, (QList<int>{ENOTEMPTY, ENOTEMPTY}));

    // Not entered at the top either.
    p().removeTree(os(root + QStringLiteral("/foreign")), true, {});
    QCOMPARE(tree(root + QStringLiteral("/foreign")).size(), 2);
}

void TstWinFiles::wineShowsADirectoryLinkAsAReparsePoint()
{
    Scratch tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(fill(tmp.filePath(QStringLiteral("victim")), 1));
    QVERIFY(link(tmp.filePath(QStringLiteral("victim")), tmp.filePath(QStringLiteral("dirlink"))));
    QVERIFY(link(tmp.filePath(QStringLiteral("victim/f0")), tmp.filePath(QStringLiteral("filelink"))));
    // A link to a directory is a directory and a reparse point; a link to a
    // file looks like the file itself (Windows would say reparse point).
    QCOMPARE(attributes(tmp.filePath(QStringLiteral("dirlink"))) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
             DWORD(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    QCOMPARE(attributes(tmp.filePath(QStringLiteral("filelink"))) & FILE_ATTRIBUTE_REPARSE_POINT, DWORD(0));
    QCOMPARE(p().pathType(os(tmp.filePath(QStringLiteral("dirlink")))), Platform::PathType::Other);
    QVERIFY(!p().isOwnDirectory(os(tmp.filePath(QStringLiteral("dirlink")))));
}

void TstWinFiles::removeTreeNeverFollowsALink_data()
{
    QTest::addColumn<QString>("where"); // the link, relative to the tree
    QTest::addColumn<QString>("target"); // relative to the victim

    QTest::newRow("the tree itself is a link") << QString() << QString();
    QTest::newRow("a link inside") << QStringLiteral("in") << QString();
    QTest::newRow("a link deep inside") << QStringLiteral("a/b/in") << QString();
    QTest::newRow("a link to a file") << QStringLiteral("a/in") << QStringLiteral("f0");
    QTest::newRow("a link to an empty directory") << QStringLiteral("in") << QStringLiteral("empty");
    QTest::newRow("the tree is a link to an empty directory") << QString() << QStringLiteral("empty");
}

void TstWinFiles::removeTreeNeverFollowsALink()
{
    QFETCH(QString, where);
    QFETCH(QString, target);

    Scratch tmp;
    QVERIFY(tmp.isValid());
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(fill(victim, 5));
    QVERIFY(QDir().mkpath(victim + QStringLiteral("/empty")));
    const QStringList victimTree = tree(victim);
    const QString tree_ = tmp.filePath(QStringLiteral("tree"));
    const QString linkTarget = target.isEmpty() ? victim : victim + QLatin1Char('/') + target;
    const QString linkPath = where.isEmpty() ? tree_ : tree_ + QLatin1Char('/') + where;
    if (!where.isEmpty())
        QVERIFY(fill(tree_ + QStringLiteral("/a/b"), 3));
    QVERIFY(link(linkTarget, linkPath));
    QVERIFY(present(linkPath));

    Retries retries;
    p().removeTree(os(tree_), true, retries.callback());
    QCOMPARE(tree(victim), victimTree);
    // Wine opens a link as what it points to and deletes by path, so the
    // link cannot go as itself: it is left, and everything else goes.
    // (Windows removes the link itself.)
    QVERIFY(present(linkPath));
    if (!where.isEmpty()) {
        QStringList up;
        for (QString dir = where; dir.contains(QLatin1Char('/'));) {
            dir = dir.left(dir.lastIndexOf(QLatin1Char('/')));
            up.prepend(dir);
        }
        QCOMPARE(tree(tree_), up << where);
    }
}

void TstWinFiles::removeFileNeverFollowsALink()
{
    // A file or a link where the scratch directory belongs is removed by
    // name: never what a link points to.
    Scratch tmp;
    QVERIFY(tmp.isValid());
    QVERIFY(fill(tmp.filePath(QStringLiteral("victim")), 1));
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("victim/empty"))));
    QVERIFY(link(tmp.filePath(QStringLiteral("victim/f0")), tmp.filePath(QStringLiteral("filelink"))));
    QVERIFY(link(tmp.filePath(QStringLiteral("victim/empty")), tmp.filePath(QStringLiteral("dirlink"))));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("plain")), "x"));

    QCOMPARE(p().removeFile(os(tmp.filePath(QStringLiteral("filelink")))), -1);
    QCOMPARE(p().removeFile(os(tmp.filePath(QStringLiteral("dirlink")))), -1);
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("victim/f0"))), QByteArray("keep"));
    QVERIFY(present(tmp.filePath(QStringLiteral("victim/empty"))));
    QCOMPARE(p().removeFile(os(tmp.filePath(QStringLiteral("plain")))), 0);
    QVERIFY(!present(tmp.filePath(QStringLiteral("plain"))));
    // A directory is not a file.
    QCOMPARE(p().removeFile(os(tmp.filePath(QStringLiteral("victim/empty")))), -1);
    QVERIFY(present(tmp.filePath(QStringLiteral("victim/empty"))));
}

void TstWinFiles::cleanUpRacesASwapper()
{
    // A process of the same user swaps a directory of the scratch tree and a
    // link to the victim back and forth while the tree is removed. The
    // victim's names differ from the tree's: Wine itself deletes by path,
    // after checking that the path still names the file, and a swap between
    // its check and its unlink would take a file of the same name through
    // the link (Windows deletes the file object). So what this shows is that
    // the removal never goes into the victim through the link.
    Scratch tmp;
    QVERIFY(tmp.isValid());
    const QString victim = tmp.filePath(QStringLiteral("victim"));
    QVERIFY(fill(victim, 200, QLatin1Char('v')));
    QVERIFY(fill(victim + QStringLiteral("/vsub"), 20, QLatin1Char('v')));
    const QStringList victimTree = tree(victim);
    const QString swapperExe = QStringLiteral(LV_BUILD_DIR "/tests/host/lv-peer-swapper");
    if (!QFile::exists(swapperExe))
        QSKIP("the swapper is built with this host's C compiler, and there is none");
    const QString swapper = unixPath(swapperExe);
    const QString pidFile = unixPath(tmp.filePath(QStringLiteral("swapper.pid")));
    for (int round = 0; round < 8; ++round) {
        const QString scratch = tmp.filePath(QStringLiteral("scratch%1").arg(round));
        QVERIFY(fill(scratch + QStringLiteral("/d"), 200));
        QVERIFY(fill(scratch + QStringLiteral("/d/sub"), 20));
        QVERIFY(link(victim, scratch + QStringLiteral("/l")));
        QVERIFY(host({QStringLiteral("swap-start"), swapper, unixPath(scratch + QStringLiteral("/d")),
                      unixPath(scratch + QStringLiteral("/l")), pidFile}));
        Retries retries;
        retries.attempts = 3;
        p().removeTree(os(scratch), true, retries.callback());
        QVERIFY(host({QStringLiteral("swap-stop"), pidFile}));
        QCOMPARE(tree(victim), victimTree);
        // What is left is ours: the link (Wine cannot remove it) and what
        // was met swapped and so left alone.
        const QStringList rest = tree(scratch);
        for (const QString &r : rest)
            QVERIFY2(r.startsWith(QLatin1Char('d')) || r.startsWith(QLatin1Char('l')), qPrintable(r));
    }
}

void TstWinFiles::sweepSeesEachEntryAsItIs()
{
    Scratch tmp;
    QVERIFY(tmp.isValid());
    const bool root = isRoot(tmp);
    const QString dir = tmp.filePath(QStringLiteral("temp"));
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(writeFile(tmp.filePath(QStringLiteral("target")), "keep"));
    QVERIFY(QDir().mkdir(tmp.filePath(QStringLiteral("targetdir"))));
    QVERIFY(writeFile(dir + QStringLiteral("/own"), "x"));
    QVERIFY(writeFile(dir + QStringLiteral("/user"), "x"));
    if (root)
        QVERIFY(host({QStringLiteral("chown"), QStringLiteral("4242"), unixPath(dir + QStringLiteral("/user"))}));
    QVERIFY(link(tmp.filePath(QStringLiteral("target")), dir + QStringLiteral("/link")));
    QVERIFY(link(tmp.filePath(QStringLiteral("targetdir")), dir + QStringLiteral("/dirlink")));
    QVERIFY(host({QStringLiteral("fifo"), unixPath(dir + QStringLiteral("/fifo"))}));
    QVERIFY(QDir().mkdir(dir + QStringLiteral("/sub")));
    QVERIFY(writeFile(dir + QStringLiteral("/.hidden"), "x"));

    QStringList seen;
    p().sweepDir(os(dir), {}, [&](const Platform::DirEntry &e) {
        const char *type = e.type == Platform::EntryType::Directory ? "dir"
                           : e.type == Platform::EntryType::Regular ? "file"
                           : e.type == Platform::EntryType::Link    ? "link"
                                                                    : "other";
        seen.append(QString::fromLatin1(e.name) + QLatin1Char(':') + QLatin1String(type)
                    + (e.own ? QStringLiteral(":own") : QString()));
        return true; // asks for every one
    });
    const QString user = root ? QStringLiteral("user:file") : QStringLiteral("user:file:own");
    QCOMPARE(seen, (QStringList{QStringLiteral("dirlink:link:own"), QStringLiteral("fifo:other:own"),
                                QStringLiteral("link:link:own"), QStringLiteral("own:file:own"),
                                QStringLiteral("sub:dir:own"), user}));
    QStringList left{QStringLiteral(".hidden"), QStringLiteral("dirlink"), QStringLiteral("fifo"),
                     QStringLiteral("link"), QStringLiteral("sub")};
    if (root)
        left.append(QStringLiteral("user"));
    QCOMPARE(tree(dir), left);
    QCOMPARE(readFile(tmp.filePath(QStringLiteral("target"))), QByteArray("keep"));
    QVERIFY(present(tmp.filePath(QStringLiteral("targetdir"))));
}

QTEST_GUILESS_MAIN(TstWinFiles)
#include "tst_winfiles.moc"
