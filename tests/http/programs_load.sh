#!/usr/bin/env bash
# The status and settings programs under load through lighttpd, with the
# simulated video service (4 channels) on a private bus.
#   programs_load.sh CGI_DIR SIM EXPECTED_STATUS REQUESTS CONCURRENCY
# First REQUESTS status requests at CONCURRENCY through curl: every answer
# 200 and the expected document byte for byte, nothing in the server's
# error log. Then 8 clients set the strength of every channel 100 times
# while 8 others read the status (concurrent_sets.py).
set -u
cgi_dir=$(realpath "$1") sim=$2 expected=$3 requests=$4 concurrency=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"

work=$(mktemp -d)
trap 'server_stop; bus_stop; rm -rf "$work"' EXIT
mkdir -p "$work/server" "$work/out"
bus_start "$work" || exit 1
sim_start "$sim" -- --channels 4 || exit 1
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS"
server_start lighttpd "$work/server" "$cgi_dir" || exit 1

status=0
url="$SERVER_URL/getstatus.cgi?channel=quad"
want=$(tail -n +3 "$expected" | md5sum | cut -d' ' -f1)
for i in $(seq "$requests"); do
    printf 'url = "%s"\noutput = "%s/out/%d"\n' "$url" "$work" "$i"
done >"$work/curl.conf"
start=$(date +%s.%N)
curl -s --parallel --parallel-max "$concurrency" -K "$work/curl.conf" -w '%{http_code}\n' \
    >"$work/codes" 2>"$work/curl.err"
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
ok_codes=$(grep -c '^200$' "$work/codes")
same=$(find "$work/out" -type f -exec md5sum {} + | awk -v w="$want" '$1 == w' | wc -l)
echo "status: $requests requests at concurrency $concurrency in ${elapsed}s;" \
    "$ok_codes answered 200, $same byte-identical"
[ "$ok_codes" -eq "$requests" ] || { echo "FAIL answers: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"; status=1; }
[ "$same" -eq "$requests" ] || { echo "FAIL $same of $requests bodies were the expected document"; status=1; }

python3 "$here/concurrent_sets.py" "$SERVER_URL" 8 8 100 || status=1

errors=$(server_error_lines | head -5)
[ -z "$errors" ] || { echo "FAIL server error log: $errors"; status=1; }
exit $status
