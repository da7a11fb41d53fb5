#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Rules on texts: placeholders, paths, command lines, names and the log.
namespace lv {

// Replaces every occurrence, left to right, case-sensitively; the search
// resumes after the inserted text, which is never searched again.
void replacePlaceholder(QString &text, const QString &placeholder, const QString &replacement);

struct Replacement {
    QString placeholder;
    QString text;
};
// All placeholders in one pass, in linear time: at each point the earliest
// occurrence of any of them is replaced (the first listed where two start
// at the same place), and no inserted text is searched again, so no
// replacement sees another's output.
QString replacePlaceholders(const QString &text, const QList<Replacement> &replacements);

// Appends a separator unless dir already ends in one ('\' or '/'), then name.
QString joinPath(const QString &dir, const QString &name);

// A value put into a double-quoted word of a command line stays inside that
// word: each double quote becomes three.
QString quoteForCommand(const QString &value);

// Bytes PHP cannot take in a path: below space, or above '}'.
bool hasBadPhpChars(const QByteArray &bytes);

enum class SessionEntry {
    Other,    // not a session file
    Traced,   // named like one, but its sixth character is missing or no hex digit
    Delete,   // "sess_" and a hexadecimal digit
};
SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory);

struct ChildPid {
    int index = -1;  // of the first "Child ", -1 when there is none
    qint64 pid = 0;  // the digits after it; -1 when they overflow
};
ChildPid scanChildPid(const QString &log);

// The same scan over a text that comes in pieces, so that a log of any size
// is scanned without being held.
class ChildPidScanner
{
public:
    void feed(const char *data, qsizetype size);
    // The digits after the first "Child " have ended: more text changes nothing.
    bool finished() const { return _finished; }
    // What the text fed so far gives.
    ChildPid result() const { return _found; }

private:
    qint64 _seen = 0;     // characters fed so far
    int _matched = 0;     // characters of "Child " matched at the end
    bool _inDigits = false;
    bool _finished = false;
    ChildPid _found;
};

extern const QString mediumPlaceholder;  // E:\portable_apache\ (backslash)
extern const QString tempPlaceholder; // %TEMP%

} // namespace lv
