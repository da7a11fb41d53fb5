/* Swaps two entries of a directory over and over (a directory and a link to
 * somewhere else, say), as a process of the same user may do while the
 * launcher cleans that directory up. Ends when killed, after its lifetime,
 * or when an entry is gone. */
#define _GNU_SOURCE
#include "peer.h"
#include <fcntl.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PATH-A PATH-B\n", argv[0]);
        return 2;
    }
    lv_peer_default_signals();
    printf("ready %ld\n", (long)getpid());
    fflush(stdout);
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (unsigned long n = 0;; ++n) {
        if (syscall(SYS_renameat2, AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) != 0
            && errno == ENOENT)
            return 0;
        if ((n & 1023) == 0) {
            clock_gettime(CLOCK_MONOTONIC, &now);
            if (now.tv_sec - start.tv_sec > LV_PEER_LIFETIME)
                return 0;
        }
    }
}
