#!/usr/bin/env bash
# root_remove (tests/lib/root.sh), as the packaging tests' cleanups call it
# on a root that earlier, killed runs left mounted: /proc mounted twice,
# the downloads folder bound twice, a mount kept busy by a process outside
# the root. The root goes, nothing stays mounted below it, and the
# downloads folder keeps its files.
#   root_remove.sh WORK_DIR
# As root (mounts); skipped (77) otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
# shellcheck source=tests/lib/root.sh
. "$here/../lib/root.sh"
[ "$(id -u)" -eq 0 ] || { echo "skipped: not root"; exit 77; }
work=$(realpath -m "$1")
# A space in the path, as in a clone in "/root/my project".
root="$work/a root" downloads=$work/downloads busy_pid=""
cleanup() {
    [ -z "$busy_pid" ] || kill "$busy_pid" 2>/dev/null
    root_remove "$root"
    rm -rf "$work"
}
trap cleanup EXIT
rm -rf "$work"
mkdir -p "$root/proc" "$root/var/cache/apt/archives" "$downloads" "$work/check"
check_init "$work/check"
echo kept >"$downloads/a.deb"

# left_mounted ROOT: what stays mounted below ROOT
left_mounted() { findmnt -rn -o TARGET | grep -c -F "$(printf '%s' "$1/" | sed 's/ /\\x20/g')"; }

stacked() {
    mount -t proc proc "$root/proc" && mount -t proc proc "$root/proc" &&
        mount --bind "$downloads" "$root/var/cache/apt/archives" &&
        mount --bind "$downloads" "$root/var/cache/apt/archives"
}
# removed NAME WHY: root_remove on the root as it stands, reported as NAME.
removed() { # name why
    local why=$2
    root_remove "$root" || why="$why failed;"
    [ ! -e "$root" ] || why="$why root still there;"
    [ "$(left_mounted "$root")" = 0 ] || why="$why still mounted;"
    [ "$(cat "$downloads/a.deb" 2>/dev/null)" = kept ] || why="$why the downloads emptied;"
    check_report "$1" "$why"
}
why=""
stacked || why=" could not mount;"
removed "a root with /proc and the downloads each mounted twice: removed, the downloads kept" "$why"

# Busy: a process outside the root works in the bound downloads.
why=""
mkdir -p "$root/proc" "$root/var/cache/apt/archives"
stacked || why=" could not mount;"
(cd "$root/var/cache/apt/archives" && exec sleep 60) &
busy_pid=$!
sleep 0.2
removed "a root whose bound downloads a process outside it works in: removed, the downloads kept" "$why"
check_summary
