/*
 * A server that listens on 127.0.0.1:8081, forks one worker, which stays in
 * the server's process group, names it in the error log (the path after -E)
 * the way a server's log does, and idles.  With --child-ignores-term the
 * worker survives SIGTERM.
 */
#include "peer.h"
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

int main(int argc, char **argv)
{
    const char *log = NULL;
    int childIgnoresTerm = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-E") == 0 && i + 1 < argc)
            log = argv[++i];
        else if (strcmp(argv[i], "--child-ignores-term") == 0)
            childIgnoresTerm = 1;
    }
    if (!log) {
        fputs("lv-peer-forker: no -E LOG\n", stderr);
        return 2;
    }

    lv_peer_default_signals();

    /* Answers like a server, so the launcher goes on to start the browser. */
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8081);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(s, 8) != 0) {
        perror("lv-peer-forker: listen");
        return 1;
    }
    /* Set before the fork, so the worker ignores SIGTERM before the log names it. */
    if (childIgnoresTerm)
        signal(SIGTERM, SIG_IGN);

    pid_t child = fork();
    if (child < 0) {
        perror("lv-peer-forker: fork");
        return 1;
    }
    if (child == 0) {
        lv_peer_idle();
        _exit(0);
    }
    signal(SIGTERM, SIG_DFL);

    int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("lv-peer-forker: open log");
        kill(child, SIGKILL);
        return 1;
    }
    char line[64];
    int n = snprintf(line, sizeof line, "[mpm:notice] Child %ld started\n", (long)child);
    if (write(fd, line, (size_t)n) != n) {
        perror("lv-peer-forker: write log");
        kill(child, SIGKILL);
        return 1;
    }
    close(fd);

    lv_peer_idle();
    return 0;
}
