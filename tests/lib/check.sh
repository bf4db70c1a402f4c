# shellcheck shell=bash
# Request and compare helpers for end-to-end request tables: each check sends
# one request through a real client and compares the answer's status and body
# byte for byte. Sourced (bash) after servers.sh, or on its own.
#
#   . tests/lib/check.sh
#   check_init WORKDIR
#       scratch files of the checks go to WORKDIR.
#   check NAME STATUS EXPECTED CURL_ARGS...
#       runs curl -s CURL_ARGS... (the URL among them). Passes when the status
#       is STATUS (000: the server sent no reply at all) and the body is
#       EXPECTED:
#         a file   the body byte for byte; with STATUS 200 the Content-Type
#                  must be text/xml; charset=utf-8
#         empty    no body (HEAD); with STATUS 200 the same Content-Type
#         none     no document of ours: whatever page the server wrote, it
#                  holds no BrenvoResponse element
#   check_python NAME STATUS EXPECTED METHOD URL [BODY [HEADER]...]
#       the same request sent by Python's http.client: BODY is the request
#       body ("" for none: http.client then sends Content-Length: 0 for a
#       POST, as urllib does), "chunked:TEXT" sends TEXT with chunked
#       transfer coding; each HEADER is "Name: value".
#   check_quirk KIND NAME STATUS EXPECTED REASON [STATUS2 EXPECTED2]
#       under server KIND (SERVER_KIND of servers.sh), the check NAME expects
#       STATUS and EXPECTED instead: the server itself answers there, and
#       REASON (one line) says why. The result line names the server and the
#       reason, so a quirk stays visible and a change in the CGI still shows.
#       STATUS2 and EXPECTED2, when given, are a second answer that also
#       passes (a server whose answer depends on how the request's packets
#       arrived).
#   check_report NAME WHY
#       records the result of a check of one's own: WHY empty when it passed.
#   check_diff EXPECTED GOT
#       the first lines (CHECK_DIFF_LINES, 12) of a unified diff of two
#       files, indented, for a WHY: a failing body shows where it differs.
#   timed NAME WHY
#       check_report NAME WHY, the name followed by the seconds since the
#       previous timed check (or check_init, or timed_start): for the long
#       steps of a test.
#   timed_start
#       starts the clock of the next timed check.
#   check_summary
#       prints "N passed, M failed"; returns non-zero when any check failed.
#   web_servers_block NAME
#       prints the block of deploy/web-servers.md between the lines
#       <!-- NAME --> and <!-- end NAME -->, its indentation taken off: a
#       configuration or the steps that a test uses as written.

_check_web_servers_md=$(dirname "${BASH_SOURCE[0]}")/../../deploy/web-servers.md

web_servers_block() { # name
    awk -v begin="<!-- $1 -->" -v end="<!-- end $1 -->" '
        $0 == begin { on = 1; next }
        $0 == end { on = 0 }
        on { sub(/^    /, ""); print }' "$_check_web_servers_md"
}

_check_work="" _check_passed=0 _check_failed=0 _check_since=$EPOCHREALTIME
declare -A _check_quirk_status=() _check_quirk_body=() _check_quirk_reason=() _check_quirk_other=()

check_init() {
    _check_work=$1
    _check_passed=0 _check_failed=0 _check_since=$EPOCHREALTIME
}

timed_start() {
    _check_since=$EPOCHREALTIME
}

timed() { # name why
    local now=$EPOCHREALTIME
    check_report "$1 ($(awk "BEGIN { printf \"%.1f\", $now - $_check_since }")s)" "$2"
    _check_since=$EPOCHREALTIME
}

# The first lines where GOT differs from EXPECTED, as a short unified diff
# (a body without a final newline counts as one line).
check_diff() { # expected got
    diff -u --label expected --label got "$1" "$2" | head -n "${CHECK_DIFF_LINES:-12}" | sed 's/^/    /'
}

check_report() { # name why
    if [ -z "$2" ]; then
        _check_passed=$((_check_passed + 1))
        echo "ok   $1"
    else
        _check_failed=$((_check_failed + 1))
        echo "FAIL $1:$2"
    fi
}

check_summary() {
    echo "$_check_passed passed, $_check_failed failed"
    [ "$_check_failed" -eq 0 ]
}

check_quirk() { # kind name status expected reason [status expected]
    _check_quirk_status["$1/$2"]=$3
    _check_quirk_body["$1/$2"]=$4
    _check_quirk_reason["$1/$2"]=$5
    [ $# -lt 7 ] || _check_quirk_other["$1/$2"]="$6 $7"
}

# Compares the answer in $_check_work/{status,headers,body} with the
# expectation, quirks of the current server applied, and reports it. A
# quirk with a second expectation passes when either one holds.
_check_compare() { # name status expected
    local name=$1 status=$2 expected=$3 key="${SERVER_KIND:-}/$1" why
    if [ -n "${_check_quirk_status[$key]+set}" ]; then
        status=${_check_quirk_status[$key]} expected=${_check_quirk_body[$key]}
        name="$name ($SERVER_KIND: ${_check_quirk_reason[$key]})"
    fi
    why=$(_check_why "$status" "$expected")
    if [ -n "$why" ] && [ -n "${_check_quirk_other[$key]:-}" ]; then
        # shellcheck disable=SC2086 # "STATUS EXPECTED", split on purpose
        [ -z "$(_check_why ${_check_quirk_other[$key]})" ] && why=""
    fi
    check_report "$name" "$why"
}

# Why the answer is not STATUS with EXPECTED; nothing when it is.
_check_why() { # status expected
    local status=$1 expected=$2 why="" got size
    read -r got size <"$_check_work/status"
    [ "$got" = "$status" ] || why=" status $got, expected $status;"
    case "$expected" in
    none)
        ! grep -q 'BrenvoResponse' "$_check_work/body" || why="$why the CGI wrote a document;"
        ;;
    empty)
        [ "${size:-0}" = 0 ] || why="$why a body of $size bytes;"
        ;;
    *)
        cmp -s "$_check_work/body" "$expected" || why="$why body differs:
$(check_diff "$expected" "$_check_work/body")
"
        ;;
    esac
    if [ "$status" = 200 ] && [ "$expected" != none ] &&
        ! grep -qi '^Content-Type: text/xml; charset=utf-8' "$_check_work/headers"; then
        why="$why $(grep -i '^Content-Type' "$_check_work/headers" | tr -d '\r');"
    fi
    printf '%s' "$why"
}

check() { # name status expected curl_args...
    local name=$1 status=$2 expected=$3
    shift 3
    : >"$_check_work/body"
    : >"$_check_work/headers"
    # The size counts body bytes only, also under -I, which writes the
    # headers to the output file.
    curl -s --max-time 60 -o "$_check_work/body" -D "$_check_work/headers" \
        -w '%{http_code} %{size_download}' "$@" >"$_check_work/status"
    _check_compare "$name" "$status" "$expected"
}

check_python() { # name status expected method url [body [header]...]
    local name=$1 status=$2 expected=$3
    shift 3
    python3 - "$_check_work" "$@" <<'PY'
import http.client, sys, urllib.parse
work, method, url = sys.argv[1:4]
body = sys.argv[4] if len(sys.argv) > 4 else ""
headers = dict(h.split(": ", 1) for h in sys.argv[5:])
parts = urllib.parse.urlsplit(url)
target = parts.path + ("?" + parts.query if parts.query else "")
connection = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
status, head, data = "000", "", b""
try:
    if body.startswith("chunked:"):
        text = body[len("chunked:"):].encode()
        connection.request(method, target, body=iter([text[:3], text[3:]]), headers=headers,
                           encode_chunked=True)
    else:
        connection.request(method, target, body=body.encode() or None, headers=headers)
    response = connection.getresponse()
    status = "%03d" % response.status
    head = "".join("%s: %s\n" % pair for pair in response.getheaders())
    data = response.read()
except (http.client.HTTPException, OSError):
    pass
open(work + "/status", "w").write("%s %d" % (status, len(data)))
open(work + "/headers", "w").write(head)
open(work + "/body", "wb").write(data)
PY
    _check_compare "$name" "$status" "$expected"
}
