#pragma once

namespace lv {

// The signals that end the launcher, and the medium's start that waits for
// its window.
class SignalOps
{
public:
    virtual ~SignalOps() = default;

    // SIGTERM, SIGHUP and SIGINT (a logout, kill, Ctrl+C) are caught and
    // queued; the descriptor becomes readable when one is waiting. -1 when
    // they cannot be caught.
    virtual int catchEndSignals() = 0;
    // The next queued signal, 0 when none.
    virtual int takeEndSignal() = 0;

    // The window is up: the medium's start, which waits to check the
    // machine's libraries only where the window never comes, hears it
    // (SIGUSR1 to the parent named in LORVANE_START_PID, and only to it).
    // Nothing where no such start waits.
    virtual void tellStarterWindowUp() = 0;
    // The start keeps what the loader says about a launcher that cannot
    // load, and hands the real standard error on (LORVANE_STDERR_FD): once
    // the launcher runs, it writes there again. Called first in main().
    virtual void takeStarterStderr() = 0;
    // A launcher whose start waits for it ends with that start, killed as
    // the start is killed (the start used to become the launcher): the
    // guard then ends the server as after any kill.
    virtual void endWithStarter() = 0;
};

} // namespace lv
