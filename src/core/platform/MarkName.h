#pragma once

namespace lv {

// The environment variable that carries the run's mark to the server.
inline const char *serverMarkName()
{
    return "LORVANE_RUN";
}

} // namespace lv
