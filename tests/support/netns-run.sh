#!/bin/sh
# Runs a test in a network namespace of its own, with only loopback up, so
# that tests on the fixed port 8081 neither meet each other nor anything else
# on the machine.
exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' netns-run "$@"
