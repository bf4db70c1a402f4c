#!/usr/bin/env bash
# Budget of the status requests, in the build under test: instructions from
# exec to exit (callgrind, every thread) of getstatus.cgi for every channel
# and for channel 1, each against the floor program over GIO that does the
# same bus work directly (one Get of the count, one GetAll per channel) and
# prints the same document, with the simulated service on a private bus: 4
# channels, then 1 for the floor of one channel.
#   service_budget.sh GETSTATUS FLOOR SIMULATOR QUAD_BUDGET ONE_BUDGET
# Fails when a status costs more than its budget times its floor, or does
# not answer with the floor's document. scripts/bench-service makes the full
# measurement for docs/performance.md.
set -u
getstatus=$1 floor=$2 sim=$3 quad_budget=$4 one_budget=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/brenvo-service-budget.XXXXXX")
trap 'bus_stop; rm -rf "$work"' EXIT
bus_start "$work" || exit 1

# A deadline far enough ahead that a slow run under callgrind is never cut
# short into a cheaper error 10 (the document is compared as well).
run() { # channel|floor [prefix...]
    local what=$1
    shift
    if [ "$what" = floor ]; then
        env -i DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" "$@" "$floor" status
    else
        env -i DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" BRENVO_DEADLINE=120 REQUEST_METHOD=GET \
            QUERY_STRING="channel=$what" "$@" "$getstatus"
    fi
}
instructions() { # channel|floor
    run "$1" valgrind --tool=callgrind --callgrind-out-file=/dev/null 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

status=0
check() { # label channel budget: against the floor of the simulator running now
    local label=$1 channel=$2 budget=$3 count base ratio
    if ! cmp -s <(run "$channel" 2>/dev/null) <(run floor 2>/dev/null); then
        echo "FAIL $label: the answer is not the floor's document"
        status=1
        return
    fi
    count=$(instructions "$channel")
    base=$(instructions floor)
    ratio=$(awk -v a="${count:-0}" -v b="${base:-0}" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    if awk -v r="$ratio" -v b="$budget" -v c="${count:-0}" 'BEGIN { exit !(c > 0 && r > 0 && r <= b) }'; then
        echo "ok   $label: $count instructions, $ratio times the floor's $base (budget $budget)"
    else
        echo "FAIL $label: ${count:-no count}, $ratio times the floor's ${base:-no count} (budget $budget)"
        status=1
    fi
}

sim_start "$sim" -- --channels 4 || exit 1
check "getstatus.cgi?channel=quad, 4 channels" quad "$quad_budget"
sim_stop
# One channel: the program checks it against the count, as the floor reads
# the count before its one GetAll.
sim_start "$sim" -- --channels 1 || exit 1
check "getstatus.cgi?channel=1" 1 "$one_budget"
exit $status
