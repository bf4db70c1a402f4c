#!/usr/bin/env bash
# The settings page behind the server's authentication, as the packaged
# snippets configure it: lighttpd over HTTP and HTTPS (a self-signed
# certificate made here), reads open on both, setbrenvo.cgi refused over
# plain HTTP (403) and behind digest authentication (realm Brenvo) over
# HTTPS. The browser's authentication prompt is answered through its
# DevTools protocol (scripts/page-device set).
#   page_auth.sh CGI_DIR VIDEO_SERVICE_SIM WWW OUTPUT_DIR
set -eu
cgi_dir=$1 sim=$2 www=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/servers.sh
. "$here/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"

work=$(mktemp -d)
cleanup() {
    server_stop
    bus_stop
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    server_error_lines >&2
    exit 1
}
mkdir -p "$work/server" "$output"

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
printf 'admin:Brenvo:%s\n' "$(printf 'admin:Brenvo:secret' | md5sum | cut -d' ' -f1)" >"$work/htdigest"

bus_start "$work"
sim_start "$sim" -- --channels 4
SERVER_CGI_ENV="DBUS_SYSTEM_BUS_ADDRESS=$BUS_ADDRESS"
# lighttpd on two ports of our own: HTTP (PORT) and HTTPS; both again when
# one was taken before lighttpd bound it.
lighttpd_on() { # port
    https_port=$(port_free "$1") || return 1
    LIGHTTPD_EXTRA_CONFIG=$(cat <<CONF
server.modules += ("mod_openssl", "mod_access", "mod_auth", "mod_authn_file")
\$SERVER["socket"] == "127.0.0.1:$https_port" {
    ssl.engine = "enable"
    ssl.pemfile = $(_server_quote "$work/cert.pem")
    ssl.privkey = $(_server_quote "$work/key.pem")
}
alias.url += ("/brenvo/" => $(_server_quote "$(realpath "$www")/"))
\$HTTP["url"] =~ "^/cgi-bin/brenvo/setbrenvo\.cgi(/|\$)" {
    \$HTTP["scheme"] == "http" {
        url.access-deny = ("")
    }
    else {
        auth.backend = "htdigest"
        auth.backend.htdigest.userfile = $(_server_quote "$work/htdigest")
        auth.require = ("" => ("method" => "digest", "realm" => "Brenvo", "require" => "valid-user"))
    }
}
CONF
)
    server_start lighttpd "$work/server" "$cgi_dir" "" "$1"
}
port_retry 5 lighttpd_on || fail "lighttpd did not start"
http=http://127.0.0.1:$SERVER_PORT https=https://127.0.0.1:$https_port

# The server holds what the page meets: without credentials no set.
# HTTP/1.1: curl 7.88 over HTTP/2 takes lighttpd's early 401 to a POST
# whose body it has not read for a broken stream (error 92).
answer() { curl -sSk --http1.1 -o /dev/null -w "%{http_code}" "$@"; }
[ "$(answer -d 'channel=1&strength=30' "$http/cgi-bin/brenvo/setbrenvo.cgi")" = 403 ] ||
    fail "a set over plain HTTP is not refused with 403"
[ "$(answer -d 'channel=1&strength=30' "$https/cgi-bin/brenvo/setbrenvo.cgi")" = 401 ] ||
    fail "a set over HTTPS without credentials is not answered 401 ($(answer -d channel=1 "$https/cgi-bin/brenvo/setbrenvo.cgi"))"
[ "$(answer "$https/cgi-bin/brenvo/getstatus.cgi?channel=quad")" = 200 ] || fail "status over HTTPS"
! grep -q '^Set ' "$work/record" || fail "a refused request wrote: $(cat "$work/record")"

page() { # expected SET-OPTIONS...
    /usr/bin/python3 "$here/../../scripts/page-device" set --output "$output" "$@"
}
sets() { grep '^Set ' "$work/record" || true; }

echo "== over plain HTTP: refused, and the page says why"
page --base "$http/brenvo/" --expect https-only --channel 2 --strength 20 || fail "plain HTTP"
[ -z "$(sets)" ] || fail "a set over plain HTTP wrote: $(sets)"

echo "== over HTTPS with a wrong password: refused, and the page says why"
page --base "$https/brenvo/" --user admin --password wrong --expect unauthorized --channel 2 \
    --strength 20 || fail "wrong password"
[ -z "$(sets)" ] || fail "a set with a wrong password wrote: $(sets)"

echo "== over HTTPS with the administrator's credentials: the set goes through"
page --base "$https/brenvo/" --user admin --password secret --channel 2 --strength 40 --sets 3 ||
    fail "the sets with credentials"
expected="Set /com/tamsel/Video1/Channel/2 com.tamsel.Video1.Channel BStrength string"
[ "$(sets)" = "$expected '40'
$expected 'off'
$expected '40'" ] || fail "the service did not get exactly the three sets: $(sets)"
# Expected: the wrong password, and the order of the modules above (the
# packaged snippet loads mod_auth first; the curl checks show that the
# authentication holds either way).
problems=$(server_error_lines | grep -v -e 'auth failed for admin: wrong password' \
    -e 'mod_auth should be listed in server.modules before' || true)
[ -z "$problems" ] || fail "lighttpd's error log: $problems"
echo "PASS"
