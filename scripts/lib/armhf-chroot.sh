# shellcheck shell=bash
# armhf programs in a chroot, without a binfmt handler in this machine's
# kernel. Sourced by scripts/device and scripts/bench-device.
#
#   armhf_qemu_static DIR
#       qemu-arm-static at DIR/usr/bin/qemu-arm-static: Debian's
#       qemu-user-static package (apt-get download) unpacked into DIR, not
#       installed, since its installation registers its interpreters with
#       the kernel for every process of the machine.
#   in_armhf_namespace QEMU HOSTNAME COMMAND...
#       COMMAND as root of a user namespace that maps this machine's users
#       and groups one to one (ownership stays real), in a mount, process,
#       network and host-name namespace of its own: no network at all,
#       HOSTNAME as the host's name, and a binfmt_misc of its own that runs
#       ARM programs through QEMU (flag F: the kernel opens QEMU at once,
#       so a chroot needs no copy of it). Nothing outside the namespace
#       sees the handler.

armhf_qemu_static() { # dir
    local deb
    [ -x "$1/usr/bin/qemu-arm-static" ] && return 0
    rm -rf "$1"
    mkdir -p "$1"
    (cd "$1" && apt-get download -q qemu-user-static) || return 1
    deb=$(ls "$1"/qemu-user-static_*.deb) && dpkg-deb -x "$deb" "$1" && rm -f "$deb"
}

in_armhf_namespace() { # qemu hostname command...
    local host=$2 scratch qemu fifo pid status
    # The handler's line is split at colons and the kernel takes the path
    # as it stands: QEMU is reached through a link of a plain path.
    scratch=$(mktemp -d /tmp/armhf-chroot.XXXXXX) || return 1
    qemu=$scratch/qemu-arm-static fifo=$scratch/go
    if ! ln -s "$(realpath "$1")" "$qemu" || ! mkfifo "$fifo"; then
        rm -rf "$scratch"
        return 1
    fi
    shift 2
    # shellcheck disable=SC2016 # expanded by the namespace's shell
    unshare --user --mount --pid --net --uts --fork bash -c '
        read -r _ <"$1" || exit 1
        hostname "$3" || exit 1
        mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc || exit 1
        printf "%s" ":arm:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x28\x00:\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:$2:F" \
            >/proc/sys/fs/binfmt_misc/register || exit 1
        # The kernel holds QEMU open now: the link and the fifo go at once,
        # so that nothing is left in /tmp however the command ends.
        rm -rf "$4" || exit 1
        shift 4
        exec "$@"' bash "$fifo" "$qemu" "$host" "$scratch" "$@" &
    pid=$!
    # The maps can be written once unshare has made its namespace.
    for _ in $(seq 100); do
        [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ] && break
        sleep 0.05
    done
    if ! { echo '0 0 65536' >"/proc/$pid/uid_map" && echo '0 0 65536' >"/proc/$pid/gid_map"; }; then
        kill "$pid"
        wait "$pid"
        rm -rf "$scratch"
        return 1
    fi
    echo >"$fifo"
    wait "$pid"
    status=$?
    rm -rf "$scratch"
    return $status
}
