#!/usr/bin/env bash
# The settings page as the package serves it: installed from BUILD_DIR
# (cmake --install into a temporary prefix) and served over HTTPS by
# lighttpd with the installed snippet, and, when they are installed, by
# Apache with the installed snippet and by nginx with the example of
# web-servers.md, each with Debian's own type table. Each file of the page
# goes gzip-compressed to a client that takes gzip (under lighttpd and
# nginx the FILE.gz the install put beside it; under Apache what
# mod_deflate makes), unpacking to the file, and as it is to any other,
# with the same type and security headers either way, Vary:
# Accept-Encoding, and Cache-Control: no-cache with a 304, plain and
# compressed, to a browser that asks again with what the answer gave (its
# ETag, its Last-Modified).
#   page_served.sh BUILD_DIR
#   page_served.sh BUILD_DIR --serve SIM [nginx]
#       serves it by lighttpd (or by nginx, with fcgiwrap for the
#       programs) with the simulated video service SIM on a private bus
#       until stopped (SIGTERM, Ctrl-C), printing the page's address; for
#       scripts/page-device measure
set -u
build=$1 mode=${2:-} sim=${3:-} serve_by=${4:-lighttpd}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
# shellcheck source=scripts/lib/ports.sh
. "$here/../../scripts/lib/ports.sh"
# shellcheck source=scripts/lib/bus.sh
. "$here/../../scripts/lib/bus.sh"
report() { check_report "$@"; }
work=$(mktemp -d)
server_pid="" fcgiwrap_pid=""
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local pid
    for pid in "$server_pid" "$fcgiwrap_pid"; do
        [ -n "$pid" ] || continue
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    [ "$mode" != --serve ] || bus_stop
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
mkdir -p "$work/check" "$work/empty"
check_init "$work/check"

# Installed under DESTDIR, so that nothing lands outside the work folder
# even where the build names absolute configuration folders; the prefix is
# a link to its place there, so that the snippets' paths hold.
prefix=$work/usr
DESTDIR=$work/image cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { echo "cmake --install failed: $(tail -5 "$work/install.log")"; exit 1; }
ln -s "$work/image$prefix" "$prefix"
www=$prefix/share/brenvo/www
for snippet in lighttpd/conf-available/90-brenvo-cgi.conf apache2/conf-available/brenvo-cgi.conf; do
    [ -f "$prefix/etc/$snippet" ] ||
        { echo "no $prefix/etc/$snippet: the build's configuration folder is not below its prefix"; exit 1; }
done
mkdir -p "$prefix/var/log/lighttpd"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1 || { echo "no certificate"; exit 1; }
cat "$work/cert.pem" "$work/key.pem" >"$work/server.pem"

environment="" nginx_environment=""
if [ "$mode" = --serve ]; then
    bus_start "$work"
    sim_start "$sim" -- --channels 4 || exit 1
    environment="setenv.add-environment = ( \"DBUS_SYSTEM_BUS_ADDRESS\" => \"$BUS_ADDRESS\", \"LD_LIBRARY_PATH\" => \"$prefix/lib\" )"
    nginx_environment="fastcgi_param DBUS_SYSTEM_BUS_ADDRESS \"$BUS_ADDRESS\"; fastcgi_param LD_LIBRARY_PATH \"$prefix/lib\";"
fi
# Waits until the server started last answers on port.
wait_port() { # port what
    for _ in $(seq 50); do
        port_busy "$1" && return 0
        kill -0 "$server_pid" 2>/dev/null || break
        sleep 0.1
    done
    echo "$2 did not start: $(cat "$work"/*.out "$work"/error-*.log 2>/dev/null)"
    return 1
}

start_lighttpd() { # port
    cat >"$work/lighttpd.conf" <<CONF
server.document-root = "$work/empty"
server.bind = "127.0.0.1"
server.port = $1
server.errorlog = "$work/error-lighttpd.log"
server.modules = ( "mod_indexfile", "mod_openssl" )
index-file.names = ( "index.html" )
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
ssl.engine = "enable"
ssl.pemfile = "$work/server.pem"
$environment
include "$prefix/etc/lighttpd/conf-available/90-brenvo-cgi.conf"
CONF
    lighttpd -D -f "$work/lighttpd.conf" </dev/null >"$work/lighttpd.out" 2>&1 &
    server_pid=$!
    wait_port "$1" lighttpd
}

# Apache as Debian's apache2 runs it with the snippet's modules enabled
# (a2enmod cgid auth_digest headers; deflate and filter are enabled by
# default), mod_ssl and mod_http2; its workers (www-data) read the installed files.
start_apache() { # port
    local modules=/usr/lib/apache2/modules module
    {
        echo "ServerRoot /etc/apache2"
        echo "ServerName 127.0.0.1"
        echo "Listen 127.0.0.1:$1"
        echo "DefaultRuntimeDir $work/apache"
        echo "PidFile $work/apache/apache2.pid"
        echo "Mutex file:$work/apache default"
        echo "ErrorLog $work/error-apache.log"
        echo "User www-data"
        echo "Group www-data"
        for module in mpm_event authz_core authz_user authn_core authn_file auth_digest alias cgid \
            headers mime dir env setenvif deflate filter socache_shmcb ssl http2; do
            echo "LoadModule ${module}_module $modules/mod_$module.so"
        done
        # a2enmod http2, as web-servers.md has it.
        echo "Include /etc/apache2/mods-available/http2.conf"
        echo "ScriptSock $work/apache/cgid.sock"
        echo "TypesConfig /etc/mime.types"
        echo "DocumentRoot $work/empty"
        echo "SSLEngine on"
        echo "SSLCertificateFile $work/cert.pem"
        echo "SSLCertificateKeyFile $work/key.pem"
        echo "Include $prefix/etc/apache2/conf-available/brenvo-cgi.conf"
    } >"$work/apache2.conf"
    mkdir -p "$work/apache"
    apache2 -DFOREGROUND -f "$work/apache2.conf" </dev/null >"$work/apache.out" 2>&1 &
    server_pid=$!
    wait_port "$1" Apache
}

# nginx with the example of web-servers.md as written (between
# <!-- nginx-example --> and its end) inside an http { } block with Debian's
# type table, as Debian's nginx.conf has it; then the test's own: loopback
# and free ports, the test's certificate, the installed folder for
# /usr/share/brenvo/www/ and /usr/lib/cgi-bin/brenvo/, the stock
# fastcgi_params by its full name, fcgiwrap's socket in the work folder.
# Its workers (nobody) read the installed files.
start_nginx() { # port
    local example plain
    example=$(web_servers_block nginx-example)
    [ -n "$example" ] || { echo "no nginx example in web-servers.md"; return 1; }
    plain=$(port_free "$1") || return 1
    mkdir -p "$work/nginx"
    {
        echo "daemon off;"
        echo "worker_processes 1;"
        echo "pid $work/nginx/nginx.pid;"
        echo "error_log $work/error-nginx.log;"
        echo "events { }"
        echo "http {"
        echo "include /etc/nginx/mime.types;"
        echo "default_type application/octet-stream;"
        echo "access_log off;"
        sed -e "s|^\( *\)listen 443 ssl|\1listen 127.0.0.1:$1 ssl|" \
            -e "s|^\( *\)listen 80;|\1listen 127.0.0.1:$plain;|" \
            -e "s|/etc/ssl/certs/ssl-cert-snakeoil.pem|$work/cert.pem|" \
            -e "s|/etc/ssl/private/ssl-cert-snakeoil.key|$work/key.pem|" \
            -e "s|alias /usr/share/brenvo/www/;|alias $www/;|" \
            -e "s|/usr/lib/cgi-bin/brenvo/|$prefix/lib/cgi-bin/brenvo/|" \
            -e "s|/usr/lib\\\$fastcgi_script_name|$prefix/lib\\\$fastcgi_script_name|" \
            -e "s|unix:/run/fcgiwrap.socket|unix:$work/fcgiwrap.socket|" \
            -e "s|include fastcgi_params;|include /etc/nginx/fastcgi_params; $nginx_environment|" <<<"$example"
        echo "}"
    } >"$work/nginx.conf"
    nginx -p "$work/nginx/" -e "$work/error-nginx.log" -c "$work/nginx.conf" </dev/null >"$work/nginx.out" 2>&1 &
    server_pid=$!
    wait_port "$1" nginx
}

stop_server() {
    kill "$server_pid" 2>/dev/null
    wait "$server_pid" 2>/dev/null
    server_pid=""
}

# fcgiwrap for nginx, four programs at once, its socket open to nginx's
# workers.
start_fcgiwrap() {
    fcgiwrap -f -c 4 -s "unix:$work/fcgiwrap.socket" </dev/null >"$work/fcgiwrap.out" 2>&1 &
    fcgiwrap_pid=$!
    for _ in $(seq 50); do [ -S "$work/fcgiwrap.socket" ] && break; sleep 0.1; done
    chmod 0666 "$work/fcgiwrap.socket" 2>/dev/null ||
        { echo "fcgiwrap did not start: $(cat "$work/fcgiwrap.out")"; return 1; }
}

port=$(port_free) || exit 1
if [ "$mode" = --serve ] && [ "$serve_by" = nginx ]; then
    chmod -R go+rX "$work"
    start_fcgiwrap && start_nginx "$port" || exit 1
else
    start_lighttpd "$port" || exit 1
fi
base="https://127.0.0.1:$port/brenvo/"

if [ "$mode" = --serve ]; then
    echo "the settings page as installed: $base"
    wait "$server_pid"
    exit 0
fi

# One answer: its headers in $work/headers, its body in $work/body.
get() { # url [header]
    curl -sk --max-time 10 -D "$work/headers" -o "$work/body" ${2:+-H "$2"} "$1"
}
header() { # name: its value in the last answer, or nothing
    sed -n -E "s/^$1: (.*)\r$/\1/Ip" "$work/headers" | head -n 1
}

takes_gzip="Accept-Encoding: gzip, deflate, br"
# The last answer may be kept only if the browser asks again each time
# (Cache-Control: no-cache), and asking again as a browser does, with the
# answer's ETag and Last-Modified, costs no body (304): the files carry the
# package's date, from which a browser would otherwise choose a time of its
# own to run them unasked.
check_current() { # label url [header]: a reason per fault, or nothing
    local label=$1 etag modified why="" asked
    [ "$(header Cache-Control)" = no-cache ] || why=" $label Cache-Control: '$(header Cache-Control)';"
    etag=$(header ETag) modified=$(header Last-Modified)
    [ -n "$etag$modified" ] || { echo "$why $label: no ETag, no Last-Modified;"; return; }
    asked=$(curl -sk --max-time 10 -o /dev/null -w '%{http_code}' ${3:+-H "$3"} \
        ${etag:+-H "If-None-Match: $etag"} ${modified:+-H "If-Modified-Since: $modified"} "$2")
    [ "$asked" = 304 ] || why="$why $label, asked again: $asked, not 304;"
    echo "$why"
}
# Every file of the page under SERVER; shipped: whether the compressed
# answer is the installed FILE.gz itself.
check_page() { # server shipped
    local server=$1 shipped=$2 file name path why plain_type plain_csp
    for file in "$www"/*; do
        case "$file" in *.gz) continue ;; esac
        name=$(basename "$file")
        path=$name
        [ "$name" = index.html ] && path=""
        why=""
        [ -f "$file.gz" ] || why="$why no $name.gz installed;"
        get "$base$path" || why="$why no answer;"
        plain_type=$(header Content-Type) plain_csp=$(header Content-Security-Policy)
        # The type a browser needs: a module under any other is not run.
        case "$name" in
        *.html) type_pattern='text/html' ;;
        *.js) type_pattern='(text|application)/javascript' ;;
        *.css) type_pattern='text/css' ;;
        *.svg) type_pattern='image/svg\+xml' ;;
        *) type_pattern='' ;;
        esac
        [ -n "$type_pattern" ] && grep -q -E "^$type_pattern(;.*)?$" <<<"$plain_type" ||
            why="$why type '$plain_type';"
        cmp -s "$work/body" "$file" || why="$why the plain answer is not the file;"
        [ -z "$(header Content-Encoding)" ] || why="$why a plain answer encoded $(header Content-Encoding);"
        [ "$(header Vary)" = Accept-Encoding ] || why="$why plain Vary: $(header Vary);"
        why="$why$(check_current plain "$base$path")"
        get "$base$path?x=1" "$takes_gzip" || why="$why no answer;"
        [ "$(header Content-Encoding)" = gzip ] || why="$why encoded: '$(header Content-Encoding)';"
        [ "$(header Content-Type)" = "$plain_type" ] || why="$why type $(header Content-Type), not $plain_type;"
        [ "$(header Content-Security-Policy)" = "$plain_csp" ] && [ -n "$plain_csp" ] ||
            why="$why CSP '$(header Content-Security-Policy)', not '$plain_csp';"
        [ "$(header Vary)" = Accept-Encoding ] || why="$why Vary: $(header Vary);"
        [ "$shipped" = no ] || cmp -s "$work/body" "$file.gz" || why="$why not the installed $name.gz;"
        why="$why$(check_current compressed "$base$path?x=1" "$takes_gzip")"
        gzip -dc <"$work/body" 2>/dev/null | cmp -s - "$file" || why="$why does not unpack to the file;"
        report "$server: /brenvo/$path as is, and gzip-compressed to a client that takes it ($(wc -c <"$file") and $(wc -c <"$work/body") bytes)" "$why"
    done
    # One connection for every request of a load: HTTP/2, chosen in the
    # TLS handshake as browsers choose it.
    local version
    version=$(curl -sk --http2 --max-time 10 -o /dev/null -w '%{http_version}' "$base")
    report "$server: HTTP/2 over HTTPS" "$([ "$version" = 2 ] || echo " HTTP/$version")"
    # Not for a client that takes only another encoding.
    get "${base}brenvo.js" "Accept-Encoding: br"
    report "$server: brenvo.js to a client that takes only br: as is" \
        "$([ -z "$(header Content-Encoding)" ] && cmp -s "$work/body" "$www/brenvo.js" || echo " encoded $(header Content-Encoding)")"
}

check_page lighttpd yes
stop_server
# check_served NAME SHIPPED START DESCRIPTION: the checks of the page as
# START (start_apache, start_nginx) serves it on a free port.
check_served() { # name shipped start description
    chmod -R go+rX "$work"
    port=$(port_free) || exit 1
    if "$3" "$port"; then
        base="https://127.0.0.1:$port/brenvo/"
        check_page "$1" "$2"
        stop_server
    else
        report "$4" " did not start"
    fi
}
if command -v apache2 >/dev/null && [ -e /usr/lib/apache2/modules/mod_deflate.so ]; then
    check_served Apache no start_apache "Apache with the installed snippet"
fi
if command -v nginx >/dev/null && [ -e /etc/nginx/mime.types ]; then
    check_served nginx yes start_nginx "nginx with the example of web-servers.md"
fi
check_summary
