#!/usr/bin/env bash
# GetSchemaVersions through a real lighttpd and curl.
#   getschemaversions_e2e.sh CGI EXPECTED_DIR [RUNNER...]
# RUNNER (qemu-arm for the armhf build, valgrind and its options for the
# memcheck build) is what lighttpd starts the CGI through; none runs it
# directly. Under valgrind every CGI run must end with no error.
set -u
cgi=$(realpath "$1") expected_dir=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lighttpd.sh"

work=$(mktemp -d)
trap 'lighttpd_stop; rm -rf "$work"' EXIT
interpreter="" memcheck=""
case "${1:-}" in */valgrind | valgrind) memcheck=1 ;; esac
if [ $# -gt 0 ]; then
    # lighttpd takes one interpreter path: a wrapper carries the options.
    interpreter="$work/runner"
    mkdir -p "$work/valgrind"
    {
        echo '#!/bin/sh'
        echo "VALGRIND_OPTS='--log-file=$work/valgrind/%p.log' exec $(printf '%q ' "$@")\"\$@\""
    } >"$interpreter"
    chmod +x "$interpreter"
fi
lighttpd_start "$work" "$(dirname "$cgi")" "$interpreter" || exit 1
url="$LIGHTTPD_URL/$(basename "$cgi")"

# The expected bodies: the documents without their CGI header.
tail -n +3 "$expected_dir/schema_versions.xml" >"$work/list.xml"
tail -n +3 "$expected_dir/error_40.xml" >"$work/error.xml"

passed=0 failed=0
report() { # name why
    if [ -z "$2" ]; then
        passed=$((passed + 1))
        echo "ok   $1"
    else
        failed=$((failed + 1))
        echo "FAIL $1:$2"
    fi
}

# check NAME EXPECTED_STATUS EXPECTED_BODY_FILE CURL_ARGS...
# The server sends its own error page when the CGI writes nothing, so an
# unreadable request is checked for the status and for carrying no document
# of ours (EXPECTED_BODY_FILE "none").
check() {
    local name=$1 status=$2 body=$3
    shift 3
    local got why=""
    got=$(curl -s -o "$work/body" -D "$work/headers" -w '%{http_code}' "$@")
    [ "$got" = "$status" ] || why=" status $got, expected $status;"
    if [ "$body" = none ]; then
        ! grep -q 'BrenvoResponse' "$work/body" || why="$why the CGI wrote a document;"
    elif ! cmp -s "$work/body" "$body"; then
        why="$why body differs: $(diff "$body" "$work/body" | head -5);"
    fi
    if [ "$status" = 200 ] && ! grep -qi '^Content-Type: text/xml; charset=utf-8' "$work/headers"; then
        why="$why $(grep -i '^Content-Type' "$work/headers");"
    fi
    report "$name" "$why"
}

form='Content-Type: application/x-www-form-urlencoded'
check get_without_version 200 "$work/list.xml" "$url"
check get_current_version 200 "$work/list.xml" "$url?schemaversion=1.3"
check get_version_one 200 "$work/list.xml" "$url?schemaversion=1"
check get_percent_encoded 200 "$work/list.xml" "$url?schemaversion=1%2E3"
check get_other_parameters 200 "$work/list.xml" "$url?action=x&schemaversion=1&x=2"
check get_listed_not_accepted 200 "$work/error.xml" "$url?schemaversion=1.2"
check get_space_encoded_as_plus 200 "$work/error.xml" "$url?schemaversion=1.3+"
check get_empty_version 200 "$work/error.xml" "$url?schemaversion="
check post_current_version 200 "$work/list.xml" -H "$form" --data 'schemaversion=1.3' "$url"
check post_charset_parameter 200 "$work/list.xml" \
    -H 'Content-Type: application/x-www-form-urlencoded; charset=UTF-8' --data 'schemaversion=1' "$url"
check post_rejected_version 200 "$work/error.xml" -H "$form" --data 'schemaversion=1.0' "$url"
check post_body_before_query 200 "$work/error.xml" -H "$form" --data 'schemaversion=2' \
    "$url?schemaversion=1.3"
check post_empty_body 200 "$work/list.xml" -X POST -H 'Content-Length: 0' "$url"
# lighttpd itself re-encodes a malformed escape in the URL and refuses %00
# there, so the request body carries those to the CGI.
check post_malformed_escape 500 none -H "$form" --data 'schemaversion=%zz' "$url"
check post_escaped_nul 500 none -H "$form" --data 'schemaversion=1%00.3' "$url"
check post_not_a_form 500 none -H 'Content-Type: text/plain' --data 'schemaversion=1.3' "$url"
check put_method 500 none -X PUT -H "$form" --data 'schemaversion=1.3' "$url"

# HEAD: the headers of the GET answer and no body.
head_status=$(curl -s -I -o "$work/headers" -w '%{http_code} %{size_download}' "$url")
why=""
[ "$head_status" = "200 0" ] || why=" status and body size $head_status;"
grep -qi '^Content-Type: text/xml; charset=utf-8' "$work/headers" || why="$why no XML type;"
report head "$why"

# Memcheck: one log per CGI run, each empty (no error, no definite leak).
if [ -n "$memcheck" ]; then
    logs=$(ls "$work"/valgrind/*.log 2>/dev/null | wc -l)
    # Quiet memcheck writes to its log only what it found.
    bad=$(find "$work/valgrind" -name '*.log' -size +0 | head -3)
    why=""
    [ "$logs" -gt 0 ] || why=" no memcheck log;"
    [ -z "$bad" ] || why="$why $(cat $bad | head -40)"
    report "memcheck ($logs runs)" "$why"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
