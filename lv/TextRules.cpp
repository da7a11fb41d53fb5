#include "lv/TextRules.h"

#include "platform/PathStyle.h"

#include <climits>

namespace lv {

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
    // An empty placeholder counts as never found; it would match everywhere and pos would not
    // advance.
    for (const Replacement &r : replacements)
        next.append(r.placeholder.isEmpty() ? -1 : text.indexOf(r.placeholder, 0, Qt::CaseSensitive));
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    for (;;) {
        qsizetype first = -1;
        for (qsizetype k = 0; k < next.size(); ++k) {
            // Strictly less, so when two placeholders match at the same place the one earlier in
            // the list wins.
            if (next.at(k) >= 0 && (first < 0 || next.at(k) < next.at(first)))
                first = k;
        }
        if (first < 0)
            break;
        const Replacement &r = replacements.at(first);
        out += QStringView(text).mid(pos, next.at(first) - pos);
        out += r.text;
        // Continues behind the placeholder in the source text, so inserted text is never searched
        // for placeholders itself.
        pos = next.at(first) + r.placeholder.size();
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
    // Either slash counts as an ending, so a root such as "/" does not get a second separator.
    if (dir.endsWith(QLatin1Char('\\')) || dir.endsWith(QLatin1Char('/')))
        return dir + name;
    return dir + QLatin1Char(pathSeparator) + name;
}

QString quoteForCommand(const QString &value)
{
    QString quoted = value;
    // QProcess reads three quotes in a command line as one literal quote: a"b becomes a"""b. The
    // enclosing quotes are left to the caller.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\"\""));
    return quoted;
}

bool hasBadPhpChars(const QByteArray &bytes)
{
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // Without the cast, bytes from 128 up could be negative. They are refused, as are control
        // characters and '~' (126).
        if (b < 32 || b > 125)
            return true;
    }
    return false;
}

SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory)
{
    if (baseName.isEmpty() || isDirectory || !baseName.startsWith(QLatin1String("sess_")))
        return SessionEntry::Other;
    if (baseName.size() < 6)
        return SessionEntry::Traced;
    const QChar c = baseName.at(5);
    const bool hex = (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                     || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                     || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    // Only the first character after the prefix is tested: "sess_4x" gives Delete, "sess_x4"
    // Traced.
    return hex ? SessionEntry::Delete : SessionEntry::Traced;
}

ChildPid scanChildPid(const QString &log)
{
    // A character beyond Latin-1 is neither a digit nor part of "Child ",
    // and so is the '?' it becomes.
    const QByteArray bytes = log.toLatin1();
    ChildPidScanner scanner;
    scanner.feed(bytes.constData(), bytes.size());
    return scanner.result();
}

void ChildPidScanner::feed(const char *data, qsizetype size)
{
    static const char needle[] = "Child ";
    constexpr int needleSize = 6;
    for (qsizetype i = 0; i < size && !_finished; ++i, ++_seen) {
        const char c = data[i];
        if (_inDigits) {
            if (c < '0' || c > '9') {
                _finished = true;
                break;
            }
            if (_found.pid < 0)
                continue; // overflowed: keep consuming the digits, name no process
            const int digit = c - '0';
            if (_found.pid > (INT_MAX - digit) / 10)
                _found.pid = -1;
            else
                _found.pid = _found.pid * 10 + digit;
            continue;
        }
        // No letter of "Child " repeats, so a mismatch starts over, at this
        // character when it is a 'C'.
        if (c == needle[_matched])
            ++_matched;
        else
            _matched = c == needle[0] ? 1 : 0;
        if (_matched == needleSize) {
            const qint64 index = _seen + 1 - needleSize;
            _found.index = index > INT_MAX ? INT_MAX : static_cast<int>(index);
            _inDigits = true;
        }
    }
}

} // namespace lv
