#!/usr/bin/env bash
# The status and settings programs overloaded through lighttpd, with the
# simulated video service (4 channels) on a private bus.
#   overload.sh CGI_DIR SIM EXPECTED_STATUS_1 REQUESTS CONCURRENCY... [-- SETS]
# For each CONCURRENCY, REQUESTS status requests of channel 1 at once
# through curl; then SETS (default 64) sets of channel 1 at once. Every
# answer must be 200 with the right status document (byte for byte) or the
# general success, or error 10 with a line naming its cause in the server's
# error log; never another code. BUS_LIMITS (bus.sh) gives the bus its
# limits. Prints one line per run: "status CONCURRENCY: RIGHT right, E10
# error 10 (first at answer N)". Last, on a bus of its own that lets a user
# hold 8 connections, 40 sets of two settings on quad started at once as a
# web server starts them, while 12 clients read the status of every
# channel again and again and so hold most of those connections: each set
# writes all 8 values or, refused its connection (or the lock of the sets,
# which it waited for in vain), none, and answers error 10 with its log
# line.
set -u
cgi_dir=$(realpath "$1") sim_path=$2 expected=$3 requests=$4
shift 4
concurrencies=() sets=64
while [ $# -gt 0 ]; do
    [ "$1" = -- ] && { sets=$2; break; }
    concurrencies+=("$1")
    shift
done
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"

work=$(mktemp -d)
trap 'server_stop; bus_stop; rm -rf "$work"' EXIT
mkdir -p "$work/server"
bus_start "$work" || exit 1
sim_start "$sim_path" -- --channels 4 || exit 1
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS
BRENVO_DEADLINE=5"
# lighttpd's own limits well above the load: each request holds a
# connection and two pipes of its program.
LIGHTTPD_EXTRA_CONFIG='server.max-fds = 16384
server.max-connections = 4096' server_start lighttpd "$work/server" "$cgi_dir" || exit 1
ulimit -n 16384 2>/dev/null || true

status=0
right_status=$(tail -n +3 "$expected" | md5sum | cut -d' ' -f1)
right_success=$(tail -n +3 "$(dirname "$expected")/../../response/expected/general_success.xml" |
    md5sum | cut -d' ' -f1)

# REQUESTS of one kind at CONCURRENCY; checks every answer.
run() { # label concurrency count url [data]
    local label=$1 concurrency=$2 count=$3 url=$4 data=${5:-} i
    rm -rf "$work/out"
    mkdir "$work/out"
    for i in $(seq "$count"); do
        printf 'url = "%s"\noutput = "%s/out/%d"\n' "$url" "$work" "$i"
        [ -n "$data" ] && printf 'data = "%s"\n' "$data"
    done >"$work/curl.conf"
    local log_before
    log_before=$(grep -c "error 10: " "$SERVER_ERROR_LOG")
    curl -s --parallel --parallel-max "$concurrency" --max-time 60 -K "$work/curl.conf" \
        -w '%{http_code}\n' >"$work/codes" 2>"$work/curl.err"
    local codes right e10 other logged
    codes=$(grep -v -c '^200$' "$work/codes")
    right=$(find "$work/out" -type f -exec md5sum {} + |
        awk -v a="$right_status" -v b="$right_success" '$1 == a || $1 == b' | wc -l)
    e10=$(grep -l '<ErrorCode>10</ErrorCode>' -r "$work/out" | wc -l)
    other=$((count - right - e10))
    sleep 0.5
    logged=$(($(grep -c "error 10: " "$SERVER_ERROR_LOG") - log_before))
    echo "$label $concurrency: $right right, $e10 error 10 ($logged logged), $other other," \
        "$codes not 200"
    if [ "$other" -ne 0 ] || [ "$codes" -ne 0 ]; then
        echo "FAIL $label $concurrency: answers other than right or error 10:" \
            "$(sort "$work/codes" | uniq -c | tr '\n' ' ')"
        status=1
    fi
    if [ "$logged" -lt "$e10" ]; then
        echo "FAIL $label $concurrency: $e10 error 10, $logged log lines"
        grep -v "error 10: " "$SERVER_ERROR_LOG" | tail -3
        status=1
    fi
}

for concurrency in "${concurrencies[@]}"; do
    run status "$concurrency" "$requests" "$SERVER_URL/getstatus.cgi?channel=1"
done
run sets "$sets" "$sets" "$SERVER_URL/setbrenvo.cgi" "channel=1&strength=30"

# Sets under a per-user connection limit: never a write half done. Each set
# has values of its own, so its Sets can be told from the others'.
server_stop
bus_stop
mkdir -p "$work/limited"
BUS_LIMITS='<limit name="max_connections_per_user">8</limit>' bus_start "$work/limited" || exit 1
sim_start "$sim_path" -- --channels 4 || exit 1
limited_set() { # n
    local body="channel=quad&maxgoplength=$1&profilelevel=$((1000 + $1))"
    env -i DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" REQUEST_METHOD=POST \
        CONTENT_TYPE=application/x-www-form-urlencoded CONTENT_LENGTH=${#body} \
        "$cgi_dir/setbrenvo.cgi" <<<"$body" >"$work/limited/out.$1" 2>"$work/limited/err.$1"
}
# The sets wait for each other (one set at a time), so that only one of
# them holds a connection at once: the readers take the others.
limited_reader() {
    while [ -e "$work/limited/reading" ]; do
        env -i DBUS_SYSTEM_BUS_ADDRESS="$BUS_ADDRESS" REQUEST_METHOD=GET QUERY_STRING=channel=quad \
            "$cgi_dir/getstatus.cgi" >/dev/null 2>&1
    done
}
: >"$work/limited/reading"
readers=()
for _ in $(seq 12); do
    limited_reader &
    readers+=($!)
done
pids=()
for i in $(seq 40); do
    limited_set "$i" &
    pids+=($!)
done
wait "${pids[@]}"
rm -f "$work/limited/reading"
wait "${readers[@]}"
whole=0 refused=0 partial=0
for i in $(seq 40); do
    written=$(grep -c -E "BMaxGopLength int32 $i\$|BProfileLevel int32 $((1000 + i))\$" \
        "$work/limited/record")
    if [ "$written" -eq 8 ] && grep -q '<GeneralSuccess/>' "$work/limited/out.$i"; then
        whole=$((whole + 1))
    elif [ "$written" -eq 0 ] && grep -q '<ErrorCode>10</ErrorCode>' "$work/limited/out.$i" &&
        grep -q -E "error 10: (no connection to the system bus|another set held the settings lock) while" \
            "$work/limited/err.$i"; then
        refused=$((refused + 1))
    else
        partial=$((partial + 1))
        [ "$partial" -le 3 ] && echo "set $i: $written of 8 written:" \
            "$(grep -o '<ErrorCode>[0-9]*' "$work/limited/out.$i")" "$(head -c 200 "$work/limited/err.$i")"
    fi
done
echo "sets under a limit of 8 connections: $whole whole, $refused refused before any write," \
    "$partial otherwise"
if [ "$partial" -ne 0 ] || [ "$refused" -eq 0 ] || [ "$whole" -eq 0 ]; then
    echo "FAIL sets under a connection limit: every set whole or refused whole, and some of each"
    status=1
fi
exit $status
