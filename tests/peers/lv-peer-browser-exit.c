/* A browser command that returns at once: one that hands off to an already
 * running instance (no arguments), or one that fails to start.
 *
 *   lv-peer-browser-exit [STATUS [MESSAGE [ONCE]]]
 *
 * Writes MESSAGE ("-": nothing) to its error stream and ends with STATUS.
 * With ONCE, only while that file is missing (it is made): later starts
 * stay, as a browser that came up does. */
#include "peer.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    lv_peer_default_signals();
    if (argc > 3) {
        int fd = open(argv[3], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            lv_peer_idle();
            return 0;
        }
        if (fd >= 0)
            close(fd);
    }
    if (argc > 2 && strcmp(argv[2], "-") != 0)
        fprintf(stderr, "%s\n", argv[2]);
    return argc > 1 ? atoi(argv[1]) : 0;
}
