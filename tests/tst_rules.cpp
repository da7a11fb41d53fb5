// The launcher's text rules and the reachability probe.

#include "FakePlatform.h"
#include "core/AppData.h"
#include "core/BrowserEnd.h"
#include "core/FindBytes.h"
#include "core/Probe.h"
#include "core/TextRules.h"

#include <QDir>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#include <climits>
#include <deque>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

// Checks the lv text rules, the log scanner, the byte search, the browser messages and the server
// probe as one Qt Test class. Most tests come in pairs: a _data slot fills a table of inputs and
// expected results, and the slot of the same name runs once per row, fetches the columns by name
// and compares. The text tests are pure calls, while the probe test opens a real local listener
// and swaps in a scripted platform, and the tail test writes a temporary file. Two enums are
// registered as metatypes here so that they can be table columns. Tests keep no state in the
// class, so a row can be run alone.
Q_DECLARE_METATYPE(lv::SessionEntry)
Q_DECLARE_METATYPE(lv::ProbeOutcome)

namespace {

// The trailing backslash belongs to the placeholder, so a replacement has to bring its own
// separator: "E:\portable_apache\php5\ext" with "/media/cd/" becomes "/media/cd/php5\ext", and the
// later backslash is left alone.
const QString medium = QStringLiteral("E:\\portable_apache\\");

// Counts what the process holds open, for comparing before and after a probe. Only the difference
// between two calls means anything, since the total includes whatever Qt and the runtime have
// open.
int openDescriptors()
{
#ifdef _WIN32
    // Sockets are kernel handles here.
    DWORD handles = 0;
    // The count covers every kernel handle of the process, not just sockets, so nothing else may
    // open or close one between the two calls that are compared. Should the call fail, handles
    // stays 0.
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
#endif
    // The entries of this directory are the open descriptors. QDir::System is needed because
    // sockets and pipes are neither regular files nor directories and would otherwise be left out
    // of the list. The descriptor used for reading the directory may be listed too, but equally in
    // both calls, so it cancels out.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::NoDotAndDotDot | QDir::System | QDir::AllEntries | QDir::Hidden)
            .size());
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. A slot named like another plus "_data" is not a test of its own: it runs first and
// supplies the rows. A new test needs both names to match exactly, or it runs without its table.
class TstRules : public QObject
{
    Q_OBJECT

private slots:
    void carriesInConfig_data();
    void carriesInConfig();
    void replacePlaceholder_data();
    void replacePlaceholder();
    void bothPlaceholdersInOnePass_data();
    void bothPlaceholdersInOnePass();
    void placeholdersInALargeText();
    void joinPath_data();
    void joinPath();
    void quotedIntoCommandLine_data();
    void quotedIntoCommandLine();
    void badPhpChars_data();
    void badPhpChars();
    void sessionEntry_data();
    void sessionEntry();
    void childPid_data();
    void childPid();
    void childPidApache24_data();
    void childPidApache24();
    void childPidInPieces_data();
    void childPidInPieces();
    void findBytesEveryWay_data();
    void findBytesEveryWay();
    void writableFolders_data();
    void writableFolders();
    void serverPort_data();
    void serverPort();
    void probe_data();
    void probe();
    void browserStartFailed_data();
    void browserStartFailed();
    void browserReason_data();
    void browserReason();
    void browserTailBounded();
};

// Each path is judged twice, since the two targets differ in one character: a double quote is
// refused for the configuration files but accepted for the command line, where it can be escaped.
// The start of a variable, "${", is refused for both.
void TstRules::carriesInConfig_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("inIni");    // into php.ini and the server's configuration
    QTest::addColumn<bool>("inServer"); // into the server's command line only
    QTest::newRow("plain") << QStringLiteral("/media/u/DVD/") << true << true;
    // Packs characters that look special but must pass: a dollar followed by "(" or by a letter is
    // no variable, and neither are braces or percent signs. Only the pair "${" counts.
    QTest::newRow("what php.ini and the server take as they are")
        << QStringLiteral("/m/a b'c;#%TEMP%$(x)$x{y}\\z/") << true << true;
    QTest::newRow("a double quote ends PHP's string")
        << QStringLiteral("/m/a\"b/") << false << true;
    QTest::newRow("a variable to both") << QStringLiteral("/m/${TEMP}/") << false << false;
    // No closing brace follows here, so the rule has to look for the two characters "${" and not
    // for a complete "${...}".
    QTest::newRow("its start alone") << QStringLiteral("/m/a${") << false << false;
}

void TstRules::carriesInConfig()
{
    QFETCH(QString, path);
    QFETCH(bool, inIni);
    QFETCH(bool, inServer);
    // The second argument selects the stricter rule: true asks about the configuration files,
    // false about the command line alone.
    QCOMPARE(lv::carriesInConfig(path, true), inIni);
    QCOMPARE(lv::carriesInConfig(path, false), inServer);
}

// The rows fix the search rule: case-sensitive, left to right, without overlaps, and going on
// behind the inserted text rather than inside it.
void TstRules::replacePlaceholder_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placeholder");
    QTest::addColumn<QString>("replacement");
    QTest::addColumn<QString>("expected");

    const QString temp = QStringLiteral("%TEMP%");

    QTest::newRow("at the start") << medium + QStringLiteral("php5\\ext") << medium
                                  << QStringLiteral("/media/cd/")
                                  << QStringLiteral("/media/cd/php5\\ext");
    QTest::newRow("the whole text")
        << medium << medium << QStringLiteral("/cd/") << QStringLiteral("/cd/");
    QTest::newRow("several on one line, working dir E:\\")
        << QStringLiteral("inc=\".;E:\\portable_apache\\php5;E:\\portable_apache\\pear\"") << medium
        << QStringLiteral("E:\\") << QStringLiteral("inc=\".;E:\\php5;E:\\pear\"");
    QTest::newRow("adjacent occurrences") << medium + medium + QStringLiteral("x") << medium
                                          << QStringLiteral("/a/") << QStringLiteral("/a//a/x");
    // "aaa" holds "aa" at 0 and at 1. Taking the one at 0 uses up two characters and leaves a
    // single "a", hence "ba" and not "ab".
    QTest::newRow("left to right, overlapping") << QStringLiteral("aaa") << QStringLiteral("aa")
                                                << QStringLiteral("b") << QStringLiteral("ba");
    QTest::newRow("lower-case drive is not the placeholder")
        << QStringLiteral("e:\\portable_apache\\php5 E:\\portable_apache\\php5") << medium
        << QStringLiteral("/cd/") << QStringLiteral("e:\\portable_apache\\php5 /cd/php5");
    QTest::newRow("case matters for %TEMP%")
        << QStringLiteral("%temp%/a %TEMP%/b") << temp << QStringLiteral("/tmp/s")
        << QStringLiteral("%temp%/a /tmp/s/b");
    // Replacing the placeholder by itself must end and change nothing. A loop that searched again
    // from the start after each replacement would find the same place for ever.
    QTest::newRow("working dir is the placeholder itself")
        << QStringLiteral("E:\\portable_apache\\php5;E:\\portable_apache\\apache22") << medium
        << medium << QStringLiteral("E:\\portable_apache\\php5;E:\\portable_apache\\apache22");
    // The inserted text contains the placeholder three characters in, so stepping on by one
    // character after a hit would find it again and grow the text without end. The search has to
    // skip the whole insertion.
    QTest::newRow("replacement holds the placeholder after a prefix")
        << medium + QStringLiteral(" ") + medium << medium << QStringLiteral("/x/") + medium
        << QStringLiteral("/x/") + medium + QStringLiteral(" /x/") + medium;
    // The inserted text and what follows it form the placeholder again.
    QTest::newRow("inserted text is not searched again")
        << medium + QStringLiteral("\\php5") << medium << QStringLiteral("E:\\portable_apache")
        << medium + QStringLiteral("php5");
    // "ab" at 0 becomes "a", and the remaining "b" would complete a new "ab". Since the search
    // goes on behind the inserted "a", the result stays "ab" instead of shrinking to "a".
    QTest::newRow("search resumes after the insertion")
        << QStringLiteral("abb") << QStringLiteral("ab") << QStringLiteral("a")
        << QStringLiteral("ab");
    QTest::newRow("empty replacement") << QStringLiteral("x") + medium + QStringLiteral("y")
                                       << medium << QString() << QStringLiteral("xy");
    QTest::newRow("empty text") << QString() << medium << QStringLiteral("/cd/") << QString();
    QTest::newRow("no occurrence") << QStringLiteral("php5/ext") << medium << QStringLiteral("/cd/")
                                   << QStringLiteral("php5/ext");
}

void TstRules::replacePlaceholder()
{
    QFETCH(QString, text);
    QFETCH(QString, placeholder);
    QFETCH(QString, replacement);
    QFETCH(QString, expected);

    // The rule changes its first argument in place. QFETCH made text a local copy, so the row
    // itself stays as it was.
    lv::replacePlaceholder(text, placeholder, replacement);
    QCOMPARE(text, expected);
}

// Here both placeholders are handled in one walk over the text. Two calls one after the other
// would let the second rewrite what the first had inserted, which the rows with a placeholder
// inside a directory name rule out.
void TstRules::bothPlaceholdersInOnePass_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("myPwd");
    QTest::addColumn<QString>("tmpDir");
    QTest::addColumn<QString>("expected");

    const QString cmd = QStringLiteral("\"E:\\portable_apache\\bin\" -E \"%TEMP%/error.log\"");
    QTest::newRow("both") << cmd << QStringLiteral("/cd/") << QStringLiteral("/tmp/zqt")
                          << QStringLiteral("\"/cd/bin\" -E \"/tmp/zqt/error.log\"");
    // Neither replacement sees what the other put in.
    QTest::newRow("a working directory holding %TEMP% stays")
        << cmd << QStringLiteral("/media/%TEMP%/") << QStringLiteral("/tmp/zqt")
        << QStringLiteral("\"/media/%TEMP%/bin\" -E \"/tmp/zqt/error.log\"");
    QTest::newRow("a scratch directory holding the medium placeholder stays")
        << cmd << QStringLiteral("/cd/") << QStringLiteral("/tmp/E:\\portable_apache\\")
        << QStringLiteral("\"/cd/bin\" -E \"/tmp/E:\\portable_apache\\/error.log\"");
    // Placeholders that touch each other must all be found: the walk gives "T", "M/" and "T" in
    // turn, so the end of one match is at once a possible start of the next.
    QTest::newRow("side by side, no space between")
        << QStringLiteral("%TEMP%E:\\portable_apache\\%TEMP%") << QStringLiteral("M/") << QStringLiteral("T")
        << QStringLiteral("TM/T");
    QTest::newRow("neither there") << QStringLiteral("plain") << QStringLiteral("M/") << QStringLiteral("T")
                                   << QStringLiteral("plain");
    QTest::newRow("empty text") << QString() << QStringLiteral("M/") << QStringLiteral("T") << QString();
}

void TstRules::bothPlaceholdersInOnePass()
{
    QFETCH(QString, text);
    QFETCH(QString, myPwd);
    QFETCH(QString, tmpDir);
    QFETCH(QString, expected);

    // The pairs go in as one list, and each found placeholder takes the replacement of its own
    // pair. The empty placeholder tried below must leave the text as it is, since an empty string
    // would otherwise match at every position.
    QCOMPARE(lv::replacePlaceholders(text, {lv::Replacement{lv::mediumPlaceholder, myPwd},
                                            lv::Replacement{lv::tempPlaceholder, tmpDir}}),
             expected);
    // An empty placeholder matches nothing.
    QCOMPARE(lv::replacePlaceholders(text, {lv::Replacement{QString(), QStringLiteral("x")}}), text);
}

// Guards against a cost that grows with the square of the text, which would show here as a test
// that takes far too long, and against offsets that drift over many replacements of differing
// length.
void TstRules::placeholdersInALargeText()
{
    // 5 MB made of placeholders, with replacements longer and shorter than
    // them: each comes out once, in order.
    const QString unit = lv::mediumPlaceholder + lv::tempPlaceholder + QStringLiteral("|");
    // The division rounds down, so the text is at most 5 * 1024 * 1024 characters and is made of
    // whole units. That allows the expected result to be built by repeating one converted unit.
    const int count = 5 * 1024 * 1024 / int(unit.size());
    const QString text = unit.repeated(count);
    const QString out = lv::replacePlaceholders(text, {lv::Replacement{lv::mediumPlaceholder, QStringLiteral("/a/long/medium/path/")},
                                                       lv::Replacement{lv::tempPlaceholder, QStringLiteral("T")}});
    QCOMPARE(out, QStringLiteral("/a/long/medium/path/T|").repeated(count));
    QString single = text;
    // The single-placeholder form gets the same load with an empty replacement, so the text only
    // shrinks and the medium placeholders must come through untouched.
    lv::replacePlaceholder(single, lv::tempPlaceholder, QString());
    QCOMPARE(single, (lv::mediumPlaceholder + QStringLiteral("|")).repeated(count));
}

// A separator is added only where the directory does not already end in one, and both "\" and "/"
// count as an end on every platform: the first two rows stand outside the #ifdef.
void TstRules::joinPath_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("expected");

    QTest::newRow("ends in backslash")
        << QStringLiteral("C:\\Temp\\") << QStringLiteral("C:\\Temp\\zqt");
    QTest::newRow("ends in slash") << QStringLiteral("/tmp/") << QStringLiteral("/tmp/zqt");
#ifdef _WIN32
    QTest::newRow("no separator at the end")
        << QStringLiteral("C:\\Temp") << QStringLiteral("C:\\Temp\\zqt");
    // The added separator is the platform's own, even if the path uses "/" inside, so a mixed path
    // is the expected result.
    QTest::newRow("listed path, '/' inside") << QStringLiteral("C:/ProgramData/Daten")
                                             << QStringLiteral("C:/ProgramData/Daten\\zqt");
    QTest::newRow("root fallback") << QStringLiteral("C:") << QStringLiteral("C:\\zqt");
#else
    QTest::newRow("no separator at the end")
        << QStringLiteral("/var/tmp") << QStringLiteral("/var/tmp/zqt");
    // The root already ends in its separator, so the result is "/zqt" and not "//zqt".
    QTest::newRow("root") << QStringLiteral("/") << QStringLiteral("/zqt");
#endif
}

void TstRules::joinPath()
{
    QFETCH(QString, dir);
    QFETCH(QString, expected);

    QCOMPARE(lv::joinPath(dir, QStringLiteral("zqt")), expected);
}

// Runs of two spaces and quotes that are doubled or lie at a word's edge are the cases in which
// splitting could merge, drop or cut text. The values here contain neither placeholder, which the
// two replacements in the test rely on.
void TstRules::quotedIntoCommandLine_data()
{
    QTest::addColumn<QString>("myPwd");
    QTest::addColumn<QString>("tmpDir");

    QTest::newRow("plain") << QStringLiteral("/media/cd/") << QStringLiteral("/tmp/zqt");
    QTest::newRow("spaces") << QStringLiteral("/media/my  cd/") << QStringLiteral("/tmp/a b/zqt");
    QTest::newRow("a quote inside")
        << QStringLiteral("/media/a\"b/") << QStringLiteral("/tmp/x\"y/zqt");
    QTest::newRow("two quotes together")
        << QStringLiteral("/media/a\"\"b/") << QStringLiteral("/tmp/\"\"/zqt");
    QTest::newRow("quote and spaces")
        << QStringLiteral("/media/a \" b/") << QStringLiteral("/tmp/ \" /zqt");
    // The last word of the command is the scratch directory alone, so its own leading and trailing
    // quotes come to lie directly beside the quotes that enclose the word.
    QTest::newRow("quote at the word's edges")
        << QStringLiteral("/\"cd\"/") << QStringLiteral("\"lead/trail\"");
}

// A directory is put into double-quoted words of the server command line;
// splitting the line must give back each word whole, with the directory's
// text unchanged.
void TstRules::quotedIntoCommandLine()
{
    QFETCH(QString, myPwd);
    QFETCH(QString, tmpDir);

    QString command = QStringLiteral(
        "\"E:\\portable_apache\\apache22/bin/httpd\" -d \"E:\\portable_apache\\apache22\" "
        "-E \"%TEMP%/error.log\" -c \"PidFile '%TEMP%/apache.pid'\" -C \"PHPIniDir %TEMP%\" "
        "\"%TEMP%\"");
    // The directories are quoted before they go in, since the template already has the enclosing
    // quotes and only the quotes inside the value need escaping. Two passes are enough here, but a
    // medium directory containing %TEMP% would be changed by the second.
    lv::replacePlaceholder(command, lv::mediumPlaceholder, lv::quoteForCommand(myPwd));
    lv::replacePlaceholder(command, lv::tempPlaceholder, lv::quoteForCommand(tmpDir));

    // Single quotes mean nothing to the splitter, so those around the PidFile path stay in the
    // word. The path must therefore keep them on both sides after the split.
    const QStringList expected = {
        myPwd + QStringLiteral("apache22/bin/httpd"),
        QStringLiteral("-d"),
        myPwd + QStringLiteral("apache22"),
        QStringLiteral("-E"),
        tmpDir + QStringLiteral("/error.log"),
        QStringLiteral("-c"),
        QStringLiteral("PidFile '") + tmpDir + QStringLiteral("/apache.pid'"),
        QStringLiteral("-C"),
        QStringLiteral("PHPIniDir ") + tmpDir,
        tmpDir,
    };
    // QProcess::splitCommand is the counterpart of the quoting: it splits at spaces outside double
    // quotes and reads three quotes in a row as one literal quote. The comparison covers the
    // number of words as well as their text.
    QCOMPARE(QProcess::splitCommand(command), expected);
}

// The accepted bytes run from 32 to 125 inclusive. The rows sit on both edges, 31 and 32 below,
// 125 and 126 above, and one bad byte anywhere makes the whole path bad.
void TstRules::badPhpChars_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("bad");

    QTest::newRow("plain path") << QByteArrayLiteral("/home/anna") << false;
    QTest::newRow("space, backslash, colon and }")
        << QByteArrayLiteral("C:\\Dokumente und Einstellungen\\{anna}") << false;
    QTest::newRow("space (32)") << QByteArrayLiteral(" ") << false;
    QTest::newRow("} (125)") << QByteArrayLiteral("}") << false;
    QTest::newRow("~ (126)") << QByteArrayLiteral("C:\\DOKUME~1") << true;
    QTest::newRow("DEL (127)") << QByteArrayLiteral("a\x7f") << true;
    // The literal is split because a hexadecimal escape takes in all hex digits that follow:
    // "\x1fb" would be read as one number and not as byte 31 followed by "b".
    QTest::newRow("unit separator (31)") << QByteArrayLiteral("a\x1f"
                                                              "b")
                                         << true;
    QTest::newRow("tab") << QByteArrayLiteral("a\tb") << true;
    QTest::newRow("line feed") << QByteArrayLiteral("a\nb") << true;
    // Where char is signed, bytes from 128 up are negative, so this row and the next catch a
    // comparison made without regard to that.
    QTest::newRow("128") << QByteArrayLiteral("\x80") << true;
    QTest::newRow("255") << QByteArrayLiteral("abc\xff") << true;
    // The rule works on bytes, not characters: "ü" arrives as the two bytes C3 and BC, both above
    // 125.
    QTest::newRow("umlaut in UTF-8") << QByteArrayLiteral("/home/j\xc3\xbcrgen") << true;
    QTest::newRow("bad byte first, good after") << QByteArrayLiteral("\xfc/home") << true;
}

void TstRules::badPhpChars()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, bad);

    QCOMPARE(lv::hasBadPhpChars(bytes), bad);
}

// Three results: Delete for a file whose name has "sess_" followed by a hex digit, Traced for
// "sess_" followed by anything else or by nothing, Other for the rest. Only the one character
// after the underscore decides, which is why "sess_Bx" is deleted although "x" is no hex digit.
void TstRules::sessionEntry_data()
{
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<bool>("isDirectory");
    QTest::addColumn<lv::SessionEntry>("expected");

    using lv::SessionEntry;
    QTest::newRow("sess_3f2a") << QStringLiteral("sess_3f2a") << false << SessionEntry::Delete;
    QTest::newRow("sess_Bx (of sess_Bx.tmp)")
        << QStringLiteral("sess_Bx") << false << SessionEntry::Delete;
    QTest::newRow("sess_9") << QStringLiteral("sess_9") << false << SessionEntry::Delete;
    QTest::newRow("sess_f") << QStringLiteral("sess_f") << false << SessionEntry::Delete;
    QTest::newRow("sess_F") << QStringLiteral("sess_F") << false << SessionEntry::Delete;
    QTest::newRow("sess_") << QStringLiteral("sess_") << false << SessionEntry::Traced;
    QTest::newRow("sess_zz") << QStringLiteral("sess_zz") << false << SessionEntry::Traced;
    QTest::newRow("sess_g") << QStringLiteral("sess_g") << false << SessionEntry::Traced;
    QTest::newRow("sess_G") << QStringLiteral("sess_G") << false << SessionEntry::Traced;
    QTest::newRow("sess_-") << QStringLiteral("sess_-") << false << SessionEntry::Traced;
    // Unicode counts this character and the fullwidth one below as digits. The rule must accept
    // ASCII only, so a general Unicode digit test would put both under Delete.
    QTest::newRow("Arabic-Indic digit one")
        << QStringLiteral("sess_\u0661") << false << SessionEntry::Traced;
    QTest::newRow("fullwidth digit one")
        << QStringLiteral("sess_\uff11") << false << SessionEntry::Traced;
    QTest::newRow("Sess_1") << QStringLiteral("Sess_1") << false << SessionEntry::Other;
    QTest::newRow("sess") << QStringLiteral("sess") << false << SessionEntry::Other;
    QTest::newRow("xsess_1") << QStringLiteral("xsess_1") << false << SessionEntry::Other;
    // The name alone would give Delete. Being a directory outweighs it, so the rule must look at
    // that as well.
    QTest::newRow("directory sess_1") << QStringLiteral("sess_1") << true << SessionEntry::Other;
    QTest::newRow("empty base name") << QString() << false << SessionEntry::Other;
}

void TstRules::sessionEntry()
{
    QFETCH(QString, baseName);
    QFETCH(bool, isDirectory);
    QFETCH(lv::SessionEntry, expected);

    QCOMPARE(lv::classifySessionEntry(baseName, isDirectory), expected);
}

// The first "Child " with its space fixes index, and the digits directly behind it give pid. No
// digits give 0, a number above the largest int gives -1, and index is -1 when the word is
// missing. A pid of 0 thus does not tell whether the word was found; index does.
void TstRules::childPid_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("index");
    QTest::addColumn<qint64>("pid");

    QTest::newRow("no Child") << QStringLiteral("[notice] Apache configured\n") << -1 << qint64(0);
    QTest::newRow("empty log") << QString() << -1 << qint64(0);
    QTest::newRow("lower-case child") << QStringLiteral("child 12 started") << -1 << qint64(0);
    QTest::newRow("Child and a tab") << QStringLiteral("Child\t12") << -1 << qint64(0);
    QTest::newRow("at index 0") << QStringLiteral("Child 4711: Starting 64 worker threads.") << 0
                                << qint64(4711);
    QTest::newRow("first occurrence only")
        << QStringLiteral(
               "[notice] Child 812: Acquired the start mutex.\n[notice] Child 913: Starting\n")
        << 9 << qint64(812);
    QTest::newRow("first of two, both at line starts")
        << QStringLiteral("Child 5\nChild 6\n") << 0 << qint64(5);
    // "Children" fails at its sixth character, where a space is required. The real match starts
    // behind "Children 5, ", which is 12 characters long.
    QTest::newRow("Children is no Child ")
        << QStringLiteral("Children 5, Child 7") << 12 << qint64(7);
    QTest::newRow("Child  at the very end") << QStringLiteral("[notice] Child ") << 9 << qint64(0);
    QTest::newRow("digits to the end") << QStringLiteral("x Child 123") << 2 << qint64(123);
    QTest::newRow("non-digit after digits") << QStringLiteral("Child 12a3") << 0 << qint64(12);
    // The scan does not move on to the 99 further along: digits count only directly behind the
    // space. The same holds for the second space and the minus sign below.
    QTest::newRow("no digit after Child ") << QStringLiteral("Child abc 99") << 0 << qint64(0);
    QTest::newRow("a second space") << QStringLiteral("Child  12") << 0 << qint64(0);
    QTest::newRow("a minus sign") << QStringLiteral("Child -5") << 0 << qint64(0);
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("Child \u0661\u0662") << 0 << qint64(0);
    QTest::newRow("Child 0 started: pid 123")
        << QStringLiteral("Child 0 started: pid 123") << 0 << qint64(0);
    QTest::newRow("leading zeros") << QStringLiteral("Child 007 x") << 0 << qint64(7);
    QTest::newRow("largest int") << QStringLiteral("Child 2147483647 x") << 0 << qint64(INT_MAX);
    // The limit is exact: 2147483647 is still a process id, 2147483648 becomes -1. The longer row
    // below checks that the value cannot wrap round to something plausible while digits keep
    // coming.
    QTest::newRow("one above the largest int")
        << QStringLiteral("Child 2147483648 x") << 0 << qint64(-1);
    QTest::newRow("far too many digits")
        << QStringLiteral("Child 99999999999999999999999999 x") << 0 << qint64(-1);
}

void TstRules::childPid()
{
    QFETCH(QString, log);
    QFETCH(int, index);
    QFETCH(qint64, pid);

    const lv::ChildPid found = lv::scanChildPid(log);
    QCOMPARE(found.index, index);
    QCOMPARE(found.pid, pid);
}

// In this form the line "Child process is running" has no number, so the id comes from the
// parent's "Parent: Created child process N". index still marks the first "Child ", created marks
// the line the id was taken from, and created stays -1 when the number behind "Child " decided.
void TstRules::childPidApache24_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("created");
    QTest::addColumn<qint64>("pid");

    const QString head = QStringLiteral(
        "[mpm_winnt:notice] [pid 4120:tid 412] AH00455: Apache/2.4.57 (Win64) configured -- resuming normal "
        "operations\n[core:notice] [pid 4120:tid 412] AH00094: Command line: 'httpd.exe -d C:/m'\n");
    const QString created = QStringLiteral("[mpm_winnt:notice] [pid 4120:tid 412] AH00418: Parent: Created child process 5280\n");
    const QString running = QStringLiteral("[mpm_winnt:notice] [pid 5280:tid 300] AH00419: Child process is running\n");
    // The two head lines take 186 characters and a line's prefix 47, so "Parent:" is at 186 + 47 =
    // 233. The created line is 82 long, which puts "Child " at 186 + 82 + 47 = 315.
    QTest::newRow("2.4: the created child, not pid 0") << head + created + running << 315 << 233 << qint64(5280);
    QTest::newRow("2.4 while starting: no Child yet") << head + created << -1 << 233 << qint64(5280);
    // index keeps the first "Child " at 315, while created moves on to the newest parent line at
    // 412, behind it. Scanning must therefore go on after "Child " was found without a number, or
    // the id of the exited child would be reported.
    QTest::newRow("2.4 after a restart: the last child created")
        << head + created + running
               + QStringLiteral("Parent: child process 5280 exited with status 3221225477 -- Restarting.\n"
                                "Parent: Created child process 6016\nChild process is running\n")
        << 315 << 412 << qint64(6016);
    // The second created line has no number and must not wipe out the 77 already found. Its 32
    // characters and the 33 of the first put "Child " at 65, while created stays at 0.
    QTest::newRow("a created line without digits passes")
        << QStringLiteral("Parent: Created child process 77\nParent: Created child process x\nChild process")
        << 65 << 0 << qint64(77);
    // Overflow is told apart from a missing number: created is set to 0 because the line does have
    // digits, but pid becomes -1.
    QTest::newRow("digits that overflow name no process")
        << QStringLiteral("Parent: Created child process 99999999999\nChild process") << 42 << 0 << qint64(-1);
    QTest::newRow("digits to the end") << QStringLiteral("Parent: Created child process 31") << -1 << 0
                                       << qint64(31);
    // The 2.2 form stays as it is: where its "Child " has digits, they count.
    QTest::newRow("2.2: Child with digits wins")
        << QStringLiteral("Parent: Created child process 2316\nChild 2316: Child process is running\n") << 35
        << -1 << qint64(2316);
    // Once "Child " is followed by digits the result is final, so the later parent line changes
    // neither created nor pid.
    QTest::newRow("2.2: Child with digits wins over a later created line")
        << QStringLiteral("Child 12: x\nParent: Created child process 13\n") << 0 << -1 << qint64(12);
    QTest::newRow("lower-case parent is not the line")
        << QStringLiteral("parent: Created child process 5\nChild x") << 32 << -1 << qint64(0);
    // A zero is still a digit, so this line decides the form even though the pid it yields is the
    // same 0 that means no number. The 5 from the parent line is dropped and created goes back to
    // -1.
    QTest::newRow("Child 0 is the 2.2 form")
        << QStringLiteral("Parent: Created child process 5\nChild 0") << 32 << -1 << qint64(0);
}

void TstRules::childPidApache24()
{
    QFETCH(QString, log);
    QFETCH(int, index);
    QFETCH(int, created);
    QFETCH(qint64, pid);

    const lv::ChildPid found = lv::scanChildPid(log);
    QCOMPARE(found.index, index);
    QCOMPARE(found.created, created);
    QCOMPARE(found.pid, pid);
    // A log names a child if either position is set; pid plays no part, so an overflowing number
    // or a missing one still counts as named.
    QCOMPARE(found.named(), index >= 0 || created >= 0);
}

// A log read in blocks: every way of cutting it gives the scan of the whole.
void TstRules::childPidInPieces_data()
{
    QTest::addColumn<QByteArray>("log");

    QTest::newRow("Child in the middle") << QByteArray("xx [notice] Child 4711: Starting\nChild 9");
    QTest::newRow("Child at the end") << QByteArray("abc Child ");
    QTest::newRow("digits at the end") << QByteArray("abc Child 2147483648");
    // In "ChildChild " the match fails at the second "C", and that same character begins the real
    // one. A scanner that threw the failing character away would miss the match at 5.
    QTest::newRow("a false start before it") << QByteArray("ChildChild Chil Child 5");
    QTest::newRow("2.4 lines") << QByteArray("Parent: Created child process 12\nChild process is running\n"
                                             "Parent: Parent: Created child process 345\nChild process");
    // The missing space fails on a "P", which already belongs to the next "Parent:". The character
    // has to be tried again as the first of a new match.
    QTest::newRow("2.4 false starts") << QByteArray("Parent: Created child processParent: Created child process 8x");
    QTest::newRow("nothing") << QByteArray("no child here, Parent: Created");
}

void TstRules::childPidInPieces()
{
    QFETCH(QByteArray, log);
    // Latin-1 turns each byte into exactly one character, so positions in the string equal the
    // byte offsets that the scanner counts across its blocks.
    const lv::ChildPid whole = lv::scanChildPid(QString::fromLatin1(log));
    // Feeds a new scanner with the pieces between the cuts and then with the rest. The cuts must
    // be in ascending order, and equal ones make an empty piece. On a mismatch the message shows
    // the first cut and the number of cuts.
    const auto check = [&](const QList<qsizetype> &cuts) {
        lv::ChildPidScanner scanner;
        qsizetype from = 0;
        for (const qsizetype cut : cuts) {
            scanner.feed(log.constData() + from, cut - from);
            from = cut;
        }
        scanner.feed(log.constData() + from, log.size() - from);
        const lv::ChildPid found = scanner.result();
        const QByteArray where = "cuts " + QByteArray::number(cuts.value(0)) + ".." + QByteArray::number(cuts.size());
        QVERIFY2(found.index == whole.index && found.created == whole.created && found.pid == whole.pid,
                 where.constData());
    };
    // Both loops include log.size(), so the first or the last piece can be empty, and a equal to b
    // gives an empty one in the middle. All splits into two and three pieces are covered this way.
    for (qsizetype a = 0; a <= log.size(); ++a) {
        check({a});
        for (qsizetype b = a; b <= log.size(); ++b)
            check({a, b});
    }
    // One byte at a time, and empty pieces between.
    QList<qsizetype> everyByte;
    for (qsizetype i = 0; i <= log.size(); ++i)
        everyByte << i << i;
    check(everyByte);
}

// The setting is a list separated by blanks or tabs. Trailing slashes are removed before
// duplicates are dropped, so "data" and "data/" are one folder.
void TstRules::writableFolders_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("folders");
    QTest::newRow("catalogue without it") << QStringLiteral("writable") << QStringList();
    QTest::newRow("one") << QStringLiteral("data") << QStringList{QStringLiteral("data")};
    QTest::newRow("blanks and tabs, nested, trailing slash")
        << QStringLiteral("  data\tconf/local/  db ") << QStringList{QStringLiteral("data"), QStringLiteral("conf/local"),
                                                                  QStringLiteral("db")};
    QTest::newRow("twice") << QStringLiteral("data data/") << QStringList{QStringLiteral("data")};
    // Refused are absolute paths, "." and ".." as a part, empty parts as in "a//b", and the drive
    // form. A refused entry drops out alone, and the valid "data" at the end is still taken.
    QTest::newRow("outside htdocs left out")
        << QStringLiteral("/etc ../x data/../../y a//b ./a C:\\x data") << QStringList{QStringLiteral("data")};
    QTest::newRow("empty") << QString() << QStringList();
}

void TstRules::writableFolders()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, folders);
    // The second argument is the setting's own key. A catalogue without an entry hands back the
    // key as the text, which must count as not set and not as a folder named "writable".
    QCOMPARE(lv::writableFolders(setting, QStringLiteral("writable")), folders);
}

// Anything that is not a whole number from 1 to 65535 falls back to 8081. The untranslated key
// "port" needs no special case, as it is no number either.
void TstRules::serverPort_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<int>("port");
    QTest::newRow("catalogue without it") << QStringLiteral("port") << 8081;
    QTest::newRow("edition's") << QStringLiteral("8082") << 8082;
    QTest::newRow("blanks around") << QStringLiteral(" 9000 ") << 9000;
    QTest::newRow("highest") << QStringLiteral("65535") << 65535;
    QTest::newRow("too high") << QStringLiteral("65536") << 8081;
    QTest::newRow("zero") << QStringLiteral("0") << 8081;
    QTest::newRow("negative") << QStringLiteral("-1") << 8081;
    QTest::newRow("not a number") << QStringLiteral("80a") << 8081;
}

void TstRules::serverPort()
{
    QFETCH(QString, setting);
    QFETCH(int, port);
    // The cast to int gives both sides the same type, which QCOMPARE requires.
    QCOMPARE(int(lv::serverPortOf(setting)), port);
}

// The expected counts describe the retry rule: at most three tries shared by both kinds of
// failure, with a pause of 60 after a failed socket and of 30 after a failed connect, the last try
// included. An answer, a refusal or a timeout ends the probe at once without a pause.
void TstRules::probe_data()
{
    using Connect = lv::Platform::ConnectResult;
    using lv::ProbeOutcome;
    QTest::addColumn<bool>("listening");
    QTest::addColumn<bool>("socketsStart");
    QTest::addColumn<int>("failSockets");
    // Answers of the connect calls in turn; when they run out the real
    // connect answers.
    QTest::addColumn<QList<int>>("connects");
    QTest::addColumn<ProbeOutcome>("expected");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<int>("socketCalls");
    QTest::addColumn<int>("connectCalls");

    // The scripted answers travel as plain int, so the platform's result enum needs no metatype of
    // its own; the test casts them back.
    const int failed = static_cast<int>(Connect::Failed);
    QTest::newRow("a server listens")
        << true << true << 0 << QList<int>() << ProbeOutcome::Answered << QList<int>() << 1 << 1;
    QTest::newRow("closed port") << false << true << 0 << QList<int>() << ProbeOutcome::Refused
                                 << QList<int>() << 1 << 1;
    // A listener is there, but without a socket layer the probe must give up before it makes a
    // socket, hence both counts of 0.
    QTest::newRow("no socket layer") << true << false << 0 << QList<int>()
                                     << ProbeOutcome::NoSocketLayer << QList<int>() << 0 << 0;
    QTest::newRow("socket creation fails three times")
        << true << true << 3 << QList<int>() << ProbeOutcome::NoAnswer << QList<int>{60, 60, 60}
        << 3 << 0;
    QTest::newRow("connect fails three times")
        << true << true << 0 << QList<int>{failed, failed, failed} << ProbeOutcome::NoAnswer
        << QList<int>{30, 30, 30} << 3 << 3;
    QTest::newRow("socket fails once, then answered")
        << true << true << 1 << QList<int>() << ProbeOutcome::Answered << QList<int>{60} << 2 << 1;
    QTest::newRow("connect fails twice, then answered")
        << true << true << 0 << QList<int>{failed, failed} << ProbeOutcome::Answered
        << QList<int>{30, 30} << 3 << 3;
    QTest::newRow("connect fails once, then refused")
        << false << true << 0 << QList<int>{failed} << ProbeOutcome::Refused << QList<int>{30} << 2
        << 2;
    // Shows that the tries are counted together: two failed sockets and one failed connect use up
    // all three, so the connect count is 1 and the waiting listener is not asked.
    QTest::newRow("two socket failures and a connect failure")
        << true << true << 2 << QList<int>{failed} << ProbeOutcome::NoAnswer
        << QList<int>{60, 60, 30} << 3 << 1;
    // Held but never completing: asking again would only wait as long again.
    QTest::newRow("connect times out")
        << true << true << 0 << QList<int>{static_cast<int>(Connect::TimedOut)} << ProbeOutcome::Unresponsive
        << QList<int>() << 1 << 1;
}

void TstRules::probe()
{
    QFETCH(bool, listening);
    QFETCH(bool, socketsStart);
    QFETCH(int, failSockets);
    QFETCH(QList<int>, connects);
    QFETCH(lv::ProbeOutcome, expected);
    QFETCH(QList<int>, sleeps);
    QFETCH(int, socketCalls);
    QFETCH(int, connectCalls);

    QTcpServer server;
    // Port 0 lets the system choose a free port, so the test does not collide with a server
    // already running on the machine.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The number must be read while the server listens, since serverPort() gives 0 after close().
    // Closing it then leaves a port on which a real connect is refused.
    const quint16 port = server.serverPort();
    if (!listening)
        server.close();

    FakePlatformScope scope;
    FakePlatform &fake = scope.fake;
    fake.socketsStart = socketsStart;
    fake.failSocketCount = failSockets;
    std::deque<int> script(connects.begin(), connects.end());
    QList<quint16> ports;
    // Takes one scripted answer per connect and returns nothing once they are used up, which hands
    // the call to the real connect. It refers to script and ports, so both must outlive the probe.
    // The ports are recorded to show that each try goes to the requested one.
    fake.onConnect = [&](quint16 p) -> std::optional<lv::Platform::ConnectResult> {
        ports.append(p);
        if (script.empty())
            return std::nullopt;
        const int r = script.front();
        script.pop_front();
        return static_cast<lv::Platform::ConnectResult>(r);
    };

    // Taken after the listener is set up or closed and the fake is in place, so that only the
    // probe itself can change the number.
    const int descriptors = openDescriptors();
    QCOMPARE(lv::probeServer(port), expected);
    QCOMPARE(fake.sleeps, sleeps);
    QCOMPARE(fake.socketCalls, socketCalls);
    QCOMPARE(fake.connectCalls, connectCalls);
    for (quint16 p : ports)
        QCOMPARE(p, port);
    // Every socket that was made is closed again.
    QCOMPARE(openDescriptors(), descriptors);
}

// Three rules together: 126 and 127 mean a failed start however late they come, other failure
// statuses count only inside the time window, and an end by a deliberate signal does not count at
// all.
void TstRules::browserStartFailed_data()
{
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<int>("status");
    QTest::addColumn<qint64>("ranMs");
    QTest::addColumn<bool>("failed");
    // By shell convention 127 stands for a command not found and 126 for one that cannot be run.
    // Both are certain whatever the time, for instance when a dialog kept the script busy for a
    // minute.
    QTest::newRow("not found, at once") << true << 127 << qint64(300) << true;
    QTest::newRow("not found, after a long dialog") << true << 127 << qint64(60000) << true;
    QTest::newRow("cannot run, late") << true << 126 << qint64(60000) << true;
    QTest::newRow("a failure status at once") << true << 1 << qint64(300) << true;
    QTest::newRow("a failure status just inside")
        << true << 1 << lv::browserFailWindowMs - 1 << true;
    // The window excludes its upper end: one millisecond less is a failed start, the exact value
    // is a browser that ran and ended later.
    QTest::newRow("a failure status after a while")
        << true << 1 << lv::browserFailWindowMs << false;
    // A shell reports an end by signal n as 128 + n, so 139 is signal 11, a segmentation fault,
    // and counts as a failure. Below, 137, 143, 129 and 130 are signals 9, 15, 1 and 2, by which
    // someone ended the browser on purpose.
    QTest::newRow("a crash reported by the script, at once") << true << 139 << qint64(300) << true;
    QTest::newRow("closed at once, status 0") << true << 0 << qint64(300) << false;
    QTest::newRow("closed after a while") << true << 0 << qint64(60000) << false;
    QTest::newRow("killed, at once") << true << 137 << qint64(300) << false;
    QTest::newRow("terminated, at once") << true << 143 << qint64(300) << false;
    QTest::newRow("hung up, at once") << true << 129 << qint64(300) << false;
    QTest::newRow("interrupted, at once") << true << 130 << qint64(300) << false;
    // With normalExit false the status is no exit code, so the rules for numbers do not apply, not
    // even for a non-zero one inside the window.
    QTest::newRow("a crash of the program itself") << false << 11 << qint64(300) << false;
}

void TstRules::browserStartFailed()
{
    QFETCH(bool, normalExit);
    QFETCH(int, status);
    QFETCH(qint64, ranMs);
    QFETCH(bool, failed);
    QCOMPARE(lv::browserStartFailed(normalExit, status, ranMs), failed);
}

// Turns a command's output into text for the user: lines are trimmed, blank ones dropped, a common
// tag removed and at most the last five kept.
void TstRules::browserReason_data()
{
    QTest::addColumn<QByteArray>("said");
    QTest::addColumn<QString>("reason");
    QTest::newRow("nothing") << QByteArray() << QString();
    QTest::newRow("only blank lines") << QByteArray("\n  \n\n") << QString();
    QTest::newRow("the script's tag goes")
        << QByteArray("start-browser: Es ist kein Browser installiert.\n")
        << QStringLiteral("Es ist kein Browser installiert.");
    QTest::newRow("the same tag on two lines")
        << QByteArray("start-browser: Der Webserver antwortet nicht.\nstart-browser: Der Browser "
                      "chromium hat sich mit dem Fehlerstatus 1 beendet.\n")
        << QStringLiteral("Der Webserver antwortet nicht.\nDer Browser chromium hat sich mit dem "
                          "Fehlerstatus 1 beendet.");
    // A tag goes only if all the lines share it. With "a:" and "b:" it tells the lines apart and
    // has to stay.
    QTest::newRow("different tags stay")
        << QByteArray("a: eins\nb: zwei\n") << QStringLiteral("a: eins\nb: zwei");
    // What stands before the colon contains a space, so it is part of a sentence and not a
    // program's name.
    QTest::newRow("a sentence is no tag") << QByteArray("Kein Browser: bitte installieren.")
                                          << QStringLiteral("Kein Browser: bitte installieren.");
    QTest::newRow("no line end, umlauts, spaces trimmed")
        << QByteArray("  Prüfen Sie die Einrichtung.  ")
        << QStringLiteral("Prüfen Sie die Einrichtung.");
    QTest::newRow("the last five lines")
        << QByteArray("1\n2\n3\n4\n5\n6\n7\n") << QStringLiteral("3\n4\n5\n6\n7");
}

void TstRules::browserReason()
{
    QFETCH(QByteArray, said);
    QFETCH(QString, reason);
    QCOMPARE(lv::browserReason(said), reason);
}

// However much a command wrote, only its end is read, from a line's start.
void TstRules::browserTailBounded()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("browser.log"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // With its line end a line is exactly 100 bytes, which makes the count of line ends below
    // computable from the size.
    const QByteArray line = QByteArray(99, 'x') + '\n';
    for (int i = 0; i < 10000; ++i)
        QCOMPARE(file.write(line), line.size());
    file.write("start-browser: Das letzte Wort.\n");
    // Closing writes out what QFile still buffers. fileTail opens the file by its path and would
    // otherwise miss the end.
    file.close();
    const QByteArray tail = lv::fileTail(path);
    QVERIFY(tail.size() <= 4096);
    QVERIFY(tail.startsWith('x'));
    // Tells a tail that begins at a line's start from one that is cut. The file has 1000032 bytes,
    // so its last 4096 begin inside a line. From the next line start 4032 remain: 40 lines and the
    // last one, 4032 / 100 + 1 = 41 line ends. Keeping the 64-byte remnant would give 42 line ends
    // against a computed 41.
    QCOMPARE(tail.count('\n'), tail.size() / 100 + 1);
    // The tag stays this time, because the lines of x before it do not have it.
    QCOMPARE(lv::browserReason(tail).split(QLatin1Char('\n')).constLast(),
             QStringLiteral("start-browser: Das letzte Wort."));
    // A file that does not exist gives an empty result instead of an error, which browserReason in
    // turn makes into an empty text.
    QCOMPARE(lv::fileTail(dir.filePath(QStringLiteral("none"))), QByteArray());
}

// Each way of the search (the plain one, SSE2, AVX2 where the CPU has it)
// against the standard's find: where the vector loops begin and end a
// block, and a decoy that agrees on both anchors but not on the whole.
void TstRules::findBytesEveryWay_data()
{
    QTest::addColumn<QByteArray>("needle");
    QTest::addColumn<int>("anchor1");
    QTest::addColumn<int>("anchor2");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("at");    // where the needle is put, -1 nowhere, -2 at each place in turn
    QTest::addColumn<int>("decoy"); // where the needle less its last byte is put, -1 nowhere

    const QByteArray created("Parent: Created child process ");
    const QByteArray child("Child ");
    QTest::newRow("absent") << created << 8 << 17 << 200 << -1 << -1;
    QTest::newRow("at the start") << created << 8 << 17 << 200 << 0 << -1;
    // The needle has 30 bytes, so 200 - 30 = 170 is the last place it fits. Searching one place
    // too few misses it.
    QTest::newRow("at the very end") << created << 8 << 17 << 200 << 170 << -1;
    QTest::newRow("anchors in two 16-byte blocks") << created << 8 << 17 << 200 << 10 << -1;
    // The anchors fall on 20 + 8 = 28 and 20 + 17 = 37, either side of offset 32.
    QTest::newRow("anchors in two 32-byte blocks") << created << 8 << 17 << 200 << 20 << -1;
    QTest::newRow("in the tail the vector loop leaves") << created << 8 << 17 << 100 << 65 << -1;
    QTest::newRow("the whole text") << created << 8 << 17 << 30 << 0 << -1;
    // At 29 bytes the text is one short of the needle, so the number of possible places is zero
    // and must not turn into a negative length.
    QTest::newRow("text shorter than the needle") << created << 8 << 17 << 29 << -1 << -1;
    QTest::newRow("decoy first, then the needle") << created << 8 << 17 << 300 << 96 << 3;
    QTest::newRow("only a decoy") << created << 8 << 17 << 300 << -1 << 47;
    QTest::newRow("decoy in the same block") << created << 8 << 17 << 300 << 40 << 1;
    QTest::newRow("short needle at a block's last place") << child << 0 << 4 << 100 << 31 << -1;
    QTest::newRow("short needle after a decoy") << child << 0 << 4 << 100 << 47 << 15;
    // 160 bytes are five blocks of 32, and the needle is tried at each of the places 0 to 130, so
    // every position relative to a block's edge occurs.
    QTest::newRow("at each place of five blocks") << created << 8 << 17 << 160 << -2 << -1;
    QTest::newRow("short needle at each place") << child << 0 << 4 << 80 << -2 << -1;
}

void TstRules::findBytesEveryWay()
{
    QFETCH(QByteArray, needle);
    QFETCH(int, anchor1);
    QFETCH(int, anchor2);
    QFETCH(int, size);
    QFETCH(int, at);
    QFETCH(int, decoy);

    const int last = at == -2 ? size - static_cast<int>(needle.size()) : at;
    // For -2 the loop runs from 0 to the last place that fits. For any other value it runs exactly
    // once, also for -1, where the text is searched without a needle in it.
    for (int place = at == -2 ? 0 : at; place <= last; ++place) {
        QByteArray text(size, '.');
        if (decoy >= 0) {
            QByteArray almost = needle;
            // Only the last byte is spoiled, so both anchors still agree and the full comparison
            // has to reject the place and go on searching.
            almost.back() = '#';
            text.replace(decoy, almost.size(), almost);
        }
        // The needle goes in after the decoy, so it would stay whole even if the two overlapped.
        if (place >= 0)
            text.replace(place, needle.size(), needle);
        // replace() can lengthen the array if a row puts something too close to the end, and the
        // row would then no longer test the size it states.
        QCOMPARE(text.size(), size);
        const std::string_view whole(text.constData(), static_cast<size_t>(text.size()));
        const size_t found = whole.find(std::string_view(needle.constData(), static_cast<size_t>(needle.size())));
        // The expected place comes from the standard search and not from the row, so an earlier
        // match than the planned one would be expected too.
        const qsizetype expected = found == std::string_view::npos ? -1 : static_cast<qsizetype>(found);

        int ways = 0;
        // A way the CPU lacks is skipped, since running its instructions would end the process.
        for (lv::FindWay way : {lv::FindWay::Plain, lv::FindWay::Sse2, lv::FindWay::Avx2}) {
            if (!lv::findWayAvailable(way))
                continue;
            ++ways;
            const char *hit = lv::findBytesBy(way, text.constData(), text.size(), needle.constData(),
                                              needle.size(), anchor1, anchor2);
            QCOMPARE(hit ? hit - text.constData() : qsizetype(-1), expected);
        }
        // Without this the test would pass with nothing compared if all ways were reported as
        // unavailable.
        QVERIFY(ways > 0);
    }
}

// Runs with a QCoreApplication, so no display is needed. Since the class is defined in a .cpp,
// moc's output has to be included after it; without that the meta-object is missing at link time.
QTEST_GUILESS_MAIN(TstRules)
#include "tst_rules.moc"
