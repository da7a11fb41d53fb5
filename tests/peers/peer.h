/* Shared by the misbehaving peers the launcher's tests start. */
#ifndef LV_PEER_H
#define LV_PEER_H

#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <signal.h>
#include <time.h>

/* A crashed test must not leave peers behind for long. */
#ifndef LV_PEER_LIFETIME
#define LV_PEER_LIFETIME 120
#endif

/* Whatever the starter blocked or ignored is not ours to inherit. */
static inline void lv_peer_default_signals(void)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
}

/* Sleeps until a signal ends the process or the lifetime is up. */
static inline void lv_peer_idle(void)
{
    struct timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += LV_PEER_LIFETIME;
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec))
            return;
        struct timespec step = {1, 0};
        nanosleep(&step, NULL);
    }
}

#endif
