#!/usr/bin/env bash
# GetSchemaVersions under load through a web server on loopback.
#   load.sh KIND CGI EXPECTED_DOCUMENT REQUESTS CONCURRENCY [FLOOR [REPORT]]
# KIND is a server of scripts/lib/servers.sh. REQUESTS requests at CONCURRENCY
# through curl, every answer checked: status 200 and the body byte for byte;
# nothing in the server's error log that the CGI caused.
# With FLOOR, ab then measures requests per second (median of three runs)
# for the CGI and for the floor program (GLib only, same document) served the
# same way; REPORT, when given, receives the figures as Markdown table rows.
set -u
kind=$1 cgi=$2 expected=$3 requests=$4 concurrency=$5 floor=${6:-} report=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"

work=$(mktemp -d)
# Apache's CGIs and nginx's workers run as www-data and reach the folders below.
chmod 755 "$work"
trap 'server_stop; rm -rf "$work"' EXIT
mkdir -p "$work/cgi" "$work/out" "$work/server"
ln -s "$(realpath "$cgi")" "$work/cgi/getschemaversions.cgi"
[ -n "$floor" ] && ln -s "$(realpath "$floor")" "$work/cgi/floor.cgi"
server_start "$kind" "$work/server" "$work/cgi" || exit 1
url="$SERVER_URL/getschemaversions.cgi?schemaversion=1.3"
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
errors=$(server_error_lines | head -5)
[ -z "$errors" ] || { echo "FAIL $kind error log: $errors"; status=1; }
echo "$kind, curl: $requests requests at concurrency $concurrency in ${elapsed}s; $ok_codes answered 200, $same byte-identical"

if [ -n "$floor" ]; then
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
    # The server's fork and exec dominate and vary from run to run: three
    # runs of each, interleaved, and the median of each.
    median() { sort -n | sed -n 2p; }
    runs_cgi="" runs_floor=""
    for _ in 1 2 3; do
        runs_cgi="$runs_cgi $(rps "$url")" || status=1
        runs_floor="$runs_floor $(rps "$SERVER_URL/floor.cgi")" || status=1
    done
    cgi_rps=$(tr ' ' '\n' <<<"$runs_cgi" | grep . | median)
    floor_rps=$(tr ' ' '\n' <<<"$runs_floor" | grep . | median)
    ratio=$(awk -v a="${cgi_rps:-0}" -v b="${floor_rps:-1}" 'BEGIN { printf "%.3f", a / b }')
    echo "$kind, ab: getschemaversions.cgi $cgi_rps req/s, floor $floor_rps req/s, ratio $ratio"
    if [ -n "$report" ]; then
        cat >"$report" <<MD
| requests, concurrency | $requests, $concurrency |
| answers 200 and byte-identical (curl) | $same of $requests |
| getschemaversions.cgi, requests/s (ab) | $cgi_rps |
| floor program, requests/s (ab) | $floor_rps |
| ratio to the floor | $ratio |
MD
    fi
fi
echo "$((status == 0 ? 1 : 0)) passed, $status failed"
exit $status
