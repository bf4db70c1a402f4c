#!/usr/bin/env bash
# GetSchemaVersions under load through lighttpd on loopback.
#   load.sh CGI FLOOR EXPECTED_DOCUMENT REQUESTS CONCURRENCY [REPORT]
# First REQUESTS requests at CONCURRENCY through curl, every answer checked:
# status 200 and the body byte for byte; nothing in lighttpd's error log.
# Then ab measures requests per second (median of three runs) for the CGI and for the floor
# program (GLib only, same document) served the same way; REPORT, when
# given, receives the figures as a Markdown table row set.
set -u
cgi=$1 floor=$2 expected=$3 requests=$4 concurrency=$5 report=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/lighttpd.sh"

work=$(mktemp -d)
trap 'lighttpd_stop; rm -rf "$work"' EXIT
mkdir -p "$work/cgi" "$work/out"
ln -s "$(realpath "$cgi")" "$work/cgi/getschemaversions.cgi"
ln -s "$(realpath "$floor")" "$work/cgi/floor.cgi"
lighttpd_start "$work" "$work/cgi" || exit 1
url="$LIGHTTPD_URL/getschemaversions.cgi?schemaversion=1.3"
tail -n +3 "$expected" >"$work/expected.xml"
want=$(md5sum <"$work/expected.xml" | cut -d' ' -f1)

for i in $(seq "$requests"); do
    printf 'url = "%s"\noutput = "%s/out/%d"\n' "$url" "$work" "$i"
done >"$work/curl.conf"
start=$(date +%s.%N)
curl -s --parallel --parallel-max "$concurrency" -K "$work/curl.conf" -w '%{http_code}\n' >"$work/codes" 2>"$work/curl.err"
elapsed=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')

status=0
ok_codes=$(grep -c '^200$' "$work/codes")
[ "$ok_codes" -eq "$requests" ] || { echo "FAIL $ok_codes of $requests answers were 200: $(sort "$work/codes" | uniq -c | tr '\n' ' ')"; status=1; }
same=$(find "$work/out" -type f -exec md5sum {} + | awk -v w="$want" '$1 == w' | wc -l)
[ "$same" -eq "$requests" ] || { echo "FAIL $same of $requests bodies were the expected document"; status=1; }
# lighttpd notes its own start; anything else is a fault.
errors=$(grep -v -E 'server started|server stopped' "$LIGHTTPD_ERROR_LOG" | head -5)
[ -z "$errors" ] || { echo "FAIL lighttpd error log: $errors"; status=1; }
echo "curl: $requests requests at concurrency $concurrency in ${elapsed}s; $ok_codes answered 200, $same byte-identical"

rps() { # url
    ab -q -n "$requests" -c "$concurrency" "$1" >"$work/ab.out" 2>&1
    local failed non2xx
    failed=$(sed -n 's/^Failed requests: *\([0-9]*\).*/\1/p' "$work/ab.out")
    non2xx=$(sed -n 's/^Non-2xx responses: *\([0-9]*\).*/\1/p' "$work/ab.out")
    if [ "${failed:-1}" != 0 ] || [ -n "$non2xx" ]; then
        echo "FAIL ab: failed ${failed:-?}, non-2xx ${non2xx:-0}" >&2
        return 1
    fi
    sed -n 's/^Requests per second: *\([0-9.]*\).*/\1/p' "$work/ab.out"
}
# The server's fork and exec dominate and vary from run to run: three runs
# of each, interleaved, and the median of each.
median() { sort -n | sed -n 2p; }
runs_cgi="" runs_floor=""
for _ in 1 2 3; do
    runs_cgi="$runs_cgi $(rps "$url")" || status=1
    runs_floor="$runs_floor $(rps "$LIGHTTPD_URL/floor.cgi")" || status=1
done
cgi_rps=$(tr ' ' '\n' <<<"$runs_cgi" | grep . | median)
floor_rps=$(tr ' ' '\n' <<<"$runs_floor" | grep . | median)
ratio=$(awk -v a="${cgi_rps:-0}" -v b="${floor_rps:-1}" 'BEGIN { printf "%.3f", a / b }')
echo "ab: getschemaversions.cgi $cgi_rps req/s, floor $floor_rps req/s, ratio $ratio"
if [ -n "$report" ]; then
    cat >"$report" <<MD
| requests, concurrency | $requests, $concurrency |
| answers 200 and byte-identical (curl) | $same of $requests |
| getschemaversions.cgi, requests/s (ab) | $cgi_rps |
| floor program, requests/s (ab) | $floor_rps |
| ratio to the floor | $ratio |
MD
fi
echo "$((status == 0 ? 1 : 0)) passed, $status failed"
exit $status
