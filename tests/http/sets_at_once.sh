#!/usr/bin/env bash
# Sets of every channel at the same moment through a real web server, with
# the simulated video service (4 channels) on a private bus.
#   sets_at_once.sh KIND CGI_DIR SIM WRITERS ROUNDS [RUNNER...]
# KIND is the web server (scripts/lib/servers.sh); RUNNER, what the server
# starts each CGI through (qemu-arm). ROUNDS rounds of WRITERS sets at
# once (sets_at_once.py): every set answered with success, every channel
# left with one and the same set's values, and nothing in the server's
# error log. Then (not under an emulator, whose deadline is longer):
#   - a set while another process holds the server's lock (flock(1))
#     answers error 10 once its calls' time is up, with its log line, and
#     writes nothing;
#   - a set killed while it writes (the service answering each call 2 s
#     late) leaves no lock behind: the next set, with the service quick
#     again, answers at once.
set -u
kind=$1 cgi_dir=$(realpath "$2") sim_arg=$3 writers=$4 rounds=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/server_bus.sh
. "$here/../lib/server_bus.sh"
server_bus_prepare "$sim_arg" "$@" || exit 1
work=$WORK
sim_start "${SIM_COMMAND[@]}" -- --channels 4 || exit 1
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS"
# Under an emulator the sets that wait for each other take seconds each.
[ -n "$SERVER_RUNNER" ] && SERVER_CGI_ENV="$SERVER_CGI_ENV
BRENVO_DEADLINE=120"
server_start "$kind" "$work/server" "$cgi_dir" "$SERVER_RUNNER" || exit 1

status=0
python3 "$here/sets_at_once.py" "$SERVER_URL" "$writers" "$rounds" || status=1
errors=$(server_error_lines | head -5)
[ -z "$errors" ] || { echo "FAIL server error log: $errors"; status=1; }
[ -z "$SERVER_RUNNER" ] || exit $status

set_quad() { # output strength
    curl -s -o "$1" -w '%{http_code} %{time_total}\n' --data "channel=quad&strength=$2" \
        "$SERVER_URL/setbrenvo.cgi"
}
# The processes that have this server's settings lock open.
lock_holders() {
    find /proc/[0-9]*/fd -lname "$_server_lock" 2>/dev/null | cut -d/ -f3 | sort -u
}
wait_for_set() { # strength: until the service has the set's first write
    local tries=100
    while [ "$tries" -gt 0 ]; do
        grep -q "BStrength string '$1'" "$work/record" && return 0
        sleep 0.05
        tries=$((tries - 1))
    done
    return 1
}

: >"$work/record"
log_start=$(wc -c <"$SERVER_ERROR_LOG")
# One process that holds the lock itself, so that killing it releases it.
sh -c 'exec 9<"$1" && flock -x 9 && exec sleep 8' sh "$_server_lock" &
holder=$!
sleep 0.5
answer=$(set_quad "$work/waiting.xml" 20)
kill "$holder"
wait "$holder" 2>/dev/null
lines=$(tail -c +"$((log_start + 1))" "$SERVER_ERROR_LOG")
if [ "${answer%% *}" != 200 ] || ! grep -q '<ErrorCode>10</ErrorCode>' "$work/waiting.xml"; then
    echo "FAIL a set while another holds the lock: $answer $(head -c 300 "$work/waiting.xml")"
    status=1
elif ! grep -q 'setbrenvo.cgi: error 10: another set held the settings lock while waiting to write' <<<"$lines"; then
    echo "FAIL no log line of the set that waited: $lines"
    status=1
elif grep -q "^Set " "$work/record"; then
    echo "FAIL the set that waited wrote: $(head -3 "$work/record")"
    status=1
else
    echo "ok   a set while another holds the lock: error 10 after ${answer#* }s, nothing written"
fi

sim_stop
sim_start "${SIM_COMMAND[@]}" -- --channels 4 --delay-ms 2000 || exit 1
: >"$work/record"
set_quad "$work/killed.xml" 30 >/dev/null &
killed=$!
wait_for_set 30 || { echo "FAIL the set to be killed did not start writing"; status=1; }
pids=$(lock_holders)
if [ -z "$pids" ]; then
    echo "FAIL no process holds this server's settings lock"
    status=1
else
    # shellcheck disable=SC2086 # a list of process ids
    kill -KILL $pids
fi
wait "$killed"
sim_stop
sim_start "${SIM_COMMAND[@]}" -- --channels 4 || exit 1
answer=$(set_quad "$work/after.xml" 40)
if [ "${answer%% *}" != 200 ] || ! grep -q '<GeneralSuccess/>' "$work/after.xml" ||
    ! awk -v t="${answer#* }" 'BEGIN { exit !(t < 2) }'; then
    echo "FAIL the set after a killed one: $answer $(head -c 300 "$work/after.xml")"
    status=1
else
    echo "ok   the set after a killed one ($pids): success in ${answer#* }s"
fi
exit $status
