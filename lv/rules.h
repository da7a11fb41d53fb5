#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>

// The launcher's rules that need no window, so that they can be tested alone.
namespace lv {

// Paths cross to the OS in its own encoding.
QByteArray toOs(const QString &path);
QString fromOs(const QByteArray &path);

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

// The writable directory for the scratch directory, tried in this order:
// TEMP (unless USERPROFILE holds characters PHP cannot take), PUBLIC, the
// sub-directories of ALLUSERSPROFILE that take a probe file, ALLUSERSPROFILE,
// the root directory. std::nullopt when none is writable.
std::optional<QString> chooseScratchBase(const QString &scratchName);

// Creates dir, empties a leftover one or replaces what stands in its place.
// true when dir is then a real directory owned by us.
bool prepareScratchDir(const QString &dir);

// Deletes the content of dir depth-first, and dir itself when remove is set,
// retrying its removal with growing pauses. Links are removed, never entered.
void cleanUpTree(const QString &dir, bool remove);

enum class RenderResult { Written, MissingTemplate, EmptyTemplate, CannotWrite };
// Renders the php.ini template into tmpDir/php.ini, the medium placeholder
// replaced by myPwd. Every other byte is copied unchanged.
RenderResult renderPhpIni(const QString &templatePath, const QString &myPwd, const QString &tmpDir);

// The whole file as Latin-1 text, one character a byte; std::nullopt when it
// cannot be opened.
std::optional<QString> readLatin1File(const QString &path);

// Deletes the PHP session files in dir.
void sweepSessionFiles(const QString &dir);

enum class ProbeOutcome { Answered, Refused, NoAnswer, NoSocketLayer };
// Asks whether a server still answers on 127.0.0.1:port.
ProbeOutcome probeServer(quint16 port);

extern const QString mediumPlaceholder;  // E:\portable_apache\ (backslash)
extern const QString tempPlaceholder; // %TEMP%

} // namespace lv
