/* Presses keys for the benchmark from one X connection that stays open, so
 * that a figure can start at the press itself: reads key names (as
 * xkeysym names them: space, Escape) one a line, each with an optional
 * time to hold the key in milliseconds, and, for each, presses and
 * releases that key through XTEST, waits until the server has taken both,
 * and prints the wall-clock time in seconds (as bash's EPOCHREALTIME) taken
 * just before the event that acts: the press, or the release of a key held
 * as a person holds it (a button acts on the release). "KEY watch WINDOW"
 * (a window id) waits, after the key, until that window is unmapped or
 * destroyed, and prints the milliseconds from the key to that too.
 *   lv-bench-press   (DISPLAY names the server)
 * Input lines: "space", "Escape", "space 100", "Escape watch 4194310". */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "lv-bench-keys.h"

int main(void)
{
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "lv-bench-press: no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        long holdMs = -1;
        xcb_window_t watched = 0;
        char *watch = strstr(line, " watch ");
        if (watch) {
            *watch = '\0';
            watched = (xcb_window_t)strtoul(watch + 7, NULL, 0);
        }
        char *blank = strchr(line, ' ');
        if (blank) {
            *blank = '\0';
            char *end;
            holdMs = strtol(blank + 1, &end, 10);
            if (*end != '\0' || holdMs < 0 || holdMs > 10000)
                holdMs = -2;
        }
        xcb_keysym_t keysym;
        if (strcmp(line, "space") == 0)
            keysym = 0x20;
        else if (strcmp(line, "Escape") == 0)
            keysym = 0xff1b;
        else
            keysym = 0;
        if (keysym == 0 || holdMs == -2) {
            printf("unknown\n");
            fflush(stdout);
            continue;
        }
        const xcb_keycode_t key = keycodeOf(c, keysym);
        if (watched) {
            const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_request_check(
                c, xcb_change_window_attributes_checked(c, watched, XCB_CW_EVENT_MASK, &mask));
        }
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        xcb_test_fake_input(c, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        if (holdMs >= 0) {
            free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
            usleep((useconds_t)holdMs * 1000);
            clock_gettime(CLOCK_REALTIME, &ts);
        }
        xcb_test_fake_input(c, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, root, 0, 0, 0);
        /* A round trip: both events are in the server when this returns. */
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
        if (watched) {
            xcb_generic_event_t *e;
            double gone = -1;
            while (gone < 0 && (e = xcb_wait_for_event(c))) {
                const int type = e->response_type & 0x7f;
                if ((type == XCB_UNMAP_NOTIFY &&
                     ((xcb_unmap_notify_event_t *)e)->window == watched) ||
                    (type == XCB_DESTROY_NOTIFY &&
                     ((xcb_destroy_notify_event_t *)e)->window == watched)) {
                    struct timespec now;
                    clock_gettime(CLOCK_REALTIME, &now);
                    gone = (double)(now.tv_sec - ts.tv_sec) * 1e3 +
                           (double)(now.tv_nsec - ts.tv_nsec) / 1e6;
                }
                free(e);
            }
            printf("%ld.%06ld %.3f\n", (long)ts.tv_sec, ts.tv_nsec / 1000, gone);
        } else {
            printf("%ld.%06ld\n", (long)ts.tv_sec, ts.tv_nsec / 1000);
        }
        fflush(stdout);
    }
    xcb_disconnect(c);
    return 0;
}
