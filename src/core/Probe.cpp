/*
 * Turns the port setting into a usable number and finds out with up to three loopback connections
 * what, if anything, listens there.
 */
#include "core/Probe.h"

#include "core/platform/Platform.h"

namespace lv {

quint16 serverPortOf(const QString &setting)
{
    bool ok = false;
    const uint port = setting.trimmed().toUInt(&ok, 10);
    // " 8080 " gives 8080; "0", "65536", "80a" and an empty text all give 8081.
    return ok && port >= 1 && port <= 65535 ? quint16(port) : quint16(8081);
}

ProbeOutcome probeServer(quint16 port)
{
    Platform &p = platform();
    if (!p.startSockets())
        return ProbeOutcome::NoSocketLayer;
    // Only a socket that cannot be opened or an inconclusive connect uses up a try, so the pauses
    // add at most 180 ms.
    for (int retries = 0; retries < 3; ++retries) {
        const Socket s = p.openTcpSocket();
        if (!s) {
            p.sleepMs(60);
            continue;
        }
        const Platform::ConnectResult r = p.connectLoopback(*s, port, probeWaitMs());
        if (r == Platform::ConnectResult::Connected)
            return ProbeOutcome::Answered;
        if (r == Platform::ConnectResult::Refused)
            return ProbeOutcome::Refused;
        // Once more would only wait as long again.
        if (r == Platform::ConnectResult::TimedOut)
            return ProbeOutcome::Unresponsive;
        p.sleepMs(30);
    }
    // Three tries without a verdict: portHeld() counts this as a free port.
    return ProbeOutcome::NoAnswer;
}

} // namespace lv
