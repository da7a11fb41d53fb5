#pragma once
/* The bench's X clients: keys by their keysym. */

#include <stdlib.h>
#include <xcb/xcb.h>

/* The keycode that gives keysym, from the server's keyboard map. */
static xcb_keycode_t keycodeOf(xcb_connection_t *c, xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(c);
    const xcb_keycode_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t *map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, (uint8_t)count), NULL);
    xcb_keycode_t found = 0;
    if (map) {
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        for (int i = 0; i < count * map->keysyms_per_keycode && !found; ++i)
            if (syms[i] == keysym)
                found = (xcb_keycode_t)(first + i / map->keysyms_per_keycode);
        free(map);
    }
    return found;
}
