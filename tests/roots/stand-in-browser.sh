#!/bin/sh
# Stands in for the browser in a test root, which has none: notes its process
# id and the page it was given in LORVANE_BROWSER_OUT/started, then stays
# open like a browser window until it is ended. The suite's driver reads the
# pages itself.
out=${LORVANE_BROWSER_OUT:?}
printf '%s %s\n' "$$" "${1:-}" > "$out/started.part" && mv -f "$out/started.part" "$out/started"
exec sleep 3600
