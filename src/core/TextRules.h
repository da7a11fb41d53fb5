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

// Whether path can go into the server's configuration (and, intoPhpIni,
// into php.ini's quoted values) as it is: "${" is a variable to both, and a
// double quote ends PHP's string.
bool carriesInConfig(const QString &path, bool intoPhpIni);

// Bytes PHP cannot take in a path: below space, or above '}'.
bool hasBadPhpChars(const QByteArray &bytes);

enum class SessionEntry {
    Other,    // not a session file
    Traced,   // named like one, but its sixth character is missing or no hex digit
    Delete,   // "sess_" and a hexadecimal digit
};
SessionEntry classifySessionEntry(const QString &baseName, bool isDirectory);

struct ChildPid {
    int index = -1;   // of the first "Child ", -1 when there is none
    qint64 pid = 0;   // the child to stop; -1 when its digits overflow
    // Apache 2.2 names the child in the first "Child " and the digits after
    // it. Where those name none (no "Child ", or no digit after it, as in
    // 2.4's "Child process is running"), the last "Parent: Created child
    // process " with digits does, as 2.4 writes it: its index, else -1.
    int created = -1;
    // The log names a child: the close's child step is taken.
    bool named() const { return index >= 0 || created >= 0; }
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
    ChildPid result() const;

    // A needle searched through pieces: a match may begin in one and end in
    // the next, so the end of what came before is kept.
    struct Search {
        const char *needle;
        qsizetype size;
        qsizetype anchor1, anchor2; // two of its bytes seldom seen together
        QByteArray carry; // at most size - 1 bytes before the piece
        // The position in data just after the first match that ends at or
        // after from; -1 when there is none.
        qsizetype find(const char *data, qsizetype dataSize, qsizetype from);
    };
    // Decimal digits as a process id: -1 once the value passes INT_MAX.
    struct Digits {
        qint64 value = 0;
        bool any = false;
        // The digits at data's start, how many of them; fewer than size
        // when a non-digit ends them.
        qsizetype take(const char *data, qsizetype size);
    };

private:
    qint64 _seen = 0; // characters fed before this piece
    bool _finished = false;
    // The first "Child ", then its digits.
    Search _child{"Child ", 6, 0, 4, {}}; // "C", "d"
    bool _inChildDigits = false;
    int _childIndex = -1;
    Digits _childDigits;
    // Each "Parent: Created child process ", then its digits; the last with
    // digits counts.
    Search _created{"Parent: Created child process ", 30, 8, 17, {}}; // "C", "h"
    bool _inCreatedDigits = false;
    int _createdAt = -1;
    Digits _createdDigits;
    int _lastCreatedIndex = -1;
    qint64 _lastCreatedPid = 0;
};

extern const QString mediumPlaceholder;  // E:\portable_apache\ (backslash)
extern const QString tempPlaceholder; // %TEMP%

} // namespace lv
