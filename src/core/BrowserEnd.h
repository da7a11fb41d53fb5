#pragma once

#include <QByteArray>
#include <QString>

namespace lv {

// A browser command that fails this soon never showed the user a page.
constexpr qint64 browserFailWindowMs = 5000;

// Whether the end of the browser command was a start that failed rather
// than a browser the user closed: a failure status within the first
// seconds, or the shell's "cannot run" (126) and "not found" (127) however
// late (a dialog may have kept the script waiting). An end by a signal
// someone sent (HUP, INT, KILL, TERM) is an end, not a failure.
bool browserStartFailed(bool normalExit, int exitCode, qint64 ranMs);

// Whether the launcher reads what the browser command says: its error
// stream goes to a file in the scratch directory. Windows would keep that
// directory while a browser left open holds the file, and its browsers say
// nothing there.
#ifdef _WIN32
constexpr bool browserErrorsRead = false;
#else
constexpr bool browserErrorsRead = true;
#endif

// The last bytes of a file, from the start of a line: enough for the last
// lines of what a command wrote, however much it wrote before.
QByteArray fileTail(const QString &path);

// The reason the command gave: its last few non-empty lines, without the
// "name: " tag a script puts before each of its own lines.
QString browserReason(const QByteArray &tail);

} // namespace lv
