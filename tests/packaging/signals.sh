#!/usr/bin/env bash
# The device's scripts stop what they started, at once, on a signal and on
# a failure: scripts/device up, tests/packaging/device.sh and the steps of
# scripts/test, each sent SIGTERM or SIGINT while a long child runs. The
# long children are stand-ins on PATH (a qemu-system-arm that never boots,
# a dpkg-buildpackage or dpkg-checkbuilddeps that never ends), each started
# with a mark in its environment: after the script has ended, no process
# that carries the mark is left, and the script ended within 5 s of the
# signal with the signal's status.
#   signals.sh WORK_DIR
# As root (scripts/device up and scripts/test want root); skipped (77)
# when the device's packages are missing, since scripts/device would
# install them.
set -u
work=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
# shellcheck source=scripts/lib/packages.sh
. "$top/scripts/lib/packages.sh"
[ "$(id -u)" -eq 0 ] || { echo "skipped: not root"; exit 77; }
# shellcheck disable=SC2086 # a list of package names
missing=$(brenvo_missing_packages $BRENVO_DEVICE_PACKAGES)
[ -z "$missing" ] || { echo "skipped: missing $missing"; exit 77; }

rm -rf "$work"
mkdir -p "$work/bin"
check_init "$work"
mark=BRENVO_SIGNAL_TEST=$$.$RANDOM
export "${mark?}"
script_pid=""
# The processes that carry the mark (this test's own shells aside).
marked() {
    local environ pid
    for environ in /proc/[0-9]*/environ; do
        pid=${environ#/proc/} pid=${pid%/environ}
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
        grep -qzxF "$mark" "$environ" 2>/dev/null && echo "$pid"
    done
}
cleanup() {
    local pids
    [ -z "$script_pid" ] || kill -KILL -- "-$script_pid" 2>/dev/null
    pids=$(marked)
    # shellcheck disable=SC2086 # a list of process ids
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A stand-in that writes its pid to WORK/NAME.pid and waits until it is
# stopped (its sleep stopped with it).
stand_in() { # name
    printf '#!/bin/sh\necho $$ >"%s/%s.pid"\nsleep 1000 &\ntrap '\''kill $!; exit 143'\'' TERM INT\nwait\n' \
        "$work" "$1" >"$work/bin/$1"
    chmod 755 "$work/bin/$1"
}
stand_in qemu-system-arm
stand_in dpkg-buildpackage
stand_in dpkg-checkbuilddeps
printf '#!/bin/sh\nexit 0\n' >"$work/bin/dch"
chmod 755 "$work/bin/dch"

# A finished image as scripts/device checks it: its list of what the image
# holds, read from the script itself.
device_dir=$work/device
mkdir -p "$device_dir"
made=$(bash -c "$(sed -n '/^include=/,/^made=/p' "$top/scripts/device")"'; echo "$made"')
echo "$made" >"$device_dir/.complete"
touch "$device_dir/disk.img" "$device_dir/vmlinuz" "$device_dir/initrd.img"

# signalled NAME SIGNAL STAND_IN STATUS COMMAND...: COMMAND started (in a
# process group of its own, as a terminal starts a command), SIGNAL sent to
# it once STAND_IN runs; it must end within 5 s with STATUS, leaving no
# marked process.
signalled() {
    local name=$1 signal=$2 stand=$3 expected=$4 why="" status waited
    shift 4
    rm -f "$work/$stand.pid"
    set -m
    PATH=$work/bin:$PATH "$@" >"$work/out" 2>&1 &
    script_pid=$!
    set +m
    for _ in $(seq 300); do [ -s "$work/$stand.pid" ] && break; sleep 0.1; done
    if [ -s "$work/$stand.pid" ]; then
        sleep 1
        local sent=$EPOCHREALTIME
        kill "-$signal" "$script_pid"
        for _ in $(seq 50); do kill -0 "$script_pid" 2>/dev/null || break; sleep 0.1; done
        waited=$(awk -v s="$sent" -v e="$EPOCHREALTIME" 'BEGIN { printf "%.1f", e - s }')
        if kill -0 "$script_pid" 2>/dev/null; then
            why=" still running 5 s after SIG$signal;"
            kill -KILL -- "-$script_pid"
        fi
    else
        why=" $stand never started: $(tail -5 "$work/out");"
        kill -KILL -- "-$script_pid"
    fi
    wait "$script_pid"
    status=$?
    script_pid=""
    [ -n "$why" ] || [ "$status" = "$expected" ] || why=" exit status $status, not $expected: $(tail -5 "$work/out");"
    sleep 0.5
    local left
    left=$(marked)
    [ -z "$left" ] || why="$why left running: $(for pid in $left; do tr '\0' ' ' <"/proc/$pid/cmdline"; echo ";"; done)"
    check_report "$name: SIG$signal while $stand runs, ended in ${waited:-?} s, nothing left" "$why"
}

export BRENVO_DEVICE_DIR=$device_dir BRENVO_DEVICE_DEBS=$work
signalled "scripts/device up" TERM qemu-system-arm 143 "$top/scripts/device" up
signalled "scripts/device up" INT qemu-system-arm 130 "$top/scripts/device" up

# A failure: the device never serves; up stops its qemu and fails.
why=""
BRENVO_DEVICE_TIMEOUT=3 PATH=$work/bin:$PATH "$top/scripts/device" up >"$work/out" 2>&1 && why=" up succeeded;"
grep -q 'did not serve within 3s' "$work/out" || why="$why $(tail -3 "$work/out");"
left=$(marked)
[ -z "$left" ] || why="$why left running: $left;"
check_report "scripts/device up that times out: its qemu stopped" "$why"

# The device test while it builds the previous version's packages: the
# build stopped, the device destroyed.
touch "$work/brenvo-cgi_1_armhf.deb"
signalled "tests/packaging/device.sh" TERM dpkg-buildpackage 143 bash "$here/device.sh" "$work/device-test" "$work"
signalled "tests/packaging/device.sh" INT dpkg-buildpackage 130 bash "$here/device.sh" "$work/device-test" "$work"

# The namespace of the device's image, stopped as scripts/device stops it
# while its command runs: nothing of it left in /tmp (its QEMU is any file
# while no ARM program runs).
before=$(ls -d /tmp/armhf-chroot.* 2>/dev/null)
stand_in chroot-command
# shellcheck disable=SC2016 # expanded by the command's own shell
signalled "in_armhf_namespace" TERM chroot-command 143 bash -c '
    . "$1/scripts/lib/children.sh" && . "$1/scripts/lib/armhf-chroot.sh" || exit 1
    children_traps :
    child in_armhf_namespace /bin/true brenvo-test "$2"' bash "$top" "$work/bin/chroot-command"
left=$(comm -13 <(echo "$before") <(ls -d /tmp/armhf-chroot.* 2>/dev/null))
check_report "in_armhf_namespace killed: nothing left in /tmp" "${left:+ left $left}"

# scripts/test's step of the packages while its first step runs: the
# step's whole tree stopped. In a copy of the source tree, so that the
# run's logs go into the copy's build/ and not into this tree's; the copy
# takes this tree's accessibility checker (build/axe) as it is. Only where
# scripts/test would install nothing.
# shellcheck disable=SC2086 # lists of package names
missing=$(brenvo_missing_packages $BRENVO_TEST_PACKAGES $BRENVO_PACKAGING_PACKAGES)
if [ -z "$missing" ] && [ -f "$top/build/axe/node_modules/axe-core/axe.min.js" ]; then
    mkdir -p "$work/tree/build"
    tar -C "$top" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/tree" -xf -
    cp -a "$top/build/axe" "$work/tree/build/axe"
    BRENVO_PRESETS="" BRENVO_QUICKSTART=0 BRENVO_DEVICE=0 \
        signalled "scripts/test, its step of the packages" TERM dpkg-checkbuilddeps 143 "$work/tree/scripts/test"
else
    echo "skip scripts/test: it would install${missing:+ $missing}${missing:- axe-core}"
fi
check_summary
