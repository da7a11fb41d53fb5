/* Starts a program and waits, without polling, for its window to be mapped:
 * prints the milliseconds from the start to the window shown, the
 * program's resident memory at that moment (it is stopped at once), its
 * peak resident memory (VmHWM) and the peak of its child processes
 * together (the launcher's guard), in kB, then kills them.
 *   lv-bench-window TITLE PROGRAM [ARGS...]
 * Needs an X server without a window manager (Xvfb): a top-level window is
 * then a child of the root window, whose map this sees. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int titled(xcb_connection_t *c, xcb_window_t w, const char *title)
{
    xcb_get_property_reply_t *r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), NULL);
    int same = 0;
    if (r) {
        const int len = xcb_get_property_value_length(r);
        same = len == (int)strlen(title) && memcmp(xcb_get_property_value(r), title, (size_t)len) == 0;
        free(r);
    }
    return same;
}

/* A field of /proc/PID/status in kB ("VmRSS:"), -1 when absent. */
static long statusKb(pid_t pid, const char *field)
{
    char path[64], line[256];
    long kb = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    const size_t n = strlen(field);
    while (fgets(line, sizeof line, f))
        if (strncmp(line, field, n) == 0)
            kb = strtol(line + n, NULL, 10);
    fclose(f);
    return kb;
}

/* The peak resident memory of PID's children together; they are killed. */
static long childrenHwmKb(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)pid, (int)pid);
    FILE *f = fopen(path, "r");
    long sum = 0;
    int child;
    while (f && fscanf(f, "%d", &child) == 1) {
        const long kb = statusKb(child, "VmHWM:");
        if (kb > 0)
            sum += kb;
        kill(child, SIGKILL);
    }
    if (f)
        fclose(f);
    return sum;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "%s: no X display\n", argv[0]);
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));

    const double t0 = nowMs();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    xcb_generic_event_t *e;
    int found = 0;
    double t1 = 0;
    while (!found && (e = xcb_wait_for_event(c))) {
        if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            const xcb_window_t w = ((xcb_map_notify_event_t *)e)->window;
            t1 = nowMs();
            /* Stopped before anything is read: what it does after the map
             * (the first picture) is not counted. */
            kill(pid, SIGSTOP);
            int status;
            waitpid(pid, &status, WUNTRACED);
            found = titled(c, w, argv[1]);
            if (!found)
                kill(pid, SIGCONT);
        }
        free(e);
    }
    const long rss = statusKb(pid, "VmRSS:");
    const long hwm = statusKb(pid, "VmHWM:");
    const long children = childrenHwmKb(pid);
    kill(pid, SIGKILL);
    waitpid(pid, NULL, 0);
    if (!found) {
        fprintf(stderr, "%s: no window titled %s\n", argv[0], argv[1]);
        return 1;
    }
    printf("%.2f %ld %ld %ld\n", t1 - t0, rss, hwm, children);
    return 0;
}
