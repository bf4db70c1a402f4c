# shellcheck shell=bash
# Loopback ports for the servers that the tests, the benchmarks and the demo
# start. A port is drawn from below the kernel's range of ports for outgoing
# connections (/proc/sys/net/ipv4/ip_local_port_range, 32768-60999 by
# default): in that range the connections of a busy run, and their
# thousands of TIME-WAIT sockets, hold ports that nothing listens on, so a
# free-looking port there fails the bind. Sourced (bash).
#
#   port_free [TAKEN...]
#       prints a port from 10000 up to the start of that range (at most
#       32767) on which nothing accepts connections on 127.0.0.1 and that
#       is none of TAKEN; fails after 100 draws.
#   port_bind_failed FILE...
#       true when any line of the FILEs says that the address was in use:
#       lighttpd's and busybox httpd's "Address already in use", Apache's
#       "(98)Address already in use: AH00072", nginx's "(98: Address already
#       in use)", wherever the line stands among the server's other lines.
#   port_retry TRIES COMMAND [ARG...]
#       runs COMMAND ARG... PORT with a port of port_free until COMMAND
#       returns other than 75 (its way of saying that another program took
#       the port between the look and the bind), at most TRIES times;
#       returns COMMAND's status, or 75 when every port was taken. The first
#       try takes $BRENVO_FIRST_PORT when it is set (a test that holds a port
#       sees the retry).

port_busy() { # port: true when something accepts connections on it
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

_port_range() { # prints "LOW HIGH"
    local first last low=10000 high=32767
    if read -r first last </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null; then
        if [ "$first" -gt "$low" ]; then
            [ "$((first - 1))" -lt "$high" ] && high=$((first - 1))
        else
            low=$((last + 1)) high=65535
        fi
    fi
    echo "$low $high"
}

# shellcheck disable=SC2120 # TAKEN is optional
port_free() { # taken...
    local low high candidate
    read -r low high < <(_port_range)
    for _ in $(seq 100); do
        candidate=$((low + (RANDOM * 32768 + RANDOM) % (high - low + 1)))
        [[ " $* " == *" $candidate "* ]] && continue
        port_busy "$candidate" || {
            echo "$candidate"
            return 0
        }
    done
    echo "no free port from $low to $high" >&2
    return 1
}

port_bind_failed() { # file...
    cat "$@" 2>/dev/null | grep -q -i 'address already in use'
}

port_retry() { # tries command [arg...]
    local tries=$1 try port status
    shift
    for ((try = 1; try <= tries; try++)); do
        if [ "$try" = 1 ] && [ -n "${BRENVO_FIRST_PORT:-}" ]; then
            port=$BRENVO_FIRST_PORT
        else
            port=$(port_free) || return 1
        fi
        "$@" "$port"
        status=$?
        [ "$status" -eq 75 ] || return "$status"
        echo "port $port was taken before the server bound it: another one" >&2
    done
    echo "no port of $tries tries could be bound" >&2
    return 75
}
