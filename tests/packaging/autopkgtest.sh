#!/usr/bin/env bash
# The packages' own tests (debian/tests) by autopkgtest in a fresh Debian 12
# root without systemd, where the tests start their own system bus and
# simulator and must stop them.
#   autopkgtest.sh BASE DEB_DIR SOURCE WORK_DIR
# A copy of BASE (the install test's root: none of the packages installed,
# no service running) in WORK_DIR/root, with a policy-rc.d that starts no
# service, as in a container; autopkgtest's chroot runner installs the
# packages of DEB_DIR there as the tests' Depends ask and runs the tests of
# SOURCE/debian/tests. Passes when every test passes and nothing the tests
# started is left running in the root. autopkgtest's output stays in
# WORK_DIR/out (its log, the summary, each test's output); a failure names
# the tests that failed.
set -u
base=$1 deb_dir=$(realpath "$2") source=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/lib/root.sh
. "$here/../lib/root.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
root=$work/root out=$work/out
mkdir -p "$work/check"
check_init "$work/check"

cleanup() {
    root_remove "$root"
    rm -rf "$work/source" "$work/check"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
root_remove "$root" || exit 1
rm -rf "$out" "$work/source"
cp -a "$base" "$root" || exit 1
mount -t proc proc "$root/proc" || exit 1
root_quiet "$root"

# The tests need the source's debian/ alone, as a built tree (debian/files):
# autopkgtest builds nothing and takes the packages of DEB_DIR.
mkdir -p "$work/source" && cp -a "$source/debian" "$work/source/" && touch "$work/source/debian/files"
timed_start
autopkgtest --no-built-binaries --output-dir "$out" "$deb_dir"/*.deb "$work/source" -- chroot "$root" \
    >"$work/autopkgtest.log" 2>&1
status=$?
mv "$work/autopkgtest.log" "$out/" 2>/dev/null
why=""
failed=$(grep -Ev '^[^ ]+ +PASS' "$out/summary" 2>/dev/null)
passed=$(grep -Ec '^[^ ]+ +PASS' "$out/summary" 2>/dev/null)
[ "$status" -eq 0 ] || why=" autopkgtest's status $status;"
[ -z "$failed" ] || why="$why failed: $(tr '\n' ';' <<<"$failed")"
[ "${passed:-0}" -gt 0 ] || why="$why no test passed;"
[ -z "$why" ] || why="$why $(tail -n 15 "$out/autopkgtest.log" 2>/dev/null) (autopkgtest's log: $out/log)"
sed 's/^/   /' "$out/summary" 2>/dev/null
timed "autopkgtest (debian/tests) in a fresh Debian 12 root, chroot runner" "$why"

# The tests without systemd start their own bus and simulator: none of
# their processes is left in the root.
# The command lines of the processes running in the root, each with ";".
left_running() {
    local pid
    for pid in $(root_processes "$root"); do printf ' %s;' "$(tr '\0' ' ' <"/proc/$pid/cmdline")"; done
}
check_report "nothing left running in the root after the tests" "$(left_running)"
# The same test again in the root, as autopkgtest runs it, with a program
# that stalls for 2 s and answers nothing (liststrengths.cgi, asked once the
# bus and the simulator run): it fails, and stopped by SIGTERM while that
# program runs it ends; either way, its bus and simulator are stopped.
cp "$source/debian/tests/installed-programs" "$root/tmp/installed-programs"
printf '#!/bin/sh\ntouch /tmp/stalled\nsleep 2\n' >"$root/usr/lib/cgi-bin/brenvo/liststrengths.cgi"
for signal in none TERM; do
    rm -f "$root/tmp/stalled"
    # (chroot and env exec the test: its shell is this process.)
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 sh /tmp/installed-programs \
        >"$work/stalled.log" 2>&1 &
    test_pid=$!
    for _ in $(seq 100); do [ -e "$root/tmp/stalled" ] && break; sleep 0.1; done
    why=""
    [ -e "$root/tmp/stalled" ] || why=" the stalled program never ran;"
    [ -n "$(root_processes "$root")" ] || why="$why nothing runs in the root;"
    expected=1
    [ "$signal" = none ] || { kill -TERM "$test_pid"; expected=143; }
    for _ in $(seq 50); do kill -0 "$test_pid" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$test_pid" 2>/dev/null && { why="$why still running after 5 s;"; kill -KILL "$test_pid"; }
    wait "$test_pid"
    status=$?
    [ "$status" = "$expected" ] || why="$why status $status, not $expected: $(tail -3 "$work/stalled.log");"
    [ "$signal" != none ] || grep -q 'FAIL: liststrengths.cgi' "$work/stalled.log" ||
        why="$why no FAIL line: $(tail -3 "$work/stalled.log");"
    left=$(left_running)
    [ -z "$left" ] || why="$why left running:$left"
    check_report "the test $([ "$signal" = none ] && echo failing || echo "stopped by SIG$signal"): its bus and simulator stopped" "$why"
    stop_root_processes "$root"
done
check_summary
