# Starts lighttpd on a free loopback port, serving one directory of CGI
# programs at /cgi-bin/brenvo/. Sourced by the end-to-end tests and the demo.
#
#   lighttpd_start WORKDIR CGI_DIR [INTERPRETER] [PORT]
#     LIGHTTPD_EXTRA_CONFIG, when set, is appended to the configuration
#     sets LIGHTTPD_PID, LIGHTTPD_PORT, LIGHTTPD_URL, LIGHTTPD_ERROR_LOG
#   lighttpd_stop

lighttpd_write_config() { # workdir cgi_dir interpreter port
    local workdir=$1 cgi_dir=$2 interpreter=$3 port=$4
    mkdir -p "$workdir/www"
    cat >"$workdir/lighttpd.conf" <<CONF
server.modules = ("mod_alias", "mod_cgi", "mod_setenv")
server.document-root = "$workdir/www"
server.bind = "127.0.0.1"
server.port = $port
server.errorlog = "$workdir/error.log"
server.max-request-size = 1024
alias.url = ("/cgi-bin/brenvo/" => "$cgi_dir/")
\$HTTP["url"] =~ "^/cgi-bin/brenvo/" {
    cgi.assign = (".cgi" => "$interpreter")
}
${LIGHTTPD_EXTRA_CONFIG:-}
CONF
}

lighttpd_start() {
    local workdir=$1 cgi_dir=$2 interpreter=${3:-} port=${4:-}
    local tries=20
    [ -n "$port" ] && tries=1
    while [ "$tries" -gt 0 ]; do
        tries=$((tries - 1))
        local try_port=${port:-$((20000 + RANDOM % 40000))}
        lighttpd_write_config "$workdir" "$cgi_dir" "$interpreter" "$try_port"
        : >"$workdir/error.log"
        lighttpd -D -f "$workdir/lighttpd.conf" </dev/null >"$workdir/lighttpd.out" 2>&1 &
        LIGHTTPD_PID=$!
        local waited=0
        while [ "$waited" -lt 50 ]; do
            if ! kill -0 "$LIGHTTPD_PID" 2>/dev/null; then
                break
            fi
            if curl -s -o /dev/null "http://127.0.0.1:$try_port/"; then
                LIGHTTPD_PORT=$try_port
                LIGHTTPD_URL="http://127.0.0.1:$try_port/cgi-bin/brenvo"
                LIGHTTPD_ERROR_LOG="$workdir/error.log"
                return 0
            fi
            sleep 0.1
            waited=$((waited + 1))
        done
        kill "$LIGHTTPD_PID" 2>/dev/null
        wait "$LIGHTTPD_PID" 2>/dev/null
    done
    echo "lighttpd did not start:" >&2
    cat "$workdir/lighttpd.out" "$workdir/error.log" >&2
    return 1
}

lighttpd_stop() {
    [ -n "${LIGHTTPD_PID:-}" ] || return 0
    kill "$LIGHTTPD_PID" 2>/dev/null
    wait "$LIGHTTPD_PID" 2>/dev/null
    LIGHTTPD_PID=
}
