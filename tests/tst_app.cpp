// The demo application of the medium, served by Debian's Apache with mod_php
// the way a medium serves it: the database built from this machine's
// packages, the data directory read-only, the server running as an ordinary
// user, from a path with a space, an apostrophe, an umlaut, '#' and '%'.
// Those checks go over real HTTP on 127.0.0.1:8081; the database builder,
// the ranking and broken data are checked on a small fixture of dpkg records
// through PHP's command line.

#include "PageShot.h"
#include "Sys.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Both paths the tests use come from this source tree, fixed when the test is compiled. The app is
// copied out of it before it is served or run as a page, so sessions and databases never land in
// the sources.
const QString appSource = QStringLiteral(LV_SOURCE_DIR "/medium/demo-app");

// A status of 0 means there was no usable reply: get() hands back this default when no end of the
// headers is found. A test that compares the status with 200 or 404 then fails by itself, so
// callers need no separate check for a dead connection.
struct Reply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
    QByteArray cookie; // "PHPSESSID=..." when the reply sets one

    QString text() const { return QString::fromUtf8(body); }
};

Reply get(const QByteArray &target, const QByteArray &cookie = QByteArray())
{
    Reply r;
    const QByteArray raw = sys::httpGet(target, cookie.isEmpty() ? QByteArray()
                                                                 : "Cookie: " + cookie + "\r\n");
    // The first blank line ends the headers, and the 4 skipped below are its two CR LF pairs. The
    // body is taken byte for byte, which validUtf8() depends on.
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return r;
    r.headers = raw.left(end);
    r.body = raw.mid(end + 4);
    const QList<QByteArray> lines = r.headers.split('\n');
    // A status line like "HTTP/1.1 200 OK" splits at the spaces, so item 1 is "200". value()
    // yields an empty array when the item is not there, and toInt() turns that into 0.
    const QList<QByteArray> statusLine = lines.value(0).split(' ');
    r.status = statusLine.value(1).toInt();
    for (const QByteArray &line : lines) {
        // Header names may come in any case, so the comparison is done on a lowered copy while the
        // value is cut from the line itself: a session id must keep its case. The 12 is the length
        // of "Set-Cookie: ". "Set-Cookie: PHPSESSID=ab12; path=/" gives "PHPSESSID=ab12", ready to
        // be handed back to get() as its cookie argument.
        if (line.toLower().startsWith("set-cookie: phpsessid="))
            r.cookie = line.mid(12).split(';').value(0).trimmed();
    }
    return r;
}

QByteArray searchTarget(const QByteArray &query, int page = 0)
{
    // The query is encoded as raw bytes, so "<b>" or a quote travels as the value of q and cannot
    // end it or start another parameter. Page 0 leaves seite out, as the search form does on a
    // first search; "lib" with page 2 becomes "/?q=lib&seite=2".
    QByteArray t = "/?q=" + query.toPercentEncoding();
    if (page)
        t += "&seite=" + QByteArray::number(page);
    return t;
}

bool validUtf8(const QByteArray &bytes)
{
    // decode() only returns a proxy; the bytes are read when that is turned into a QString.
    // Without the cast below hasError() would be asked before anything was decoded and would
    // report no error for bad bytes.
    QStringDecoder d(QStringDecoder::Utf8);
    (void)QString(d.decode(bytes));
    return !d.hasError();
}

QString stripTags(QString s)
{
    // Removes tags only. Entities such as "&lt;" stay as they are, so a name compared after this
    // is still in its HTML form.
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return s.remove(tag);
}

struct Hit {
    QString name;
    QByteArray href; // as a target, entities undone
    QString nameHtml;
};

QList<Hit> hits(const Reply &r)
{
    // The lazy group ends at the first closing tag, so one link does not swallow the next. The
    // expression is tied to the exact order of the attributes in the page: if the app's markup
    // changes, hits() returns an empty list and the tests that expect hits fail. Matches come in
    // page order, so the first entry is the best ranked hit.
    static const QRegularExpression re(QStringLiteral("<a class=\"name\" href=\"([^\"]*)\">(.*?)</a>"));
    QList<Hit> out;
    auto it = re.globalMatch(r.text());
    while (it.hasNext()) {
        const auto m = it.next();
        Hit h;
        h.nameHtml = m.captured(2);
        h.name = stripTags(h.nameHtml);
        // In the page the link is relative and its ampersands are escaped. Undoing "&amp;" and
        // putting a slash in front gives a target that get() can request directly: "a?b=1&amp;c=2"
        // becomes "/a?b=1&c=2".
        h.href = "/" + m.captured(1).replace(QStringLiteral("&amp;"), QStringLiteral("&")).toUtf8();
        out << h;
    }
    return out;
}

int total(const Reply &r)
{
    // The count is written with German thousands points, so "1.234 Treffer" has to become 1234. A
    // page without a count gives -1, which differs from a search that found 0 and is below any
    // list size, so the comparison in search() fails on it.
    static const QRegularExpression re(QStringLiteral("<p class=\"count\">([0-9.]+) Treffer"));
    const auto m = re.match(r.text());
    return m.hasMatch() ? m.captured(1).remove(QLatin1Char('.')).toInt() : -1;
}

QStringList recent(const Reply &r)
{
    const QString t = r.text();
    const qsizetype start = t.indexOf(QStringLiteral("<aside class=\"recent\""));
    if (start < 0)
        return {};
    // The aside is cut out first so that list items elsewhere on the page, such as the hits, are
    // not taken for recent searches.
    const QString aside = t.mid(start, t.indexOf(QStringLiteral("</aside>"), start) - start);
    // The text of a link may not contain "<". A search for markup that the app failed to escape
    // would therefore not match and would be missing from the list, which breaks the comparison in
    // recentSearches(). Entities are kept, so the expected values there are written escaped.
    static const QRegularExpression re(QStringLiteral("<li><a href=\"[^\"]*\">([^<]*)</a></li>"));
    QStringList out;
    auto it = re.globalMatch(aside);
    while (it.hasNext())
        out << it.next().captured(1);
    return out;
}

QByteArray sha256(const QString &path)
{
    return QCryptographicHash::hash(sys::readFile(path), QCryptographicHash::Sha256);
}

bool copyTree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    // Hidden entries are asked for explicitly, since QDir leaves them out by default and a dot
    // file of the app would be missing from the copy.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString src = it.next();
        // What follows the length of from begins with a slash, so from must be given without one
        // at its end. With from "/a" and to "/b", "/a/inc/app.php" becomes "/b/inc/app.php".
        const QString dst = to + src.mid(from.size());
        // QFile::copy() neither creates directories nor replaces a file that is there, so the
        // target tree must be new. The first failure ends the copy and leaves what was copied so
        // far.
        if (it.fileInfo().isDir() ? !QDir().mkpath(dst) : !QFile::copy(src, dst))
            return false;
        // Qt's permission flags use one hex digit each for owner, user, group and others, so
        // 0x7755 is mode 0755 and 0x6644 is 0644. They are set whatever the modes in the source
        // tree are, because a server running as nobody reads these files through the bits for
        // others.
        QFile::setPermissions(dst, it.fileInfo().isDir() ? QFile::Permissions(0x7755) : QFile::Permissions(0x6644));
    }
    return true;
}

// The mount options of the mount at path, as the process pid sees it.
QByteArray mountOptions(qint64 pid, const QString &path)
{
    // The server may live in a mount namespace of its own, where this process cannot see its
    // mounts. Reading the mount table through the server's pid shows them. In a line, field 4 is
    // the mount point and field 5 the options of that mount, which can be read-only while the file
    // system below it is writable.
    const QList<QByteArray> lines = sys::readFile(QStringLiteral("/proc/%1/mountinfo").arg(pid)).split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> f = line.split(' ');
        // The file ends with a line end, so the last piece of the split is empty. It must be left
        // out before fields 4 and 5 are read.
        if (f.size() < 6)
            continue;
        // Mount points escape space, tab, newline and backslash as octal.
        QByteArray point = f[4];
        // The backslash has to come last. Were it undone first, the escaped form of a literal
        // "\040" in a name, "\134040", would turn into "\040" and then wrongly into a space.
        for (const char *esc : {"\\040", "\\011", "\\012", "\\134"}) {
            // esc + 1 skips the backslash, leaving the octal digits: "040" in base 8 is 32, the
            // space.
            const char c = static_cast<char>(QByteArray(esc + 1).toInt(nullptr, 8));
            point.replace(esc, QByteArray(1, c));
        }
        if (point == QFile::encodeName(path))
            return f[5];
    }
    return QByteArray();
}

// exitCode stays -1 when PHP could not be started, ran out of time or ended by a signal, so it
// cannot be mistaken for an exit code of PHP. After a failed start or a timeout out and err are
// empty.
struct PhpRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// PHP on the command line, as the build machine and the app's own code would
// run it; every PHP message on stderr. args: a script or "-r" and code, then
// its arguments.
PhpRun php(const QStringList &args, const QByteArray &input = QByteArray(),
           const QString &sessionDir = QString())
{
    // Messages go to stderr so that out holds nothing but what the script printed, and the tests
    // can demand an empty err. Logging is off because the command line would write a logged
    // message to stderr as well, and it would show up twice.
    QStringList ini = {QStringLiteral("-d"), QStringLiteral("error_reporting=-1"),
                       QStringLiteral("-d"), QStringLiteral("display_errors=stderr"),
                       QStringLiteral("-d"), QStringLiteral("log_errors=0")};
    if (!sessionDir.isEmpty())
        ini << QStringLiteral("-d") << QStringLiteral("session.save_path=") + sessionDir;
    QProcess p;
    // The settings must precede args: after the code of "-r" PHP takes what follows as arguments
    // of the script and not as its own options.
    p.start(QStringLiteral("php"), ini + args);
    PhpRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // A script that reads its records from stdin waits for the end of input. Without closing the
    // channel it would sit there until the 30 seconds below are over, even when input is empty.
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) {
        sys::stop(&p);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// A page of the app under root, run by PHP on the command line with these
// query parameters (no server: for data a server cannot be given).
PhpRun phpPage(const QString &root, const char *page, const QStringList &get)
{
    // The root, the page and the parameters are passed as arguments and never pasted into the
    // code, so quotes and umlauts in them need no escaping. The chdir makes the page's name
    // resolve below htdocs. Sessions go to the medium's own directory, which fixtureMedium()
    // creates.
    return php({QStringLiteral("-r"),
                QStringLiteral("chdir($argv[1]); $_GET = json_decode($argv[3], true); include $argv[2];"),
                root + QStringLiteral("/htdocs"), QLatin1String(page),
                QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantHash([&] {
                    // get is a flat list of names and values by turns: {"name", "zzdesc", "q",
                    // "quarkle"} becomes {"name":"zzdesc","q":"quarkle"}. A last name without a
                    // value is dropped by the loop's bound.
                    QVariantHash h;
                    for (qsizetype i = 0; i + 1 < get.size(); i += 2)
                        h.insert(get[i], get[i + 1]);
                    return h;
                }())).toJson(QJsonDocument::Compact))},
               QByteArray(), root + QStringLiteral("/sessions"));
}

// dpkg-query records in the form build-data.sh asks for (see there): the
// first line's fields end with the summary, the long description follows.
QByteArray record(const QByteArray &status, const QByteArray &name, const QByteArray &arch,
                  const QByteArray &summary, const QByteArray &longLines = QByteArray())
{
    // The status is dpkg's three character form, so its trailing space belongs to it. Records are
    // simply joined one after the other: longLines must end with a line end, and each of its lines
    // must begin with a space, or it would look like the first line of another record. The fixed
    // size and dependency are checked again in builderReadsRecords().
    return status + '\t' + name + '\t' + arch + "\t1.0-1\tutils\toptional\t2048\t"
           "Jane Doe <jane@example.org>\thttps://example.org/\tlibc6 (>= 2.36)\t" + summary + '\n'
           + longLines;
}

QByteArray fixtureRecords()
{
    QByteArray r;
    // Holds the word only in its description, so it has to rank last for "quarkle". The text also
    // carries what the builder must convert: wrapped lines, " ." between paragraphs, verbatim
    // lines with two spaces, an invalid byte and a control character.
    r += record("ii ", "zzdesc", "all", "something else",
                " First line mentions quarkle once\n"
                " and continues here.\n"
                " .\n"
                " Second paragraph with quarkle.\n"
                "  verbatim line one\n"
                "  verbatim line two\n"
                " .\n"
                " Bad byte \xff here and control \x02 char.\n");
    // Removed with its configuration left behind, so it must not reach the database. It has the
    // word in name and summary and would raise the count in ranking_data() from 5 to 6 if it did.
    r += record("rc ", "quarkle-gone", "amd64", "quarkle configuration left behind");
    // As long as each other, so only the weight of the column puts the name
    // hit first (the name order would not).
    r += record("ii ", "zzsummary", "all", "quarkle things", " Nothing.\n");
    r += record("ii ", "zzz-quarkle", "amd64", "helpers", " Helpers.\n");
    // The foreign architecture is put in before amd64 on purpose: the expected order is the other
    // way round, so it cannot come from the order of input.
    r += record("ii ", "quarkle", "i386", "the exact one, foreign");
    r += record("ii ", "quarkle", "amd64", "the exact one");
    r += record("ii ", "zzkaese", "all", "Käse und Brötchen");
    // Enough packages without the word that it is a rare one.
    for (int i = 0; i < 30; ++i)
        r += record("ii ", "filler" + QByteArray::number(i), "all", "unrelated text", " Nothing here.\n");
    return r;
}

// A medium of the app with a database built from records.
bool fixtureMedium(const QString &root, const QByteArray &records, const QByteArray &german = QByteArray())
{
    // data, sessions and htdocs lie side by side as on a medium. mkpath() also succeeds for a
    // directory that exists, while copyTree() needs htdocs to be new, so a root can be used for
    // one fixture only.
    if (!QDir().mkpath(root + QStringLiteral("/data")) || !QDir().mkpath(root + QStringLiteral("/sessions"))
        || !copyTree(appSource + QStringLiteral("/htdocs"), root + QStringLiteral("/htdocs")))
        return false;
    // The builder reads the records from stdin and takes the database to write as its first
    // argument. A file with German descriptions is an optional second one; without german it gets
    // none.
    QStringList args = {appSource + QStringLiteral("/build-data.php"), root + QStringLiteral("/data/packages.sqlite")};
    if (!german.isEmpty()) {
        args << root + QStringLiteral("/Translation-de");
        if (!sys::writeFile(args.last(), german))
            return false;
    }
    const PhpRun r = php(args, records);
    if (r.exitCode != 0)
        qWarning("%s", r.err.constData());
    return r.exitCode == 0;
}

// The count and the hits of a search on a fixture medium, one a line, as
// "name:arch", each followed by its summary as shown when withText.
QByteArray searchFixture(const QString &root, const QString &query, bool withText = false)
{
    // Runs the app's own functions without a page around them, for page 1 of the hits. The
    // highlighted fields mark a hit with the bytes 0x02 and 0x03, which the page would turn into
    // mark tags; expected values for withText therefore contain these bytes.
    const PhpRun r = php({QStringLiteral("-r"), QStringLiteral(
        "require $argv[1] . '/htdocs/inc/app.php';"
        "$q = ftsQuery($argv[2]);"
        "echo countMatches($q), \"\\n\";"
        "foreach (search($q, $argv[2], 1) as $h) echo $h['name'], ':', $h['arch'],"
        " $argv[3] === '1' ? ' ' . $h['summary_hl'] . ' | ' . $h['snippet_hl'] : '', \"\\n\";"),
        root, query, withText ? QStringLiteral("1") : QStringLiteral("0")});
    // A PHP message becomes the result, so the caller's comparison fails and shows the message
    // instead of just a wrong list.
    if (!r.err.isEmpty())
        return "PHP: " + r.err;
    return r.out;
}

// The md5 that apt's Translation files give a description by: of the
// description as dpkg keeps it (summary, then its long lines), with a line end.
QByteArray descriptionMd5(const QByteArray &summary, const QByteArray &longLines)
{
    // longLines brings its own line ends, so none is added after it. For zzmail the hashed text is
    // "mail reader", a line end, then " Reads mail." and the rest; one byte more or less and the
    // translation would no longer be matched.
    return QCryptographicHash::hash(summary + '\n' + longLines, QCryptographicHash::Md5).toHex();
}

} // namespace

// Qt runs the private slots in the order they are declared, with initTestCase() before and
// cleanupTestCase() after them. The last two tests look at what the requests before them left in
// the data directory and the log, so a new test that talks to the server belongs above them.
class TestApp : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    // The medium's root, inside _dir, with the awkward name. Server, database and log paths are
    // all derived from it, so it has to be set before db() is used.
    QString _root;
    QProcess _server;
    // State of the database after its modes were set and before the server first opened it.
    // Together with the two fields below it is what databaseUntouched() compares with.
    QByteArray _dbHash;
    sys::FileId _dbId;
    QStringList _dataTree;
    // True when the server sees the data directory as a read-only mount. Without root, or where
    // the probe for a mount namespace fails, it stays false and only the file modes forbid
    // writing.
    bool _readOnlyMount = false;
    std::unique_ptr<QTemporaryDir> _fixture; // a medium of fixtureRecords()

    QString db() const { return _root + QStringLiteral("/data/packages.sqlite"); }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void search_data();
    void search();
    void paging();
    void detail_data();
    void detail();
    void recentSearches();
    void hostileInput_data();
    void hostileInput();
    void includesAnswerNothing();
    void screenshots();
    void builderReadsRecords();
    void builderIsDeterministic();
    void ranking_data();
    void ranking();
    void rankingByName_data();
    void rankingByName();
    void germanDescriptions();
    void databaseUri_data();
    void databaseUri();
    void brokenDatabase_data();
    void brokenDatabase();
    void databaseUntouched();
    void noPhpWarnings();
};

void TestApp::initTestCase()
{
    QVERIFY(_dir.isValid());
    QVERIFY(QFile::exists(QStringLiteral("/usr/sbin/apache2")));
    // The port must be free beforehand, or the requests could be answered by some other server and
    // the tests would check the wrong one.
    QVERIFY(sys::portRefuses());
    // QTemporaryDir makes its directory accessible to the owner alone. As root the server runs as
    // nobody and could not even pass through it to the medium.
    QFile::setPermissions(_dir.path(), QFile::Permissions(0x7755));
    // Media carry such names; the app must still find and open its database.
    _root = _dir.path() + QStringLiteral("/Peter's Stick ä #1 100%");
    // Every level is listed, the root itself as "", because mkpath() would create missing parents
    // but the modes are set for the named directory only.
    for (const char *d : {"", "/htdocs", "/conf", "/run", "/run/sessions"}) {
        QVERIFY(QDir().mkpath(_root + QLatin1String(d)));
        QFile::setPermissions(_root + QLatin1String(d), QFile::Permissions(0x7755));
    }
    QVERIFY(copyTree(appSource + QStringLiteral("/htdocs"), _root + QStringLiteral("/htdocs")));

    // German descriptions as apt keeps them (compressed), here one for
    // coreutils, keyed by the md5 of its description as dpkg has it: so the
    // pages are the same with or without the network's.
    QProcess dpkg;
    // The line end in the format is a real one and part of the hashed text, as in
    // descriptionMd5(). The translation is keyed to the coreutils installed here, so the test does
    // not depend on the version of the package.
    dpkg.start(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Description}\n"), QStringLiteral("coreutils")});
    QVERIFY(dpkg.waitForFinished(10000));
    const QByteArray md5 = QCryptographicHash::hash(dpkg.readAllStandardOutput(), QCryptographicHash::Md5).toHex();
    QVERIFY(sys::writeFile(_dir.path() + QStringLiteral("/Translation-de"),
                           "Package: coreutils\nDescription-md5: " + md5 + "\nDescription-de: GNU-Kernwerkzeuge\n"
                           " Dieses Paket enthält die grundlegenden Werkzeuge.\n"));
    QProcess gzip;
    // gzip replaces the file by one with ".gz" added, which is the name handed to the build below.
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-n"), _dir.path() + QStringLiteral("/Translation-de")});
    QVERIFY(gzip.waitForFinished(10000) && gzip.exitCode() == 0);

    QProcess build;
    build.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment buildEnv = QProcessEnvironment::systemEnvironment();
    // Points the build script at the file made above, in place of the translations this machine
    // may or may not have.
    buildEnv.insert(QStringLiteral("DEMO_GERMAN"), _dir.path() + QStringLiteral("/Translation-de.gz"));
    build.setProcessEnvironment(buildEnv);
    build.start(QStringLiteral("sh"), {appSource + QStringLiteral("/build-data.sh"), _root + QStringLiteral("/data")});
    QVERIFY(build.waitForFinished(60000));
    const QByteArray built = build.readAll();
    QVERIFY2(build.exitCode() == 0, built.constData());
    // Exactly one translation was supplied, so one must be taken: 0 would mean that the md5 above
    // does not match the builder's. The comma and the space in front keep a count such as 21 from
    // matching.
    QVERIFY2(built.contains(", 1 with a German description"), built.constData());
    QVERIFY(QFile::exists(db()));

    // The data directory as a medium has it: nothing in it can be written.
    QVERIFY(QFile::setPermissions(db(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Mode 0555: even the owner cannot create a file here. This must come after the build, which
    // writes into the directory, and before the snapshot that follows.
    QVERIFY(QFile::setPermissions(_root + QStringLiteral("/data"),
                                  QFile::Permissions(0x5555)));
    _dbHash = sha256(db());
    _dbId = sys::fileId(db());
    _dataTree = sys::tree(_root + QStringLiteral("/data"));

    // The server gets a php.ini of its own, which needs the directory of the extensions. That path
    // differs between PHP builds, so the installed PHP is asked for it.
    QProcess php;
    php.start(QStringLiteral("php"), {QStringLiteral("-r"), QStringLiteral("echo ini_get('extension_dir');")});
    QVERIFY(php.waitForFinished(10000));
    const QByteArray extDir = php.readAllStandardOutput().trimmed();
    QVERIFY(!extDir.isEmpty());

    const QString modules = QStringLiteral("/usr/lib/apache2/modules/");
    QByteArray conf;
    // Each entry is the module's name and its file: "php:libphp8.2" becomes a LoadModule line for
    // php_module with libphp8.2.so. Each is needed: mod_php needs the prefork model, Require comes
    // from authz_core, TypesConfig from mime and DirectoryIndex from dir. Apache refuses to start
    // on a directive whose module is not loaded.
    for (const char *m : {"mpm_prefork:mod_mpm_prefork", "authz_core:mod_authz_core",
                          "mime:mod_mime", "dir:mod_dir", "php:libphp8.2"}) {
        const QList<QByteArray> p = QByteArray(m).split(':');
        conf += "LoadModule " + p[0] + "_module " + QFile::encodeName(modules) + p[1] + ".so\n";
    }
    // Paths relative to the server root (given on the command line), so the
    // medium's name appears in no directive.
    conf += "Listen 127.0.0.1:8081\n"
            "ServerName 127.0.0.1\n"
            "PidFile run/httpd.pid\n"
            "ErrorLog run/error.log\n"
            "DefaultRuntimeDir run\n"
            "LogLevel warn\n"
            "StartServers 2\nMinSpareServers 1\nMaxSpareServers 3\nMaxRequestWorkers 6\n"
            "TypesConfig /etc/mime.types\n"
            "DocumentRoot htdocs\n"
            "DirectoryIndex index.php\n"
            "<Directory />\n  AllowOverride None\n  Require all granted\n</Directory>\n"
            "<FilesMatch \"\\.php$\">\n  SetHandler application/x-httpd-php\n</FilesMatch>\n";
    QVERIFY(sys::writeFile(_root + QStringLiteral("/conf/httpd.conf"), conf));
    // PHP's messages are kept out of the pages and go to the server's log, where noPhpWarnings()
    // looks for them. The quotes around the paths are needed because the medium's name contains
    // characters with a meaning in an ini file.
    const QByteArray ini = "extension_dir = \"" + extDir + "\"\n"
                           "extension = pdo\nextension = pdo_sqlite\nextension = mbstring\n"
                           "error_reporting = E_ALL\ndisplay_errors = Off\nlog_errors = On\nhtml_errors = Off\n"
                           "session.save_path = \"" + QFile::encodeName(_root) + "/run/sessions\"\n";
    QVERIFY(sys::writeFile(_root + QStringLiteral("/conf/php.ini"), ini));

    // In the foreground Apache stays the process that _server started, so its state and pid are
    // those of the server. A daemon would detach, and QProcess would report the end at once.
    QStringList command = {QStringLiteral("/usr/sbin/apache2"), QStringLiteral("-d"), _root,
                           QStringLiteral("-f"), QStringLiteral("conf/httpd.conf"), QStringLiteral("-DFOREGROUND")};
    if (::geteuid() == 0) {
        // As root, the server runs as an ordinary user, as the launcher's does.
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        // The server writes its pid file and log into run and the sessions below it, and it is no
        // longer root when it does. The rest of the medium stays with root and is only read.
        QVERIFY(::chown(QFile::encodeName(_root + QStringLiteral("/run")).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        QVERIFY(::chown(QFile::encodeName(_root + QStringLiteral("/run/sessions")).constData(), nobody->pw_uid, nobody->pw_gid) == 0);
        // The ids are changed before Apache starts, so it never holds root's rights; port 8081
        // needs none. setpriv replaces itself by the command, which keeps the pid known to
        // _server.
        command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(nobody->pw_uid),
                              QStringLiteral("--regid=%1").arg(nobody->pw_gid), QStringLiteral("--clear-groups"),
                              QStringLiteral("--")} + command;
        // And the data directory is a read-only mount, seen by the server
        // alone, where the machine allows mount namespaces.
        const QStringList readOnly = {QStringLiteral("unshare"), QStringLiteral("-m"), QStringLiteral("--"),
                                      QStringLiteral("sh"), QStringLiteral("-c"),
                                      QStringLiteral("mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && shift && exec \"$@\""),
                                      QStringLiteral("sh"), _root + QStringLiteral("/data")};
        QProcess probe;
        // Tries the whole chain with the harmless command "true". Namespaces may be forbidden, as
        // in many containers, and this way the tests still run there with less protection of the
        // data directory.
        probe.start(readOnly.first(), readOnly.mid(1) + QStringList{QStringLiteral("true")});
        _readOnlyMount = probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
        // The mount needs root, so the chain goes in front of setpriv: first mount, then give up
        // the rights, then start Apache.
        if (_readOnlyMount)
            command = readOnly + command;
        else
            qWarning("no mount namespace: the data directory is read-only by its modes alone");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Our php.ini only: the machine's extension lists stay out.
    env.insert(QStringLiteral("PHPRC"), _root + QStringLiteral("/conf"));
    env.insert(QStringLiteral("PHP_INI_SCAN_DIR"), QString());
    _server.setProcessEnvironment(env);
    _server.setProcessChannelMode(QProcess::ForwardedChannels);
    // A group of its own: Apache ends by signalling its whole group, which
    // must not be this test's.
    _server.setChildProcessModifier([] { ::setpgid(0, 0); });
    // takeFirst() removes the program from the list that the second argument refers to, so start()
    // sees the arguments without it.
    _server.start(command.takeFirst(), command);
    QVERIFY(_server.waitForStarted(5000));
    // Also stops waiting when the server has ended. A faulty configuration then fails at once,
    // with the error log as the message, and not after 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(sys::portAnswers() || _server.state() == QProcess::NotRunning, 20000);
    QVERIFY2(_server.state() == QProcess::Running,
             sys::readFile(_root + QStringLiteral("/run/error.log")).constData());
    // Checks the mount as the server sees it. The options begin with "ro" or "rw", so a remount
    // that had no effect is noticed here.
    if (_readOnlyMount)
        QVERIFY(mountOptions(_server.processId(), _root + QStringLiteral("/data")).startsWith("ro"));
}

void TestApp::cleanupTestCase()
{
    if (_server.state() == QProcess::Running) {
        // Taken while the server runs, as processId() is 0 after it has ended. Apache's workers
        // share the group, so killGroup() also reaches one that outlived its parent.
        const qint64 group = _server.processId();
        _server.terminate();
        if (!_server.waitForFinished(10000))
            sys::stop(&_server);
        sys::killGroup(group);
    }
}

void TestApp::search_data()
{
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<QString>("first"); // the best hit; empty: any place on page 1
    QTest::addColumn<QString>("among");
    QTest::newRow("name") << QByteArray("bash") << QStringLiteral("bash") << QStringLiteral("bash");
    QTest::newRow("capitals") << QByteArray("BASH") << QStringLiteral("bash") << QStringLiteral("bash");
    QTest::newRow("name with a hyphen") << QByteArray("apache2-bin") << QStringLiteral("apache2-bin") << QStringLiteral("apache2-bin");
    QTest::newRow("coreutils") << QByteArray("coreutils") << QStringLiteral("coreutils") << QStringLiteral("coreutils");
    QTest::newRow("all words") << QByteArray("GNU core utilities") << QString() << QStringLiteral("coreutils");
    QTest::newRow("summary word") << QByteArray("Bourne") << QString() << QStringLiteral("bash");
    // Both words are cut off: each has to match as the beginning of a word, "bourn" for Bourne and
    // "agai" for Again.
    QTest::newRow("word prefix") << QByteArray("bourn agai") << QString() << QStringLiteral("bash");
}

void TestApp::search()
{
    QFETCH(QByteArray, query);
    QFETCH(QString, first);
    QFETCH(QString, among);
    const Reply r = get(searchTarget(query));
    QCOMPARE(r.status, 200);
    QVERIFY(r.headers.contains("Content-Type: text/html; charset=UTF-8"));
    QVERIFY(validUtf8(r.body));
    const QList<Hit> found = hits(r);
    QVERIFY2(!found.isEmpty(), r.body.constData());
    // The total covers all pages and the list just one, so it may be larger but not smaller.
    QVERIFY(total(r) >= found.size());
    if (!first.isEmpty())
        QCOMPARE(found.first().name, first);
    QVERIFY(std::any_of(found.begin(), found.end(), [&](const Hit &h) { return h.name == among; }));
    // Every hit shows where it matched.
    const QString t = r.text();
    // The line break and the indentation are part of the pattern, so a change of the layout in the
    // app's template breaks this check. It makes sure that hits() has not missed an item.
    QCOMPARE(t.count(QStringLiteral("<li>\n      <a class=\"name\"")), found.size());
    // The piece before the first link is the head of the page and is dropped. Each remaining piece
    // reaches up to the next hit, so it is cut at its own closing tag before the mark is looked
    // for.
    const QStringList items = t.split(QStringLiteral("<a class=\"name\"")).mid(1);
    for (const QString &item : items)
        QVERIFY2(item.left(item.indexOf(QStringLiteral("</li>"))).contains(QStringLiteral("<mark>")), qPrintable(item));
    // Its link leads to its detail page.
    const Reply d = get(found.first().href);
    QCOMPARE(d.status, 200);
    QVERIFY(d.text().contains(QStringLiteral("<h1>") + found.first().name + QStringLiteral("</h1>")));
}

void TestApp::paging()
{
    const Reply first = get(searchTarget("lib"));
    const int n = total(first);
    // More than 20 hits means at least three pages, so there is a page between the first and the
    // last one.
    QVERIFY2(n > 20, first.body.constData());
    // Rounds up for ten hits a page: 41 hits give 50 / 10 = 5 pages with 1 hit on the last, 40
    // hits give 49 / 10 = 4 with 10 on the last. The loop below expects just these sizes.
    const int pages = (n + 9) / 10;
    QVERIFY(first.text().contains(QStringLiteral("Seite 1 von %1").arg(pages)));
    QVERIFY(!first.text().contains(QStringLiteral("rel=\"prev\"")));
    QVERIFY(first.text().contains(QStringLiteral("<a rel=\"next\" href=\"./?q=lib&amp;seite=2\">")));

    QStringList seen;
    for (int page = 1; page <= pages; ++page) {
        const Reply r = get(searchTarget("lib", page));
        const QList<Hit> h = hits(r);
        QCOMPARE(h.size(), page < pages ? 10 : n - (pages - 1) * 10);
        QVERIFY(r.text().contains(QStringLiteral("Seite %1 von %2").arg(page).arg(pages)));
        for (const Hit &hit : h)
            seen << hit.name + QStringLiteral("/") + QString::fromUtf8(hit.href);
    }
    // Every hit once over all pages.
    QCOMPARE(seen.size(), n);
    seen.removeDuplicates();
    QCOMPARE(seen.size(), n);

    const Reply last = get(searchTarget("lib", pages));
    QVERIFY(!last.text().contains(QStringLiteral("rel=\"next\"")));
    QVERIFY(last.text().contains(QStringLiteral("rel=\"prev\"")));
    // Past the end: the last page; nonsense: the first.
    QCOMPARE(hits(get(searchTarget("lib", 999999))).first().href, hits(last).first().href);
    // Anything but a positive whole number counts as page 1. "1e3" is there because PHP would read
    // it as the number 1000, and the last value because it does not fit into 64 bits. A large but
    // valid number goes to the last page instead, as checked above.
    for (const QByteArray &bad : {QByteArray("0"), QByteArray("-3"), QByteArray("abc"), QByteArray("1e3"), QByteArray("99999999999999999999")}) {
        const Reply r = get("/?q=lib&seite=" + bad);
        QCOMPARE(r.status, 200);
        QCOMPARE(hits(r).first().href, hits(first).first().href);
    }
}

void TestApp::detail_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<QStringList>("lacks");
    // The German text is the one initTestCase() supplied. Without a search there is nothing to
    // mark, and the way back leads to the empty form.
    QTest::newRow("package") << QByteArray("/paket.php?name=coreutils") << 200
        << QStringList{QStringLiteral("<h1>coreutils</h1>"), QStringLiteral("Installierte Größe"),
                       QStringLiteral("GNU-Kernwerkzeuge"), QStringLiteral("<p>Dieses Paket enthält die grundlegenden Werkzeuge.</p>"), QStringLiteral("« Zur Suche")}
        << QStringList{QStringLiteral("<mark>")};
    // The supplied German text does not contain "shell", so the marked word has to come from the
    // rest of the package's data. The link back must carry both the query and the page.
    QTest::newRow("from a search") << QByteArray("/paket.php?name=coreutils&q=shell&seite=2") << 200
        << QStringList{QStringLiteral("<mark>shell</mark>"), QStringLiteral("href=\"./?q=shell&amp;seite=2\">« Zurück zu den Treffern")}
        << QStringList{};
    // %22 is a single quote mark, which holds no word to search for. The page must then behave as
    // if it had been opened without a search.
    QTest::newRow("unusable search") << QByteArray("/paket.php?name=coreutils&q=%22") << 200
        << QStringList{QStringLiteral("<h1>coreutils</h1>"), QStringLiteral("« Zur Suche")}
        << QStringList{QStringLiteral("<mark>")};
    QTest::newRow("unknown") << QByteArray("/paket.php?name=no-such-package") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")} << QStringList{};
    QTest::newRow("no name") << QByteArray("/paket.php") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")} << QStringList{};
    QTest::newRow("other architecture") << QByteArray("/paket.php?name=coreutils&arch=vax") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")} << QStringList{};
    QTest::newRow("markup as name") << QByteArray("/paket.php?name=%3Cscript%3Ealert(1)%3C/script%3E&q=%22%3E%3Cscript%3E") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")}
        << QStringList{QStringLiteral("<script")};
    // The bytes FF and FE never occur in UTF-8, and C0 AF is an overlong form of the slash. They
    // must lead to the normal answer for an unknown package.
    QTest::newRow("no UTF-8") << QByteArray("/paket.php?name=%FF%FE&arch=%C0%AF") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")} << QStringList{};
    // PHP makes an array of a parameter written with brackets, where the page expects a string.
    QTest::newRow("array") << QByteArray("/paket.php?name[]=coreutils") << 404
        << QStringList{QStringLiteral("Dieses Paket ist nicht in der Datenbank.")} << QStringList{};
}

void TestApp::detail()
{
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QStringList, contains);
    QFETCH(QStringList, lacks);
    const Reply r = get(target);
    QCOMPARE(r.status, status);
    QVERIFY(validUtf8(r.body));
    for (const QString &s : contains)
        QVERIFY2(r.text().contains(s), qPrintable(s));
    for (const QString &s : lacks)
        QVERIFY2(!r.text().contains(s), qPrintable(s));
}

void TestApp::recentSearches()
{
    const QString sessions = _root + QStringLiteral("/run/sessions");
    // A look at the form starts no session and leaves no file.
    const QStringList before = QDir(sessions).entryList(QDir::Files);
    const Reply look = get("/");
    QCOMPARE(look.status, 200);
    QCOMPARE(look.cookie, QByteArray());
    QVERIFY(recent(look).isEmpty());
    QCOMPARE(get("/paket.php?name=bash").cookie, QByteArray());
    QCOMPARE(QDir(sessions).entryList(QDir::Files), before);

    // The first search does; the session file has PHP's name.
    const Reply start = get(searchTarget("bash"));
    QCOMPARE(start.status, 200);
    const QByteArray cookie = start.cookie;
    QVERIFY2(cookie.startsWith("PHPSESSID="), start.headers.constData());
    QVERIFY(start.headers.contains("HttpOnly"));
    // The 10 is the length of "PHPSESSID="; what remains is the id. The file's presence shows that
    // the session path from our php.ini is in use.
    QVERIFY(QFile::exists(sessions + QStringLiteral("/sess_") + QString::fromLatin1(cookie.mid(10))));

    // With the first search the order is bash, coreutils, the markup, bash again. The repeated
    // search must move to the front and not appear twice, which gives bash, the markup, coreutils.
    for (const QByteArray &q : {QByteArray("coreutils"), QByteArray("<b>fett</b>"), QByteArray("bash")})
        QCOMPARE(get(searchTarget(q), cookie).status, 200);
    // Newest first, each once; a query that is refused is not kept.
    QCOMPARE(get(searchTarget("\""), cookie).status, 200);
    Reply r = get("/", cookie);
    QCOMPARE(recent(r), (QStringList{QStringLiteral("bash"), QStringLiteral("&lt;b&gt;fett&lt;/b&gt;"), QStringLiteral("coreutils")}));
    QVERIFY(!r.text().contains(QStringLiteral("<b>fett")));
    // The list links back to its search.
    QVERIFY(r.text().contains(QStringLiteral("<li><a href=\"./?q=coreutils\">coreutils</a></li>")));

    // Another visitor has a list of its own; a made-up session id gets a fresh one.
    QCOMPARE(recent(get(searchTarget("dpkg"))), QStringList{QStringLiteral("dpkg")});
    // This id is well formed but was never issued. If the app accepted it, someone could choose
    // the session id of another visitor, so a new one has to be set.
    const Reply forged = get("/", "PHPSESSID=0123456789abcdef0123456789abcdef");
    QVERIFY(recent(forged).isEmpty());
    QVERIFY(forged.cookie.startsWith("PHPSESSID="));
    QVERIFY(forged.cookie != "PHPSESSID=0123456789abcdef0123456789abcdef");
    // Nor does a session id that no session could have.
    for (const QByteArray &bad : {QByteArray("../../etc/passwd"), QByteArray("%3Cscript%3E"), QByteArray(300, 'a'), QByteArray("x!y")}) {
        const Reply odd = get(searchTarget("bash"), "PHPSESSID=" + bad);
        QCOMPARE(odd.status, 200);
        QCOMPARE(recent(odd), QStringList{QStringLiteral("bash")});
    }

    // Only the last eight are kept.
    for (int i = 0; i < 10; ++i)
        get(searchTarget("wort" + QByteArray::number(i)), cookie);
    r = get("/", cookie);
    QStringList expected;
    // wort0 to wort9 are ten searches: the oldest two drop out together with everything searched
    // before, leaving wort9 down to wort2.
    for (int i = 9; i >= 2; --i)
        expected << QStringLiteral("wort%1").arg(i);
    QCOMPARE(recent(r), expected);
}

void TestApp::hostileInput_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QString>("message"); // the German message expected, if any
    QTest::addColumn<bool>("searches");   // a result is shown (else the form alone)
    // The three messages tell apart a query without words, one over the length limit and one that
    // is not valid text. An empty message in a row means that the page must show no error at all.
    const QString noWord = QStringLiteral("Bitte geben Sie mindestens ein Wort mit Buchstaben oder Ziffern ein.");
    const QString tooLong = QStringLiteral("Die Suchanfrage ist zu lang: höchstens 100 Zeichen.");
    const QString notText = QStringLiteral("Die Suchanfrage enthält Zeichen, die kein gültiger Text sind.");
    QTest::newRow("script") << searchTarget("<script>alert(1)</script>") << QString() << true;
    QTest::newRow("attribute break") << searchTarget("\"><img src=x onerror=alert(1)>") << QString() << true;
    QTest::newRow("single quotes") << searchTarget("' OR '1'='1") << QString() << true;
    QTest::newRow("quote alone") << searchTarget("\"") << noWord << false;
    QTest::newRow("open quote") << searchTarget("\"bash") << QString() << true;
    // This row and the next five use the full-text query syntax. Typed by a visitor it must count
    // as plain words, so a result is shown and no error of the database.
    QTest::newRow("NEAR") << searchTarget("NEAR(bash coreutils, 2)") << QString() << true;
    QTest::newRow("operators") << searchTarget("bash OR NOT coreutils AND") << QString() << true;
    QTest::newRow("operator alone") << searchTarget("NOT") << QString() << true;
    QTest::newRow("column filter") << searchTarget("name:bash") << QString() << true;
    QTest::newRow("column set") << searchTarget("{name summary}: bash") << QString() << true;
    QTest::newRow("initial token") << searchTarget("^bash") << QString() << true;
    QTest::newRow("star") << searchTarget("*") << noWord << false;
    QTest::newRow("punctuation") << searchTarget("+ - ( ) :") << noWord << false;
    QTest::newRow("blank") << searchTarget("   ") << QString() << false;
    QTest::newRow("control characters") << QByteArray("/?q=bash%00%01%1B") << QString() << true;
    QTest::newRow("100 characters") << searchTarget(QByteArray(100, 'a')) << QString() << true;
    QTest::newRow("101 characters") << searchTarget(QByteArray(101, 'a')) << tooLong << false;
    // These are 200 bytes but 100 characters, so the row passes only if the limit counts
    // characters.
    QTest::newRow("100 umlauts") << searchTarget(QString(100, QChar(0xe4)).toUtf8()) << QString() << true;
    QTest::newRow("long") << searchTarget(QByteArray(4000, 'x')) << tooLong << false;
    // Eleven words, one more than allowed, while the length is well below its own limit.
    QTest::newRow("many words") << searchTarget("a b c d e f g h i j k") << QStringLiteral("Bitte suchen Sie mit höchstens 10 Wörtern.") << false;
    QTest::newRow("invalid UTF-8") << QByteArray("/?q=%FF%FEbash") << notText << false;
    QTest::newRow("overlong UTF-8") << QByteArray("/?q=%C0%AF") << notText << false;
    // The bytes ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 does not permit.
    QTest::newRow("lone surrogate") << QByteArray("/?q=%ED%A0%80") << notText << false;
    // A query that is an array counts as none at all: the form alone, without a message.
    QTest::newRow("array") << QByteArray("/?q[]=bash&q[]=x") << QString() << false;
    QTest::newRow("page array") << QByteArray("/?q=bash&seite[]=2") << QString() << true;
}

void TestApp::hostileInput()
{
    QFETCH(QByteArray, target);
    QFETCH(QString, message);
    QFETCH(bool, searches);
    const Reply r = get(target);
    QCOMPARE(r.status, 200);
    QVERIFY(validUtf8(r.body));
    const QString t = r.text();
    // The page has no script and no image of its own: any is the input's.
    QVERIFY2(!t.contains(QStringLiteral("<script"), Qt::CaseInsensitive), r.body.constData());
    QVERIFY(!t.contains(QStringLiteral("<img"), Qt::CaseInsensitive));
    QVERIFY(!t.contains(QStringLiteral("<b>")));
    // Display of errors is off in php.ini, so these words could get into a page only through the
    // app itself, for example by printing an exception's text.
    for (const char *php : {"Fatal error", "Warning:", "Notice:", "Deprecated:", "Uncaught", "SQLSTATE"})
        QVERIFY2(!t.contains(QLatin1String(php)), r.body.constData());
    QVERIFY(t.contains(QStringLiteral("</html>")));
    // The paragraph is matched with its tags, so the message must be there as an alert with
    // nothing added. In the other case the mere class must be absent, which also catches an error
    // text unknown to this test.
    if (!message.isEmpty())
        QVERIFY2(t.contains(QStringLiteral("<p class=\"error\" role=\"alert\">") + message + QStringLiteral("</p>")), r.body.constData());
    else
        QVERIFY2(!t.contains(QStringLiteral("class=\"error\"")), r.body.constData());
    // Compared in both directions: a refused query must not show a result section, and an accepted
    // one must show it even when it finds nothing.
    QCOMPARE(t.contains(QStringLiteral("<section class=\"results\"")), searches);
    // Control characters of the input are not echoed.
    for (const char c : r.body)
        QVERIFY2(static_cast<unsigned char>(c) >= 0x20 || c == '\n' || c == '\t', r.body.constData());
}

void TestApp::includesAnswerNothing()
{
    // The shared code lies below the document root; asked for, it says nothing.
    const Reply r = get("/inc/app.php");
    // The server does run the file as PHP, hence 200 and not 404. It must define things without
    // printing; a stray blank line outside the PHP tags would already fail the next check.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray());
}

void TestApp::screenshots()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed");
    const QString outDir = QStringLiteral(LV_BUILD_DIR "/screenshots");
    QVERIFY(QDir().mkpath(outDir));
    const QList<QPair<QString, QString>> shots = {
        {QStringLiteral("app-search.png"), QStringLiteral("/")},
        {QStringLiteral("app-results.png"), QStringLiteral("/?q=shell")},
        {QStringLiteral("app-detail.png"), QStringLiteral("/paket.php?name=coreutils&q=shell")},
    };
    for (const auto &shot : shots) {
        const QString file = outDir + QLatin1Char('/') + shot.first;
        QByteArray said;
        // said collects what the browser reported, to be shown if there is no picture or one that
        // cannot be loaded.
        const pageshot::Result taken = pageshot::take(QStringLiteral("http://127.0.0.1:8081") + shot.second, file, &said);
        QVERIFY2(taken == pageshot::Result::Taken, said.constData());
        const QImage image(file);
        QVERIFY2(!image.isNull(), said.constData());
        // The page came with its style sheet: the blue title bar is there.
        const QColor bar = image.pixelColor(5, 5);
        // Allows each colour channel to be off by 4 from 1f5f8b, since rendering may shift a
        // colour slightly. A page without its style sheet would be far outside that.
        QVERIFY2(qAbs(bar.red() - 0x1f) <= 4 && qAbs(bar.green() - 0x5f) <= 4 && qAbs(bar.blue() - 0x8b) <= 4,
                 qPrintable(bar.name()));
    }
}

void TestApp::builderReadsRecords()
{
    QTemporaryDir dir;
    QVERIFY(fixtureMedium(dir.path(), fixtureRecords()));
    const PhpRun r = php({QStringLiteral("-r"), QStringLiteral(
        "$db = new PDO('sqlite:' . $argv[1]);"
        "foreach ($db->query('SELECT name, arch, version, section, priority, size_kib, maintainer, homepage, depends,"
        " summary, description FROM package ORDER BY id') as $row) echo json_encode($row), \"\\n\";"),
        dir.path() + QStringLiteral("/data/packages.sqlite")});
    QCOMPARE(r.err, QByteArray());
    // One JSON object per line. Without trimming, the last line end would add an empty row and the
    // count below would be one too high.
    const QList<QByteArray> rows = r.out.trimmed().split('\n');
    QStringList names;
    for (const QByteArray &row : rows) {
        const QJsonObject o = QJsonDocument::fromJson(row).object();
        names << o.value(QStringLiteral("name")).toString() + QLatin1Char(':') + o.value(QStringLiteral("arch")).toString();
    }
    // Installed packages only, in name and architecture order.
    QCOMPARE(names.size(), 36);
    QCOMPARE(names.mid(0, 3), (QStringList{QStringLiteral("filler0:all"), QStringLiteral("filler1:all"), QStringLiteral("filler10:all")}));
    QCOMPARE(names.mid(30), (QStringList{QStringLiteral("quarkle:amd64"), QStringLiteral("quarkle:i386"),
                                         QStringLiteral("zzdesc:all"), QStringLiteral("zzkaese:all"),
                                         QStringLiteral("zzsummary:all"), QStringLiteral("zzz-quarkle:amd64")}));
    // Row 32 is zzdesc, after 30 fillers and the two quarkle packages. In its description the
    // invalid byte becomes "?", while the control character vanishes and leaves the two spaces
    // around it. Verbatim lines lose one of their two leading spaces.
    const QJsonObject desc = QJsonDocument::fromJson(rows.value(32)).object();
    QCOMPARE(desc.value(QStringLiteral("summary")).toString(), QStringLiteral("something else"));
    // toInt() gives 0 for a JSON string, so this also requires the size to be stored and read as a
    // number.
    QCOMPARE(desc.value(QStringLiteral("size_kib")).toInt(), 2048);
    QCOMPARE(desc.value(QStringLiteral("maintainer")).toString(), QStringLiteral("Jane Doe <jane@example.org>"));
    QCOMPARE(desc.value(QStringLiteral("depends")).toString(), QStringLiteral("libc6 (>= 2.36)"));
    // Running text joined, paragraphs apart, verbatim lines kept; no invalid
    // byte and no control character left.
    QCOMPARE(desc.value(QStringLiteral("description")).toString(),
             QStringLiteral("First line mentions quarkle once and continues here.\n\n"
                            "Second paragraph with quarkle.\n\n"
                            " verbatim line one\n verbatim line two\n\n"
                            "Bad byte ? here and control  char."));

    // The detail page shows the verbatim lines as they are.
    const PhpRun page = phpPage(dir.path(), "paket.php", {QStringLiteral("name"), QStringLiteral("zzdesc"),
                                                          QStringLiteral("q"), QStringLiteral("quarkle")});
    QCOMPARE(page.err, QByteArray());
    QVERIFY2(page.out.contains("<p>First line mentions <mark>quarkle</mark> once and continues here.</p>\n"
                               "<p>Second paragraph with <mark>quarkle</mark>.</p>\n"
                               "<pre> verbatim line one\n verbatim line two</pre>\n"), page.out.constData());
}

void TestApp::builderIsDeterministic()
{
    QTemporaryDir a, b;
    QVERIFY(fixtureMedium(a.path(), fixtureRecords()));
    QVERIFY(fixtureMedium(b.path(), fixtureRecords()));
    // Compares whole files, so a time stamp or a varying row order in the database would show up
    // as a difference.
    QCOMPARE(sha256(a.path() + QStringLiteral("/data/packages.sqlite")),
             sha256(b.path() + QStringLiteral("/data/packages.sqlite")));
}

void TestApp::ranking_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("found"); // the count, then the hits in order
    // The package of that very name, then a hit in the name, in the summary,
    // in the description.
    QTest::newRow("word") << QStringLiteral("quarkle")
                          << QByteArray("5\nquarkle:amd64\nquarkle:i386\nzzz-quarkle:amd64\nzzsummary:all\nzzdesc:all\n");
    QTest::newRow("word prefix") << QStringLiteral("zzsum") << QByteArray("1\nzzsummary:all\n");
    QTest::newRow("all words") << QStringLiteral("quarkle helpers") << QByteArray("1\nzzz-quarkle:amd64\n");
    // Found through the summary "Käse und Brötchen": upper and lower case must be equal for the
    // umlaut too. The package's name spells it "kaese" and does not match.
    QTest::newRow("umlaut") << QStringLiteral("KÄSE") << QByteArray("1\nzzkaese:all\n");
    QTest::newRow("without the umlaut") << QStringLiteral("brotchen") << QByteArray("1\nzzkaese:all\n");
    QTest::newRow("nothing") << QStringLiteral("xyzzy") << QByteArray("0\n");
}

void TestApp::ranking()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, found);
    // Built by the first row and used by the later ones, since building a database for each would
    // only cost time and the rows merely search in it.
    if (!_fixture) {
        _fixture.reset(new QTemporaryDir);
        QVERIFY(fixtureMedium(_fixture->path(), fixtureRecords()));
    }
    const PhpRun r = php({QStringLiteral("-r"), QStringLiteral(
        "require $argv[1] . '/htdocs/inc/app.php';"
        "$q = ftsQuery($argv[2]);"
        "echo countMatches($q), \"\\n\";"
        "foreach (search($q, $argv[2], 1) as $h) echo $h['name'], ':', $h['arch'], \"\\n\";"),
        _fixture->path(), query});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(r.out, found);
}

// Which names come first: the name that begins with the word, the shortest
// first, before one that only has it later in the name, before a summary
// that says it many times; a whole word before a word's beginning.
void TestApp::rankingByName_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("found");
    QTest::newRow("name begins with the word, the shortest first")
        << QStringLiteral("zzpy") << QByteArray("4\nzzpy3:all\nzzpy3-extras:all\ncloud-tool-zzpy:all\nzzz-runner:all\n");
    // By length and by alphabet zzlang would come before zzlineed. It says "editors" where
    // zzlineed has "editor", so only the rule for whole words gives this order.
    QTest::newRow("a whole word before a word's beginning")
        << QStringLiteral("editor") << QByteArray("2\nzzlineed:all\nzzlang:all\n");
    // Every package matches. The five names that begin with the letter come by length, from zzpy3
    // with 5 to zzpy3-extras with 12 characters, and cloud-tool-zzpy follows because its name
    // begins differently.
    QTest::newRow("one letter, also with many hits") << QStringLiteral("z")
        << QByteArray("6\nzzpy3:all\nzzlang:all\nzzlineed:all\nzzz-runner:all\nzzpy3-extras:all\ncloud-tool-zzpy:all\n");
}

void TestApp::rankingByName()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, found);
    QByteArray records;
    // Comes first by alphabet and says the word in name, summary and description, yet must end up
    // behind both names that begin with it.
    records += record("ii ", "cloud-tool-zzpy", "all", "runs zzpy code", " The zzpy runtime for zzpy code in zzpy.\n");
    records += record("ii ", "zzpy3-extras", "all", "more modules", " Extras.\n");
    records += record("ii ", "zzpy3", "all", "the language", " A language.\n");
    records += record("ii ", "zzz-runner", "all", "zzpy zzpy zzpy zzpy", " zzpy.\n");
    // As long as each other; only the whole word puts one first.
    records += record("ii ", "zzlang", "all", "features for code editors", " Nothing.\n");
    records += record("ii ", "zzlineed", "all", "a classic line editor", " Nothing.\n");
    QTemporaryDir dir;
    QVERIFY(fixtureMedium(dir.path(), records));
    QCOMPARE(searchFixture(dir.path(), query), found);
}

// Debian's German descriptions, where apt has them: taken by the md5 of
// the English one, searched, and shown; the English text is shown where
// only it holds the hits, and a translation of another text is not taken.
void TestApp::germanDescriptions()
{
    const QByteArray longLines = " Reads mail.\n .\n  verbatim\n";
    QByteArray records;
    records += record("ii ", "zzmail", "all", "mail reader", longLines);
    records += record("ii ", "zzold", "all", "old text", " Changed since.\n");
    records += record("ii ", "zzplain", "all", "English only", " No translation.\n");
    // The blank line separates the two entries, as in apt's own files. The second carries the md5
    // of a text that zzold no longer has, so it must be ignored although the package's name fits.
    const QByteArray german = "Package: zzmail\nDescription-md5: " + descriptionMd5("mail reader", longLines)
                              + "\nDescription-de: Leseprogramm für E-Mail\n Liest Nachrichten.\n .\n  wörtlich\n\n"
                                "Package: zzold\nDescription-md5: " + descriptionMd5("older text", " Before.\n")
                              + "\nDescription-de: Alter Text\n Veraltet.\n";
    QTemporaryDir dir;
    QVERIFY(fixtureMedium(dir.path(), records, german));
    const PhpRun rows = php({QStringLiteral("-r"), QStringLiteral(
        "$db = new PDO('sqlite:' . $argv[1]);"
        "foreach ($db->query('SELECT name, summary_de, description_de FROM package ORDER BY name') as $r)"
        " echo $r['name'], '|', $r['summary_de'], '|', $r['description_de'], \"\\n\";"),
        dir.path() + QStringLiteral("/data/packages.sqlite")});
    QCOMPARE(rows.err, QByteArray());
    // The description of zzmail contains line breaks, so its row spans several lines. The other
    // two have empty German columns: zzold because its md5 does not match, zzplain because it has
    // no entry.
    QCOMPARE(QString::fromUtf8(rows.out),
             QStringLiteral("zzmail|Leseprogramm für E-Mail|Liest Nachrichten.\n\n wörtlich\nzzold||\nzzplain||\n"));

    // A German word finds it, and the German text is shown with the hit.
    QCOMPARE(searchFixture(dir.path(), QStringLiteral("nachricht"), true),
             QByteArray("1\nzzmail:all Leseprogramm für E-Mail | Liest \x02Nachrichten\x03.\n\n wörtlich\n"));
    // Its English words still find it; the hit is only in the English text, shown then.
    QCOMPARE(searchFixture(dir.path(), QStringLiteral("reads"), true),
             QByteArray("1\nzzmail:all mail reader | \x02Reads\x03 mail.\n\n verbatim\n"));
    // A hit in the name: the German text.
    QCOMPARE(searchFixture(dir.path(), QStringLiteral("zzmail"), true),
             QByteArray("1\nzzmail:all Leseprogramm für E-Mail | Liest Nachrichten.\n\n wörtlich\n"));
    // The word occurs in the rejected translation alone. No hit shows that the text was not put
    // into the search index either.
    QCOMPARE(searchFixture(dir.path(), QStringLiteral("Veraltet")), QByteArray("0\n"));

    const PhpRun page = phpPage(dir.path(), "paket.php", {QStringLiteral("name"), QStringLiteral("zzmail")});
    QCOMPARE(page.err, QByteArray());
    QVERIFY2(page.out.contains("Leseprogramm für E-Mail") && page.out.contains("<p>Liest Nachrichten.</p>"),
             page.out.constData());
    // The same package, now opened from a search for a word that only its English text has. The
    // page must switch to that text, or there would be nothing to mark.
    const PhpRun hit = phpPage(dir.path(), "paket.php", {QStringLiteral("name"), QStringLiteral("zzmail"),
                                                         QStringLiteral("q"), QStringLiteral("reads")});
    QVERIFY2(hit.out.contains("<mark>Reads</mark> mail."), hit.out.constData());
}

void TestApp::databaseUri_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("uri");
    // These must be the same parameters that databaseUri() hands to sqliteUri(). To SQLite,
    // immutable means that the file cannot change, so it is opened without locks or a journal,
    // which suits a read-only medium.
    const QString q = QStringLiteral("?mode=ro&immutable=1");
    QTest::newRow("plain") << QStringLiteral("/media/stick/data/packages.sqlite")
                           << QStringLiteral("file:///media/stick/data/packages.sqlite") + q;
    // What would end the path or start an escape is escaped itself.
    QTest::newRow("medium name") << QStringLiteral("/media/u/Peter's Stick ä #1 100%?/data/p.sqlite")
                                 << QStringLiteral("file:///media/u/Peter%27s%20Stick%20%C3%A4%20%231%20100%25%3F/data/p.sqlite") + q;
    // A drive path gets a slash before its letter and forward slashes throughout, while the colon
    // stays as it is. Otherwise SQLite would take the start of the path for a host name.
    QTest::newRow("drive") << QStringLiteral("E:\\data\\packages.sqlite") << QStringLiteral("file:///E:/data/packages.sqlite") + q;
    QTest::newRow("drive, spaces") << QStringLiteral("e:\\Mein Stick\\data\\p.sqlite")
                                   << QStringLiteral("file:///e:/Mein%20Stick/data/p.sqlite") + q;
}

void TestApp::databaseUri()
{
    QFETCH(QString, path);
    QFETCH(QString, uri);
    const PhpRun r = php({QStringLiteral("-r"),
                          QStringLiteral("require $argv[1]; echo sqliteUri($argv[2], 'mode=ro&immutable=1');"),
                          appSource + QStringLiteral("/htdocs/inc/app.php"), path});
    QCOMPARE(r.err, QByteArray());
    QCOMPARE(QString::fromUtf8(r.out), uri);
}

void TestApp::brokenDatabase_data()
{
    QTest::addColumn<QByteArray>("content"); // of packages.sqlite, in place of the built one
    QTest::addColumn<int>("keep");           // or: bytes of the built one kept (-1: none there)
    QTest::addColumn<QString>("message");
    const QString unreadable = QStringLiteral("Die Datenbank der Anwendung lässt sich nicht lesen.");
    QTest::newRow("missing") << QByteArray() << -1 << QStringLiteral("Die Datenbank der Anwendung fehlt auf dem Datenträger.");
    // 34 bytes 200 times, 6800 in all: more than the 100 bytes of SQLite's header, so it is
    // refused for its content and not for being short.
    QTest::newRow("no database") << QByteArray("this is no SQLite file, just text\n").repeated(200) << 0 << unreadable;
    QTest::newRow("empty file") << QByteArray() << 0 << unreadable;
    // The first 8192 bytes are those of a real database, so its header is valid and the damage
    // shows only when later pages are needed.
    QTest::newRow("cut short") << QByteArray() << 8192 << unreadable;
}

void TestApp::brokenDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(int, keep);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QVERIFY(fixtureMedium(dir.path(), fixtureRecords()));
    const QString file = dir.path() + QStringLiteral("/data/packages.sqlite");
    // content is this row's own copy and may be overwritten. The built file has to be read here,
    // before it is removed below.
    if (keep > 0)
        content = sys::readFile(file).left(keep);
    QVERIFY(QFile::remove(file));
    // With -1 nothing is written and the database stays missing; with 0 the row's content is
    // written as it is, which for "empty file" makes a file of no bytes.
    if (keep >= 0)
        QVERIFY(sys::writeFile(file, content));
    for (const char *page : {"index.php", "paket.php"}) {
        // Both parameters are given to both pages, so that each has what it needs to reach the
        // database.
        const PhpRun r = phpPage(dir.path(), page, {QStringLiteral("q"), QStringLiteral("quarkle"),
                                                    QStringLiteral("name"), QStringLiteral("quarkle")});
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(QString::fromUtf8(r.out).contains(QStringLiteral("<p class=\"error\" role=\"alert\">") + message + QStringLiteral("</p>")),
                 r.out.constData());
        QVERIFY(r.out.contains("</html>"));
        // At most the app's own line about the database; no PHP message.
        for (const QByteArray &line : r.err.split('\n'))
            QVERIFY2(line.isEmpty() || line.startsWith("Datenbanksuche: "), r.err.constData());
    }
}

void TestApp::databaseUntouched()
{
    // Meaningful only after the requests of the earlier tests, with the snapshot taken in
    // initTestCase() before the first of them.
    QCOMPARE(sha256(db()), _dbHash);
    QVERIFY(sys::fileId(db()) == _dbId);
    // No journal, lock or WAL file either.
    QCOMPARE(sys::tree(_root + QStringLiteral("/data")), _dataTree);
}

void TestApp::noPhpWarnings()
{
    // A server that died on the way would leave a log without complaints, so it must still be
    // running for the log to count.
    QVERIFY(_server.state() == QProcess::Running);
    const QByteArray log = sys::readFile(_root + QStringLiteral("/run/error.log"));
    // The space matters: PHP's messages begin with words such as "PHP Warning", while a server's
    // version string has a slash after PHP and must not count.
    QVERIFY2(!log.contains("PHP "), log.constData());
    QVERIFY2(!log.contains("[php:"), log.constData());
}

// Needs no display, since the pictures are taken by a separate browser and only read here. The moc
// file is included because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestApp)
#include "tst_app.moc"
