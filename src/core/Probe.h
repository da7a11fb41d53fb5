#pragma once

#include <QString>
#include <QtGlobal>

namespace lv {

// Unresponsive: something holds the port but completes no connection (its
// queue is full, it never accepts).
enum class ProbeOutcome { Answered, Refused, Unresponsive, NoAnswer, NoSocketLayer };
// Asks whether a server still answers on 127.0.0.1:port. Never waits longer
// than probeWaitMs() for one connection.
ProbeOutcome probeServer(quint16 port);

// The server's port: the setting when it is a port number (1 to 65535),
// else 8081, the port a medium without the setting serves on.
quint16 serverPortOf(const QString &setting);

// Another program has the port: one that answers, or one that holds it
// without ever completing a connection.
inline bool portHeld(ProbeOutcome outcome)
{
    return outcome == ProbeOutcome::Answered || outcome == ProbeOutcome::Unresponsive;
}

// How long one connection may take before its listener counts as
// unresponsive. Loopback completes in microseconds; Windows retries a
// refused one for about two seconds before it says so.
constexpr int probeWaitMs()
{
#ifdef Q_OS_WIN
    return 3000;
#else
    return 500;
#endif
}

} // namespace lv
