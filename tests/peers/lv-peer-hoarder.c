/* A server process that takes long to die: it leads a group of its own and
 * holds as many MiB as its first argument says, each page written, which
 * the kernel has to free when it is killed. With "forget" as the second, it
 * overwrites its environment, so that what /proc shows of it carries no
 * mark, as with a process that is dying. */
#include "peer.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    lv_peer_default_signals();
    const long mib = argc > 1 ? atol(argv[1]) : 256;
    if (mib <= 0 || setpgid(0, 0) != 0)
        return 2;
    const size_t size = (size_t)mib << 20;
    char *held = malloc(size);
    if (!held)
        return 2;
    memset(held, 1, size);
    if (argc > 2 && strcmp(argv[2], "forget") == 0) {
        for (char **e = environ; *e; ++e)
            memset(*e, 'x', strlen(*e));
    }
    printf("ready %ld\n", (long)getpid());
    fflush(stdout);
    lv_peer_idle();
    free(held);
    return 0;
}
