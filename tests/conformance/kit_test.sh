#!/usr/bin/env bash
# The conformance kit against a device as the shipped snippets make it
# (HTTPS on 443, plain HTTP on 80, sets behind a password: fault_device.py
# in front of lighttpd serving the programs, with the simulated video
# service behind them), in a network namespace of its own:
#   - that device passes every case, read-only (and writes nothing) and
#     with --writes (its settings restored byte for byte);
#   - the device with one fault each fails exactly the case of that fault;
#   - bad arguments, no device, a wrong password, a certificate the kit
#     cannot check: exit 2, a message, no report written, nothing set;
#   - Ctrl-C during the writes: the settings restored, exit 130.
#   kit_test.sh KIT CGI_DIR SIM
set -u
# Ports 80 and 443 of a loopback of its own; without root, as the root of
# a user namespace of its own.
if [ -z "${CONFORMANCE_NETNS:-}" ]; then
    own=(--net)
    unshare --net true 2>/dev/null || own=(--net --map-root-user)
    exec env CONFORMANCE_NETNS=1 unshare "${own[@]}" bash "$0" "$@"
fi
kit=$(realpath "$1") cgi_dir=$(realpath "$2") sim=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
ip link set lo up || exit 1

work=$(mktemp -d)
device_pid=""
device_stop() {
    [ -n "$device_pid" ] && kill "$device_pid" 2>/dev/null && wait "$device_pid" 2>/dev/null
    device_pid=""
}
trap 'device_stop; server_stop; bus_stop; rm -rf "$work"' EXIT
mkdir -p "$work/server/www" "$work/check"
cp -r "$here/../../www" "$work/server/www/brenvo"
check_init "$work/check"
bus_start "$work" || exit 1
sim_start "$sim" -- --channels 4 || exit 1
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS
HTTPS=on" server_start lighttpd "$work/server" "$cgi_dir" || exit 1
backend="http://127.0.0.1:$SERVER_PORT"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" \
    >/dev/null 2>&1 || { echo "openssl could not make a certificate"; exit 1; }
echo secret >"$work/password"
echo wrong >"$work/wrong"
url=https://127.0.0.1/

device_start() { # [fault]
    device_stop
    : >"$work/device.out"
    python3 "$here/fault_device.py" "$backend" "$work/cert.pem" "$work/key.pem" secret "$@" \
        >"$work/device.out" 2>&1 &
    device_pid=$!
    for _ in $(seq 100); do
        grep -qx ready "$work/device.out" && return 0
        sleep 0.1
    done
    echo "the fault device did not start: $(cat "$work/device.out")"
    exit 1
}
kit_run() { # name args...: output in $work/NAME.out, status in $work/NAME.status
    local name=$1 started=$EPOCHREALTIME
    shift
    "$kit" "$@" >"$work/$name.out" 2>&1
    echo $? >"$work/$name.status"
    echo "  $name: $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }") s"
}
sets() { grep -c '^Set ' "$work/record"; }
status_now() { curl -s "$backend/cgi-bin/brenvo/getstatus.cgi?channel=quad"; }
# The names of the failed cases of a JUnit report, one per line.
failed_cases() { # report
    python3 -c '
import sys, xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).getroot():
    if case.find("failure") is not None:
        print(case.get("name"))' "$1"
}
secured=(--user admin --password-file "$work/password" --cacert "$work/cert.pem")

device_start
before=$(status_now)
kit_run read-only "$url" "${secured[@]}"
why=""
[ "$(cat "$work/read-only.status")" = 0 ] || why=" exit $(cat "$work/read-only.status"): $(grep -E '^(FAIL|brenvo)' "$work/read-only.out" | head -5)"
grep -qx '[0-9]* passed, 0 failed, [0-9]* skipped' "$work/read-only.out" || why="$why $(tail -n 1 "$work/read-only.out");"
[ "$(sets)" = 0 ] || why="$why $(sets) Set calls on a read-only run;"
grep -q '^SKIP .*: changes settings: run with --writes$' "$work/read-only.out" || why="$why writes not skipped;"
check_report "a device as shipped passes read-only, nothing written" "$why"

kit_run writes "$url" "${secured[@]}" --writes --junit "$work/writes.xml"
why=""
[ "$(cat "$work/writes.status")" = 0 ] || why=" exit $(cat "$work/writes.status"): $(grep -E '^(FAIL|brenvo)' "$work/writes.out" | head -5)"
grep -qx '[0-9]* passed, 0 failed, 0 skipped' "$work/writes.out" || why="$why $(tail -n 1 "$work/writes.out");"
[ "$(sets)" -gt 100 ] || why="$why only $(sets) Set calls;"
[ "$(status_now)" = "$before" ] || why="$why the status differs after the run;"
grep -q '^changed by the writes: channel 1 ' "$work/writes.out" || why="$why it does not say what it changed;"
grep -q '^PASS the saved settings restored' "$work/writes.out" || why="$why no restore line;"
[ -z "$(failed_cases "$work/writes.xml")" ] || why="$why the report names failures;"
check_report "a device as shipped passes with --writes, its settings restored" "$why"

# Each fault with the run that reaches it: the faults of reads read-only,
# the restore with --writes.
for row in "wrong-error-code:status of channel -1: error 20" \
    "schema-invalid:listgopmodes: every allowed value" \
    "list-missing-value:listfpsmodes: every allowed value" \
    "missing-header:headers of the programs' answers: framing, sniffing, referrer, caching" \
    "plain-http-set:a set over plain HTTP is refused" \
    "set-not-restored:the saved settings restored:--writes"; do
    fault=${row%%:*} expected=${row#*:} writes=()
    [[ "$expected" == *:--writes ]] && expected=${expected%:--writes} writes=(--writes)
    device_start "$fault"
    kit_run "$fault" "$url" "${secured[@]}" "${writes[@]}" --junit "$work/$fault.xml"
    got=$(failed_cases "$work/$fault.xml" 2>&1)
    why=""
    [ "$(cat "$work/$fault.status")" = 1 ] || why=" exit $(cat "$work/$fault.status");"
    [ "$got" = "$expected" ] || why="$why failed: ${got:-nothing};"
    check_report "fault $fault: only '$expected' fails" "$why"
done

# Settings that cannot be saved: no write is sent.
device_start unsaveable
start_sets=$(sets)
kit_run unsaveable "$url" "${secured[@]}" --writes
why=""
[ "$(cat "$work/unsaveable.status")" = 1 ] || why=" exit $(cat "$work/unsaveable.status");"
grep -q '^writes refused: the settings could not be saved: ' "$work/unsaveable.out" || why="$why no refusal told;"
grep -q '^SKIP strength=.off. on 1: writes refused: ' "$work/unsaveable.out" || why="$why a write not skipped;"
[ "$(sets)" = "$start_sets" ] || why="$why $(($(sets) - start_sets)) Set calls;"
check_report "settings that cannot be saved: writes refused, nothing set" "$why"

# The runs that cannot check the device: exit 2 with a message on
# standard error, no report, nothing set.
device_start
start_sets=$(sets)
for row in "no URL:" \
    "a URL of another scheme:ftp://127.0.0.1/" \
    "--user without --password-file:$url --user admin" \
    "--cacert and --insecure:$url --cacert $work/cert.pem --insecure" \
    "--cacert for plain HTTP:http://127.0.0.1/ --cacert $work/cert.pem" \
    "an unknown option:$url --write --cacert $work/cert.pem" \
    "no device there:https://127.0.0.1:1/ --insecure" \
    "a password file that is missing:$url --user admin --password-file $work/none --insecure" \
    "a wrong password:$url --user admin --password-file $work/wrong --cacert $work/cert.pem" \
    "a certificate it cannot check:$url --user admin --password-file $work/password" \
    "a certificate file that is not one:$url --cacert $work/password"; do
    name=${row%%:*} args=${row#*:}
    rm -f "$work/report.xml"
    # shellcheck disable=SC2086 # the row's words
    "$kit" $args --writes --junit "$work/report.xml" >"$work/refused.out" 2>"$work/refused.err"
    status=$?
    why=""
    [ "$status" = 2 ] || why=" exit $status;"
    [ -s "$work/refused.err" ] || why="$why no message;"
    [ ! -s "$work/refused.out" ] || why="$why output: $(head -c 200 "$work/refused.out");"
    [ ! -e "$work/report.xml" ] || why="$why a report written;"
    [ "$(sets)" = "$start_sets" ] || why="$why a Set call;"
    check_report "exit 2 for $name: $(head -n 1 "$work/refused.err" | cut -c1-150)" "$why"
done

# Ctrl-C in the middle of the writes.
before=$(status_now)
"$kit" "$url" "${secured[@]}" --writes >"$work/interrupted.out" 2>&1 &
pid=$!
for _ in $(seq 300); do
    grep -q '^PASS strength=.50. on quad' "$work/interrupted.out" && break
    sleep 0.1
done
kill -INT "$pid"
wait "$pid"
status=$?
why=""
[ "$status" = 130 ] || why=" exit $status;"
grep -q '^stopped by SIGINT' "$work/interrupted.out" || why="$why no line of the stop;"
grep -q '^PASS the saved settings restored' "$work/interrupted.out" || why="$why not restored: $(tail -n 3 "$work/interrupted.out");"
[ "$(status_now)" = "$before" ] || why="$why the status differs;"
check_report "Ctrl-C during the writes: the settings restored" "$why"

check_summary
