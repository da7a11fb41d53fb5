#pragma once

#include <QByteArray>
#include <QString>

// Rules on texts: placeholders, paths, command lines, names and the log.
namespace lv {

// Replaces every occurrence, left to right, case-sensitively; the search
// resumes after the inserted text, which is never searched again.
void replacePlaceholder(QString &text, const QString &placeholder, const QString &replacement);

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

extern const QString mediumPlaceholder;  // E:\portable_apache\ (backslash)
extern const QString tempPlaceholder; // %TEMP%

} // namespace lv
