/* Stands in for an editor a page started: on SIGTERM it takes a moment to
   save its work into the file named by its argument, then ends. SIGKILL
   leaves the file unwritten. */
#include "peer.h"
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static const char *target;

static void save(int sig)
{
    (void)sig;
    struct timespec step = {0, 200 * 1000000L};
    nanosleep(&step, NULL);
    int fd = open(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) {
        static const char saved[] = "saved\n";
        if (write(fd, saved, sizeof saved - 1) < 0) {
            /* Unsaved: the test sees the file empty. */
        }
        close(fd);
    }
    _exit(0);
}

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    target = argv[1];
    lv_peer_default_signals();
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = save;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, NULL);
    lv_peer_idle();
    return 0;
}
