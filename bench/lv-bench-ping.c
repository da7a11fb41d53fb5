/* Asks a window whether its program answers, as a window manager does
 * (_NET_WM_PING, every 10 ms), across the window's close: pings for
 * BEFORE ms, then presses Escape through XTEST (the close the user makes)
 * and pings on until the window is destroyed (its program has ended).
 * Prints one line:
 *   idle-max MS close-max MS unanswered N close-ms MS
 * idle-max: the longest answer before the press; close-max: the longest
 * a ping sent after the press waited for its answer (one still open when
 * the window went counts up to that moment); unanswered: pings sent after
 * the press that had no answer when the window went, older than 20 ms;
 * close-ms: the press to the window's DestroyNotify.
 *   lv-bench-ping WINDOW BEFORE   (DISPLAY names the server; no window
 *   manager, so the window is a child of the root) */
#define _GNU_SOURCE
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "lv-bench-keys.h"

enum { maxPings = 1 << 16 };
static double sentAt[maxPings];
static double answeredAt[maxPings];

static double nowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static xcb_atom_t atomOf(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    const xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s WINDOW BEFORE-MS\n", argv[0]);
        return 2;
    }
    const xcb_window_t window = (xcb_window_t)strtoul(argv[1], NULL, 0);
    const double before = atof(argv[2]);
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "lv-bench-ping: no X server\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t protocols = atomOf(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atomOf(c, "_NET_WM_PING");
    /* The answers go to the root, to whoever selects its structure events
     * (as Qt sends them); the window's end shows there too. */
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_keycode_t escape = keycodeOf(c, 0xff1b);
    xcb_flush(c);

    const double t0 = nowMs();
    double pressed = -1, gone = -1, next = t0;
    int sent = 0, firstAfter = -1;
    double idleMax = 0;
    while (gone < 0 && sent < maxPings) {
        double now = nowMs();
        if (pressed < 0 && now - t0 >= before) {
            xcb_test_fake_input(c, XCB_KEY_PRESS, escape, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_test_fake_input(c, XCB_KEY_RELEASE, escape, XCB_CURRENT_TIME, root, 0, 0, 0);
            xcb_flush(c);
            pressed = nowMs();
            firstAfter = sent;
        }
        if (now >= next) {
            xcb_client_message_event_t e;
            memset(&e, 0, sizeof e);
            e.response_type = XCB_CLIENT_MESSAGE;
            e.format = 32;
            e.window = window;
            e.type = protocols;
            e.data.data32[0] = ping;
            e.data.data32[1] = (uint32_t)sent; /* the time stamp: which ping */
            e.data.data32[2] = window;
            sentAt[sent] = now;
            answeredAt[sent] = -1;
            ++sent;
            xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, (const char *)&e);
            xcb_flush(c);
            next += 10;
            if (next < now)
                next = now + 10;
        }
        struct pollfd p = {xcb_get_file_descriptor(c), POLLIN, 0};
        const double wait = next - nowMs();
        poll(&p, 1, wait > 0 ? (int)wait + 1 : 0);
        xcb_generic_event_t *ev;
        while ((ev = xcb_poll_for_event(c))) {
            const int type = ev->response_type & 0x7f;
            if (type == XCB_CLIENT_MESSAGE) {
                const xcb_client_message_event_t *m = (const xcb_client_message_event_t *)ev;
                const uint32_t which = m->data.data32[1];
                if (m->type == protocols && m->data.data32[0] == ping && m->data.data32[2] == window &&
                    which < (uint32_t)sent && answeredAt[which] < 0) {
                    answeredAt[which] = nowMs();
                    if (firstAfter < 0 || (int)which < firstAfter) {
                        const double l = answeredAt[which] - sentAt[which];
                        if (l > idleMax)
                            idleMax = l;
                    }
                }
            } else if (type == XCB_DESTROY_NOTIFY && ((xcb_destroy_notify_event_t *)ev)->window == window) {
                gone = nowMs();
            }
            free(ev);
        }
        if (xcb_connection_has_error(c))
            break;
        if (nowMs() - t0 > 60000)
            break;
    }
    if (gone < 0)
        gone = nowMs();
    double closeMax = 0;
    int unanswered = 0;
    for (int i = firstAfter < 0 ? sent : firstAfter; i < sent; ++i) {
        const double end = answeredAt[i] >= 0 ? answeredAt[i] : gone;
        if (end - sentAt[i] > closeMax)
            closeMax = end - sentAt[i];
        if (answeredAt[i] < 0 && gone - sentAt[i] > 20)
            ++unanswered;
    }
    printf("idle-max %.2f close-max %.2f unanswered %d close-ms %.2f\n", idleMax, closeMax, unanswered,
           pressed >= 0 ? gone - pressed : -1);
    xcb_disconnect(c);
    return 0;
}
