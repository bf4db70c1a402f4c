# shellcheck shell=bash
# A private dbus-daemon standing in for the device's system bus, and the
# simulated video service on it. Sourced by the shell tests of the request
# programs, the page's tests and the benchmarks.
#
#   bus_start WORKDIR          sets BUS_ADDRESS, BUS_PID (waits up to 10 s
#                              for the daemon's address); BUS_LIMITS, when
#                              set, holds <limit> elements for the bus's
#                              configuration (dbus-daemon's built-in limits
#                              hold otherwise)
#   sim_start SIM... -- [OPTION...]
#                              starts the simulator on that bus, recording
#                              its calls in WORKDIR/record; waits until it
#                              owns its name; sets SIM_PID (the simulator
#                              runs in a process group of its own, so that
#                              a test may stop it with SIGSTOP)
#   sim_stop                   stops it (SIGTERM)
#   bus_monitor_start FILE     writes every NameOwnerChanged of the bus to
#                              FILE (dbus-monitor): a new connection is one
#                              whose old owner is empty; sets MONITOR_PID
#   bus_stop                   stops the monitor, the simulator and the
#                              daemon
# Both stops also work from an EXIT trap under set -e.

# Runs COMMAND in a process group of its own (same process id), so that a
# test may stop it (SIGSTOP).
_bus_own_group() { # command...
    # shellcheck disable=SC2016 # perl's own variables
    exec perl -e 'setpgrp(0, 0); exec { $ARGV[0] } @ARGV or die "$ARGV[0]: $!\n"' "$@"
}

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
    # In a process group of its own, as the simulator (sim_start): a test may
    # stop it.
    _bus_own_group dbus-daemon --config-file="$BUS_WORKDIR/bus.conf" --nofork --print-address=3 \
        3>"$BUS_WORKDIR/bus.address" 2>/dev/null &
    BUS_PID=$!
    # Up to 10 s: a loaded machine starts the daemon slowly.
    for _ in $(seq 100); do
        [ -s "$BUS_WORKDIR/bus.address" ] && break
        sleep 0.1
    done
    BUS_ADDRESS=$(head -n 1 "$BUS_WORKDIR/bus.address")
    [ -n "$BUS_ADDRESS" ] || { echo "dbus-daemon did not start" >&2; return 1; }
}

# The simulator command for the build's SIM, in the array SIM_COMMAND: the native
# build's when $BRENVO_HOST_SIM names one (an armhf build's tests take it),
# else SIM through $BRENVO_SIM_EMULATOR when that is set, else SIM.
# shellcheck disable=SC2034 # for the caller
sim_command() { # SIM
    SIM_COMMAND=("$1")
    if [ -n "${BRENVO_HOST_SIM:-}" ] && [ -x "$BRENVO_HOST_SIM" ]; then
        SIM_COMMAND=("$BRENVO_HOST_SIM")
    elif [ -n "${BRENVO_SIM_EMULATOR:-}" ]; then
        # shellcheck disable=SC2206 # the emulator's command and options
        SIM_COMMAND=($BRENVO_SIM_EMULATOR "$1")
    fi
}

sim_start() { # SIM... -- OPTION...: the simulator command, then its options
    local command=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do
        command+=("$1")
        shift
    done
    shift
    # In a process group of its own, whose parent is this shell: a test may
    # stop it (SIGSTOP), and a stopped process in a group that has lost its
    # parent's session (this shell's group, when the shell that started the
    # run has ended) gets SIGHUP and SIGCONT from the kernel at the next exit
    # of one of the group's processes.
    coproc SIM_CO {
        _bus_own_group "${command[@]}" --address "$BUS_ADDRESS" --record "$BUS_WORKDIR/record" "$@"
    }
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
    # sees every signal. Up to 10 s, as for the daemon.
    for _ in $(seq 100); do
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
