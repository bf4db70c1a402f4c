#!/usr/bin/env bash
# The server library (servers.sh) under one server KIND: a busy port is a
# clear failure that leaves nothing running; a port taken between the look
# and the bind is left for another one; every CGI finds SERVER_CGI_ENV
# byte for byte; an interpreter starts the CGI where the server takes one and
# is refused clearly where it does not, and under memcheck gives each run a
# log file of its own; server_stop leaves no process; a CGI
# linked from a folder that only its owner may enter, with a space in its
# name (a clone under /root), is served.
#   servers_test.sh KIND
set -u
kind=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"

work=$(mktemp -d)
chmod 755 "$work"
holder=""
trap 'server_stop; [ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/cgi" "$work/server" "$work/check"
check_init "$work/check"

# A CGI that shows what it was started with: its arguments, the marker an
# interpreter sets, and the variables under test.
cat >"$work/cgi/show.cgi" <<'SH'
#!/bin/sh
printf 'Content-Type: text/plain\n\n'
printf 'marker=%s\n' "${SHOW_MARKER:-}"
printf 'first=%s\n' "${SHOW_FIRST-unset}"
printf 'second=%s\n' "${SHOW_SECOND-unset}"
SH
chmod 755 "$work/cgi/show.cgi"

# Something else holds the port: a listener that answers every connection
# like a web server.
python3 -c '
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True)
while True:
    c, _ = s.accept()
    c.recv(4096)
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nimpostor")
    c.close()
' >"$work/holder.port" &
holder=$!
for _ in $(seq 50); do [ -s "$work/holder.port" ] && break; sleep 0.1; done
busy_port=$(cat "$work/holder.port")
server_start "$kind" "$work/server" "$work/cgi" "" "$busy_port" 2>"$work/busy.err"
started=$?
why=""
[ "$started" -ne 0 ] || why=" started on a busy port;"
grep -q "port $busy_port .*in use" "$work/busy.err" || why="$why message: $(cat "$work/busy.err");"
[ -z "$_server_pid" ] || why="$why a process left: $_server_pid;"
check_report "busy port refused" "$why"
server_stop

# A port taken between the look and the bind (bound by another program, not
# listening, so that it looks free): the server's bind fails, which its
# output says somewhere among its other lines, and server_start takes
# another port of its own choice.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1], flush=True)
time.sleep(300)
' >"$work/bound.port" &
bound=$!
for _ in $(seq 50); do [ -s "$work/bound.port" ] && break; sleep 0.1; done
bound_port=$(cat "$work/bound.port")
BRENVO_FIRST_PORT=$bound_port server_start "$kind" "$work/server" "$work/cgi" 2>"$work/taken.err"
started=$?
why=""
[ "$started" -eq 0 ] || why=" did not start: $(cat "$work/taken.err");"
[ "$started" -ne 0 ] || [ "$SERVER_PORT" != "$bound_port" ] || why="$why serves on the taken port;"
grep -q "port $bound_port was taken" "$work/taken.err" || why="$why no retry told: $(cat "$work/taken.err");"
check_report "a port taken before the bind: another one" "$why"
server_stop
kill "$bound" 2>/dev/null
wait "$bound" 2>/dev/null

# The environment: a value with spaces, quotes, a backslash and a dollar
# sign reaches the CGI unchanged.
# shellcheck disable=SC2016 # a dollar sign of its own
value='unix:path=/tmp/a b;"quoted" '"'single'"' back\slash $HOME'
SERVER_CGI_ENV="SHOW_FIRST=$value
SHOW_SECOND=" server_start "$kind" "$work/server" "$work/cgi" || exit 1
printf 'marker=\nfirst=%s\nsecond=\n' "$value" >"$work/expected_env"
body=$(curl -s "$SERVER_URL/show.cgi")
why=""
[ "$body" = "$(cat "$work/expected_env")" ] || why=" got: $body"
check_report "SERVER_CGI_ENV reaches the CGI" "$why"
pid=$_server_pid fcgi=$_server_fcgi_pid
server_stop
why=""
! kill -0 "$pid" 2>/dev/null || why=" server $pid still runs;"
# fcgiwrap's workers are in its process group.
if [ -n "$fcgi" ] && [ -n "$(ps -o pid= -g "$fcgi")" ]; then
    why="$why fcgiwrap's group $fcgi still has: $(ps -o pid=,comm= -g "$fcgi" | tr '\n' ' ');"
fi
check_report "server_stop leaves no process" "$why"

# An interpreter: a wrapper that marks the environment, then runs the CGI.
printf '#!/bin/sh\nSHOW_MARKER=interpreted exec "$@"\n' >"$work/interpreter"
chmod 755 "$work/interpreter"
case "$kind" in
lighttpd | busybox)
    server_start "$kind" "$work/server" "$work/cgi" "$work/interpreter" || exit 1
    body=$(curl -s "$SERVER_URL/show.cgi")
    why=""
    [ "$(head -n 1 <<<"$body")" = marker=interpreted ] || why=" got: $body"
    check_report "the CGI runs through the interpreter" "$why"
    server_stop
    # Under memcheck every run gets a log file of its own, made for it and
    # named on its command line: a name from the process id would let a
    # later run with the same id truncate an earlier run's report. A
    # stand-in valgrind records its arguments and runs the CGI.
    mkdir -p "$work/memcheck/bin"
    cat >"$work/memcheck/bin/valgrind" <<SH
#!/bin/sh
printf '%s\n' "\$*" >>'$work/memcheck/calls'
for program; do :; done
exec "\$program"
SH
    chmod 755 "$work/memcheck/bin/valgrind"
    server_runner "$work/memcheck" "$work/memcheck/bin/valgrind" -q
    server_start "$kind" "$work/server" "$work/cgi" "$SERVER_RUNNER" || exit 1
    curl -s -o /dev/null "$SERVER_URL/show.cgi"
    curl -s -o /dev/null "$SERVER_URL/show.cgi"
    server_stop
    why=""
    logs=$(sed -n -E 's/^-q --log-file=(\S+) .*show\.cgi$/\1/p' "$work/memcheck/calls" 2>/dev/null)
    [ "$(wc -l <"$work/memcheck/calls" 2>/dev/null)" = 2 ] && [ "$(sort -u <<<"$logs" | grep -c .)" = 2 ] ||
        why=" calls: $(cat "$work/memcheck/calls" 2>&1);"
    while IFS= read -r log; do
        [ -n "$log" ] || continue
        [ -f "$log" ] && [ "$(dirname "$log")" = "$work/memcheck/valgrind" ] ||
            why="$why $log is no file of $work/memcheck/valgrind;"
    done <<<"$logs"
    [ "$(server_memcheck_problems)" = "" ] || why="$why problems: $(server_memcheck_problems);"
    check_report "under memcheck each run logs to a file of its own" "$why"
    ;;
*)
    server_start "$kind" "$work/server" "$work/cgi" "$work/interpreter" 2>"$work/interp.err"
    started=$?
    why=""
    [ "$started" -ne 0 ] || why=" accepted an interpreter;"
    grep -q 'interpreter' "$work/interp.err" || why="$why message: $(cat "$work/interp.err");"
    check_report "an interpreter is refused" "$why"
    ;;
esac

# The programs of a clone that only root may enter, reached through links as
# the tests serve them: Apache's www-data cannot follow those links.
private="$work/private folder"
mkdir -p "$private/build" "$work/linked"
cp "$work/cgi/show.cgi" "$private/build/"
chmod 700 "$private"
ln -s "$private/build/show.cgi" "$work/linked/show.cgi"
server_start "$kind" "$work/server" "$work/linked" || exit 1
body=$(curl -s -w ' %{http_code}' "$SERVER_URL/show.cgi")
why=""
[ "$body" = $'marker=\nfirst=unset\nsecond=unset\n 200' ] ||
    why=" got: $body $(server_error_lines | tail -n 3)"
check_report "a CGI in a folder only its owner enters, through a link" "$why"
server_stop

check_summary
