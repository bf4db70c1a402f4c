# shellcheck shell=bash
# Long commands that a signal stops at once. Bash runs a trap only once the
# command in the foreground has ended: a script that waits minutes for a
# boot or a build would hold a SIGTERM or a Ctrl-C that long, and leave
# its command running if it is killed. A command run by `child` runs in the
# background, in a process group of its own, while the script waits for
# it: a signal ends the wait at once, and the trap stops the whole group
# (the command and everything it started that stayed in its group).
# Sourced by scripts/device, tests/packaging/device.sh and scripts/test.
#
#   child COMMAND...
#       runs COMMAND (a program or a function) so; returns its status. Its
#       standard input is the script's, or /dev/null when that is a
#       terminal (a group in the background must not read it).
#   children_traps CLEANUP
#       on SIGINT, SIGTERM and SIGHUP: stop_children, then CLEANUP (a
#       command; ":" for none), then exit 130, 143 or 129 (the EXIT trap runs).
#   stop_children
#       ends the groups of the children still running: TERM to the whole
#       group, up to 10 s for the child itself to end (it may stop what it
#       started first), then KILL to whatever is left of its group (a
#       program that ignores TERM, a process namespace's init).

_children=""

child() { # command...
    local pid status
    set -m
    if [ -t 0 ]; then
        "$@" </dev/null &
    else
        "$@" &
    fi
    pid=$!
    set +m
    _children="$_children $pid"
    wait "$pid"
    status=$?
    _children=${_children/ $pid/}
    return $status
}

stop_children() {
    local group
    for group in $_children; do kill -TERM -- "-$group" 2>/dev/null; done
    for group in $_children; do
        # (A child's pid is its group's.)
        for _ in $(seq 100); do kill -0 "$group" 2>/dev/null || break; sleep 0.1; done
        kill -KILL -- "-$group" 2>/dev/null
    done
    _children=""
    return 0
}

children_traps() { # cleanup
    local cleanup=$1
    # shellcheck disable=SC2064 # the cleanup command is fixed now
    trap "trap '' INT TERM HUP; stop_children; $cleanup; exit 130" INT
    # shellcheck disable=SC2064
    trap "trap '' INT TERM HUP; stop_children; $cleanup; exit 143" TERM
    # shellcheck disable=SC2064
    trap "trap '' INT TERM HUP; stop_children; $cleanup; exit 129" HUP
}
