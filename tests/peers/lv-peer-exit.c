/* A server that gives up at once, as one with a broken configuration does. */
#include "peer.h"
#include <stdio.h>

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    fputs("lv-peer-exit: giving up\n", stderr);
    return 1;
}
