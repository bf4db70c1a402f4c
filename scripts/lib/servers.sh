# shellcheck shell=bash
# Web servers for the CGI programs: starts one of the servers that small
# devices run on a loopback port, serving a directory of CGI programs at
# /cgi-bin/brenvo/, and stops it. Sourced (bash) by the tests through a web
# server, the benchmarks and scripts/demo; one server at a time per shell.
# Safe under the caller's set -e.
#
#   . scripts/lib/servers.sh
#   server_kinds
#       prints, on one line, the kinds usable on this machine, of:
#       lighttpd  lighttpd with mod_cgi
#       busybox   busybox httpd (-f -p 127.0.0.1:PORT -h DOCROOT)
#       apache    Apache 2.4, event MPM with mod_cgid, User www-data
#       nginx     nginx with fcgiwrap and the stock /etc/nginx/fastcgi_params
#   server_start KIND WORKDIR CGI_DIR [INTERPRETER] [PORT]
#       serves every *.cgi of CGI_DIR at /cgi-bin/brenvo/NAME.cgi on
#       127.0.0.1:PORT, or on a free port when PORT is empty or absent
#       (ports.sh: below the ephemeral range; another port when the chosen
#       one was taken before the server bound it, which any line of the
#       server's output tells).
#       WORKDIR holds the configuration, logs and sockets; WORKDIR/www is the
#       document root (static files such as an index.html may be put there).
#       Who runs the CGIs: lighttpd, busybox httpd and fcgiwrap (nginx) run
#       them as the invoking user, so the programs may be anywhere that user
#       reads (a clone under /root, a folder with a space). Apache runs
#       them as www-data (when started as root): when www-data cannot run
#       every program of CGI_DIR (itself or a link's target), apache serves
#       copies of the programs present at start (with the shared libraries
#       www-data cannot read, on LD_LIBRARY_PATH). apache and nginx make
#       WORKDIR readable by others: their workers run as www-data, which
#       must also reach WORKDIR through its parent folders (the tests make
#       it with mktemp -d).
#       INTERPRETER, a single executable path (for example a wrapper that
#       runs qemu-arm or valgrind), is started with the CGI's path as its
#       argument instead of the CGI itself; lighttpd and busybox only.
#       SERVER_CGI_ENV, when set, holds NAME=VALUE lines, one per line, that
#       every CGI finds in its environment (lighttpd setenv, Apache SetEnv,
#       nginx fastcgi_param, busybox a wrapper script per program). Unless
#       it names BRENVO_SETTINGS_LOCK, the CGIs find that set to
#       WORKDIR/settings.lock (made empty, 0644): the sets of each server
#       wait for each other only.
#       busybox serves the programs present when it starts (links, or the
#       wrapper scripts, in its document root); the others serve CGI_DIR.
#       LIGHTTPD_EXTRA_CONFIG, when set, is appended to lighttpd's
#       configuration (an alias, an authentication block, limits).
#       NGINX_FASTCGI_PARAMS, when set, is the file of fastcgi_param lines
#       that nginx includes in place of the stock /etc/nginx/fastcgi_params.
#       Returns non-zero with a message on standard error when the server
#       did not start: 75 when PORT was given and was taken (port_retry of
#       ports.sh then tries another), 1 otherwise. Success means that the process it
#       started is alive and is the one answering on the port: it serves a
#       token file written for this start.
#       Sets SERVER_KIND, SERVER_PORT, SERVER_URL
#       (http://127.0.0.1:PORT/cgi-bin/brenvo), SERVER_ERROR_LOG (the file
#       where the server writes its errors and the CGIs' standard error) and
#       SERVER_PID (the server's main process, a child of the calling shell:
#       `wait "$SERVER_PID"` waits for it).
#   server_error_lines
#       prints the lines of SERVER_ERROR_LOG other than the server's notes on
#       its own start and stop: what requests and CGIs caused.
#   server_runner WORKDIR [RUNNER...]
#       a CGI interpreter for server_start that runs each CGI through RUNNER
#       (qemu-arm, or valgrind and its options), written to WORKDIR/runner;
#       under valgrind every run logs to a file of its own in
#       WORKDIR/valgrind (NAME.log, one per run, whatever its process id). Sets
#       SERVER_RUNNER (empty without RUNNER) and SERVER_MEMCHECK (1 under
#       valgrind, else empty).
#   server_memcheck_problems
#       after the runs: prints what memcheck found in the runs' logs, or that
#       there was no log at all; nothing when every run was clean.
#   server_stop
#       stops the server started last (and, for nginx, fcgiwrap's whole
#       process group: its children outlive it). Safe to call at any time.

# shellcheck source=scripts/lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/ports.sh"

SERVER_KIND="" SERVER_PORT="" SERVER_URL="" SERVER_ERROR_LOG="" SERVER_PID=""
_server_pid="" _server_fcgi_pid="" _server_out=""

_server_program() { # name: its path, also where root's PATH lacks sbin
    command -v "$1" 2>/dev/null && return 0
    local dir
    for dir in /usr/sbin /sbin; do
        [ -x "$dir/$1" ] && { echo "$dir/$1"; return 0; }
    done
    return 1
}

server_kinds() {
    local kinds=""
    _server_program lighttpd >/dev/null && kinds="$kinds lighttpd"
    _server_program busybox >/dev/null && busybox --list 2>/dev/null | grep -qx httpd &&
        kinds="$kinds busybox"
    _server_program apache2 >/dev/null && [ -e /usr/lib/apache2/modules/mod_cgid.so ] &&
        kinds="$kinds apache"
    _server_program nginx >/dev/null && _server_program fcgiwrap >/dev/null &&
        [ -e /etc/nginx/fastcgi_params ] && kinds="$kinds nginx"
    echo "${kinds# }"
}

# The NAME=VALUE lines of SERVER_CGI_ENV, checked, one per line.
_server_env_lines() {
    local line
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        if ! [[ "$line" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
            echo "server_start: SERVER_CGI_ENV line is not NAME=VALUE: $line" >&2
            return 1
        fi
        printf '%s\n' "$line"
    done <<<"${SERVER_CGI_ENV:-}"
    # Each server's sets take a lock of their own: servers started side by
    # side serve video services of their own.
    case "${SERVER_CGI_ENV:-}" in
    BRENVO_SETTINGS_LOCK=* | *"
BRENVO_SETTINGS_LOCK="*) ;;
    *) [ -z "${_server_lock:-}" ] || printf 'BRENVO_SETTINGS_LOCK=%s\n' "$_server_lock" ;;
    esac
}

_server_quote() { # text: in double quotes, with backslashes and quotes escaped
    local text=${1//\\/\\\\}
    printf '"%s"' "${text//\"/\\\"}"
}

# lighttpd reads a backslash as itself, except before a double quote.
_server_quote_lighttpd() { # text
    printf '"%s"' "${1//\"/\\\"}"
}

# nginx expands $ in every string; a variable set to "$" stands for it.
_server_quote_nginx() { # text
    local quoted
    quoted=$(_server_quote "$1")
    printf '%s' "${quoted//\$/\$\{brenvo_dollar\}}"
}

_server_squote() { # text: in single quotes for sh
    printf "'%s'" "${1//\'/\'\\\'\'}"
}

_server_port_busy() { # port: true when something accepts connections on it
    port_busy "$1"
}

# The headers of the programs' answers and of the settings page (/brenvo/),
# as the shipped snippets send them (deploy/): no other site may frame
# them (a click in a frame would be a same-origin set), no type sniffing,
# no referrer; the programs' answers are never cached. Taken from the
# snippets themselves, so that a change there reaches every test server.
_server_deploy="$(dirname "${BASH_SOURCE[0]}")/../../deploy"

# The lighttpd snippet's setenv.set-response-header block of the N-th URL
# condition (1: the programs, 2: the page), as it stands.
_server_headers_lighttpd() { # n
    awk -v n="$1" '/^\$HTTP\["url"\]/ { url++ }
        url == n && /setenv.set-response-header = \(/ { on = 1 }
        on { print } on && /^ *\)$/ { exit }' "$_server_deploy/lighttpd.conf.in"
}

# The Apache snippet's "Header always set" lines of the folder of the
# programs (CGI) or of the page (WWW).
_server_headers_apache() { # CGI | WWW
    awk -v dir="<Directory @BRENVO_$1_DIR@>" '$0 == dir { on = 1 }
        on && /Header always set/ { print } on && /^<\/Directory>/ { exit }' \
        "$_server_deploy/apache2.conf.in"
}

# nginx has no shipped snippet: the headers of deploy/web-servers.md's
# example, given the Content-Security-Policy of the URL.
_server_headers_nginx() { # csp [cache-control]
    echo "            add_header Content-Security-Policy \"$1\" always;"
    echo "            add_header X-Frame-Options DENY always;"
    echo "            add_header X-Content-Type-Options nosniff always;"
    echo "            add_header Referrer-Policy no-referrer always;"
    [ -z "${2:-}" ] || echo "            add_header Cache-Control $2 always;"
}

_server_start_lighttpd() { # workdir cgi_dir interpreter port
    local workdir=$1 cgi_dir=$2 interpreter=$3 port=$4 env="" line
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        env="$env$(_server_quote_lighttpd "${line%%=*}") => $(_server_quote_lighttpd "${line#*=}"), "
    done < <(_server_env_lines)
    cat >"$workdir/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv")
server.document-root = $(_server_quote "$workdir/www")
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = $(_server_quote "$workdir/error.log")
server.max-request-size = 1024
index-file.names = ("index.html")
mimetype.assign = (".html" => "text/html; charset=utf-8", ".txt" => "text/plain", ".js" => "text/javascript; charset=utf-8", ".css" => "text/css; charset=utf-8", ".png" => "image/png", ".svg" => "image/svg+xml")
alias.url = ("/cgi-bin/brenvo/" => $(_server_quote "$cgi_dir/"))
\$HTTP["url"] =~ "^/cgi-bin/brenvo/" {
    cgi.assign = (".cgi" => $(_server_quote "$interpreter"))
    setenv.add-environment = ($env)
$(_server_headers_lighttpd 1)
}
\$HTTP["url"] =~ "^/brenvo/" {
$(_server_headers_lighttpd 2)
}
${LIGHTTPD_EXTRA_CONFIG:-}
CONF
    # In the foreground lighttpd leaves the CGIs its own standard error:
    # both go to the log.
    SERVER_ERROR_LOG="$workdir/error.log"
    : >"$SERVER_ERROR_LOG"
    : >"$_server_out"
    lighttpd -D -f "$workdir/lighttpd.conf" </dev/null >>"$SERVER_ERROR_LOG" 2>&1 &
    _server_pid=$!
}

_server_start_busybox() { # workdir cgi_dir interpreter port
    local workdir=$1 cgi_dir=$2 interpreter=$3 port=$4 env program line
    env=$(_server_env_lines) || return 1
    rm -rf "$workdir/www/cgi-bin"
    mkdir -p "$workdir/www/cgi-bin/brenvo"
    for program in "$cgi_dir"/*.cgi; do
        [ -e "$program" ] || continue
        local served
        served="$workdir/www/cgi-bin/brenvo/$(basename "$program")"
        if [ -z "$interpreter" ] && [ -z "$env" ]; then
            ln -s "$program" "$served"
            continue
        fi
        {
            echo '#!/bin/sh'
            while IFS= read -r line; do
                [ -n "$line" ] && echo "export ${line%%=*}=$(_server_squote "${line#*=}")"
            done <<<"$env"
            echo "exec ${interpreter:+$(_server_squote "$interpreter") }$(_server_squote "$program")"
        } >"$served"
        chmod 755 "$served"
    done
    # An empty configuration of its own, so that no /etc/httpd.conf applies.
    : >"$workdir/busybox-httpd.conf"
    # busybox httpd has no error log: its standard error, which the CGIs
    # inherit, is the log.
    SERVER_ERROR_LOG="$_server_out"
    busybox httpd -f -p "127.0.0.1:$port" -h "$workdir/www" -c "$workdir/busybox-httpd.conf" \
        </dev/null >"$_server_out" 2>&1 &
    _server_pid=$!
}

_server_www_data_runs() { # cgi_dir: true when www-data can run every program there
    runuser -u www-data -- test -x "$1" || return 1
    local program
    for program in "$1"/*.cgi; do
        [ -e "$program" ] || continue
        runuser -u www-data -- test -x "$program" -a -r "$program" || return 1
    done
}

_server_start_apache() { # workdir cgi_dir interpreter port
    local workdir=$1 cgi_dir=$2 port=$4 modules=/usr/lib/apache2/modules module line
    local run="$workdir/apache" env
    mkdir -p "$run"
    chmod go+rx "$run"
    env=$(_server_env_lines) || return 1
    # The CGIs run as www-data. When it cannot run one of them (a build tree
    # under /root or another private folder, also behind a link), a copy of
    # the programs is served, with the shared libraries they load from
    # places www-data cannot read: copies, since Apache refuses a link whose
    # target www-data cannot reach.
    if [ "$(id -u)" -eq 0 ] && ! _server_www_data_runs "$cgi_dir"; then
        local copy="$workdir/cgi-bin" program library
        rm -rf "$copy"
        mkdir -p "$copy/lib"
        for program in "$cgi_dir"/*.cgi; do
            [ -e "$program" ] || continue
            cp -L "$program" "$copy/"
            while IFS= read -r library; do
                runuser -u www-data -- test -r "$library" || cp -L "$library" "$copy/lib/"
            # ldd of the link's target: a program that finds its libraries
            # relative to its own file ($ORIGIN) finds them from there.
            done < <(ldd "$(readlink -f "$program")" 2>/dev/null | sed -n -E 's/^\s*\S+ => (\/.*) \(0x[0-9a-f]+\)$/\1/p')
        done
        chmod -R go+rX "$copy"
        cgi_dir=$copy
        env="LD_LIBRARY_PATH=$copy/lib${env:+
$env}"
    fi
    {
        echo "ServerRoot /etc/apache2"
        echo "ServerName 127.0.0.1"
        echo "Listen 127.0.0.1:$port"
        echo "DefaultRuntimeDir $(_server_quote "$run")"
        echo "PidFile $(_server_quote "$run/apache2.pid")"
        echo "Mutex $(_server_quote "file:$run") default"
        echo "ErrorLog $(_server_quote "$workdir/error.log")"
        echo "LogLevel warn"
        echo "User www-data"
        echo "Group www-data"
        for module in mpm_event authz_core alias cgid env mime dir headers; do
            echo "LoadModule ${module}_module $modules/mod_$module.so"
        done
        echo "ScriptSock $(_server_quote "$run/cgid.sock")"
        [ -e /etc/mime.types ] && echo "TypesConfig /etc/mime.types"
        echo "AddDefaultCharset utf-8"
        echo "DirectoryIndex index.html"
        echo "DocumentRoot $(_server_quote "$workdir/www")"
        echo "<Directory />"
        echo "    AllowOverride None"
        echo "    Require all denied"
        echo "</Directory>"
        echo "<Directory $(_server_quote "$workdir/www")>"
        echo "    Require all granted"
        echo "</Directory>"
        echo "ScriptAlias /cgi-bin/brenvo/ $(_server_quote "$cgi_dir/")"
        echo "<Directory $(_server_quote "$cgi_dir")>"
        echo "    Require all granted"
        _server_headers_apache CGI
        echo "</Directory>"
        echo "<Location /brenvo/>"
        _server_headers_apache WWW
        echo "</Location>"
        while IFS= read -r line; do
            [ -n "$line" ] && echo "SetEnv ${line%%=*} $(_server_quote "${line#*=}")"
        done <<<"$env"
    } >"$workdir/apache2.conf"
    SERVER_ERROR_LOG="$workdir/error.log"
    apache2 -DFOREGROUND -f "$workdir/apache2.conf" </dev/null >"$_server_out" 2>&1 &
    _server_pid=$!
}

_server_start_nginx() { # workdir cgi_dir interpreter port
    local workdir=$1 cgi_dir=$2 port=$4 line env=""
    local run="$workdir/nginx"
    mkdir -p "$run"
    chmod go+rx "$run"
    env=$(_server_env_lines) || return 1
    SERVER_ERROR_LOG="$workdir/error.log"
    : >"$SERVER_ERROR_LOG"
    # fcgiwrap in a session (and process group) of its own: the children it
    # forks outlive it, so server_stop ends the group. Its socket is for
    # nginx's workers, which run as another user. Each child runs one
    # program at a time: 64 of them serve the tests' 64 concurrent requests
    # at once, as the other servers do.
    rm -f "$run/fcgiwrap.sock"
    (
        umask 000
        exec setsid "$(_server_program fcgiwrap)" -f -c 64 -s "unix:$run/fcgiwrap.sock"
    ) </dev/null >>"$SERVER_ERROR_LOG" 2>&1 &
    _server_fcgi_pid=$!
    local waited=0
    while [ ! -S "$run/fcgiwrap.sock" ] && [ "$waited" -lt 50 ]; do
        kill -0 "$_server_fcgi_pid" 2>/dev/null || break
        sleep 0.1
        waited=$((waited + 1))
    done
    {
        [ "$(id -u)" -eq 0 ] && echo "user www-data;"
        echo "daemon off;"
        echo "master_process on;"
        echo "worker_processes 2;"
        echo "pid $(_server_quote "$run/nginx.pid");"
        echo "error_log $(_server_quote "$SERVER_ERROR_LOG") warn;"
        echo "events { worker_connections 512; }"
        echo "http {"
        echo "    access_log off;"
        [ -e /etc/nginx/mime.types ] && echo "    include /etc/nginx/mime.types;"
        echo "    charset utf-8;"
        # A body up to the programs' cap (64 KiB) stays in memory: no
        # warning in the error log of a temporary file for it.
        echo "    client_body_buffer_size 128k;"
        echo "    geo \$brenvo_dollar { default \"\$\"; }"
        local temp
        for temp in client_body fastcgi proxy uwsgi scgi; do
            echo "    ${temp}_temp_path $(_server_quote "$run/$temp");"
        done
        echo "    server {"
        echo "        listen 127.0.0.1:$port;"
        echo "        root $(_server_quote "$workdir/www");"
        echo "        index index.html;"
        echo "        location ~ ^/cgi-bin/brenvo/([^/]+\\.cgi)\$ {"
        echo "            include $(_server_quote "${NGINX_FASTCGI_PARAMS:-/etc/nginx/fastcgi_params}");"
        local script_dir
        script_dir=$(_server_quote "$cgi_dir/")
        echo "            fastcgi_param SCRIPT_FILENAME ${script_dir%\"}\$1\";"
        while IFS= read -r line; do
            [ -n "$line" ] &&
                echo "            fastcgi_param ${line%%=*} $(_server_quote_nginx "${line#*=}");"
        done <<<"$env"
        echo "            fastcgi_pass unix:$run/fcgiwrap.sock;"
        _server_headers_nginx "frame-ancestors 'none'" no-store
        echo "        }"
        echo "        location /brenvo/ {"
        _server_headers_nginx "default-src 'self'; frame-ancestors 'none'" no-cache
        echo "        }"
        echo "    }"
        echo "}"
    } >"$workdir/nginx.conf"
    nginx -p "$run/" -e "$SERVER_ERROR_LOG" -c "$workdir/nginx.conf" </dev/null >"$_server_out" 2>&1 &
    _server_pid=$!
}

# Apache's and nginx's workers run as www-data: when started as root, that
# user must reach the document root and the work folder.
_server_reachable_by_www_data() { # workdir
    [ "$(id -u)" -eq 0 ] || return 0
    local path
    for path in "$1" "$1/www"; do
        if ! runuser -u www-data -- test -r "$path" -a -x "$path"; then
            echo "server_start: $SERVER_KIND: user www-data cannot reach $path" \
                "(make it and the folders above it searchable by others, e.g. chmod o+x)" >&2
            return 1
        fi
    done
}

# True while every process of the started server is alive.
_server_alive() {
    kill -0 "$_server_pid" 2>/dev/null || return 1
    [ -z "$_server_fcgi_pid" ] || kill -0 "$_server_fcgi_pid" 2>/dev/null
}

_server_end() { # pid [group]: TERM, then KILL after five seconds
    local pid=$1 target=$1 waited=0
    [ -n "${2:-}" ] && target=-$1
    # A process that no signal reaches has been reaped already. It is not
    # waited for: in an EXIT trap bash may not have noted its end yet, and
    # its wait would block for ever.
    kill -TERM -- "$target" 2>/dev/null || return 0
    # A group is gone when none of its processes is left; a process, also
    # when it is a zombie, which only the wait below reaps.
    while kill -0 -- "$target" 2>/dev/null && [ "$waited" -lt 50 ]; do
        [ -z "${2:-}" ] && [ "$(cut -d' ' -f3 "/proc/$pid/stat" 2>/dev/null)" = Z ] && break
        sleep 0.1
        waited=$((waited + 1))
    done
    # Each step may fail on a process already gone; callers may run under
    # set -e, from an EXIT trap.
    kill -KILL -- "$target" 2>/dev/null || true
    if [ -e "/proc/$pid" ]; then wait "$pid" 2>/dev/null || true; fi
    return 0
}

server_stop() {
    [ -n "$_server_pid" ] && _server_end "$_server_pid"
    [ -n "$_server_fcgi_pid" ] && _server_end "$_server_fcgi_pid" group
    _server_pid="" _server_fcgi_pid="" SERVER_PID=""
    return 0
}

server_error_lines() {
    [ -n "$SERVER_ERROR_LOG" ] && [ -f "$SERVER_ERROR_LOG" ] || return 0
    case "$SERVER_KIND" in
    lighttpd) grep -v -E '\) server (started|stopped)|graceful shutdown' "$SERVER_ERROR_LOG" ;;
    apache) grep -v -E '^\[[^]]*\] \[[a-z_]+:notice\]' "$SERVER_ERROR_LOG" ;;
    nginx) grep -v -E '\[notice\]' "$SERVER_ERROR_LOG" ;;
    *) cat "$SERVER_ERROR_LOG" ;;
    esac
    return 0
}

# One start on PORT: 0 when this start's server answers there, 75 when the
# port was taken (something answers there already, or the server's output,
# any line of it, says the address was in use), 1 on any other failure;
# each failure with a message on standard error.
_server_try() { # kind workdir cgi_dir interpreter port
    local kind=$1 workdir=$2 cgi_dir=$3 interpreter=$4 port=$5
    if _server_port_busy "$port"; then
        echo "server_start: port $port on 127.0.0.1 is already in use by another program" >&2
        return 75
    fi
    local token="$kind $$ $RANDOM$RANDOM$RANDOM"
    echo "$token" >"$workdir/www/server-token.txt"
    chmod 644 "$workdir/www/server-token.txt"
    case "$kind" in
    apache | nginx)
        chmod go+rx "$workdir" "$workdir/www"
        _server_reachable_by_www_data "$workdir" || return 1
        ;;
    esac
    _server_start_"$kind" "$workdir" "$cgi_dir" "$interpreter" "$port" || {
        server_stop
        return 1
    }
    # Up to 10 s for the first answer: a loaded machine starts Apache's
    # workers slowly. A refused connection is the server not listening yet
    # (the assignment's status is curl's: caller's set -e must not end here).
    local waited=0 answer=""
    while [ "$waited" -lt 100 ] && _server_alive; do
        answer=$(curl -s --max-time 2 "http://127.0.0.1:$port/server-token.txt" 2>/dev/null) || answer=""
        [ "$answer" = "$token" ] && break
        sleep 0.1
        waited=$((waited + 1))
    done
    if [ "$answer" = "$token" ] && _server_alive; then
        # shellcheck disable=SC2034 # for the caller
        SERVER_PORT=$port SERVER_PID=$_server_pid
        # shellcheck disable=SC2034 # for the caller
        SERVER_URL="http://127.0.0.1:$port/cgi-bin/brenvo"
        return 0
    fi
    local why taken=""
    why=$(cat "$_server_out" "$SERVER_ERROR_LOG" 2>/dev/null)
    port_bind_failed "$_server_out" "$SERVER_ERROR_LOG" && taken=1
    server_stop
    if [ -n "$taken" ]; then
        echo "server_start: $kind could not listen on 127.0.0.1:$port: address already in use" >&2
    elif [ -n "$answer" ]; then
        echo "server_start: $kind on 127.0.0.1:$port: the answer there is not this start's" \
            "token (another server holds the port, or this one cannot read $workdir/www)" >&2
    else
        echo "server_start: $kind did not start on 127.0.0.1:$port" >&2
    fi
    [ -n "$why" ] && tail -n 5 <<<"$why" | sed 's/^/  /' >&2
    [ -z "$taken" ] || return 75
    return 1
}

server_start() {
    local kind=${1:-} workdir=${2:-} cgi_dir=${3:-} interpreter=${4:-} port=${5:-}
    case "$kind" in
    lighttpd | busybox | apache | nginx) ;;
    *)
        echo "server_start: unknown server kind '$kind' (lighttpd, busybox, apache, nginx)" >&2
        return 1
        ;;
    esac
    case " $(server_kinds) " in
    *" $kind "*) ;;
    *)
        echo "server_start: $kind is not installed here (usable: $(server_kinds))" >&2
        return 1
        ;;
    esac
    if [ -z "$workdir" ] || [ ! -d "$workdir" ] || [ ! -d "$cgi_dir" ]; then
        echo "server_start: WORKDIR and CGI_DIR must be directories" >&2
        return 1
    fi
    if [ -n "$interpreter" ]; then
        case "$kind" in
        lighttpd | busybox) ;;
        *)
            echo "server_start: $kind cannot start the CGI through an interpreter ($interpreter)" >&2
            return 1
            ;;
        esac
        [ -x "$interpreter" ] || {
            echo "server_start: interpreter $interpreter is not an executable" >&2
            return 1
        }
        interpreter=$(realpath "$interpreter")
    fi
    workdir=$(realpath "$workdir") cgi_dir=$(realpath "$cgi_dir")
    server_stop
    mkdir -p "$workdir/www"
    # Read by the CGIs (Apache's and nginx's as www-data), written by none.
    _server_lock="$workdir/settings.lock"
    [ -e "$_server_lock" ] || install -m 0644 /dev/null "$_server_lock"
    SERVER_KIND=$kind
    _server_out="$workdir/$kind.out"
    # A port of the caller's: one try. Else ports of our own choice, another
    # one whenever the chosen one was taken before the server bound it.
    if [ -n "$port" ]; then
        _server_try "$kind" "$workdir" "$cgi_dir" "$interpreter" "$port"
        return
    fi
    port_retry 20 _server_try "$kind" "$workdir" "$cgi_dir" "$interpreter" && return 0
    return 1
}

server_runner() { # workdir [runner...]
    local workdir=$1
    shift
    SERVER_RUNNER="" SERVER_MEMCHECK="" _server_valgrind_dir="$workdir/valgrind"
    [ $# -gt 0 ] || return 0
    # shellcheck disable=SC2034 # for the caller
    case "$1" in */valgrind | valgrind) SERVER_MEMCHECK=1 ;; esac
    # Servers take one interpreter path: a wrapper carries the options.
    SERVER_RUNNER="$workdir/runner"
    mkdir -p "$_server_valgrind_dir"
    {
        echo '#!/bin/sh'
        if [ -n "$SERVER_MEMCHECK" ]; then
            # Each run's log made before valgrind starts, never one named by
            # the process id (%p): on a busy machine the ids wrap round
            # within a test, and valgrind truncates the log of an earlier
            # run that had the same id, report and all.
            echo "log=\$(mktemp $(printf '%q' "$_server_valgrind_dir")/XXXXXXXX.log) || exit 1"
            echo "exec $(printf '%q ' "$@")--log-file=\"\$log\" \"\$@\""
        else
            echo "exec $(printf '%q ' "$@")\"\$@\""
        fi
    } >"$SERVER_RUNNER"
    chmod +x "$SERVER_RUNNER"
}

server_memcheck_problems() {
    local logs bad
    logs=$(find "$_server_valgrind_dir" -name '*.log' 2>/dev/null | wc -l)
    # Quiet memcheck writes to its log only what it found.
    bad=$(find "$_server_valgrind_dir" -name '*.log' -size +0 2>/dev/null | head -3)
    [ "$logs" -gt 0 ] || echo "no memcheck log"
    [ -z "$bad" ] || xargs -d '\n' cat <<<"$bad" | head -40
}
