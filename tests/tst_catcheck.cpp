// The structural check of a disk catalogue: the shipped catalogue and the
// edition fixtures pass; damaged ones fail; and whatever passes, byte flips
// and cut-off files included, Qt can look everything up in without reading
// outside the data (which lies right before a page that cannot be read).
#include "core/Catalogue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Data placed so that a read one byte past its end, or far before its
// start, faults at once instead of reading whatever lies there.
class Guarded
{
public:
    // The mapping is one closed page, the data pages, and one more closed page, with the data
    // pushed against the last. With pages of 4096 bytes, 5000 bytes of data take 8192, start at
    // offset 7288 and end at 12288, where the closed page begins. The 3192 bytes before the data
    // stay readable, so only a read further back than that faults.
    explicit Guarded(const QByteArray &data)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        _dataPages = (size_t(data.size()) + page - 1) / page * page;
        // Empty data still gets a page, so that _data points at the closed page and not nowhere in
        // particular.
        if (_dataPages == 0)
            _dataPages = page;
        _length = page + _dataPages + page;
        // Everything is mapped without access first and only the middle is opened afterwards,
        // which leaves the two outer pages closed.
        void *base = ::mmap(nullptr, _length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // On failure data() stays null and size() 0.
        if (base == MAP_FAILED)
            return;
        _base = static_cast<uchar *>(base);
        ::mprotect(_base + page, _dataPages, PROT_READ | PROT_WRITE);
        _data = _base + page + _dataPages - size_t(data.size());
        std::memcpy(_data, data.constData(), size_t(data.size()));
        _size = int(data.size());
    }
    // The object owns the mapping. A copy would unmap the same range a second time, so pass it by
    // reference.
    ~Guarded()
    {
        if (_base)
            ::munmap(_base, _length);
    }
    const uchar *data() const { return _data; }
    int size() const { return _size; }

private:
    uchar *_base = nullptr;
    uchar *_data = nullptr;
    size_t _dataPages = 0;
    size_t _length = 0;
    int _size = 0;
};

// Both parts are UTF-8, the form in which translate() takes them.
struct Key {
    QByteArray context;
    QByteArray source;
};

// Every context and key of the shipped catalogue's source, and a few that
// are in none.
QList<Key> keysOfSource()
{
    // Left empty when the source cannot be opened, which initTestCase() then catches by the number
    // of keys.
    QList<Key> keys;
    QFile ts(QStringLiteral(LV_SOURCE_DIR "/text/lorvane_de.ts"));
    if (!ts.open(QIODevice::ReadOnly))
        return keys;
    QXmlStreamReader xml(&ts);
    QByteArray context;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name"))
            context = xml.readElementText().toUtf8();
        else if (xml.name() == QLatin1String("source"))
            keys.append(Key{context, xml.readElementText().toUtf8()});
    }
    // Lookups that miss take other paths through the data than those that hit: one fails in a
    // known context, the other already at the context.
    keys.append(Key{"LvWindow", "no such key"});
    keys.append(Key{"NoSuchContext", "startapache"});
    return keys;
}

// Loads qm from guarded memory and looks up every key, with and without a
// comment, as the launcher does. false when Qt does not take the data.
bool lookUpAll(const QByteArray &qm, const QList<Key> &keys)
{
    // QTranslator does not copy data given by pointer, so its lookups read straight from the
    // guarded pages. For the same reason guarded is declared before t and outlives it.
    const Guarded guarded(qm);
    QTranslator t;
    if (!t.load(guarded.data(), guarded.size()))
        return false;
    // The results are thrown away; what matters is where the reads go. The comment takes part in
    // the hash, so the second call searches for another entry and then falls back to the one
    // without comment.
    for (const Key &k : keys) {
        (void)t.translate(k.context.constData(), k.source.constData(), nullptr);
        (void)t.translate(k.context.constData(), k.source.constData(), "usage");
    }
    return true;
}

// Numbers in a catalogue are stored with the high byte first: 0x1234 becomes 00 00 12 34.
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

// A block is a tag byte, a four-byte length and the data. Two zero bytes under tag 0x2f give 2f 00
// 00 00 02 00 00.
QByteArray block(uchar tag, const QByteArray &data)
{
    return QByteArray(1, char(tag)) + be32(quint32(data.size())) + data;
}

// The 16 bytes every catalogue starts with; the blocks follow directly.
const QByteArray magic = QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd");

// A catalogue of one hash entry that points at the start of messages.
QByteArray oneMessage(const QByteArray &messages)
{
    // An entry is eight bytes, a hash and an offset into the messages. The hash is arbitrary,
    // since the structural check has to follow the offset whether or not a key leads there.
    return magic + block(0x42, be32(0x1234) + be32(0)) + block(0x69, messages);
}

} // namespace

// initTestCase() loads the shipped catalogue and the list of keys once, and the other tests work
// on changed copies. The pattern is the same throughout: lv::catalogueLooksSound() judges the
// bytes, and lookUpAll() then lets Qt read what was accepted. A wrong acceptance therefore shows
// up as a fault of the test program and not as a failed comparison.
class TstCatalogueCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void soundCatalogues_data();
    void soundCatalogues();
    void damaged_data();
    void damaged();
    void byteFlips();
    void rejectedFlipsCrashQt();
    void cutOff();
    void loadChecked_data();
    void loadChecked();

private:
    QByteArray _qm;
    QList<Key> _keys;
};

void TstCatalogueCheck::initTestCase()
{
    QFile f(QStringLiteral(":/text/lorvane_de"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    _qm = f.readAll();
    // The lower bounds keep the loops over bytes and keys from passing on next to nothing, for
    // instance after a source file that stopped parsing early.
    QVERIFY(_qm.size() > 1000);
    _keys = keysOfSource();
    QVERIFY(_keys.size() > 25);
}

void TstCatalogueCheck::soundCatalogues_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("shipped") << QStringLiteral(":/text/lorvane_de");
    for (const QString &name : QDir(QStringLiteral(LV_WIDGET_FIXTURES)).entryList({QStringLiteral("*.qm")}))
        QTest::newRow(qPrintable(name)) << QStringLiteral(LV_WIDGET_FIXTURES "/") + name;
    // Qt's own catalogues, as lrelease wrote them for Debian.
    const QString qtDir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The rows depend on the Qt installation; where the directory is missing or empty, none are
    // added and the others still run.
    for (const QString &name : QDir(qtDir).entryList({QStringLiteral("qtbase_*.qm")}))
        QTest::newRow(qPrintable(name)) << qtDir + QLatin1Char('/') + name;
}

void TstCatalogueCheck::soundCatalogues()
{
    QFETCH(QString, path);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray qm = f.readAll();
    // Fixtures that lack keys belong here as well, because the check judges structure and not
    // content.
    QVERIFY(lv::catalogueLooksSound(qm));
    QVERIFY(lookUpAll(qm, _keys));
}

void TstCatalogueCheck::damaged_data()
{
    QTest::addColumn<QByteArray>("qm");
    QTest::addColumn<bool>("sound");

    QByteArray badMagic = _qm;
    // A single changed bit in the fourth byte.
    badMagic[3] = char(badMagic[3] ^ 1);
    QTest::newRow("bad magic") << badMagic << false;
    QTest::newRow("nothing but magic") << magic << true;
    QTest::newRow("shorter than the magic") << magic.left(10) << false;
    // The block announces 100 bytes and three follow.
    QTest::newRow("a block longer than the file") << QByteArray(magic + QByteArray(1, char(0x69)) + be32(100) + "abc")
                                                  << false;
    // The length of this block fits the data, so the refusal does not come from its bounds.
    QTest::newRow("a further file to load") << QByteArray(_qm + block(0x96, QByteArray(8, '\0'))) << false;
    QTest::newRow("an unknown block is passed over") << QByteArray(_qm + block(0x77, "whatever")) << true;

    // The context table: a bucket count, the buckets, then lists of names.
    const QByteArray names = QByteArray::fromHex("0000") + QByteArray("\x03" "abc", 4) + QByteArray(1, '\0');
    // One bucket with the value 1. Bucket values count in units of two bytes from the end of the
    // buckets, so the list starts two bytes on, at the name of length 3, and the zero byte ends
    // it. "\x03" is a literal of its own because the letters after it would otherwise be read as
    // further hex digits.
    QTest::newRow("contexts: sound") << QByteArray(_qm + block(0x2f, QByteArray::fromHex("00010001") + names)) << true;
    // A lookup takes the hash modulo the bucket count, so zero would divide by zero.
    QTest::newRow("contexts: no buckets") << QByteArray(_qm + block(0x2f, QByteArray::fromHex("0000"))) << false;
    QTest::newRow("contexts: one byte") << QByteArray(_qm + block(0x2f, QByteArray::fromHex("01"))) << false;
    QTest::newRow("contexts: buckets past the end") << QByteArray(_qm + block(0x2f, QByteArray::fromHex("0009"))) << false;
    // 0x40 units are 128 bytes, far more than the seven that follow the bucket.
    QTest::newRow("contexts: a list past the end")
        << QByteArray(_qm + block(0x2f, QByteArray::fromHex("00010040") + names)) << false;
    QTest::newRow("contexts: a name past the end")
        << QByteArray(_qm + block(0x2f, QByteArray::fromHex("000100010000") + QByteArray("\x09" "abc", 4))) << false;
    QTest::newRow("contexts: a list without its end")
        << QByteArray(_qm + block(0x2f, QByteArray::fromHex("000100010000") + QByteArray("\x03" "abc", 4))) << false;

    // Hash entries and the messages they point at.
    QTest::newRow("messages: sound") << oneMessage(QByteArray::fromHex("03000000020041" "01")) << true;
    // A length of all ones means an empty text and takes no bytes, so the end tag follows at once.
    QTest::newRow("messages: empty translation as lrelease writes it")
        << oneMessage(QByteArray::fromHex("03ffffffff" "01")) << true;
    QTest::newRow("messages: no end tag") << oneMessage(QByteArray::fromHex("0300000002 0041")) << true;
    QTest::newRow("messages: translation past the end") << oneMessage(QByteArray::fromHex("030000001000410041")) << false;
    // As a signed number the length is -16, which would lead backwards out of the message.
    QTest::newRow("messages: negative even translation length")
        << oneMessage(QByteArray::fromHex("03fffffff0" "01")) << false;
    QTest::newRow("messages: length field cut off") << oneMessage(QByteArray::fromHex("030000")) << false;
    QTest::newRow("messages: source text past the end") << oneMessage(QByteArray::fromHex("0600000009616263")) << false;
    QTest::newRow("messages: context past the end") << oneMessage(QByteArray::fromHex("07000000ff61")) << false;
    // Qt looks at the first byte of a comment even when its length is zero, so something has to
    // follow it, as in the next row.
    QTest::newRow("messages: empty comment at the very end") << oneMessage(QByteArray::fromHex("0800000000")) << false;
    QTest::newRow("messages: empty comment, then the end") << oneMessage(QByteArray::fromHex("080000000001")) << true;
    QTest::newRow("messages: obsolete field cut off") << oneMessage(QByteArray::fromHex("050000")) << false;
    // Twelve bytes are one and a half entries.
    QTest::newRow("hashes: not whole entries")
        << QByteArray(magic + block(0x42, be32(1) + be32(0) + be32(2)) + block(0x69, QByteArray::fromHex("01")))
        << false;
    QTest::newRow("hashes: no messages") << QByteArray(magic + block(0x42, be32(1) + be32(0))) << false;
    QTest::newRow("hashes: an entry past the messages")
        << QByteArray(magic + block(0x42, be32(1) + be32(7)) + block(0x69, QByteArray::fromHex("01"))) << false;
}

void TstCatalogueCheck::damaged()
{
    QFETCH(QByteArray, qm);
    QFETCH(bool, sound);
    QCOMPARE(lv::catalogueLooksSound(qm), sound);
    // Only accepted data is looked up, since a rejected catalogue may fault. Qt may still decline
    // to load it, so the result is not checked.
    if (sound)
        (void)lookUpAll(qm, _keys);
}

void TstCatalogueCheck::byteFlips()
{
    // Every byte of the shipped catalogue, changed in four ways.
    int rejected = 0;
    int accepted = 0;
    for (qsizetype i = 0; i < _qm.size(); ++i) {
        // None of the masks is zero, so each variant differs from the original in exactly one
        // byte.
        for (uchar change : {uchar(0x01), uchar(0x10), uchar(0x80), uchar(0xff)}) {
            QByteArray flipped = _qm;
            flipped[i] = char(uchar(flipped[i]) ^ change);
            // Rejected variants are skipped; rejectedFlipsCrashQt() tries such data in a process
            // of its own.
            if (!lv::catalogueLooksSound(flipped)) {
                ++rejected;
                continue;
            }
            ++accepted;
            (void)lookUpAll(flipped, _keys);
        }
    }
    // Most changes fall into texts and hashes and leave a sound catalogue.
    QVERIFY(accepted > rejected);
    QVERIFY(rejected > 0);
}

void TstCatalogueCheck::rejectedFlipsCrashQt()
{
    // Without the check: a catalogue it rejects takes Qt outside the data
    // at the first lookups. Seen in a child process, where the fault ends
    // only the child.
    int crashes = 0;
    int tried = 0;
    // Starts behind the magic, where a change would only make Qt refuse to load. The limit is
    // tested between bytes and each byte adds up to three tries, so at most 402 children are
    // started.
    for (qsizetype i = 16; i < _qm.size() && crashes == 0 && tried < 400; ++i) {
        for (uchar change : {uchar(0x80), uchar(0xff), uchar(0x10)}) {
            QByteArray flipped = _qm;
            flipped[i] = char(uchar(flipped[i]) ^ change);
            if (lv::catalogueLooksSound(flipped))
                continue;
            ++tried;
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            // The child resets the handlers it inherited from the test program and leaves with
            // _exit(), which skips the exit handlers and does not write the parent's buffered
            // output twice.
            if (child == 0) {
                // The fault ends the child as it is, without a sanitizer's report.
                ::signal(SIGSEGV, SIG_DFL);
                ::signal(SIGBUS, SIG_DFL);
                (void)lookUpAll(flipped, _keys);
                ::_exit(0);
            }
            int status = 0;
            QCOMPARE(::waitpid(child, &status, 0), child);
            // A sanitizer build reports the fault and exits instead.
            if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0))
                ++crashes;
        }
    }
    // One crash is enough to show that the check keeps out something real.
    QVERIFY2(crashes > 0, qPrintable(QStringLiteral("%1 rejected catalogues tried").arg(tried)));
}

void TstCatalogueCheck::cutOff()
{
    // Runs from the empty file to the whole one. Some prefixes are sound, such as the first 16
    // bytes, which are the magic alone. Each accepted one gets its own guarded copy ending right
    // before the closed page.
    for (qsizetype n = 0; n <= _qm.size(); ++n) {
        const QByteArray cut = _qm.left(n);
        if (lv::catalogueLooksSound(cut))
            (void)lookUpAll(cut, _keys);
    }
    QVERIFY(lv::catalogueLooksSound(_qm));
}

void TstCatalogueCheck::loadChecked_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("loads");
    QTest::newRow("the shipped catalogue") << QStringLiteral("sound") << true;
    QTest::newRow("a damaged one") << QStringLiteral("damaged") << false;
    QTest::newRow("a FIFO with a writer that never writes") << QStringLiteral("fifo") << false;
    QTest::newRow("a directory") << QStringLiteral("dir") << false;
    QTest::newRow("missing") << QStringLiteral("missing") << false;
}

void TstCatalogueCheck::loadChecked()
{
    QFETCH(QString, kind);
    QFETCH(bool, loads);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString path = tmp.filePath(QStringLiteral("lorvane_de.qm"));
    int writer = -1;
    if (kind == QLatin1String("sound") || kind == QLatin1String("damaged")) {
        QByteArray qm = _qm;
        // A context table without buckets, the same damage as in damaged_data(), behind an
        // otherwise sound catalogue.
        if (kind == QLatin1String("damaged"))
            qm += block(0x2f, QByteArray::fromHex("0000"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(qm), qm.size());
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        // Opening for reading and writing does not wait for a partner and leaves a writer in
        // place, so a reader would wait for data instead of seeing the end of the file.
        writer = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
    } else if (kind == QLatin1String("dir")) {
        QVERIFY(QDir().mkdir(path));
    }

    QElapsedTimer clock;
    clock.start();
    lv::Catalogue cat;
    QCOMPARE(cat.loadChecked(path), loads);
    QVERIFY(clock.elapsed() < 5000);
    // translate() gives an empty string for a miss and not the key, unlike tr(), so a failed load
    // can be told from a successful one here.
    QCOMPARE(cat.translate("LvWindow", "Window Title"),
             loads ? QStringLiteral("Vorlenta Merkanto") : QString());
    QCOMPARE(cat.isEmpty(), !loads);
    // Closed only after the load, since the FIFO needs its writer during it.
    if (writer >= 0)
        ::close(writer);
}

QTEST_GUILESS_MAIN(TstCatalogueCheck)
#include "tst_catcheck.moc"
