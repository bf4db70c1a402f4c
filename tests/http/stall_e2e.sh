#!/usr/bin/env bash
# The request deadline through a real web server: with the video service
# stopped while it keeps its name on the bus (SIGSTOP) and with its replies
# delayed beyond the deadline, status (of a channel and of quad) and a set
# each answer error 10 within the deadline plus one second, their calls
# ending in their own timeout with a log line that names the step and says
# it timed out; with the bus daemon itself stopped, the alarm answers them,
# with the deadline's log line;
# 64 concurrent requests during a stall are all answered within twice the
# deadline plus one second, and no program of theirs is left after that;
# clients that give up at once leave no program beyond the deadline. Once the service
# answers again, so do the programs, and a slow service that answers within
# the deadline still gets the right answer, while a service whose every
# call fits the deadline but whose calls together do not gets error 10 at
# the deadline. A client that sends its body slowly holds no program, the
# lists' included, past the deadline plus one second.
#   stall_e2e.sh KIND CGI_DIR SIM [RUNNER...]
# As programs_e2e.sh: RUNNER starts each CGI (qemu-arm); the simulator runs
# natively ($BRENVO_HOST_SIM, else SIM through $BRENVO_SIM_EMULATOR).
set -u
kind=$1 cgi_dir=$(realpath "$2")
sim_arg="$3"
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"
sim_command "$sim_arg"

deadline=2
work=$(mktemp -d)
resume() {
    [ -n "${SIM_PID:-}" ] && kill -CONT "$SIM_PID" 2>/dev/null
    [ -n "${BUS_PID:-}" ] && kill -CONT "$BUS_PID" 2>/dev/null
}
trap 'resume; server_stop; bus_stop; rm -rf "$work"' EXIT
server_runner "$work" "$@"
# The calls end a tenth of the deadline before its alarm, the time a program
# has to log why and answer error 10: 0.2 s of a deadline of 2 s is ample
# natively, but not always for a program under qemu-arm on a busy machine
# (the alarm then answers first, with its own line). Under an emulator the
# deadline is 4 s: 0.4 s.
[ -n "$SERVER_RUNNER" ] && deadline=4
chmod o+x "$work"
# The programs from a folder of this run only, so that the processes left
# over can be told from those of other tests. Links, not copies: a program
# finds its libraries relative to its own file ($ORIGIN in a package
# build), which the loader takes from the link's target. A server that
# cannot run them there serves its own copies, also under $work.
mkdir -p "$work/server" "$work/cgi"
ln -s "$cgi_dir/getstatus.cgi" "$cgi_dir/setbrenvo.cgi" "$cgi_dir/liststrengths.cgi" "$work/cgi/"
chmod 755 "$work/cgi"
bus_start "$work" || exit 1
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS
BRENVO_DEADLINE=$deadline"
server_start "$kind" "$work/server" "$work/cgi" "$SERVER_RUNNER" || exit 1

status=0
fail() { echo "FAIL $*"; status=1; }

# Prints "SECONDS CODE" for one request: the time to the whole answer and the
# document's error code ("ok" for a success document).
ask() { # program query-or-body [POST]
    local url="$SERVER_URL/$1.cgi" out
    if [ "${3:-}" = POST ]; then
        out=$(curl -s -w '\n%{time_total}' --max-time 30 --data "$2" "$url")
    else
        out=$(curl -s -w '\n%{time_total}' --max-time 30 "$url?$2")
    fi
    local seconds=${out##*$'\n'} code
    code=$(sed -n 's/.*<ErrorCode>\([0-9]*\)<.*/\1/p' <<<"$out")
    grep -q -e '<Success>' <<<"$out" && code=ok
    echo "$seconds ${code:-none}"
}

# Each request answers code within limit seconds.
expect() { # name limit code program query [POST]
    local name=$1 limit=$2 code=$3
    shift 3
    local seconds got
    read -r seconds got < <(ask "$@")
    if [ "$got" = "$code" ] && awk -v s="$seconds" -v l="$limit" 'BEGIN { exit !(s <= l) }'; then
        echo "ok   $name: $got in $seconds s"
    else
        fail "$name: $got in $seconds s (expected $code within $limit s)"
    fi
}

leftover() { pgrep -f "$work/.*(getstatus|setbrenvo|liststrengths)\.cgi" | wc -l; }

# The lines of the error log that hold text, from line FROM on.
lines_since() { # from text
    tail -n +"$1" "$SERVER_ERROR_LOG" | grep -c -F "$2"
}

# Status of channel 1, status on quad and a set of channel 2 during a stall,
# one at a time: each error 10 in time (the deadline and a margin of one
# second for the program's start and the server's relaying), and its log
# line. "timeout": each call ended in its
# own timeout, the line naming the step; "deadline": the alarm ended them.
stalled_requests() { # what timeout|deadline
    local limit=$((deadline + 1)) from
    from=$(($(wc -l <"$SERVER_ERROR_LOG") + 1))
    expect "$1: status of channel 1" $limit 10 getstatus channel=1
    expect "$1: status on quad" $limit 10 getstatus channel=quad
    expect "$1: set of channel 2" $limit 10 setbrenvo 'channel=2&strength=40' POST
    sleep 0.2
    local timed_out="error 10: the video service timed out while"
    if [ "$2" = timeout ]; then
        local checking reading
        checking=$(lines_since "$from" "$timed_out checking the channel")
        reading=$(lines_since "$from" "$timed_out reading the channel count")
        if [ "$checking" -ne 2 ] || [ "$reading" -ne 1 ]; then
            fail "$1: $checking and $reading timed-out lines, expected 2 and 1:" \
                "$(tail -n +"$from" "$SERVER_ERROR_LOG" | head -3)"
        fi
    else
        local lines
        lines=$(lines_since "$from" "error 10: deadline of $deadline s passed while")
        [ "$lines" -ge 3 ] || fail "$1: $lines deadline lines in the server's error log"
    fi
}

# 64 requests at once: every answer error 10 within twice the deadline plus
# one second, and no program left once they are answered (servers.sh starts
# fcgiwrap with 64 children, one program each, for nginx). The deadline
# runs from each program's start, so the bound is the deadline and a margin
# for starting 64 programs at once and relaying their answers: the deadline
# again plus one second (3 s here; a busy two-core machine took up to
# 2.1 s). A deadline that does not hold answers at the client library's
# 25 s, far beyond it. Under qemu-arm, starting 64 emulated programs at
# once takes up to about 3 s more on two cores before their deadlines
# begin, which a device running them natively does not pay.
concurrent_requests() { # what
    local limit=$((2 * deadline + 1))
    [ -n "$SERVER_RUNNER" ] && limit=$((limit + 3))
    local i pids=()
    for i in $(seq 64); do
        ask getstatus "channel=$((i % 4 + 1))" >"$work/answer.$i" &
        pids+=($!)
    done
    # Not a bare wait: the simulator is a child too.
    wait "${pids[@]}"
    local late
    late=$(cat "$work"/answer.* | awk -v l=$limit '$1 > l || $2 != "10"' | head -3)
    [ -z "$late" ] || fail "$1: 64 at once, late or not error 10: $late"
    [ -n "$late" ] || echo "ok   $1: 64 at once, all error 10 within $limit s"
    rm -f "$work"/answer.*
    sleep 0.2
    local left
    left=$(leftover)
    [ "$left" -eq 0 ] || fail "$1: $left programs left after 64 requests"
    [ "$left" -ne 0 ] || echo "ok   $1: no program left"
}

# Clients that give up at once leave no program beyond the deadline.
abandoned_requests() { # what
    local i pids=()
    for i in $(seq 8); do
        curl -s -o /dev/null --max-time 0.2 "$SERVER_URL/getstatus.cgi?channel=quad" &
        pids+=($!)
    done
    wait "${pids[@]}"
    sleep $((deadline + 1))
    local left
    left=$(leftover)
    [ "$left" -eq 0 ] || fail "$1: $left programs left after clients that gave up"
    [ "$left" -ne 0 ] || echo "ok   $1: clients that gave up left no program"
}

# Clients that send a body of 100 bytes, one byte every quarter second:
# servers that pass a body on as it comes (Apache, busybox httpd) start the
# program at once, and the deadline ends it while it reads, with its log
# line; those that read the whole body first (lighttpd, nginx) start none
# meanwhile. Either way, no program lives past the deadline plus one
# second while the clients are still sending (plus three under qemu-arm,
# whose start of eight programs at once on two cores takes up to that
# before their deadlines begin).
slow_body() { # program seconds
    local fd i
    exec {fd}<>"/dev/tcp/127.0.0.1/$SERVER_PORT" || return 0
    printf 'POST /cgi-bin/brenvo/%s.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: %s\r\nContent-Length: 100\r\nConnection: close\r\n\r\n' \
        "$1" application/x-www-form-urlencoded 1>&"$fd" 2>/dev/null
    for i in $(seq $(($2 * 4))); do
        printf a 1>&"$fd" 2>/dev/null || break
        sleep 0.25
    done
    exec {fd}>&-
}

slow_bodies() { # what
    local before i pids=() left limit=$((deadline + 1))
    [ -n "$SERVER_RUNNER" ] && limit=$((limit + 3))
    before=$(grep -c "deadline of $deadline s passed while reading the request" "$SERVER_ERROR_LOG")
    for i in 1 2 3 4; do
        slow_body liststrengths $((limit + 2)) &
        pids+=($!)
        slow_body getstatus $((limit + 2)) &
        pids+=($!)
    done
    sleep "$limit"
    left=$(leftover)
    [ "$left" -eq 0 ] || fail "$1: $left programs alive after $limit s"
    [ "$left" -ne 0 ] || echo "ok   $1: no program alive after $limit s"
    wait "${pids[@]}"
    local lines
    lines=$(($(grep -c "deadline of $deadline s passed while reading the request" \
        "$SERVER_ERROR_LOG") - before))
    case "$kind" in
    apache | busybox) [ "$lines" -ge 8 ] || fail "$1: $lines of 8 deadline lines while reading" ;;
    *) [ "$lines" -eq 0 ] || fail "$1: $lines deadline lines, but the server buffers bodies" ;;
    esac
    echo "ok   $1: $lines deadline lines while reading"
}

sim_start "${SIM_COMMAND[@]}" -- --channels 4 || exit 1
slow_bodies "slow bodies"
kill -STOP "$SIM_PID"
stalled_requests stopped timeout
concurrent_requests stopped
abandoned_requests stopped
resume
# The bus daemon itself stopped: a connection is never made, and the
# alarm is the bound.
kill -STOP "$BUS_PID"
stalled_requests "bus stopped" deadline
resume
expect "resumed: status of channel 1" $deadline ok getstatus channel=1
expect "resumed: set of channel 1" $deadline ok setbrenvo 'channel=1&strength=30' POST
sim_stop

sim_start "${SIM_COMMAND[@]}" -- --channels 4 --delay-ms $((deadline * 1000 + 1000)) || exit 1
stalled_requests delayed timeout
sim_stop

# Every call 0.6 of the deadline late: each fits the deadline, no two of
# them do. The deadline counts from the program's start, never again at a step.
sim_start "${SIM_COMMAND[@]}" -- --channels 4 --delay-ms $((deadline * 600)) || exit 1
expect "each call within the deadline, not all: status on quad" $((deadline + 1)) 10 \
    getstatus channel=quad
expect "each call within the deadline, not all: set on quad" $((deadline + 1)) 10 setbrenvo \
    'channel=quad&strength=20&gopmode=dynamic' POST
sim_stop

sim_start "${SIM_COMMAND[@]}" -- --channels 4 --delay-ms 100 || exit 1
expect "slow within the deadline: status on quad" $((deadline + 1)) ok getstatus channel=quad
expect "slow within the deadline: set on quad" $((deadline + 1)) ok setbrenvo \
    'channel=quad&strength=20' POST
sim_stop
exit $status
