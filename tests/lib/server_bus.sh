# shellcheck shell=bash
# A web server and a private bus for the tests through a real server
# (scripts/lib/servers.sh and scripts/lib/bus.sh, sourced here):
#   server_bus_prepare SIM [RUNNER...]
# makes WORK (a temporary folder, removed with the server and the bus stopped
# when the shell exits), the simulator's command (sim_command: SIM, or the
# host's), the CGI runner (server_runner: RUNNER) and WORK/server for the
# server, and starts the bus. The caller then starts the simulator and the
# server (server_start KIND "$WORK/server" ...). Returns non-zero when the
# bus did not start.
_server_bus_dir=$(dirname "${BASH_SOURCE[0]}")
# shellcheck source=scripts/lib/servers.sh
. "$_server_bus_dir/../../scripts/lib/servers.sh"
# shellcheck source=scripts/lib/bus.sh
. "$_server_bus_dir/../../scripts/lib/bus.sh"

server_bus_prepare() { # SIM [RUNNER...]
    sim_command "$1"
    shift
    WORK=$(mktemp -d)
    trap 'server_stop; bus_stop; rm -rf "$WORK"' EXIT
    server_runner "$WORK" "$@"
    # Apache and nginx run the CGIs as www-data, which must reach the server folder.
    chmod o+x "$WORK"
    mkdir -p "$WORK/server"
    bus_start "$WORK"
}
