#!/usr/bin/env bash
# The settings page in headless Chromium against the request programs under
# lighttpd, with a private bus for the simulated video service, which the
# browser test starts itself (a fresh one per case, some misbehaving).
#   page_e2e.sh CGI_DIR VIDEO_SERVICE_SIM WWW OUTPUT_DIR [CASE...]
# Screenshots of every state go to OUTPUT_DIR.
set -eu
cgi_dir=$1 sim=$2 www=$3 output=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"

work=$(mktemp -d)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    server_stop
    bus_stop
    rm -rf "$work"
}
trap cleanup EXIT

bus_start "$work"
mkdir -p "$work/server" "$output" "$work/www"
# The page's files dated long before today, as a package's are (the date
# of its release): from that age a browser left to itself would keep them
# for weeks without asking.
cp -R "$www/." "$work/www/"
touch -d 2024-01-01T00:00:00Z "$work/www"/*
# The page at /brenvo/ as the packaged lighttpd snippet serves it; every
# request's status and path in an access log, where the suite looks for a
# request the server could not answer.
LIGHTTPD_EXTRA_CONFIG="alias.url += (\"/brenvo/\" => $(_server_quote "$work/www/"))
server.modules += (\"mod_accesslog\")
accesslog.filename = $(_server_quote "$work/access.log")
accesslog.format = \"%s %r\""
# The programs' shipped request deadline, as the snippets pass it.
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS
BRENVO_DEADLINE=5"
server_start lighttpd "$work/server" "$cgi_dir"

status=0
/usr/bin/python3 "$here/page_test.py" --base "http://127.0.0.1:$SERVER_PORT/brenvo/" \
    --bus "$BUS_ADDRESS" --sim "$sim" --output "$output" --access-log "$work/access.log" "$@" || status=$?
# A server that ended during the suite (the browser then meets refused
# connections) is a fault of its own: its whole log says why, its notes on
# its own stop included, which server_error_lines leaves out.
if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "FAIL lighttpd ended during the suite; its log:" >&2
    cat "$SERVER_ERROR_LOG" >&2
    status=1
elif [ "$status" != 0 ]; then
    echo "lighttpd's whole log:" >&2
    cat "$SERVER_ERROR_LOG" >&2
fi
problems=$(server_error_lines)
if [ -n "$problems" ]; then
    # Each error 10 of a misbehaving service names its cause there.
    echo "lighttpd's error log:" >&2
    echo "$problems" >&2
fi
exit $status
