#!/usr/bin/env bash
# Every request program through a real web server, with the simulated video
# service on a private bus behind it.
#   programs_e2e.sh KIND CGI_DIR EXPECTED_DIR DOCUMENTS_DIR SCHEMA SIM [RUNNER...]
# KIND is the web server (scripts/lib/servers.sh: lighttpd, busybox, apache,
# nginx).
# RUNNER (qemu-arm for the armhf build, valgrind and its options for the
# memcheck build) is what the server starts each CGI through. The simulator
# runs natively: $BRENVO_HOST_SIM when that file exists (a cross build's
# tests take the native build's), else SIM through $BRENVO_SIM_EMULATOR, if
# set. The table of requests is requests.py.
set -u
kind=$1 cgi_dir=$(realpath "$2") expected=$3 documents=$4 schema=$5
sim_arg="$6"
shift 6
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/server_bus.sh
. "$here/../lib/server_bus.sh"
server_bus_prepare "$sim_arg" "$@" || exit 1
work=$WORK
# Every connection to the bus, so that each row can count its program's.
bus_monitor_start "$work/monitor" || exit 1
# The device's own names for the cross-site rows (requests.py): the
# address the tests reach the server at, and a name they send as Host.
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS
BRENVO_HOSTS=127.0.0.1 dev"
# Under memcheck or qemu-arm a program's start alone can take seconds (the
# status of every channel under qemu-arm on two cores came near 5 s): the
# deadline (5 s by default) is stall_e2e.sh's to test, not this table's.
[ -n "$SERVER_RUNNER" ] && SERVER_CGI_ENV="$SERVER_CGI_ENV
BRENVO_DEADLINE=120"
server_start "$kind" "$work/server" "$cgi_dir" "$SERVER_RUNNER" || exit 1

status=0
scenario() { # name simulator-options... ("absent": no simulator)
    local name=$1
    shift
    if [ "$name" != absent ]; then
        sim_start "${SIM_COMMAND[@]}" -- --channels 4 "$@" || { status=1; return; }
    fi
    python3 "$here/requests.py" --url "$SERVER_URL" --scenario "$name" \
        --record "$work/record" --expected "$expected" --documents "$documents" \
        --schema "$schema" --error-log "$SERVER_ERROR_LOG" --server "${server_label:-$kind}" \
        --monitor "$work/monitor" || status=1
    sim_stop
}
scenario service
scenario absent
scenario wrong-type --wrong-type BMaxGopLength
scenario wrong-count-type --wrong-type NumChannels
scenario refusing --fail-writes 3
scenario cross-site
scenario no-channels --channels 0
scenario failing-reads --fail-reads 3
scenario leaving --leave-after 2
scenario many-channels --channels 40
# Each setting's limits and the count that fails now and then take the
# paths of the rows above again, 120 requests more: not under memcheck,
# where each costs seconds.
if [ -z "$SERVER_MEMCHECK" ]; then
    scenario writes
    scenario flaky-count --fail-root-reads 3
fi

# nginx as deploy/web-servers.md configures it behind a forwarded port (its
# fastcgi_params without the HTTP_HOST line, made by the documented
# command), and as the fix that adds a second HTTP_HOST would have it.
if [ "$kind" = nginx ]; then
    own_host=$(awk '$0 == "<!-- nginx-own-host -->" { on = 1; next }
        $0 == "<!-- end nginx-own-host -->" { on = 0 }
        on && /^    [^ ]/ { sub(/^    /, ""); print }' "$here/../../deploy/web-servers.md")
    if [ -z "$own_host" ]; then
        echo "FAIL no nginx-own-host block in deploy/web-servers.md"
        status=1
    else
        server_stop
        bash -c "${own_host//\/etc\/nginx\/brenvo_fastcgi_params/$work/brenvo_fastcgi_params}" || status=1
        NGINX_FASTCGI_PARAMS=$work/brenvo_fastcgi_params server_start nginx "$work/server" "$cgi_dir" "" || exit 1
        server_label=nginx+own-host scenario cross-site
        server_stop
        # shellcheck disable=SC2016 # nginx's variable, for nginx
        { cat /etc/nginx/fastcgi_params; echo 'fastcgi_param HTTP_HOST $http_host;'; } >"$work/two_hosts_params"
        NGINX_FASTCGI_PARAMS=$work/two_hosts_params server_start nginx "$work/server" "$cgi_dir" "" || exit 1
        scenario two-hosts
    fi
fi

if [ -n "$SERVER_MEMCHECK" ]; then
    problems=$(server_memcheck_problems)
    [ -z "$problems" ] || { echo "FAIL memcheck: $problems"; status=1; }
    echo "memcheck: $(find "$work/valgrind" -name '*.log' | wc -l) runs"
fi
exit $status
