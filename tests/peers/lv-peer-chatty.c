/* A browser that talks on its standard output and error all the time, as
 * real ones do, and dies as any program does when a pipe it writes to has no
 * reader any more. */
#include "peer.h"

#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    lv_peer_default_signals();
    signal(SIGPIPE, SIG_DFL);
    struct timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += LV_PEER_LIFETIME;
    static const char out[] = "chatty: page loaded\n";
    static const char err[] = "chatty: warning: something harmless\n";
    for (;;) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec))
            return 0;
        (void)!write(STDOUT_FILENO, out, sizeof out - 1);
        (void)!write(STDERR_FILENO, err, sizeof err - 1);
        struct timespec step = {0, 50 * 1000 * 1000};
        nanosleep(&step, NULL);
    }
}
