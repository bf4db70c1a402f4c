# A private dbus-daemon standing in for the device's system bus, and the
# simulated video service on it. Sourced by the shell tests of the request
# programs.
#
#   bus_start WORKDIR          sets BUS_ADDRESS, BUS_PID; BUS_LIMITS, when
#                              set, holds <limit> elements for the bus's
#                              configuration (dbus-daemon's built-in limits
#                              hold otherwise)
#   sim_start SIM... -- [OPTION...]
#                              starts the simulator on that bus, recording
#                              its calls in WORKDIR/record; waits until it
#                              owns its name; sets SIM_PID
#   sim_stop                   stops it (SIGTERM)
#   bus_monitor_start FILE     writes every NameOwnerChanged of the bus to
#                              FILE (dbus-monitor): a new connection is one
#                              whose old owner is empty; sets MONITOR_PID
#   bus_stop                   stops the monitor, the simulator and the
#                              daemon
# Both stops also work from an EXIT trap under set -e.

bus_start() {
    BUS_WORKDIR=$1
    : >"$BUS_WORKDIR/record"
    # A session-type bus that any user may connect to: Apache's CGIs and
    # fcgiwrap's children run as www-data. The socket is abstract, so no
    # folder permission stands in the way.
    cat >"$BUS_WORKDIR/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  ${BUS_LIMITS:-}
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
CONF
    dbus-daemon --config-file="$BUS_WORKDIR/bus.conf" --nofork --print-address=3 \
        3>"$BUS_WORKDIR/bus.address" 2>/dev/null &
    BUS_PID=$!
    for _ in $(seq 50); do
        [ -s "$BUS_WORKDIR/bus.address" ] && break
        sleep 0.1
    done
    BUS_ADDRESS=$(head -n 1 "$BUS_WORKDIR/bus.address")
    [ -n "$BUS_ADDRESS" ] || { echo "dbus-daemon did not start" >&2; return 1; }
}

# The simulator command for the build's SIM, in the array sim: the native
# build's when $BRENVO_HOST_SIM names one (an armhf build's tests take it),
# else SIM through $BRENVO_SIM_EMULATOR when that is set, else SIM.
sim_command() { # SIM
    sim=("$1")
    if [ -n "${BRENVO_HOST_SIM:-}" ] && [ -x "$BRENVO_HOST_SIM" ]; then
        sim=("$BRENVO_HOST_SIM")
    elif [ -n "${BRENVO_SIM_EMULATOR:-}" ]; then
        # shellcheck disable=SC2206 # the emulator's command and options
        sim=($BRENVO_SIM_EMULATOR "$1")
    fi
}

sim_start() { # SIM... -- OPTION...: the simulator command, then its options
    local sim=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        sim+=("$1")
        shift
    done
    shift
    coproc SIM_CO { exec "${sim[@]}" --address "$BUS_ADDRESS" --record "$BUS_WORKDIR/record" "$@"; }
    SIM_PID=$SIM_CO_PID
    local line=""
    read -r -t 10 line <&"${SIM_CO[0]}"
    [ "$line" = ready ] || { echo "video service simulator did not start" >&2; return 1; }
}

sim_stop() {
    [ -n "${SIM_PID:-}" ] || return 0
    kill "$SIM_PID" 2>/dev/null || true
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=
}

bus_monitor_start() { # FILE
    : >"$1"
    dbus-monitor --address "$BUS_ADDRESS" \
        "type='signal',sender='org.freedesktop.DBus',member='NameOwnerChanged'" >"$1" 2>/dev/null &
    MONITOR_PID=$!
    # It shows its own name lost when it becomes a monitor: from then on it
    # sees every signal.
    for _ in $(seq 50); do
        grep -q member=NameLost "$1" && return 0
        sleep 0.1
    done
    echo "dbus-monitor did not start" >&2
    return 1
}

bus_stop() {
    if [ -n "${MONITOR_PID:-}" ]; then
        kill "$MONITOR_PID" 2>/dev/null || true
        wait "$MONITOR_PID" 2>/dev/null || true
        MONITOR_PID=
    fi
    sim_stop
    [ -n "${BUS_PID:-}" ] || return 0
    kill "$BUS_PID" 2>/dev/null || true
    wait "$BUS_PID" 2>/dev/null || true
    BUS_PID=
}
