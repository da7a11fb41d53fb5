#pragma once

#include <QtGlobal>

namespace lv {

enum class ProbeOutcome { Answered, Refused, NoAnswer, NoSocketLayer };
// Asks whether a server still answers on 127.0.0.1:port.
ProbeOutcome probeServer(quint16 port);

} // namespace lv
