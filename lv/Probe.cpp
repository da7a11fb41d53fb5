#include "lv/Probe.h"

#include "platform/Platform.h"

namespace lv {

ProbeOutcome probeServer(quint16 port)
{
    Platform &p = platform();
    if (!p.startSockets())
        return ProbeOutcome::NoSocketLayer;
    for (int retries = 0; retries < 3; ++retries) {
        const int s = p.openTcpSocket();
        if (s < 0) {
            p.sleepMs(60);
            continue;
        }
        const Platform::ConnectResult r = p.connectLoopback(s, port);
        p.closeSocket(s);
        if (r == Platform::ConnectResult::Connected)
            return ProbeOutcome::Answered;
        if (r == Platform::ConnectResult::Refused)
            return ProbeOutcome::Refused;
        p.sleepMs(30);
    }
    return ProbeOutcome::NoAnswer;
}

} // namespace lv
