// The scratch directory on real files: choosing its base, preparing it,
// cleaning it up, the session-file sweep and the php.ini rendering.

#include "FakePlatform.h"
#include "Sys.h"
#include "core/ErrorLog.h"
#include "core/PhpIni.h"
#include "core/ScratchDir.h"
#include "core/TextRules.h"
#include "core/platform/PathStyle.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// Runs the scratch-directory, template-rendering and log-scanning functions of lv on real entries
// in temporary directories and checks what is left on disk. Helpers build a tree from short text
// entries, the function under test runs on it, and other helpers read the tree back by name,
// content, owner or identity. Where a test needs control of the environment, of write refusals or
// of pauses, a fake platform stands in for the real one. A victim directory beside the tree shows
// whether a link was followed. Expectations differ between Linux, Windows and Wine, and rows whose
// entries cannot be made are skipped. The metatype declared here lets a render result be a column
// of test data.
Q_DECLARE_METATYPE(lv::RenderResult)

namespace {

// The tests plant this name to make a place look occupied and pass it to the base chooser. Probe
// files are expected to begin with it and a dot, which the access hook in candidateOrder relies
// on.
const QString scratchName = QStringLiteral("zqt-hrn-apache-vx0001");
// Marks an environment variable that is not set at all. A byte-array column cannot hold "no
// value", and an empty value is a case of its own, so candidateOrder turns this text into nullopt.
const QByteArray unset = QByteArrayLiteral("<unset>");

// A path as the OS spells it: backslashes between the names on Windows.
QString osPath(const QString &path)
{
    // Does nothing on Unix. Results are compared as strings, so on Windows a path left with
    // forward slashes would differ from an equal one spelled with backslashes.
    return QDir::toNativeSeparators(path);
}

#ifdef _WIN32
// Shared by the tests that need an entry owned by someone else; they skip, or report it and go on,
// when the ownership cannot be changed.
const QString noOtherOwner = QStringLiteral("no entry of another user can be made here");

// A pipe server that never writes: the Windows form of a FIFO, which a
// directory cannot hold. Its name stands where the FIFO's path would.
struct Pipe {
    // Must be declared before the server handle: members are initialised in declaration order and
    // the handle is created from this name. The process id and the object's address keep the names
    // of pipes alive at the same time apart.
    QString name = QStringLiteral("\\\\.\\pipe\\lv-scratch-%1-%2")
                       .arg(::GetCurrentProcessId())
                       .arg(reinterpret_cast<quintptr>(this));
    // Byte mode with blocking waits: a client that opened the pipe and read from it would hang,
    // because nothing is written on this end. That makes a wrongly opened pipe show up as a
    // hanging test.
    HANDLE server = ::CreateNamedPipeW(reinterpret_cast<const wchar_t *>(name.utf16()), PIPE_ACCESS_DUPLEX,
                                       PIPE_TYPE_BYTE | PIPE_WAIT, 4, 4096, 4096, 0, nullptr);
    // A pipe that could not be created holds INVALID_HANDLE_VALUE, which must not be closed.
    ~Pipe()
    {
        if (server != INVALID_HANDLE_VALUE)
            ::CloseHandle(server);
    }
    // The constructor cannot report failure, so tests that rely on the pipe check this first;
    // otherwise a missing pipe would pass for a refused one.
    bool ok() const { return server != INVALID_HANDLE_VALUE; }
};

// A link to a file: Windows makes one only with a privilege or in developer
// mode; Wine makes none and shows a Unix one as the file itself.
bool fileLinkMade(const QString &target, const QString &link)
{
    // Gives up without trying, so that under Wine the callers skip or drop the entries that need
    // such a link.
    if (sys::onWine())
        return false;
    // The system call takes the link first and the target second, the reverse of this function's
    // parameters. Without the directory flag the result is a link to a file, and the target need
    // not exist.
    return ::CreateSymbolicLinkW(reinterpret_cast<const wchar_t *>(osPath(link).utf16()),
                                 reinterpret_cast<const wchar_t *>(osPath(target).utf16()),
                                 SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
}

// Finds out by making a real link in a throwaway directory, since the outcome depends on privilege
// and system settings.
bool fileLinksPossible()
{
    // The static is filled by the first call and reused, so the trial is made once per process.
    static const bool possible = [] {
        QTemporaryDir tmp;
        QFile f(tmp.filePath(QStringLiteral("t")));
        // The comma expression closes the file and yields true, so the link is attempted after the
        // file exists and is closed. If the file cannot be opened, the answer is false.
        return f.open(QIODevice::WriteOnly) && (f.close(), true)
               && fileLinkMade(tmp.filePath(QStringLiteral("t")), tmp.filePath(QStringLiteral("l")));
    }();
    return possible;
}
#endif

#ifdef _WIN32
// Wine removes no Unix link, so QTemporaryDir leaves a tree that holds one:
// the Linux side removes it then.
class TempDir : public QTemporaryDir
{
public:
    // Runs before the base class destructor, so it can still decide whether that one removes the
    // tree.
    ~TempDir()
    {
        // On real Windows, or when no directory was made, the removal is left to QTemporaryDir.
        if (!isValid() || !sys::onWine())
            return;
        // Stops the base class from attempting its own removal once this body is done.
        setAutoRemove(false);
        // A true result of the call is not taken as proof that the tree is gone: the loop looks
        // again up to 100 times, 20 ms apart, so it waits at most about 2 seconds.
        if (sys::runUnix(QStringLiteral("Z:\\bin\\rm"), {QStringLiteral("-rf"), sys::unixPath(path())}))
            for (int i = 0; i < 100 && sys::present(path()); ++i)
                ::Sleep(20);
    }
};
#else
using TempDir = QTemporaryDir;
#endif

// Why entries (as buildTree takes them) cannot be made here; empty when
// they can.
QString unmakeable(const QStringList &entries)
{
#ifdef _WIN32
    // The first entry that cannot be made decides the reason; callers use the text as their skip
    // message.
    for (const QString &e : entries) {
        if (e.startsWith(QLatin1String("p:")))
            return QStringLiteral("a Windows directory holds no FIFO");
        // An entry ending exactly in ">@victim" is a directory link, which buildTree makes in
        // another way, so it passes here. "l:file-link>@victim/keep1" and "l:stale>gone" both need
        // a file link and are turned down where none can be made.
        if (e.startsWith(QLatin1String("l:")) && !e.endsWith(QLatin1String(">@victim")) && !fileLinksPossible())
            return QStringLiteral("no link to a file or to nothing can be made here");
    }
#else
    Q_UNUSED(entries);
#endif
    return QString();
}

// The identity of a directory, to see that it is the same one afterwards.
qint64 dirId(const QString &path)
{
#ifdef _WIN32
    // Access 0 is enough to read the identity. Backup semantics are required to open a directory
    // at all, and the reparse-point flag opens a link itself instead of what it points to.
    HANDLE h = ::CreateFileW(reinterpret_cast<const wchar_t *>(osPath(path).utf16()), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // -1 means no identity. Two failures would compare equal, so a caller has to rule out -1
    // before it compares.
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
    // Joins the two 32-bit halves of the file index: a high part of 1 and a low part of 5 give
    // 4294967301. The index identifies the directory on its volume, so it differs when a directory
    // is deleted and made anew beside others still in place.
    return ok ? (qint64(info.nFileIndexHigh) << 32 | info.nFileIndexLow) : -1;
#else
    struct stat st;
    // Uses lstat, so a link yields its own inode number and not that of its target.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_ino) : -1;
#endif
}

// Only its owner may enter: mode 0700, on Windows a protected list that
// grants only the user and the system.
bool isPrivate(const QString &path)
{
#ifdef _WIN32
    // Points into the descriptor returned beside it, so the descriptor is what gets freed, and the
    // list is not freed by itself.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    // Asks for the access list alone; the owner and group are not part of this check.
    if (::GetNamedSecurityInfoW(reinterpret_cast<const wchar_t *>(osPath(path).utf16()), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd)
        != ERROR_SUCCESS)
        return false;
    wchar_t *text = nullptr;
    QString sddl;
    // The list is compared as text, which shows its flags, its entries and their order in one
    // string. If the conversion fails, the text stays empty and the check below fails.
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        sddl = QString::fromWCharArray(text);
        ::LocalFree(text);
    }
    ::LocalFree(sd);
    // The user's own SID, as the list names it.
    QString user;
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // Receives the TOKEN_USER structure and, behind it, the SID its pointer refers to, so the
        // buffer must stay alive until the SID has been turned into text.
        char buffer[256];
        DWORD size = 0;
        wchar_t *sid = nullptr;
        if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)
            && ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
            user = QString::fromWCharArray(sid);
            ::LocalFree(sid);
        }
        ::CloseHandle(token);
    }
    // Wine keeps the entries but drops the mark that stops inheritance.
    const QString head = sys::onWine() ? QStringLiteral("D:") : QStringLiteral("D:P");
    // Exactly two allow entries are accepted, full access for the system and for the user, each
    // inherited by files (OI) and directories (CI). The count matters: a third entry, say for all
    // users, would leave both "contains" tests true. An unknown user fails, since an empty SID
    // proves nothing.
    const bool ok = !user.isEmpty() && sddl.startsWith(head) && sddl.count(QLatin1String("(A;")) == 2
                    && sddl.contains(QLatin1String("(A;OICI;FA;;;SY)"))
                    && sddl.contains(QStringLiteral("(A;OICI;FA;;;") + user + QLatin1Char(')'));
    // Prints the list that was found, because the caller's failure message would say no more than
    // false.
    if (!ok)
        qWarning() << "access list:" << sddl;
    return ok;
#else
    struct stat st;
    // The mask takes in the set-user, set-group and sticky bits, so a mode of 02700 fails as well
    // as 0750. A link is judged by its own mode, as lstat does not follow it.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & 07777) == 0700;
#endif
}

// A real directory, not a link to one.
bool isPlainDir(const QString &path)
{
#ifdef _WIN32
    const DWORD a = ::GetFileAttributesW(reinterpret_cast<const wchar_t *>(osPath(path).utf16()));
    // A failed query returns a value with all bits set, so it is told apart before single bits are
    // read. A junction carries both the directory and the reparse-point bit and is turned down by
    // the latter.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT);
#else
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
#endif
}

// Opening for writing truncates, so an existing file is replaced whole. The parent directory must
// exist already, and a short write counts as failure.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Returns a marker text when the file cannot be opened, so that a missing file does not compare
// equal to an empty one.
QByteArray readBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArrayLiteral("<cannot read>");
    return f.readAll();
}

// Everything below dir, relative, links and special files included.
QStringList treeOf(const QString &dir)
{
    // Lists an entry first and then what is below it: for "d:sess/a" with a file x inside the
    // names are "sess", "sess/a" and "sess/a/x". A directory that does not exist gives the same
    // empty list as an empty one, so tests check its presence separately.
    QStringList names;
    const QDir d(dir);
    // Without Hidden the dot-files would be missed, and without System the FIFOs and dangling
    // links; a leftover of either kind would then go unnoticed.
    const QFileInfoList entries = d.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &e : entries) {
        names.append(e.fileName());
#ifdef _WIN32
        // Qt does not see every reparse point as a link (Wine's, for one).
        const bool link = sys::isLink(e.absoluteFilePath());
#else
        const bool link = e.isSymLink();
#endif
        // isDir() follows links, so the link test is what keeps the walk inside the tree. Without
        // it a link to the victim would list the victim's files as if they were here.
        if (e.isDir() && !link) {
            for (const QString &sub : treeOf(e.absoluteFilePath()))
                names.append(e.fileName() + QLatin1Char('/') + sub);
        }
    }
    return names;
}

// A directory outside the tree under test that must never be touched.
struct Victim
{
    // Makes two files at two depths, so both a shallow and a recursive deletion through a link
    // leave a trace. The results are not checked here; if the setup failed, intact() returns
    // false.
    explicit Victim(const QString &root) : path(root + QStringLiteral("/victim"))
    {
        QDir().mkpath(path + QStringLiteral("/sub"));
        writeBytes(path + QStringLiteral("/keep1"), QByteArrayLiteral("one"));
        writeBytes(path + QStringLiteral("/sub/keep2"), QByteArrayLiteral("two"));
    }
    // Compares contents, not the list of names, so an extra file would not show; cleanUp compares
    // the tree as well for that reason.
    bool intact() const
    {
        return readBytes(path + QStringLiteral("/keep1")) == "one" &&
               readBytes(path + QStringLiteral("/sub/keep2")) == "two";
    }
    QString path;
};

// Records the directory removals of the tree walk in the order they are
// made, each attempt on its own.
class RecordingFake : public FakePlatform
{
public:
    // One line for each attempt, failed ones included, so a directory tried six times appears six
    // times.
    QStringList removals;
    // Wraps the caller's retry function. The attempt is written down and the decision is then left
    // to that function, so recording changes neither the number of attempts nor the pauses.
    void removeTree(const QByteArray &dir, bool remove, const RemovalRetry &retry) override
    {
        // The lambda holds references to this object's list and to the retry function of this
        // call, so it is meant for the duration of the call.
        FakePlatform::removeTree(dir, remove, [&](const QByteArray &path, int attempt, int err) {
            removals.append(QStringLiteral("rmdir ") + QFile::decodeName(path));
            return retry(path, attempt, err);
        });
    }
};

// Puts a platform in place for one scope and restores the previous one at its end, also when a
// failed check returns early. It does not own the platform, so the object passed in has to outlive
// it.
class InForce
{
public:
    explicit InForce(lv::Platform *p) : _previous(lv::setPlatform(p)) {}
    ~InForce() { lv::setPlatform(_previous); }

private:
    lv::Platform *_previous;
};

// Builds entries below root: "d:a/b" a directory, "f:a/x" a file, "l:name>target"
// a symbolic link (target "@victim" or a relative path), "p:name" a FIFO.
bool buildTree(const QString &root, const QStringList &entries, const QString &victim)
{
    // Entries are made in the order given, and "f:", "l:" and "p:" do not create parents, so a
    // "d:" entry for the directory has to come first. A failure ends the work and leaves what was
    // made so far.
    for (const QString &e : entries) {
        const QString what = e.mid(2);
        const QChar kind = e.at(0);
        if (kind == QLatin1Char('d')) {
            if (!QDir().mkpath(root + QLatin1Char('/') + what))
                return false;
        } else if (kind == QLatin1Char('f')) {
            // A file contains its own relative name: "f:B/c/x" holds "B/c/x".
            if (!writeBytes(root + QLatin1Char('/') + what, what.toUtf8()))
                return false;
        } else if (kind == QLatin1Char('l')) {
            // A link entry must contain a ">", or there is no second part to read. "link>@victim"
            // splits into the name "link" and the target "@victim", which is then replaced by the
            // victim's path; "@victim/keep1" becomes the path of a file inside it.
            const QStringList parts = what.split(QLatin1Char('>'));
            QString target = parts.at(1);
            target.replace(QStringLiteral("@victim"), victim);
#ifdef _WIN32
            const QString link = root + QLatin1Char('/') + parts.at(0);
            // The whole victim gets a directory link, which needs no file-link privilege. Other
            // targets become file links: a relative one is first made absolute below root, while
            // one that is already absolute stays as it is.
            const bool made = parts.at(1) == QLatin1String("@victim")
                                  ? sys::makeDirLink(target, link)
                                  : fileLinkMade(QDir(root).absoluteFilePath(target), link);
            if (!made)
                return false;
#else
            // The target is stored as written, so a relative one is resolved from the link's own
            // directory, and it may name nothing, as in "l:stale>gone".
            if (::symlink(QFile::encodeName(target).constData(),
                          QFile::encodeName(root + QLatin1Char('/') + parts.at(0)).constData()) !=
                0)
                return false;
#endif
        } else if (kind == QLatin1Char('p')) {
#ifdef _WIN32
            return false;
#else
            if (::mkfifo(QFile::encodeName(root + QLatin1Char('/') + what).constData(), 0600) != 0)
                return false;
#endif
        } else {
            // An unknown kind letter fails the build, so a mistyped entry cannot silently weaken a
            // test.
            return false;
        }
    }
    return true;
}

} // namespace

// QtTest runs the private slots in the order they are declared. A slot whose name has a partner
// ending in _data runs once per row of that partner, with init() and cleanup() around each row.
class TstScratch : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void systemTemp();
    void candidateOrder_data();
    void candidateOrder();
    void probeNeverWaitsOnAFifo();

    void takenPlaces_data();
    void takenPlaces();
    void prepare_data();
    void prepare();
    void prepareRefusesForeignDirectory();

    void cleanUp_data();
    void cleanUp();
    void cleanUpIsDepthFirstInListingOrder();

    void sweepSessionFiles();

    void render_data();
    void render();
    void renderFixture();
    void renderRelativeTemplate();
    void renderFailures_data();
    void renderFailures();

    void renderOnFullDisk_data();
    void renderOnFullDisk();
    void renderInBoundedMemory();
    void errorLogInBoundedMemory();
    void readLatin1_data();
    void readLatin1();
    void readLatin1NoFile_data();
    void readLatin1NoFile();

private:
    // The working directory before the current test; some tests change it, and both cleanup() and
    // their own guards go back to it.
    QString _savedCwd;
};

void TstScratch::init()
{
    _savedCwd = QDir::currentPath();
}

// Runs after a failed or skipped test too, so a changed working directory does not carry over to
// the next one.
void TstScratch::cleanup()
{
    QDir::setCurrent(_savedCwd);
}

// The real layer's TEMP names a directory that exists: Windows always sets
// one, Linux falls back to TMPDIR and /tmp.
void TstScratch::systemTemp()
{
    // No fake is in force in this test, so the question goes to the real platform layer.
    const std::optional<QByteArray> temp = lv::platform().getEnv("TEMP");
    QVERIFY(temp && !temp->isEmpty());
    // isPlainDir does not follow links, so a TEMP that is itself a link to a directory would fail
    // here.
    QVERIFY2(isPlainDir(QFile::decodeName(*temp)), temp->constData());
#ifdef _WIN32
    // Wine's is inside its prefix (C:\users\<user>\Temp), not the Unix one.
    if (sys::onWine())
        QVERIFY2(temp->toLower().startsWith("c:\\users\\"), temp->constData());
#endif
}

// Every row sets the four variables, names the places that refuse writing and gives the base that
// must come out. The order the rows pin down is TEMP, PUBLIC, a sub-directory of ALLUSERSPROFILE,
// ALLUSERSPROFILE itself, then the root.
void TstScratch::candidateOrder_data()
{
    // @T TEMP, @P PUBLIC, @A an ALLUSERSPROFILE with sub-directories, @N one
    // in which no sub-directory qualifies, @X a directory that does not exist.
    QTest::addColumn<QByteArray>("userProfile");
    QTest::addColumn<QByteArray>("temp");
    QTest::addColumn<QByteArray>("pub");
    QTest::addColumn<QByteArray>("allUsers");
    // Empty leaves the working directory alone; the rows with an empty ALLUSERSPROFILE set it,
    // because that is the directory listed then.
    QTest::addColumn<QByteArray>("cwd");
    // Matched as exact strings against the paths asked about, so a trailing separator in the
    // variable has to be repeated here.
    QTest::addColumn<QByteArrayList>("unwritable");
    QTest::addColumn<QByteArray>("expected"); // <none>: no base at all

    const QByteArray clean = QByteArrayLiteral("/home/anna");
    const QByteArray umlaut = QByteArrayLiteral("/home/j\xc3\xbcrgen");
    // Refuses the probe inside all/b while the directory itself stays writable, so the row that
    // uses it tests the probe and not the directory.
    const QByteArray probeB = QByteArrayLiteral("@A/b/") + scratchName.toLatin1();

    QTest::newRow("clean profile: TEMP")
        << clean << QByteArray("@T") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList() << QByteArray("@T");
    // The space (0x20) and the closing brace (0x7D) sit at the two ends of the bytes these rows
    // accept; the next rows show that a tab, "~" (0x7E) and bytes from 0x80 up rule TEMP out.
    QTest::newRow("space and } in the profile: TEMP")
        << QByteArray("C:\\Users\\Anna Maria}") << QByteArray("@T") << QByteArray("@P")
        << QByteArray("@A") << QByteArray() << QByteArrayList() << QByteArray("@T");
    QTest::newRow("byte >= 128 in the profile passes over a writable TEMP")
        << umlaut << QByteArray("@T") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList() << QByteArray("@P");
    QTest::newRow("~ in the profile: PUBLIC")
        << QByteArray("C:\\DOKUME~1\\anna") << QByteArray("@T") << QByteArray("@P")
        << QByteArray("@A") << QByteArray() << QByteArrayList() << QByteArray("@P");
    QTest::newRow("control character in the profile: PUBLIC")
        << QByteArray("/home/a\tb") << QByteArray("@T") << QByteArray("@P") << QByteArray("@A")
        << QByteArray() << QByteArrayList() << QByteArray("@P");
    // A bad profile rules out TEMP alone. PUBLIC is refused for writing, so the search goes on to
    // the sub-directories, where A already holds the scratch name and b is the first one free.
    QTest::newRow("bad profile, PUBLIC unwritable: sub-directories")
        << umlaut << QByteArray("@T") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList{"@P"} << QByteArray("@A/b");
    QTest::newRow("profile unset: TEMP")
        << unset << QByteArray("@T") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList() << QByteArray("@T");
    QTest::newRow("profile empty: TEMP")
        << QByteArray("") << QByteArray("@T") << QByteArray("@P") << QByteArray("@A")
        << QByteArray() << QByteArrayList() << QByteArray("@T");
    QTest::newRow("TEMP ending in a separator comes back as it is")
        << clean << QByteArray("@T/") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList() << QByteArray("@T/");
    QTest::newRow("TEMP unwritable: PUBLIC")
        << clean << QByteArray("@T") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList{"@T"} << QByteArray("@P");
    QTest::newRow("TEMP unset: PUBLIC") << clean << unset << QByteArray("@P") << QByteArray("@A")
                                        << QByteArray() << QByteArrayList() << QByteArray("@P");
    QTest::newRow("TEMP empty: PUBLIC")
        << clean << QByteArray("") << QByteArray("@P") << QByteArray("@A") << QByteArray()
        << QByteArrayList() << QByteArray("@P");
    // A holds a directory with the scratch name, a-file is no directory;
    // case-insensitive order is A, a-file, b, C.
    QTest::newRow("PUBLIC unset: first sub-directory that takes the probe")
        << clean << QByteArray("@T") << unset << QByteArray("@A") << QByteArray()
        << QByteArrayList{"@T"} << QByteArray("@A/b");
    QTest::newRow("PUBLIC empty: sub-directories")
        << clean << QByteArray("@T") << QByteArray("") << QByteArray("@A") << QByteArray()
        << QByteArrayList{"@T"} << QByteArray("@A/b");
    // The result is "@A/b" and not "@A//b", whereas the next rows show that ALLUSERSPROFILE itself
    // comes back with its separator kept.
    QTest::newRow("ALLUSERSPROFILE ending in a separator: no trailing one on the result")
        << clean << unset << unset << QByteArray("@A/") << QByteArray() << QByteArrayList()
        << QByteArray("@A/b");
    QTest::newRow("probe fails the write test: next sub-directory")
        << clean << unset << unset << QByteArray("@A") << QByteArray() << QByteArrayList{probeB}
        << QByteArray("@A/C");
    QTest::newRow("no sub-directory qualifies: ALLUSERSPROFILE itself")
        << clean << unset << unset << QByteArray("@N/") << QByteArray() << QByteArrayList()
        << QByteArray("@N/");
    // The refusal has to read "@N/" with its separator, since the hook compares whole strings.
    QTest::newRow("no sub-directory qualifies, ALLUSERSPROFILE unwritable: root")
        << clean << unset << unset << QByteArray("@N/") << QByteArray() << QByteArrayList{"@N/"}
        << QByteArray("/");
    QTest::newRow("ALLUSERSPROFILE does not exist: root")
        << clean << unset << unset << QByteArray("@X") << QByteArray() << QByteArrayList()
        << QByteArray("/");
    QTest::newRow("ALLUSERSPROFILE empty lists the current directory")
        << clean << unset << unset << QByteArray("") << QByteArray("@A") << QByteArrayList()
        << QByteArray("@A/b");
    // An empty ALLUSERSPROFILE serves for listing sub-directories, but it is not a base itself:
    // with none that qualifies, the root follows and not the working directory.
    QTest::newRow("ALLUSERSPROFILE empty, nothing in the current directory: root")
        << clean << unset << unset << QByteArray("") << QByteArray("@N") << QByteArrayList()
        << QByteArray("/");
    QTest::newRow("nothing set, root writable: root")
        << clean << unset << unset << unset << QByteArray() << QByteArrayList() << QByteArray("/");
    // The single row without a base: all four places refuse, the root included, and the one
    // sub-directory of none already holds the scratch name.
    QTest::newRow("nothing qualifies, root unwritable: none")
        << clean << QByteArray("@T") << QByteArray("@P") << QByteArray("@N") << QByteArray()
        << QByteArrayList{"@T", "@P", "@N", "/"} << QByteArray("<none>");
}

// Builds one directory tree, translates the row's short names into paths within it, and lets the
// fake answer for the environment and for refused writes while the files themselves are real.
void TstScratch::candidateOrder()
{
    QFETCH(QByteArray, userProfile);
    QFETCH(QByteArray, temp);
    QFETCH(QByteArray, pub);
    QFETCH(QByteArray, allUsers);
    QFETCH(QByteArray, cwd);
    QFETCH(QByteArrayList, unwritable);
    QFETCH(QByteArray, expected);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    // Links in the temporary path are resolved first. The working-directory rows may get their
    // base from the path the system reports, and the results are compared as strings.
    const QString root = QDir(tmp.path()).canonicalPath();
    // all/A and none/old hold a directory with the scratch name, so neither qualifies. The dot in
    // .hidden sorts before the letters, so that directory would win if it were considered; the
    // rows expect b.
    const QStringList dirs = {
        QStringLiteral("temp"),
        QStringLiteral("public"),
        QStringLiteral("all/A/") + scratchName,
        QStringLiteral("all/b"),
        QStringLiteral("all/C"),
        QStringLiteral("all/.hidden"),
        QStringLiteral("none/old/") + scratchName,
    };
    for (const QString &d : dirs)
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + d));
    QVERIFY(writeBytes(root + QStringLiteral("/all/a-file"), "x"));
    QVERIFY(writeBytes(root + QStringLiteral("/none/plain-file"), "x"));

    const QByteArray rootBytes = QFile::encodeName(root);
    // Turns "@T/" into the real path of temp with the separator kept. A text without a marker,
    // such as a profile path, changes in its separators at most.
    auto expand = [&](QByteArray v) {
        // The root as a base: "C:" on Windows.
        if (v == "/")
            return QByteArray(lv::rootBase);
        v.replace("@T", rootBytes + "/temp");
        v.replace("@P", rootBytes + "/public");
        v.replace("@A", rootBytes + "/all");
        v.replace("@N", rootBytes + "/none");
        v.replace("@X", rootBytes + "/missing");
        return QFile::encodeName(osPath(QFile::decodeName(v)));
    };
    // Keeps "not set" (nullopt) apart from "set to nothing" (an empty value), since the empty
    // ALLUSERSPROFILE behaves differently from the unset one.
    auto envValue = [&](const QByteArray &v) -> std::optional<QByteArray> {
        if (v == unset)
            return std::nullopt;
        return expand(v);
    };
    QByteArrayList refused;
    // The root is tested under one path and returned under another, so its refusal uses the test
    // path while the expected result uses the base name.
    for (const QByteArray &u : unwritable)
        refused.append(u == "/" ? QByteArray(lv::rootTestPath) : expand(u));

    FakePlatformScope scope;
    FakePlatform &fake = scope.fake;
    fake.env[QByteArrayLiteral("USERPROFILE")] = envValue(userProfile);
    fake.env[QByteArrayLiteral("TEMP")] = envValue(temp);
    fake.env[QByteArrayLiteral("PUBLIC")] = envValue(pub);
    fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = envValue(allUsers);
    // Makes places look unwritable without changing their permissions, which would not stop a test
    // running as root. Questions other than write access are left undecided here.
    fake.onAccess = [&](const QByteArray &path,
                        lv::Platform::AccessMode mode) -> std::optional<int> {
        if (mode != lv::Platform::Write)
            return std::nullopt;
        // A probe file has a name of its own that begins with the scratch
        // name and a dot.
        for (const QByteArray &r : refused) {
            // The second test applies to a refusal that names the scratch entry:
            // ".../all/b/zqt-hrn-apache-vx0001" also refuses that name followed by a dot and more.
            // A refused "@T" matches temp itself and nothing that merely begins like it.
            if (path == r || (r.endsWith(scratchName.toLatin1()) && path.startsWith(r + '.')))
                return -1;
        }
        return std::nullopt;
    };
    if (!cwd.isEmpty())
        QVERIFY(QDir::setCurrent(QFile::decodeName(expand(cwd))));
    // Out again before the directory goes: Windows removes no directory
    // that is a process's current one.
    const auto back = qScopeGuard([this] { QDir::setCurrent(_savedCwd); });

    const std::optional<QString> base = lv::chooseScratchBase(scratchName);
    if (expected == "<none>")
        QVERIFY(!base);
    else
        QCOMPARE(base.value_or(QStringLiteral("<none>")), QFile::decodeName(expand(expected)));

    // The probe file is always deleted again; the directories that already
    // held the scratch name keep them.
    for (const QString &sub :
         {QStringLiteral("all/b"), QStringLiteral("all/C"), QStringLiteral("all/.hidden"),
          QStringLiteral("temp"), QStringLiteral("public")}) {
        // This looks for the bare scratch name; the listing after it looks for names that go on
        // after it, hidden ones included. Together they catch a probe left behind under either
        // form.
        QVERIFY2(!sys::present(root + QLatin1Char('/') + sub + QLatin1Char('/') + scratchName),
                 qPrintable(sub));
        QVERIFY2(QDir(root + QLatin1Char('/') + sub)
                     .entryList({scratchName + QStringLiteral("*")}, QDir::AllEntries | QDir::Hidden | QDir::System)
                     .isEmpty(),
                 qPrintable(sub));
    }
    QVERIFY(QFileInfo(root + QStringLiteral("/all/A/") + scratchName).isDir());
    QVERIFY(QFileInfo(root + QStringLiteral("/none/old/") + scratchName).isDir());
    // The root may have been probed too, so it is checked for a leftover with the bare name.
    QVERIFY(!sys::present(QFile::decodeName(lv::rootTestPath) + scratchName));
    QCOMPARE(readBytes(root + QStringLiteral("/all/a-file")), QByteArray("x"));
}

// A FIFO planted under the scratch name in a shared sub-directory: the probe
// gives up on it at once and goes on, and leaves it where it is.
void TstScratch::probeNeverWaitsOnAFifo()
{
#ifdef _WIN32
    QSKIP("a Windows directory holds no FIFO");
#else
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    // b sorts before c, so the search meets the FIFO first and has to get past it to reach the
    // expected all/c.
    QVERIFY(buildTree(root, {QStringLiteral("d:all/b"), QStringLiteral("p:all/b/") + scratchName,
                             QStringLiteral("d:all/c")},
                      QString()));

    FakePlatformScope scope;
    scope.fake.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
    scope.fake.env[QByteArrayLiteral("TEMP")] = std::nullopt;
    scope.fake.env[QByteArrayLiteral("PUBLIC")] = std::nullopt;
    scope.fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] = QFile::encodeName(root + QStringLiteral("/all"));

    // Opening a FIFO normally blocks until the other end is opened, so a probe that did so would
    // hang here instead of returning a wrong path.
    QCOMPARE(lv::chooseScratchBase(scratchName).value_or(QString()), root + QStringLiteral("/all/c"));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(root + QStringLiteral("/all/b/") + scratchName).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QVERIFY(!sys::present(root + QStringLiteral("/all/c/") + scratchName));
#endif
}

// Rows list the places where the scratch name belongs to someone else. The last two both end
// without a base and differ in the reason, which is what takenByOthers reports.
void TstScratch::takenPlaces_data()
{
    QTest::addColumn<QStringList>("taken"); // places where another user owns the scratch name
    QTest::addColumn<QString>("expected");   // the base chosen; empty: none
    QTest::addColumn<bool>("takenByOthers");

    QTest::newRow("TEMP taken: the first free sub-directory")
        << QStringList{QStringLiteral("temp"), QStringLiteral("all/a")} << QStringLiteral("all/b") << false;
    QTest::newRow("every sub-directory taken: ALLUSERSPROFILE itself")
        << QStringList{QStringLiteral("temp"), QStringLiteral("all/a"), QStringLiteral("all/b")}
        << QStringLiteral("all") << false;
    QTest::newRow("every place taken")
        << QStringList{QStringLiteral("temp"), QStringLiteral("public")} << QString() << true;
    // The empty list also tells takenPlaces to refuse all writing, so no base is found although
    // nobody else holds the name.
    QTest::newRow("nothing taken, nothing writable") << QStringList() << QString() << false;
}

// Gives the planted directories to another user, sets the environment to match the row and checks
// the base, the reason for having none, and that the planted entries are unchanged.
void TstScratch::takenPlaces()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, expected);
    QFETCH(bool, takenByOthers);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    for (const QString &d : {QStringLiteral("temp"), QStringLiteral("public"), QStringLiteral("all/a"),
                             QStringLiteral("all/b")})
        QVERIFY(QDir().mkpath(root + QLatin1Char('/') + d));
    // With PUBLIC taken, ALLUSERSPROFILE is left out: a directory of the
    // scratch name inside it would itself be a sub-directory to try.
    const bool publicTaken = taken.contains(QStringLiteral("public"));
    // A file of ours with the scratch name is no probe to truncate: it
    // stays whole, and its place is passed over.
    QVERIFY(QDir().mkpath(root + QStringLiteral("/all/0")));
    // "0" sorts before "a" and "b", so in the rows that list ALLUSERSPROFILE this directory comes
    // first and must be passed over.
    QVERIFY(writeBytes(root + QStringLiteral("/all/0/") + scratchName, "precious"));
    for (const QString &t : taken) {
        const QString there = root + QLatin1Char('/') + t + QLatin1Char('/') + scratchName;
        QVERIFY(QDir().mkpath(there));
#ifdef _WIN32
        if (!sys::giveToAnotherUser(there))
            QSKIP(qPrintable(noOtherOwner));
#else
        // Linux lets an ordinary user give nothing away, so the rows with taken places need root
        // here.
        QCOMPARE(::chown(QFile::encodeName(there).constData(), 4242, 4242), 0);
#endif
    }
    auto place = [&](const QString &name) { return QFile::encodeName(osPath(root + QLatin1Char('/') + name)); };

    FakePlatformScope scope;
    scope.fake.env[QByteArrayLiteral("USERPROFILE")] = std::nullopt;
    scope.fake.env[QByteArrayLiteral("TEMP")] = place(QStringLiteral("temp"));
    // PUBLIC is set just in the row that has it taken. If it were set in the others, it would be
    // free and would win before any sub-directory was tried.
    scope.fake.env[QByteArrayLiteral("PUBLIC")] =
        publicTaken ? std::optional<QByteArray>(place(QStringLiteral("public"))) : std::nullopt;
    scope.fake.env[QByteArrayLiteral("ALLUSERSPROFILE")] =
        publicTaken ? std::nullopt : std::optional<QByteArray>(place(QStringLiteral("all")));
    const bool nothingWritable = taken.isEmpty();
    // The root has to be refused in all rows, or it would be the last resort and the rows that
    // expect no base would get one.
    scope.fake.onAccess = [&](const QByteArray &path, lv::Platform::AccessMode mode) -> std::optional<int> {
        // The root directory is out of reach; with nothingWritable every place is.
        if (mode == lv::Platform::Write && (path == lv::rootTestPath || nothingWritable))
            return -1;
        return std::nullopt;
    };

    // Starts as the opposite of the expected value, so a call that leaves the flag untouched fails
    // the comparison.
    bool flag = !takenByOthers;
    const std::optional<QString> base = lv::chooseScratchBase(scratchName, &flag);
    QCOMPARE(base.value_or(QString()), expected.isEmpty() ? QString() : QFile::decodeName(place(expected)));
    // The flag explains why there is no base, so it is compared in that case alone.
    if (!base)
        QCOMPARE(flag, takenByOthers);
    QCOMPARE(readBytes(root + QStringLiteral("/all/0/") + scratchName), QByteArray("precious"));
#ifndef _WIN32
    // The owner must still be the other user: the search may neither take the directory over nor
    // replace it.
    for (const QString &t : taken)
        QCOMPARE(QFileInfo(root + QLatin1Char('/') + t + QLatin1Char('/') + scratchName).ownerId(), uint(4242));
#endif
}

void TstScratch::prepare_data()
{
    // Names what stands at the scratch path before the call; prepare() builds it.
    QTest::addColumn<QString>("standing");
    QTest::addColumn<bool>("expected");

    QTest::newRow("absent") << QStringLiteral("absent") << true;
    QTest::newRow("leftover directory") << QStringLiteral("leftover") << true;
    QTest::newRow("regular file") << QStringLiteral("file") << true;
    QTest::newRow("link to a victim directory") << QStringLiteral("link") << true;
    QTest::newRow("dangling link") << QStringLiteral("dangling") << true;
    QTest::newRow("parent missing") << QStringLiteral("orphan") << false;
}

// Puts one kind of entry at the scratch path, prepares the directory, and expects an empty real
// directory there, with the victim untouched. An old directory is kept and emptied; in the other
// successful rows a new private one appears.
void TstScratch::prepare()
{
    QFETCH(QString, standing);
    QFETCH(bool, expected);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString root = tmp.path();
    const Victim victim(root);
    QString dir = osPath(root + QLatin1Char('/') + scratchName);
    qint64 leftoverId = -1;

    if (standing == QLatin1String("leftover")) {
        // buildTree does not create its own root, so "d:." comes first to make the directory. The
        // rest covers nested directories, a directory with a dot in its name and a link out of the
        // tree.
        QVERIFY(buildTree(dir,
                          {QStringLiteral("d:."), QStringLiteral("f:error.log"),
                           QStringLiteral("f:php.ini"), QStringLiteral("d:sess/a/b"),
                           QStringLiteral("f:sess/a/b/sess_1"), QStringLiteral("d:a.b"),
                           QStringLiteral("l:link>@victim")},
                          victim.path));
        leftoverId = dirId(dir);
        // Rules out the failure value, which would otherwise match a second failure in the
        // comparison at the end.
        QVERIFY(leftoverId != -1);
    } else if (standing == QLatin1String("file")) {
        QVERIFY(writeBytes(dir, "old"));
    } else if (standing == QLatin1String("link")) {
#ifdef _WIN32
        QVERIFY(sys::makeDirLink(victim.path, dir));
#else
        QVERIFY(QFile::link(victim.path, dir));
#endif
    } else if (standing == QLatin1String("dangling")) {
#ifdef _WIN32
        // A junction to nothing; Wine shows no Unix link whose target is missing.
        if (sys::onWine())
            QSKIP("Wine shows no link whose target is missing");
        // The target exists while the junction is made and is removed afterwards, which leaves the
        // junction pointing to nothing.
        QVERIFY(QDir().mkdir(root + QStringLiteral("/gone")));
        QVERIFY(sys::makeDirLink(root + QStringLiteral("/gone"), dir));
        QVERIFY(QDir().rmdir(root + QStringLiteral("/gone")));
#else
        QVERIFY(QFile::link(root + QStringLiteral("/gone"), dir));
#endif
    } else if (standing == QLatin1String("orphan")) {
        // The parent "missing" is not created: the call is expected to fail and not to make the
        // parents itself.
        dir = osPath(root + QStringLiteral("/missing/") + scratchName);
    }

#ifdef _WIN32
    // Wine removes no Unix link to a directory (nor enters one): where one
    // stands for the directory, the place stays unusable.
    if (sys::onWine() && standing == QLatin1String("link"))
        expected = false;
#endif
    QCOMPARE(lv::prepareScratchDir(dir), expected);
    QVERIFY(victim.intact());
    // In the dangling row this shows that the directory was not created through the link, at the
    // place the link points to.
    QVERIFY(!sys::present(root + QStringLiteral("/gone")));
    if (!expected)
        return;

    QVERIFY(isPlainDir(dir));
    // treeOf does not enter links, so a link that survived is listed as one name and the victim's
    // files do not appear.
    QStringList left = treeOf(dir);
#ifdef _WIN32
    if (sys::onWine())
        left.removeAll(QStringLiteral("link"));
#endif
    QCOMPARE(left, QStringList());
    // The same identity proves that the old directory was emptied in place rather than replaced.
    // The access check applies to directories the call made itself.
    if (standing == QLatin1String("leftover"))
        QCOMPARE(dirId(dir), leftoverId);
    else
        QVERIFY(isPrivate(dir));
}

// An empty directory of the right name is refused when its owner is someone else, even if the test
// runs as root and could use it.
void TstScratch::prepareRefusesForeignDirectory()
{
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = tmp.path() + QLatin1Char('/') + scratchName;
    QVERIFY(QDir().mkdir(dir));
#ifdef _WIN32
    if (!sys::giveToAnotherUser(dir))
        QSKIP(qPrintable(noOtherOwner));
#else
    QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
#endif

    QVERIFY(!lv::prepareScratchDir(dir));
}

// A row states the tree, whether the directory itself is to go, what remains, and the exact pauses
// and directory removals. The removal counts include failed attempts.
void TstScratch::cleanUp_data()
{
    QTest::addColumn<QString>("kind"); // dir, absent, link (the directory is a link to the victim)
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("remove");
    QTest::addColumn<QStringList>("left"); // what stays below dir; dir itself stays when not empty
    QTest::addColumn<bool>("dirStays");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<int>("rmdirCalls");

    // Five pauses, each 300 ms longer than the one before, lie between six attempts. A directory
    // that cannot be removed therefore accounts for one copy of this list and six removal calls.
    const QList<int> pauses = {300, 600, 900, 1200, 1500};
    // Three directories lie inside: B/c, B and a.b. That gives 3 removals when the top directory
    // is kept and 4 when it goes too.
    const QStringList nested = {QStringLiteral("f:error.log"), QStringLiteral("d:B/c"),
                                QStringLiteral("f:B/c/x"),     QStringLiteral("f:B/y.txt"),
                                QStringLiteral("d:a.b"),       QStringLiteral("f:a.b/c.d.e")};

    QTest::newRow("empty, remove") << QStringLiteral("dir") << QStringList() << true
                                   << QStringList() << false << QList<int>() << 1;
    QTest::newRow("empty, keep") << QStringLiteral("dir") << QStringList() << false << QStringList()
                                 << true << QList<int>() << 0;
    QTest::newRow("nested, remove")
        << QStringLiteral("dir") << nested << true << QStringList() << false << QList<int>() << 4;
    QTest::newRow("nested, keep") << QStringLiteral("dir") << nested << false << QStringList()
                                  << true << QList<int>() << 3;
    // The plain file x goes, but the dot-file is left alone, so the directory stays non-empty: six
    // attempts, five pauses, and it remains.
    QTest::newRow("dot-file, remove")
        << QStringLiteral("dir") << QStringList{QStringLiteral("f:.hidden"), QStringLiteral("f:x")}
        << true << QStringList{QStringLiteral(".hidden")} << true << pauses << 6;
    QTest::newRow("dot-file, keep")
        << QStringLiteral("dir") << QStringList{QStringLiteral("f:.hidden"), QStringLiteral("f:x")}
        << false << QStringList{QStringLiteral(".hidden")} << true << QList<int>() << 0;
    // The top directory is kept and not tried; the six attempts all belong to s, which the
    // dot-file keeps non-empty.
    QTest::newRow("dot-file in a sub-directory, keep")
        << QStringLiteral("dir") << QStringList{QStringLiteral("d:s"), QStringLiteral("f:s/.lock")}
        << false << QStringList{QStringLiteral("s"), QStringLiteral("s/.lock")} << true << pauses
        << 6;
    // s uses up its six attempts, then the top directory, which still holds s, uses up six more:
    // 12 calls and the list of pauses twice.
    QTest::newRow("dot-file in a sub-directory, remove")
        << QStringLiteral("dir") << QStringList{QStringLiteral("d:s"), QStringLiteral("f:s/.lock")}
        << true << QStringList{QStringLiteral("s"), QStringLiteral("s/.lock")} << true
        << pauses + pauses << 12;
    // The dot-directory is not entered, since x inside it survives and no removal is tried on it;
    // the six calls are for the top directory.
    QTest::newRow("dot-directory, remove")
        << QStringLiteral("dir")
        << QStringList{QStringLiteral("d:.cache"), QStringLiteral("f:.cache/x")} << true
        << QStringList{QStringLiteral(".cache"), QStringLiteral(".cache/x")} << true << pauses << 6;
    // Removing the link is not counted as a directory removal, so the single call is the one for
    // the directory around it.
    QTest::newRow("link to the victim inside, remove")
        << QStringLiteral("dir") << QStringList{QStringLiteral("l:victim-link>@victim")} << true
        << QStringList() << false << QList<int>() << 1;
    QTest::newRow("link to the victim inside, keep")
        << QStringLiteral("dir") << QStringList{QStringLiteral("l:victim-link>@victim")} << false
        << QStringList() << true << QList<int>() << 0;
    QTest::newRow("link to a victim file inside")
        << QStringLiteral("dir") << QStringList{QStringLiteral("l:file-link>@victim/keep1")} << true
        << QStringList() << false << QList<int>() << 1;
    QTest::newRow("dangling link inside")
        << QStringLiteral("dir") << QStringList{QStringLiteral("l:stale>gone")} << true
        << QStringList() << false << QList<int>() << 1;
    QTest::newRow("FIFO inside") << QStringLiteral("dir")
                                 << QStringList{QStringLiteral("p:cgisock")} << true
                                 << QStringList() << false << QList<int>() << 1;
    // Already gone counts as removed at once: no pause, no second attempt.
    QTest::newRow("absent, remove") << QStringLiteral("absent") << QStringList() << true
                                    << QStringList() << false << QList<int>() << 1;
    QTest::newRow("absent, keep") << QStringLiteral("absent") << QStringList() << false
                                  << QStringList() << false << QList<int>() << 0;
    // The link itself is removed without any directory removal. With "keep", in the next row, the
    // link stays and nothing behind it is touched.
    QTest::newRow("the directory is a link to the victim, remove")
        << QStringLiteral("link") << QStringList() << true << QStringList() << false << QList<int>()
        << 0;
    QTest::newRow("the directory is a link to the victim, keep")
        << QStringLiteral("link") << QStringList() << false << QStringList() << true << QList<int>()
        << 0;
}

// Builds the row's tree, runs the clean-up with the recording fake in force, and compares pauses,
// removal calls, the remaining tree and the victim.
void TstScratch::cleanUp()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, tree);
    QFETCH(bool, remove);
    QFETCH(QStringList, left);
    QFETCH(bool, dirStays);
    QFETCH(QList<int>, sleeps);
    QFETCH(int, rmdirCalls);
    const QString why = unmakeable(tree);
    if (!why.isEmpty())
        QSKIP(qPrintable(why));

    TempDir tmp;
    QVERIFY(tmp.isValid());
    const Victim victim(tmp.path());
    const QString dir = osPath(tmp.path() + QLatin1Char('/') + scratchName);
    if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(dir));
        QVERIFY(buildTree(dir, tree, victim.path));
    } else if (kind == QLatin1String("link")) {
#ifdef _WIN32
        QVERIFY(sys::makeDirLink(victim.path, dir));
#else
        QVERIFY(QFile::link(victim.path, dir));
#endif
    }

    RecordingFake fake;
    {
        // The inner scope puts the former platform back before the checks begin; the fake is
        // declared outside it because its records are read afterwards.
        InForce inForce(&fake);
        lv::cleanUpTree(dir, remove);
    }

    const QStringList victimTree = {QStringLiteral("keep1"), QStringLiteral("sub"), QStringLiteral("sub/keep2")};
#ifdef _WIN32
    // Wine removes no Unix link to a directory; it must not enter one either.
    if (sys::onWine() && ((kind == QLatin1String("link") && remove)
                          || tree.join(QLatin1Char(' ')).contains(QLatin1String(">@victim")))) {
        QVERIFY(victim.intact());
        QCOMPARE(treeOf(victim.path), victimTree);
        QVERIFY(sys::isLink(kind == QLatin1String("link") ? dir : dir + QStringLiteral("/victim-link")));
        QSKIP("Wine removes no Unix link to a directory: it was left, and not entered");
    }
#endif

    // Names the leftovers in the failure message; the presence check further down would report
    // just true against false.
    if (kind == QLatin1String("dir") && !dirStays && sys::present(dir))
        QFAIL(qPrintable(QStringLiteral("left behind: ") + treeOf(dir).join(QStringLiteral(", "))));
    QCOMPARE(fake.sleeps, sleeps);
    int rmdirs = 0;
    for (const QString &r : fake.removals)
        rmdirs += r.startsWith(QLatin1String("rmdir ")) ? 1 : 0;
    QCOMPARE(rmdirs, rmdirCalls);
    QCOMPARE(sys::present(dir), dirStays);
    if (kind == QLatin1String("dir") && dirStays)
        QCOMPARE(treeOf(dir), left);
    if (kind == QLatin1String("link") && dirStays)
        QVERIFY(sys::isLink(dir));
    QVERIFY(victim.intact());
    // Compares the names as well as the contents, which also catches a file added to the victim.
    QCOMPARE(treeOf(victim.path), victimTree);
}

// Checks the order of the directory removals, which the counts in cleanUp() cannot show.
void TstScratch::cleanUpIsDepthFirstInListingOrder()
{
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString dir = osPath(tmp.path() + QStringLiteral("/s"));
    QVERIFY(QDir().mkdir(dir));
    // The entries are made in an order unlike the expected one, so a walk in creation order would
    // not pass. Files are deleted too but leave no record, so they do not appear in the expected
    // list.
    QVERIFY(
        buildTree(dir,
                  {QStringLiteral("f:Z.log"), QStringLiteral("d:b/c"), QStringLiteral("f:b/c/x"),
                   QStringLiteral("f:b/A"), QStringLiteral("f:a.txt"), QStringLiteral("d:a.d")},
                  QString()));

    RecordingFake fake;
    {
        InForce inForce(&fake);
        lv::cleanUpTree(dir, true);
    }
    // Names in order without regard to case; each sub-directory is emptied
    // and removed before the next entry of its parent.
    const QStringList expected = {
        QStringLiteral("rmdir ") + dir + osPath(QStringLiteral("/a.d")),
        QStringLiteral("rmdir ") + dir + osPath(QStringLiteral("/b/c")),
        QStringLiteral("rmdir ") + dir + osPath(QStringLiteral("/b")),
        QStringLiteral("rmdir ") + dir,
    };
    QCOMPARE(fake.removals, expected);
    QVERIFY(!sys::present(dir));
}

// Fills a directory with names that look like session files to different degrees, sweeps it once
// and compares what is left. The Windows and Unix halves share the idea but differ in names, links
// and owners.
void TstScratch::sweepSessionFiles()
{
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const Victim victim(tmp.path());
    const QString dir = osPath(tmp.path() + QStringLiteral("/TEMP"));
    QVERIFY(QDir().mkdir(dir));
#ifdef _WIN32
    // Names differ in more than case (Windows does not tell Sess_1 from
    // sess_1), and the link to a file only where one can be made.
    QStringList entries = {
        QStringLiteral("f:sess_3f2a"), QStringLiteral("f:sess_Bx.tmp"), QStringLiteral("f:sess_"),
        QStringLiteral("f:sess_zz"),   QStringLiteral("d:sess_1"),      QStringLiteral("f:sess_1/sess_2"),
        QStringLiteral("f:.sess_1"),   QStringLiteral("f:Sess_2"),      QStringLiteral("f:php_error.log"),
        QStringLiteral("l:sess_cd>@victim")};
    // sess_3f2a and sess_Bx.tmp are missing here because they are swept; in the second just the B
    // after the underscore is a hex digit. The bare "sess_", "sess_zz", the capital S, the leading
    // dot, the directory with its content and the link stay.
    QStringList expected = {
        QStringLiteral(".sess_1"), QStringLiteral("php_error.log"), QStringLiteral("sess_"),
        QStringLiteral("sess_1"),  QStringLiteral("sess_1/sess_2"), QStringLiteral("sess_cd"),
        QStringLiteral("Sess_2"),  QStringLiteral("sess_zz"),
    };
    if (fileLinksPossible()) {
        entries.append(QStringLiteral("l:sess_ab>@victim/keep1"));
        expected.append(QStringLiteral("sess_ab"));
    }
    QVERIFY(buildTree(dir, entries, victim.path));
    // Another user's session file stays.
    QVERIFY(writeBytes(dir + QStringLiteral("/sess_4user"), "u"));
    if (sys::giveToAnotherUser(dir + QStringLiteral("/sess_4user")))
        expected.append(QStringLiteral("sess_4user"));
    else
        qInfo("%s", qPrintable(noOtherOwner));
    // No user ids and no file names are handed over on this side; the user's own files go without
    // them.
    lv::sweepSessionFiles(dir, {}, {});
#else
    QVERIFY(buildTree(
        dir,
        {QStringLiteral("f:sess_3f2a"), QStringLiteral("f:sess_Bx.tmp"), QStringLiteral("f:sess_"),
         QStringLiteral("f:sess_zz"), QStringLiteral("d:sess_1"), QStringLiteral("f:sess_1/sess_2"),
         QStringLiteral("f:.sess_1"), QStringLiteral("f:Sess_1"), QStringLiteral("f:php_error.log"),
         QStringLiteral("l:sess_ab>@victim/keep1"), QStringLiteral("l:sess_cd>@victim")},
        victim.path));

    // A session file of a user our server did not run as stays; one of the
    // user it ran as (33) goes, as root, when our server wrote it; others of
    // that user are another program's and stay, older or new.
    QVERIFY(writeBytes(dir + QStringLiteral("/sess_8other"), "o"));
    QVERIFY(::chown(QFile::encodeName(dir + QStringLiteral("/sess_8other")).constData(), 33, 33) ==
            0);
    QVERIFY(writeBytes(dir + QStringLiteral("/sess_4user"), "u"));
    QVERIFY(writeBytes(dir + QStringLiteral("/sess_5server"), "s"));
    // Belongs to the server's user as well, but is not among the names handed to the sweep, and is
    // dated back further down to stand for an older file.
    QVERIFY(writeBytes(dir + QStringLiteral("/sess_7before"), "b"));
    QVERIFY(::chown(QFile::encodeName(dir + QStringLiteral("/sess_4user")).constData(), 4242, 4242) == 0);
    QVERIFY(::chown(QFile::encodeName(dir + QStringLiteral("/sess_5server")).constData(), 33, 33) == 0);
    QVERIFY(::chown(QFile::encodeName(dir + QStringLiteral("/sess_7before")).constData(), 33, 33) == 0);
    // The name fits and the owner is the test's own user, so the FIFO stays purely because it is
    // no regular file.
    QVERIFY(::mkfifo(QFile::encodeName(dir + QStringLiteral("/sess_6fifo")).constData(), 0600) == 0);
    const qint64 serverStart = QDateTime::currentMSecsSinceEpoch() - 2000;
    // The two entries are the access and the modification time. Both lie 60 s before the assumed
    // server start, which is itself 2 s in the past; dividing milliseconds by 1000 gives the whole
    // seconds the structure wants.
    const struct timespec before[2] = {{(serverStart - 60000) / 1000, 0}, {(serverStart - 60000) / 1000, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir + QStringLiteral("/sess_7before")).constData(), before, 0), 0);
    // Owner and name must both fit: sess_4user is on the list but belongs to user 4242 and stays,
    // and sess_8other belongs to user 33 but is not on the list and stays too.
    lv::sweepSessionFiles(dir, {33},
                          {QByteArrayLiteral("sess_5server"), QByteArrayLiteral("sess_4user")});
#endif

#ifndef _WIN32
    // Only regular files: links stay, and so does what they point to.
    QStringList expected = {
        QStringLiteral(".sess_1"),       QStringLiteral("php_error.log"),
        QStringLiteral("sess_"),         QStringLiteral("sess_1"),
        QStringLiteral("sess_1/sess_2"), QStringLiteral("sess_ab"),
        QStringLiteral("sess_cd"),       QStringLiteral("Sess_1"),
        QStringLiteral("sess_zz"),       QStringLiteral("sess_4user"),
        QStringLiteral("sess_6fifo"),    QStringLiteral("sess_7before"),
        QStringLiteral("sess_8other"),
    };
    if (::geteuid() != 0)
        expected.append(QStringLiteral("sess_5server"));
#endif
    QStringList left = treeOf(dir);
    QStringList sortedExpected = expected;
    // The listing order of names that differ in case depends on the platform, so both lists are
    // sorted by character code before they are compared.
    left.sort(Qt::CaseSensitive);
    sortedExpected.sort(Qt::CaseSensitive);
    QCOMPARE(left, sortedExpected);
    QVERIFY(victim.intact());
}

// The replacement works on bytes, so the rows concentrate on unusual bytes and on placeholders
// that fall across the offsets at which a reader might cut the text.
void TstScratch::render_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QString>("myPwd");
    QTest::addColumn<QByteArray>("expected");

    const QString cd = QStringLiteral("/media/cd/");
    // The placeholder is 19 bytes long and its replacement "/media/cd/" is 10, so the output
    // shifts with every hit and a copy to the same offsets would fail.
    const QByteArray medium = QByteArrayLiteral("E:\\portable_apache\\");

    // Contains bytes above 127, a zero byte, mixed line ends and a lone carriage return at the
    // end. The literal macro takes its length from the array, so the zero byte does not cut the
    // text short.
    QTest::newRow("no placeholder: byte for byte")
        << QByteArrayLiteral("; f\xfcr \xe4\xf6\xfc\xff\r\na=1\r\nb=x\0y\nc\r") << cd
        << QByteArrayLiteral("; f\xfcr \xe4\xf6\xfc\xff\r\na=1\r\nb=x\0y\nc\r");
    QTest::newRow("placeholder first") << medium + "php5\\ext\n"
                                       << cd << QByteArray("/media/cd/php5\\ext\n");
    QTest::newRow("several on one line, working dir E:\\")
        << QByteArray("inc=\".;E:\\portable_apache\\php5;E:\\portable_apache\\pear\"\r\n")
        << QStringLiteral("E:\\") << QByteArray("inc=\".;E:\\php5;E:\\pear\"\r\n");
    QTest::newRow("lower-case drive stays") << QByteArray("x=e:\\portable_apache\\php5\n") << cd
                                            << QByteArray("x=e:\\portable_apache\\php5\n");
    QTest::newRow("%TEMP% stays") << QByteArray(
                                         "session.save_path=\"%TEMP%\"\nE:\\portable_apache\\x\n")
                                  << cd
                                  << QByteArray("session.save_path=\"%TEMP%\"\n/media/cd/x\n");
    // The replacement is the placeholder itself, so output that was searched again would find it
    // without end.
    QTest::newRow("working dir is the placeholder")
        << medium + "php5 " + medium << QString::fromLatin1(medium) << medium + "php5 " + medium;
#ifdef _WIN32
    // In the bytes of the ANSI code page, as every path there.
    if (::GetACP() == 1252)
        QTest::newRow("working dir with an umlaut goes in as its bytes")
            << QByteArray("x=\xe4 E:\\portable_apache\\php5\n")
            << QString::fromUtf8("C:\\J\xc3\xbcrgen\\")
            << QByteArray("x=\xe4 C:\\J\xfcrgen\\php5\n");
#else
    // The template's lone byte e4 is not valid UTF-8 and must pass through unchanged, while the
    // working directory goes in as the two bytes c3 bc. Decoding the whole template as text would
    // damage the first.
    QTest::newRow("working dir with an umlaut goes in as its bytes")
        << QByteArray("x=\xe4 E:\\portable_apache\\php5\n")
        << QString::fromUtf8("/media/J\xc3\xbcrgen/")
        << QByteArray("x=\xe4 /media/J\xc3\xbcrgen/php5\n");
#endif

    // With 1015 bytes in front, the 19-byte placeholder covers offsets 1015 to 1033, so a cut at
    // 1023 would fall inside it.
    const QByteArray head(1015, 'h');
    const QByteArray tail(2100, 't');
    QTest::newRow("placeholder straddling offset 1023")
        << head + medium + "x" + tail + medium << cd << head + "/media/cd/x" + tail + "/media/cd/";
    QTest::newRow("exactly 1023 bytes") << QByteArray(1023, 'z') << cd << QByteArray(1023, 'z');
    QTest::newRow("1024 bytes") << QByteArray(1023, 'z') + '\xfc' << cd
                                << QByteArray(1023, 'z') + '\xfc';
    QTest::newRow("zero byte at a chunk's start")
        << QByteArray(1023, 'z') + QByteArray(1, '\0') + medium << cd
        << QByteArray(1023, 'z') + QByteArray(1, '\0') + "/media/cd/";
    // The template is read 64 KiB at a time.
    const qsizetype block = 64 * 1024;
    // With 1 byte before the boundary just the "E" is in the first block; with 18 just the final
    // backslash is in the second. These are the two extreme ways to split the placeholder.
    for (const qsizetype before : {qsizetype(1), qsizetype(medium.size() - 1)}) {
        const QByteArray lead(block - before, 'l');
        QTest::newRow(qPrintable(QStringLiteral("placeholder across a block boundary, %1 byte(s) before it").arg(before)))
            << lead + medium + "php5" << cd << lead + "/media/cd/php5";
    }
    // The placeholder's last byte is the block's last byte, so it is complete before the next
    // block is read.
    QTest::newRow("placeholder ends a block") << QByteArray(block - medium.size(), 'e') + medium + "x" << cd
                                              << QByteArray(block - medium.size(), 'e') + "/media/cd/x";
    // "E:\port" could still become a placeholder, so a reader has to hold it back; at the end of
    // the file it must be written out and not lost.
    QTest::newRow("a start of the placeholder at the very end")
        << QByteArray(block, 'a') + medium.left(7) << cd << QByteArray(block, 'a') + medium.left(7);
    // The first block ends in "E:\", which looks like a beginning, but the next block starts with
    // "E:" again. The held-back bytes must come out as they are and the search must start afresh.
    QTest::newRow("false start across a boundary, then the placeholder")
        << QByteArray(block - 3, 'f') + "E:\\E:\\portable_apache\\" << cd
        << QByteArray(block - 3, 'f') + "E:\\/media/cd/";
    // 190000 bytes of input. 65536 is no multiple of 19: 3449 placeholders end at 65531, so the
    // first boundary leaves 5 bytes of the next one in the first block.
    QTest::newRow("placeholders back to back over several blocks")
        << medium.repeated(10000) << cd << QByteArray("/media/cd/").repeated(10000);
}

// Renders the row's template over an old php.ini and compares the result byte for byte, then
// checks that the template was not changed.
void TstScratch::render()
{
    QFETCH(QByteArray, ini);
    QFETCH(QString, myPwd);
    QFETCH(QByteArray, expected);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString templatePath = tmp.path() + QStringLiteral("/php.nin");
    const QString tmpDir = tmp.path() + QLatin1Char('/') + scratchName;
    QVERIFY(writeBytes(templatePath, ini));
    QVERIFY(QDir().mkdir(tmpDir));
    // A php.ini left behind is replaced whole.
    QVERIFY(writeBytes(tmpDir + QStringLiteral("/php.ini"), QByteArray(5000, 'o')));

    QCOMPARE(lv::renderPhpIni(templatePath, myPwd, tmpDir), lv::RenderResult::Written);
    QCOMPARE(readBytes(tmpDir + QStringLiteral("/php.ini")), expected);
    QCOMPARE(readBytes(templatePath), ini);
}

void TstScratch::renderFixture()
{
    TempDir tmp;
    QVERIFY(tmp.isValid());
    // The source directory is a macro set at build time, so the fixtures are found whatever the
    // working directory is.
    const QString fixtures = QStringLiteral(LV_SOURCE_DIR "/tests/fixtures/rules");

    QCOMPARE(lv::renderPhpIni(fixtures + QStringLiteral("/php.nin"),
                              QStringLiteral("/media/cdrom/"), tmp.path()),
             lv::RenderResult::Written);
    QCOMPARE(readBytes(tmp.path() + QStringLiteral("/php.ini")),
             readBytes(fixtures + QStringLiteral("/php.ini.expected")));
}

// The template path is relative and must be resolved from the working directory, while the output
// goes to an absolute path elsewhere.
void TstScratch::renderRelativeTemplate()
{
    QTemporaryDir medium;
    QTemporaryDir scratch;
    QVERIFY(medium.isValid() && scratch.isValid());
    QVERIFY(QDir().mkdir(medium.path() + QStringLiteral("/php5")));
    QVERIFY(writeBytes(medium.path() + QStringLiteral("/php5/php.nin"),
                       "ext=E:\\portable_apache\\php5\n"));
    QVERIFY(QDir::setCurrent(medium.path()));
    // Declared after both directories, so it runs before they are removed and the working
    // directory is no longer inside one of them.
    const auto back = qScopeGuard([this] { QDir::setCurrent(_savedCwd); });

    QCOMPARE(
        lv::renderPhpIni(QStringLiteral("php5/php.nin"), QStringLiteral("/m/"), scratch.path()),
        lv::RenderResult::Written);
    QCOMPARE(readBytes(scratch.path() + QStringLiteral("/php.ini")), QByteArray("ext=/m/php5\n"));
}

// The expected value also tells what is at fault: the template is missing or no regular file, it
// is empty, or the output cannot be written.
void TstScratch::renderFailures_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<lv::RenderResult>("expected");

    QTest::newRow("missing template")
        << QStringLiteral("missing") << lv::RenderResult::MissingTemplate;
    QTest::newRow("zero-byte template")
        << QStringLiteral("empty") << lv::RenderResult::EmptyTemplate;
    QTest::newRow("scratch directory missing")
        << QStringLiteral("no scratch") << lv::RenderResult::CannotWrite;
    // The link is not followed for writing, even when its target exists and could be written.
    QTest::newRow("link to a file at php.ini")
        << QStringLiteral("link") << lv::RenderResult::CannotWrite;
    QTest::newRow("dangling link at php.ini")
        << QStringLiteral("dangling") << lv::RenderResult::CannotWrite;
    QTest::newRow("directory as the template")
        << QStringLiteral("directory") << lv::RenderResult::MissingTemplate;
    // Neither waits for a writer nor reads what is no file.
    QTest::newRow("FIFO as the template is no template")
        << QStringLiteral("fifo") << lv::RenderResult::MissingTemplate;
    QTest::newRow("FIFO with a writer that never writes")
        << QStringLiteral("fifo with writer") << lv::RenderResult::MissingTemplate;
    QTest::newRow("device without end as the template")
        << QStringLiteral("device") << lv::RenderResult::MissingTemplate;
}

// Starts from a setup that would succeed and then spoils one thing per row, so the result can be
// put down to that one change.
void TstScratch::renderFailures()
{
    QFETCH(QString, setup);
    QFETCH(lv::RenderResult, expected);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    QString templatePath = tmp.path() + QStringLiteral("/php.nin");
    QString tmpDir = tmp.path() + QLatin1Char('/') + scratchName;
    const QString iniFile = tmpDir + QStringLiteral("/php.ini");
#ifdef _WIN32
    if ((setup == QLatin1String("link") || setup == QLatin1String("dangling")) && !fileLinksPossible())
        QSKIP(qPrintable(unmakeable({QStringLiteral("l:php.ini>target")})));
    // Made for every row, but its success is asked for just where the pipe stands in for the
    // template.
    Pipe pipe;
#endif
    const QString target = tmp.path() + QStringLiteral("/target");
    QVERIFY(QDir().mkdir(tmpDir));
    QVERIFY(writeBytes(templatePath, "x=E:\\portable_apache\\\n"));

    if (setup == QLatin1String("missing")) {
        QVERIFY(QFile::remove(templatePath));
    } else if (setup == QLatin1String("empty")) {
        QVERIFY(writeBytes(templatePath, QByteArray()));
    } else if (setup == QLatin1String("no scratch")) {
        tmpDir = tmp.path() + QStringLiteral("/missing");
#ifdef _WIN32
    } else if (setup == QLatin1String("link")) {
        QVERIFY(writeBytes(target, "precious"));
        QVERIFY(fileLinkMade(target, iniFile));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(fileLinkMade(target, iniFile));
    } else if (setup.startsWith(QLatin1String("fifo"))) {
        // A pipe that is open and never written to.
        QVERIFY(pipe.ok());
        // Both FIFO rows come here on Windows, where the pipe has its writing end open from the
        // start.
        templatePath = pipe.name;
    } else if (setup == QLatin1String("device")) {
        // A device name stands for the device in every directory.
        QVERIFY(QFile::remove(templatePath));
        templatePath = tmp.path() + QStringLiteral("/NUL");
#else
    } else if (setup == QLatin1String("link")) {
        QVERIFY(writeBytes(target, "precious"));
        QVERIFY(QFile::link(target, iniFile));
    } else if (setup == QLatin1String("dangling")) {
        QVERIFY(QFile::link(target, iniFile));
#endif
    } else if (setup == QLatin1String("directory")) {
        QVERIFY(QFile::remove(templatePath));
        QVERIFY(buildTree(tmp.path(), {QStringLiteral("d:php.nin")}, QString()));
#ifndef _WIN32
    } else if (setup.startsWith(QLatin1String("fifo"))) {
        QVERIFY(QFile::remove(templatePath));
        QVERIFY(buildTree(tmp.path(), {QStringLiteral("p:php.nin")}, QString()));
    } else if (setup == QLatin1String("device")) {
        QVERIFY(QFile::remove(templatePath));
        // The link leads to a device that can be read without end, so a template opened without
        // regard to its kind would keep the rendering going.
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), templatePath));
#endif
    }
#ifdef _WIN32
    QCOMPARE(lv::renderPhpIni(templatePath, QStringLiteral("/cd/"), tmpDir), expected);
#else
    int writer = -1;
    // In the plain FIFO row an open for reading could block; here a writer exists, so the open
    // would succeed and the read would wait instead. Both must be avoided.
    if (setup == QLatin1String("fifo with writer")) {
        // Read and write: holds the FIFO open as a writer without blocking.
        writer = ::open(QFile::encodeName(templatePath).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
    }

    QCOMPARE(lv::renderPhpIni(templatePath, QStringLiteral("/cd/"), tmpDir), expected);
    if (writer >= 0)
        ::close(writer);
#endif

    if (setup == QLatin1String("link")) {
        // Checks both ends of the link: the target keeps its content, and the link has not been
        // replaced by a file.
        QCOMPARE(readBytes(target), QByteArray("precious"));
        QVERIFY(sys::isLink(iniFile));
    } else if (setup == QLatin1String("dangling")) {
        // Writing through the dangling link would have created the target, so its absence shows
        // that this was not done.
        QVERIFY(!sys::present(target));
    } else {
        // Nothing is written: not even an empty php.ini.
        QVERIFY(!sys::present(iniFile));
    }
}

// The disk holds 8 KiB. 8 * 1024 + 100 = 8292 bytes exceed it by 100, so the failure comes at the
// very end, where an unchecked last write or flush would be missed.
void TstScratch::renderOnFullDisk_data()
{
    QTest::addColumn<int>("templateSize");

    QTest::newRow("does not fit at all") << 64 * 1024;
    QTest::newRow("the last bytes do not fit") << 8 * 1024 + 100;
    QTest::newRow("the disk fills in a later block") << 1024 * 1024;
}

void TstScratch::renderOnFullDisk()
{
    QFETCH(int, templateSize);
#ifdef _WIN32
    Q_UNUSED(templateSize);
    QSKIP("a small full file system needs a mount of its own, which a Windows program cannot make");
#else
    // A real full file system: a tiny tmpfs in a mount namespace of this
    // test's own, so nothing of it outlives the test.
    static bool mounted = [] {
        // Runs once for all rows, since the process stays in its new namespace afterwards. Making
        // the mounts private matters as well: without it the tmpfs could spread back to the
        // system's own namespace.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }();
    if (!mounted)
        QSKIP("no mount namespace of our own (needs root)");
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString disk = tmp.path() + QStringLiteral("/disk");
    QVERIFY(QDir().mkdir(disk));
    // Limits the file system to 8192 bytes of file data.
    QCOMPARE(::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=8k"), 0);
    const QString tmpDir = disk + QLatin1Char('/') + scratchName;
    QVERIFY(QDir().mkdir(tmpDir));
    const QString templatePath = tmp.path() + QStringLiteral("/php.nin");
    // The template lies outside the tiny disk, so it can be of any size. It has no placeholder, so
    // the output would be exactly as long.
    QVERIFY(writeBytes(templatePath, QByteArray(templateSize, ';')));

    // The result is kept and the disk detached before the comparison, because a failing comparison
    // returns at once and would leave the mount inside the directory to be removed.
    const lv::RenderResult result = lv::renderPhpIni(templatePath, QStringLiteral("/cd/"), tmpDir);
    ::umount2(QFile::encodeName(disk).constData(), MNT_DETACH);
    QCOMPARE(result, lv::RenderResult::CannotWrite);
#endif
}

void TstScratch::renderInBoundedMemory()
{
    // 64 MiB of template, rendered in a child process whose peak memory
    // tells what the rendering held; the output compared piece by piece.
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString templatePath = tmp.filePath(QStringLiteral("php.nin"));
    // One line has 99 bytes, and 8192 of them make a piece of 811008 bytes. The division below
    // rounds down to 82 pieces, about 63.4 MiB.
    const QByteArray line = "extension_dir = \"E:\\portable_apache\\php5\\ext\" ; " + QByteArray(50, 'c') + '\n';
    const QByteArray piece = line.repeated(8 * 1024);
    const int pieces = 64 * 1024 * 1024 / piece.size();
    {
        QFile f(templatePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (int i = 0; i < pieces; ++i)
            QCOMPARE(f.write(piece), piece.size());
    }
    const QString tmpDir = tmp.filePath(scratchName);
    QVERIFY(QDir().mkdir(tmpDir));
#ifdef _WIN32
    // A peak does not fall again, so the difference of the two readings is what the rendering
    // added to it. The limit of 8 MiB is far below the template's size.
    const qint64 before = sys::peakMemoryKb();
    QCOMPARE(lv::renderPhpIni(templatePath, QStringLiteral("/cd/"), tmpDir), lv::RenderResult::Written);
    const qint64 grownKiB = sys::peakMemoryKb() - before;
    QVERIFY(before > 0);
    QVERIFY2(grownKiB < 8 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
#else
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        // Runs in the child, which reports by exit code alone. It leaves through _exit, so no
        // destructors run there; otherwise the child would delete the temporary directory the
        // parent still reads.
        const lv::RenderResult result = lv::renderPhpIni(templatePath, QStringLiteral("/cd/"), tmpDir);
        ::getrusage(RUSAGE_SELF, &after);
        // Linux gives the peak in KiB, so 8 * 1024 stands for 8 MiB.
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        ::_exit(result == lv::RenderResult::Written ? (grownKiB < 8 * 1024 ? 0 : 2) : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0); // 1: not written, 2: memory grew with the template
#endif
    QByteArray expectedPiece = piece;
    // The same replacement done in memory on one piece. Placeholders do not cross pieces, because
    // each piece consists of whole lines; a line shrinks from 99 to 84 bytes.
    expectedPiece.replace("E:\\portable_apache\\", "/cd/");
    QFile ini(tmpDir + QStringLiteral("/php.ini"));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // The size is compared first, so the loop over the pieces also proves that nothing follows the
    // last one.
    QCOMPARE(ini.size(), qint64(pieces) * expectedPiece.size());
    for (int i = 0; i < pieces; ++i)
        QVERIFY2(ini.read(expectedPiece.size()) == expectedPiece, qPrintable(QString::number(i)));
}

void TstScratch::errorLogInBoundedMemory()
{
    // 200 MB of log before the first "Child ": scanned as it is read, in a
    // child process whose peak memory tells what the scan held.
    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString log = tmp.filePath(QStringLiteral("error.log"));
    {
        QFile f(log);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(99, 'x') + '\n';
        // 10240 lines of 100 bytes make 1024000 bytes, written 200 times: 204800000 bytes stand
        // before the line with the pid.
        const QByteArray chunk = line.repeated(10 * 1024);
        for (int i = 0; i < 200; ++i)
            QCOMPARE(f.write(chunk), chunk.size());
        // The one match is in the last line, so the scan cannot stop early and has to go through
        // the whole log.
        QVERIFY(f.write("[notice] Child 4242: started\n") > 0);
    }
#ifdef _WIN32
    // No fork: the peak of this process, which has not read anything this
    // large before.
    const qint64 before = sys::peakMemoryKb();
    const std::optional<lv::ChildPid> found = lv::scanErrorLog(log);
    const qint64 grownKiB = sys::peakMemoryKb() - before;
    QVERIFY(before > 0);
    QVERIFY(found);
    QCOMPARE(found->pid, 4242);
    QVERIFY2(grownKiB < 32 * 1024, qPrintable(QStringLiteral("peak grew by %1 KiB").arg(grownKiB)));
#else
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        // As in renderInBoundedMemory, the child answers by exit code and skips all destructors.
        // Finding 4242 shows that the scan reached the end and did not stay small by giving up.
        const std::optional<lv::ChildPid> found = lv::scanErrorLog(log);
        ::getrusage(RUSAGE_SELF, &after);
        const long grownKiB = after.ru_maxrss - before.ru_maxrss;
        ::_exit(found && found->pid == 4242 ? (grownKiB < 32 * 1024 ? 0 : 2) : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0); // 1: not found, 2: memory grew with the log
#endif
}

// The rows pin down that the log is cut into chunks of 1023 bytes and that a zero byte drops the
// rest of its own chunk, with reading going on at the next one.
void TstScratch::readLatin1_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");

    // With the zero at index 10, ten letters remain, the 1012 letters after it are dropped, and
    // the text goes on with the next chunk.
    QByteArray firstChunk(1023, 'a');
    firstChunk[10] = '\0';

    QTest::newRow("plain log") << QByteArray("[notice] Child 42: Starting\n")
                               << QStringLiteral("[notice] Child 42: Starting\n");
    QTest::newRow("bytes >= 128 one character each")
        << QByteArray("\xe4\xff\x80") << QStringLiteral("\u00e4\u00ff\u0080");
    // The length is given explicitly; without it the array would end at the zero byte and the row
    // would test plain "abc".
    QTest::newRow("a zero byte ends the text of its chunk")
        << QByteArray("abc\0def", 7) << QStringLiteral("abc");
    QTest::newRow("the next chunk is read on")
        << firstChunk + QByteArray("Child 7")
        << QString(10, QLatin1Char('a')) + QStringLiteral("Child 7");
    QTest::newRow("more than one chunk")
        << QByteArray(3000, 'q') << QString(3000, QLatin1Char('q'));
    QTest::newRow("empty file") << QByteArray() << QString();
    // The log is read a thousand chunks at a time: the chunks stay where
    // they were, and "Child " may straddle two blocks.
    const qsizetype block = 1023 * 1024;
    QByteArray straddle(block - 3, 'x');
    straddle += "[n] Child 4711: Starting\n";
    QTest::newRow("Child across two blocks")
        << straddle << QString::fromLatin1(straddle);
    QByteArray zeroInLater(2 * block + 5000, 'y');
    // Places the zero at index 3 of the eighth chunk of the second block. The expected text stops
    // there and resumes at the ninth chunk, which begins with "Child 8".
    zeroInLater[block + 1023 * 7 + 3] = '\0';
    zeroInLater.replace(block + 1023 * 8, 7, "Child 8");
    QString zeroText = QString::fromLatin1(zeroInLater.left(block + 1023 * 7 + 3));
    zeroText += QString::fromLatin1(zeroInLater.mid(block + 1023 * 8));
    QTest::newRow("a zero byte in the second block ends its chunk only")
        << zeroInLater << zeroText;
    QByteArray zeroLastChunk(block, 'z');
    // The zero is the last byte of its chunk, so nothing but itself is lost and "Child 9" starts
    // the next block.
    zeroLastChunk[block - 1] = '\0';
    zeroLastChunk += "Child 9";
    QTest::newRow("a zero byte at a block's last byte")
        << zeroLastChunk << QString(block - 1, QLatin1Char('z')) + QStringLiteral("Child 9");
    QByteArray zeroFirst(block, 'w');
    // One zero, the 7 bytes of "Child 1" and 1015 letters make exactly 1023 bytes, one chunk that
    // is dropped whole. "Child 1" must therefore not be found, while "Child 2" opens the following
    // chunk.
    zeroFirst += QByteArray("\0Child 1", 8) + QByteArray(1015, 'v') + "Child 2";
    QTest::newRow("a zero byte at a block's first byte")
        << zeroFirst << QString(block, QLatin1Char('w')) + QStringLiteral("Child 2");
    QTest::newRow("exactly one block") << QByteArray(block, 'q') << QString(block, QLatin1Char('q'));
    QTest::newRow("Apache 2.4: the created child")
        << QByteArray("AH00418: Parent: Created child process 5280\nAH00419: Child process is running\n")
        << QStringLiteral("AH00418: Parent: Created child process 5280\nAH00419: Child process is running\n");
}

// Scans the file while collecting the text pieces it is given, then compares both the text and the
// child found with a scan of the expected text in one go.
void TstScratch::readLatin1()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);

    TempDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.path() + QStringLiteral("/error.log");
    QVERIFY(writeBytes(path, bytes));

    QString text;
    // The pieces come as pointer and length and are copied into the text at once, one character
    // per byte.
    const std::optional<lv::ChildPid> child = lv::scanErrorLog(path, [&text](const char *data, qsizetype size) {
        text += QString::fromLatin1(data, size);
    });
    // A value means that the log could be opened and read, not that a child was found: the empty
    // file and the rows without "Child " must give one too.
    QVERIFY(child.has_value());
    QCOMPARE(text, expected);
    // The scan of the pieces is the scan of the whole text.
    QCOMPARE(child->index, lv::scanChildPid(expected).index);
    QCOMPARE(child->created, lv::scanChildPid(expected).created);
    QCOMPARE(child->pid, lv::scanChildPid(expected).pid);
    // Without a reader of the pieces the scan may stop early: the same child.
    const std::optional<lv::ChildPid> alone = lv::scanErrorLog(path);
    QVERIFY(alone.has_value());
    QCOMPARE(alone->index, child->index);
    QCOMPARE(alone->created, child->created);
    QCOMPARE(alone->pid, child->pid);
}

// Every row here expects no value at all, which is how an unreadable log differs from one without
// a child.
void TstScratch::readLatin1NoFile_data()
{
    QTest::addColumn<QString>("entry"); // as buildTree takes it; "" for nothing
    QTest::addColumn<bool>("opens");

    QTest::newRow("missing") << QString() << false;
    QTest::newRow("a directory is not opened") << QStringLiteral("d:error.log") << false;
#ifdef _WIN32
    // A pipe no one writes to, and a device.
    QTest::newRow("pipe is not opened") << QStringLiteral("pipe") << false;
    QTest::newRow("device is not opened") << QStringLiteral("NUL") << false;
#else
    // Neither waits for a writer nor reads what is no file.
    QTest::newRow("FIFO is not opened") << QStringLiteral("p:error.log") << false;
    QTest::newRow("link to a FIFO is not opened") << QStringLiteral("l:error.log>fifo") << false;
#endif
}

// Puts the row's entry where the log should be and scans it; an attempt to read the FIFO or the
// pipe would hang the test instead of failing it.
void TstScratch::readLatin1NoFile()
{
    QFETCH(QString, entry);
    QFETCH(bool, opens);

    TempDir tmp;
    QVERIFY(tmp.isValid());
#ifdef _WIN32
    Pipe pipe;
    QVERIFY(pipe.ok());
    QString log = tmp.path() + QStringLiteral("/error.log");
    if (entry == QLatin1String("pipe"))
        log = pipe.name;
    else if (entry == QLatin1String("NUL"))
        log = tmp.path() + QStringLiteral("/NUL");
    else if (!entry.isEmpty())
        QVERIFY(buildTree(tmp.path(), {entry}, QString()));
    const std::optional<lv::ChildPid> child = lv::scanErrorLog(log);
#else
    // Made in every row, though it matters just to the row whose error.log is a link to it.
    QVERIFY(buildTree(tmp.path(), {QStringLiteral("p:fifo")}, QString()));
    if (!entry.isEmpty())
        QVERIFY(buildTree(tmp.path(), {entry}, QString()));
    const std::optional<lv::ChildPid> child = lv::scanErrorLog(tmp.path() + QStringLiteral("/error.log"));
#endif
    QCOMPARE(child.has_value(), opens);
}

// Provides main() with a core application and no GUI, so no display is needed. The class is
// declared in this source file, so its generated meta-object code has to be included after it.
QTEST_GUILESS_MAIN(TstScratch)
#include "tst_scratch.moc"
