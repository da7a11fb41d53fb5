/* Ignores SIGTERM, so only SIGKILL (or its lifetime) ends it. */
#include "peer.h"
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    lv_peer_default_signals();
    signal(SIGTERM, SIG_IGN);
    /* Only now may a test rely on SIGTERM being ignored. */
    printf("ready %ld\n", (long)getpid());
    fflush(stdout);
    lv_peer_idle();
    return 0;
}
