/*
 * Fills in placeholders, joins and vets paths, sorts session file names and finds the server
 * child's process id in a log. The rules are plain functions except the log scan, whose state
 * lives in ChildPidScanner because a needle or a number may be split between two pieces. There
 * feed looks for the first "Child " and for the "Parent: Created child process " lines in the same
 * bytes, and result chooses between the two at any moment.
 */
#include "core/TextRules.h"

#include "core/FindBytes.h"
#include "core/platform/PathStyle.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace lv {

// The trailing backslash is part of the match, so a replacement has to bring its own separator.
const QString mediumPlaceholder = QStringLiteral("E:\\portable_apache\\");
const QString tempPlaceholder = QStringLiteral("%TEMP%");

void replacePlaceholder(QString &text, const QString &placeholder, const QString &replacement)
{
    text = replacePlaceholders(text, {Replacement{placeholder, replacement}});
}

QString replacePlaceholders(const QString &text, const QList<Replacement> &replacements)
{
    // The next occurrence of each placeholder at or after pos; -1 when none
    // is left. Each search only moves forward, so the text is read once per
    // placeholder.
    QList<qsizetype> next;
    // An empty placeholder would match everywhere without moving pos on, so it counts as absent
    // from the start.
    for (const Replacement &r : replacements)
        next.append(r.placeholder.isEmpty() ? -1 : text.indexOf(r.placeholder, 0, Qt::CaseSensitive));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        qsizetype first = -1;
        for (qsizetype k = 0; k < next.size(); ++k) {
            if (next.at(k) >= 0 && (first < 0 || next.at(k) < next.at(first)))
                first = k;
        }
        if (first < 0)
            break;
        const Replacement &r = replacements.at(first);
        out += QStringView(text).mid(pos, next.at(first) - pos);
        out += r.text;
        pos = next.at(first) + r.placeholder.size();
        // Only occurrences that began before the new pos are stale. With "ab" and "bc" on "abc",
        // replacing "ab" moves pos to 2, so the "bc" noted at 1 is searched anew and not found.
        for (qsizetype k = 0; k < next.size(); ++k) {
            if (next.at(k) >= 0 && next.at(k) < pos)
                next[k] = text.indexOf(replacements.at(k).placeholder, pos, Qt::CaseSensitive);
        }
    }
    out += QStringView(text).mid(pos);
    return out;
}

QString joinPath(const QString &dir, const QString &name)
{
    if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
        return dir + name;
    // An empty dir gets the separator too, so the result then begins with it.
    return dir + QLatin1Char(pathSeparator) + name;
}

QString quoteForCommand(const QString &value)
{
    QString quoted = value;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    return quoted;
}

bool carriesInConfig(const QString &path, bool intoPhpIni)
{
    return !(intoPhpIni && path.contains(QLatin1Char('"'))) && !path.contains(QLatin1String("${"));
}

bool hasBadPhpChars(const QByteArray &bytes)
{
    for (char c : bytes) {
        // Plain char may be signed: without the cast a byte such as 0xC3 could compare as
        // negative. The upper limit rules out '~' (126) as well.
        const auto b = static_cast<unsigned char>(c);
        if (b < 32 || b > 125)
            return true;
    }
    return false;
}

SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory)
{
    if (baseName.isEmpty() || isDirectory || !baseName.startsWith(QLatin1String("sess_")))
        return SessionEntry::Other;
    // "sess_" alone has five characters, so there is no position 5 to read below.
    if (baseName.size() < 6)
        return SessionEntry::Traced;
    const QChar c = baseName.at(5);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    return hex ? SessionEntry::Delete : SessionEntry::Traced;
}

// The whole log goes in as one piece, so the indexes found are positions in log itself.
ChildPid scanChildPid(const QString &log)
{
    // A character beyond Latin-1 is neither a digit nor part of "Child ",
    // and so is the '?' it becomes.
    const QByteArray bytes = log.toLatin1();
    ChildPidScanner scanner;
    scanner.feed(bytes.constData(), bytes.size());
    return scanner.result();
}

namespace {

// Positions are counted in 64 bits but reported as int; beyond INT_MAX they stay at INT_MAX
// instead of wrapping to a negative, which would read as "not found".
int clampIndex(qint64 index)
{
    return index > INT_MAX ? INT_MAX : static_cast<int>(index);
}

} // namespace

qsizetype ChildPidScanner::Search::find(const char *data, qsizetype dataSize, qsizetype from)
{
    // The carry adjoins data's first byte, so it matters only for a search from 0. It stays empty
    // after a hit, so bytes of a finished match are not used again.
    const QByteArray before = from == 0 ? carry : QByteArray();
    carry.clear();
    if (!before.isEmpty()) {
        // Only a match that begins before data: one wholly in it is found below.
        QByteArray joined = before;
        joined.append(data, std::min(dataSize, size - 1));
        // With needle "Child ", carry "Chi" and data "ld 7", the hit at 0 in the joined text gives
        // 0 + 6 - 3 = 3, the position of the '7' in data.
        const char *hit = findBytes(joined.constData(), joined.size(), needle, size, anchor1, anchor2);
        if (hit && hit - joined.constData() < before.size())
            return hit - joined.constData() + size - before.size();
    }
    if (const char *hit = findBytes(data + from, dataSize - from, needle, size, anchor1, anchor2))
        return hit - data + size;
    // The end that may begin a match in the next piece.
    if (dataSize - from >= size - 1)
        carry = QByteArray(data + dataSize - (size - 1), size - 1);
    else
        carry = (before + QByteArray(data + from, dataSize - from)).right(size - 1);
    return -1;
}

qsizetype ChildPidScanner::Digits::take(const char *data, qsizetype size)
{
    qsizetype i = 0;
    for (; i < size && data[i] >= '0' && data[i] <= '9'; ++i) {
        any = true;
        if (value < 0)
            continue; // overflowed: keep consuming the digits, name no process
        const int digit = data[i] - '0';
        // Tested before multiplying: 214748364 followed by 7 gives exactly INT_MAX and passes,
        // followed by 8 it becomes -1.
        if (value > (INT_MAX - digit) / 10)
            value = -1;
        else
            value = value * 10 + digit;
    }
    return i;
}

void ChildPidScanner::feed(const char *data, qsizetype size)
{
    // Skipped text is still counted.
    if (_finished || size <= 0) {
        _seen += std::max<qsizetype>(size, 0);
        return;
    }
    // The first "Child " and the digits right after it.
    qsizetype pos = 0;
    if (!_inChildDigits && _childIndex < 0) {
        pos = _child.find(data, size, 0);
        if (pos >= 0) {
            _childIndex = clampIndex(_seen + pos - _child.size);
            _inChildDigits = true;
        }
    }
    // pos is the spot after a match just found, 0 when digits continue from the previous piece,
    // and -1 when there was no match.
    if (_inChildDigits && pos >= 0) {
        const qsizetype taken = _childDigits.take(data + pos, size - pos);
        // Digits that reach the end of the piece may go on in the next, so the state stays open
        // until a non-digit is seen.
        if (pos + taken < size) {
            _inChildDigits = false;
            // Digits there: the 2.2 form names the child, nothing later counts.
            if (_childDigits.any) {
                _finished = true;
                _seen += size;
                return;
            }
        }
    }
    // Apache 2.4's line, each of them: the last with digits counts.
    qsizetype at = 0;
    // Starts again at 0, since these lines may stand before the "Child " found above.
    while (at < size) {
        if (_inCreatedDigits) {
            const qsizetype taken = _createdDigits.take(data + at, size - at);
            at += taken;
            if (at == size)
                break;
            _inCreatedDigits = false;
            if (_createdDigits.any) {
                _lastCreatedIndex = _createdAt;
                _lastCreatedPid = _createdDigits.value;
            }
        }
        const qsizetype end = _created.find(data, size, at);
        if (end < 0)
            break;
        _createdAt = clampIndex(_seen + end - _created.size);
        _createdDigits = Digits();
        _inCreatedDigits = true;
        at = end;
    }
    _seen += size;
}

ChildPid ChildPidScanner::result() const
{
    ChildPid found;
    found.index = _childIndex;
    found.pid = _childDigits.value;
    if (_childDigits.any)
        return found;
    // The text may end right after the digits, with no non-digit to close them. Such an open
    // number is later than the last stored one and wins.
    if (_inCreatedDigits && _createdDigits.any) {
        found.created = _createdAt;
        found.pid = _createdDigits.value;
    } else if (_lastCreatedIndex >= 0) {
        found.created = _lastCreatedIndex;
        found.pid = _lastCreatedPid;
    }
    return found;
}

} // namespace lv
