#!/usr/bin/env bash
# GetSchemaVersions through a real web server, curl and Python's http.client,
# under the server KIND (servers.sh): the conformance kit's rows of every
# device (requests.py), and here the requests whose answer depends on the
# server, or that only curl sends so.
#   getschemaversions_e2e.sh KIND CGI EXPECTED_DIR [RUNNER...]
# RUNNER (qemu-arm for the armhf build, valgrind and its options for the
# memcheck build) is what the server starts the CGI through; none runs it
# directly. Under valgrind every CGI run must end with no error.
#
# Each row is the CGI's own answer. Where a server answers in its place, a
# quirk records that server's answer and why, so that the row still shows a
# change in the CGI.
set -u
kind=$1 cgi=$(realpath "$2") expected_dir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"

work=$(mktemp -d)
# Apache's CGIs and nginx's workers run as www-data and reach the folders below.
chmod 755 "$work"
trap 'server_stop; rm -rf "$work"' EXIT
server_runner "$work" "$@"
# The CGI alone in its folder, as a device installs it.
mkdir -p "$work/cgi" "$work/server" "$work/check"
ln -s "$cgi" "$work/cgi/getschemaversions.cgi"
server_start "$kind" "$work/server" "$work/cgi" "$SERVER_RUNNER" || exit 1
check_init "$work/check"
url="$SERVER_URL/getschemaversions.cgi"

# The expected bodies: the documents without their CGI header.
list="$work/list.xml" error="$work/error.xml"
tail -n +3 "$expected_dir/schema_versions.xml" >"$list"
tail -n +3 "$expected_dir/error_40.xml" >"$error"

# A body one byte over the cap (64 KiB); the first parameter counts, the
# filler is a second one.
filler() { head -c "$1" /dev/zero | tr '\0' x; }
prefix='schemaversion=1.3&x='
printf '%s%s' "$prefix" "$(filler $((65537 - ${#prefix})))" >"$work/over_cap"

form='Content-Type: application/x-www-form-urlencoded'

# A request the CGI cannot read: it writes nothing and exits 255. The server
# answers for it: 500 from lighttpd and Apache, and these instead.
refused() { # name
    check_quirk busybox "$1" 000 none "no reply at all when the CGI writes nothing"
    check_quirk nginx "$1" 502 none "fcgiwrap's CGI wrote nothing: 502 rather than 500"
}
for name in post_not_a_form post_multipart post_over_cap post_malformed_escape post_escaped_nul \
    put_method get_malformed_escape get_escaped_nul; do
    refused "$name"
done
# lighttpd checks the URL before any CGI sees it.
check_quirk lighttpd get_malformed_escape 200 "$error" \
    "re-encodes a malformed escape in the URL (%zz reaches the CGI as %25zz)"
check_quirk lighttpd get_escaped_nul 400 none "refuses %00 in a URL"
check_quirk lighttpd get_control_byte 400 none "refuses control bytes in a URL"
check_quirk lighttpd get_byte_fe 400 none "refuses %FE and %FF in a URL"
check_quirk lighttpd post_without_length 411 none "wants a length for a POST (411 Length Required)"
# A chunked body reaches the CGI still chunked: the library refuses the
# framing instead of reading it as form data.
check_quirk busybox post_chunked 000 none \
    "passes a chunked body without de-chunking it; the CGI refuses it and writes nothing"
# Without a length busybox passes only the bytes that came with the
# request's header: Python sends the chunks later, so on a loaded machine
# the CGI may get no body at all and answer a request without parameters.
check_quirk busybox python_post_chunked 000 none \
    "passes a chunked body without de-chunking it, or only what came with the header; the CGI refuses the framing" \
    200 "$list"

# GET and HEAD
check get_malformed_escape 500 none "$url?schemaversion=%zz"
check get_escaped_nul 500 none "$url?schemaversion=1%00.3"
check get_control_byte 200 "$error" "$url?schemaversion=1.3%01"
check get_byte_fe 200 "$error" "$url?schemaversion=%FE"
check head 200 empty -I "$url?schemaversion=1.3"

# POST without a body
check post_length_zero_no_type 200 "$list" -X POST -H 'Content-Length: 0' "$url?schemaversion=1.3"
check post_without_length 200 "$error" -X POST "$url?schemaversion=1.2"
check_python python_post_no_body 200 "$list" POST "$url?schemaversion=1.3"

# Form POSTs
check post_chunked 200 "$error" -H 'Transfer-Encoding: chunked' --data-binary 'schemaversion=1.2' "$url"
check_python python_post_chunked 200 "$error" POST "$url" 'chunked:schemaversion=1.2' "$form"
check post_over_cap 500 none --data-binary "@$work/over_cap" "$url"

# Refused bodies and methods
check post_not_a_form 500 none -H 'Content-Type: text/plain' --data 'schemaversion=1.3' "$url"
check post_multipart 500 none -F 'schemaversion=1.3' "$url"
check post_malformed_escape 500 none --data 'schemaversion=%zz' "$url"
check post_escaped_nul 500 none --data 'schemaversion=1%00.3' "$url"
check put_method 500 none -X PUT -H "$form" --data 'schemaversion=1.3' "$url"

# The rows of every device (the conformance kit's GetSchemaVersions cases:
# versions accepted and refused, repeated names, form POSTs, the body at
# the cap), each answer byte for byte, with no line in the server's log.
python3 "$here/requests.py" --url "$SERVER_URL" --scenario schema-versions \
    --record "$work/no-record" --expected "$expected_dir" --documents "$expected_dir" \
    --schema "$here/../../schema/brenvo1.xsd" --error-log "$SERVER_ERROR_LOG" \
    --server "$kind" >"$work/kit-rows.out" 2>&1
rows_status=$? why=""
[ "$rows_status" -eq 0 ] || why=" $(grep -v '^ok' "$work/kit-rows.out")"
check_report "the kit's rows, $(grep -c '^ok' "$work/kit-rows.out") of them (requests.py --scenario schema-versions)" "$why"

# Nothing of the CGI's in the server's log: no sanitizer report, no crash.
faults=$(server_error_lines | grep -E 'Sanitizer|runtime error|Segmentation|core dumped|Aborted' | head -5)
check_report "server log without faults" "${faults:+ $faults}"

# Memcheck: one log per CGI run, each empty (no error, no definite leak).
if [ -n "$SERVER_MEMCHECK" ]; then
    check_report "memcheck ($(find "$work/valgrind" -name '*.log' | wc -l) runs)" \
        "$(server_memcheck_problems)"
fi

check_summary
