/* A browser that hands off to an already running instance and returns. */
#include "peer.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return 0;
}
