#pragma once

#include "core/platform/Handles.h"

#include <QtGlobal>

namespace lv {

// Sockets: the probe of the server's port.
class SocketOps
{
public:
    // TimedOut: nothing completed the connection within the time given (a
    // listener whose queue is full, or one that never accepts).
    enum class ConnectResult { Connected, Refused, TimedOut, Failed };

    virtual ~SocketOps() = default;

    virtual bool startSockets() = 0;
    virtual Socket openTcpSocket() = 0; // null on failure
    // Waits at most ms for the connection to complete.
    virtual ConnectResult connectLoopback(OpenSocket &socket, quint16 port, int ms) = 0;
    // For the handles only.
    virtual void closeSocket(OpenSocket *socket) = 0;
};

} // namespace lv
