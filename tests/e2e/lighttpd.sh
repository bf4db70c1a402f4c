# The former lighttpd-only start-up, now a shim over servers.sh (which see):
# same calls and variables, with its checks (a busy port is an error, the
# answering server is the one started).
#
#   lighttpd_start WORKDIR CGI_DIR [INTERPRETER] [PORT]
#     LIGHTTPD_EXTRA_CONFIG, when set, is appended to the configuration
#     sets LIGHTTPD_PID, LIGHTTPD_PORT, LIGHTTPD_URL, LIGHTTPD_ERROR_LOG
#   lighttpd_stop
. "$(dirname "${BASH_SOURCE[0]}")/servers.sh"

lighttpd_start() {
    server_start lighttpd "$@" || return 1
    LIGHTTPD_PID=$SERVER_PID LIGHTTPD_PORT=$SERVER_PORT
    LIGHTTPD_URL=$SERVER_URL LIGHTTPD_ERROR_LOG=$SERVER_ERROR_LOG
}

lighttpd_stop() {
    server_stop
    LIGHTTPD_PID=
}
