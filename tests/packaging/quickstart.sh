#!/usr/bin/env bash
# The README's quick start on a machine that has nothing: a fresh Debian 12
# root (debootstrap minbase, nothing of the project installed into it), the
# last commit cloned into /root/project there, as root:
#   - scripts/demo until it serves: the index page, a status, a set and the
#     status again with curl, then every curl and gdbus line it printed, as
#     printed, and the documents' blocks marked <!-- check: demo --> with
#     HOST its address; stopped, it leaves no process behind;
#   - scripts/test's own package step (scripts/test --install), after which
#     dpkg-checkbuilddeps is satisfied for the amd64 and the armhf build;
#   - every program that the tests call is there (tests/lib/test_programs.py,
#     which reads them from the tests), a native configure and build of
#     everything, and one browser test (page_auth: headless Chromium,
#     lighttpd with HTTPS and digest authentication) run by ctest, so that
#     a test tool that the package step leaves out fails here;
#   - the documents' blocks marked <!-- check: root --> as written (the
#     firmware build).
#   quickstart.sh WORK_DIR
# WORK_DIR/base is the debootstrap root, made anew when older than a week;
# each run works in a copy (WORK_DIR/run), removed at the end. The packages
# that the run downloads are kept in WORK_DIR/archives between runs (seeded
# with links to this machine's own downloads in BRENVO_APT_SEED, by default
# /var/cache/apt/archives; empty for none): a cache of the mirror, not an
# installation. BRENVO_DEBIAN_MIRROR names another mirror.
set -u
# shellcheck source=tests/lib/root.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/root.sh"
# shellcheck source=scripts/lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/ports.sh"
work_dir=$(realpath -m "$1")
top=$(cd "$(dirname "$0")/../.." && pwd)
base=$work_dir/base archives=$work_dir/archives root=$work_dir/run
mirror=${BRENVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# shellcheck source=tests/lib/check.sh
. "$top/tests/lib/check.sh"
mkdir -p "$work_dir/check" "$archives/partial"
check_init "$work_dir/check"

minbase_root "$base" "$mirror" "$work_dir/debootstrap.log" || true

# The processes of the run's copy: the demo, its server, bus and simulator,
# whatever a package's scripts started.
cleanup() {
    root_remove "$root"
}
trap cleanup EXIT
# The downloads of earlier runs; this machine's own downloads as links when
# they are on the same file system (apt takes a file only when its hash is
# the one of the mirror's index).
seed=${BRENVO_APT_SEED-/var/cache/apt/archives}
[ -n "$seed" ] && cp -n -l "$seed"/*.deb "$archives/" 2>/dev/null
# As in a build container: no package starts a service while it is
# installed (apache2 and nginx would take port 80 of this machine), dpkg
# does not sync every file it unpacks, and apt's questions are answered
# yes, as a person pasting the documents' blocks would.
root_from_base "$base" "$root" "$archives" || exit 1
# The blocks of README.md and docs/ marked <!-- check: KIND -->
# (tests/lib/doc_blocks.py), NUL-terminated: "FILE:LINE", then the block.
doc_blocks() { # kind
    (cd "$root/root/project" && python3 tests/lib/doc_blocks.py --list "$1" README.md docs/*.md)
}
# in_root COMMAND...: as root in the root, from /root/project (each step
# execs the next: in the background, $! is the command itself).
in_root() {
    (exec_in_root "$@")
}
exec_in_root() {
    exec chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LC_ALL=C.UTF-8 TERM=dumb sh -c 'cd /root/project && exec "$@"' in_root "$@"
}
timed "a fresh Debian 12 root" ""

commit=$(git -C "$top" rev-parse HEAD)
[ -z "$(git -C "$top" status --porcelain --untracked-files=no)" ] ||
    echo "note: the working tree has changes that are not committed; the root gets commit $commit"
why=""
git clone -q --no-checkout "$top" "$root/root/project" 2>"$work_dir/clone.log" &&
    git -C "$root/root/project" checkout -q --detach "$commit" 2>>"$work_dir/clone.log" ||
    why=" $(cat "$work_dir/clone.log")"
timed "git clone of $commit into /root/project" "$why"
[ -z "$why" ] || exit 1

# --- scripts/demo on a free port, until it serves
port=$(port_free) || exit 1
(exec_in_root scripts/demo "$port" </dev/null >"$work_dir/demo.log" 2>&1) &
demo=$!
why=" did not serve within 20 minutes"
for _ in $(seq 1200); do
    grep -q '^Serving the Brenvo interface' "$work_dir/demo.log" && { why=""; break; }
    kill -0 "$demo" 2>/dev/null || { why=" it ended:"; break; }
    sleep 1
done
[ -z "$why" ] || why="$why
$(tail -n 20 "$work_dir/demo.log")"
timed "scripts/demo $port serves" "$why"
[ -z "$why" ] || exit 1

expected=$work_dir/expected
mkdir -p "$expected"
tail -n +3 "$top/tests/http/expected/status_1.xml" >"$expected/status_1.xml"
tail -n +3 "$top/tests/response/expected/general_success.xml" >"$expected/success.xml"
url="http://127.0.0.1:$port"
why=""
index=$(curl -s --max-time 10 "$url/")
grep -q 'href="/cgi-bin/brenvo/getstatus.cgi?channel=1"' <<<"$index" || why=" no status link in: ${index:0:200}"
check_report "the index page" "$why"
check "status of channel 1" 200 "$expected/status_1.xml" "$url/cgi-bin/brenvo/getstatus.cgi?channel=1"
check "set the strength of channel 1" 200 "$expected/success.xml" \
    -d 'channel=1&strength=30' "$url/cgi-bin/brenvo/setbrenvo.cgi"
sed 's|<Strength>[^<]*</Strength>|<Strength>30</Strength>|' "$expected/status_1.xml" >"$expected/status_set.xml"
check "the status again shows the set" 200 "$expected/status_set.xml" \
    "$url/cgi-bin/brenvo/getstatus.cgi?channel=1"
# The curl and gdbus lines the demo printed, pasted as they stand (a line
# that ends in a backslash goes on on the next): each must succeed with an
# answer of the interface or of the bus.
demo_lines() { # log: each command, NUL-terminated, its continuation lines kept
    awk '/^  (curl|gdbus) / {
            command = substr($0, 3)
            while (command ~ /\\$/ && (getline more) > 0) command = command "\n" more
            printf "%s%c", command, 0
        }' "$1"
}
n=0
while IFS= read -r -d '' line; do
    n=$((n + 1))
    why=""
    out=$(in_root bash -c "$line" 2>&1) || why=" exit $?: ${out:0:300}"
    case "$line" in
    curl*) grep -q '<BrenvoResponse' <<<"$out" || why="$why no document: ${out:0:200}" ;;
    *) [ -n "$out" ] || why="$why no output" ;;
    esac
    check_report "the demo's line runs as printed: ${line:0:90}" "$why"
done < <(demo_lines "$work_dir/demo.log")
[ "$n" -ge 8 ] || check_report "the demo printed its curl and gdbus lines" " only $n"
# The documents' blocks that run against the demo (<!-- check: demo -->),
# with HOST its address.
while IFS= read -r -d '' block; do
    why=""
    commands=${block#*$'\n'}
    out=$(in_root bash -e -c "${commands//\/\/HOST\///\/127.0.0.1:$port\/}" 2>&1) || why=" exit $?: ${out:0:300}"
    grep -q '<BrenvoResponse' <<<"$out" || why="$why no document: ${out:0:200}"
    check_report "${block%%$'\n'*} runs against the demo" "$why"
done < <(doc_blocks demo)
[ -n "$(doc_blocks demo)" ] || check_report "the documents' blocks against the demo" " none found"
timed_start

# --- stopped as a service manager stops it (SIGTERM; a background job of
# this script ignores SIGINT), nothing of it stays
kill -TERM "$demo" 2>/dev/null
for _ in $(seq 100); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
why=""
kill -0 "$demo" 2>/dev/null && why=" still runs after 10 s;"
grep -qx stopped "$work_dir/demo.log" || why="$why it did not say stopped;"
left=$(root_processes "$root")
[ -z "$left" ] || why="$why left running: $(ps -o pid=,args= -p "$(tr '\n' ',' <<<"$left" | sed 's/,$//')" | tr '\n' ';')"
timed "the demo stops on SIGTERM and leaves no process" "$why"
stop_root_processes "$root"

# --- scripts/test's own package step, and the package builds' dependencies
why=""
in_root scripts/test --install >"$work_dir/install.log" 2>&1 || why=" $(tail -n 20 "$work_dir/install.log")"
timed "scripts/test --install" "$why"
why=""
for arguments in "" "-aarmhf -Pcross,nocheck"; do
    # shellcheck disable=SC2086 # two words or none
    out=$(in_root dpkg-checkbuilddeps $arguments 2>&1) || why="$why dpkg-checkbuilddeps $arguments: $out;"
done
timed "dpkg-checkbuilddeps, amd64 and armhf cross" "$why"

why=""
out=$(in_root python3 tests/lib/test_programs.py --check . 2>&1) || why=" $out"
timed "every program the tests call is installed (${out##*$'\n'})" "$why"

# --- a native configure and build of everything, and one browser test
why=""
in_root sh -c "cmake --preset native && cmake --build --preset native -j $(nproc)" >"$work_dir/build.log" 2>&1 ||
    why=" $(tail -n 20 "$work_dir/build.log")"
timed "native configure and build" "$why"
if [ -z "$why" ]; then
    in_root ctest --preset native -R '^page_auth$' >"$work_dir/browser.log" 2>&1 || why=" $(tail -n 30 "$work_dir/browser.log")"
    grep -q '^100% tests passed, 0 tests failed out of 1$' "$work_dir/browser.log" || why="${why:- ran no test: $(tail -n 5 "$work_dir/browser.log")}"
    timed "a browser test (page_auth) in the root" "$why"
fi

# --- the documents' blocks that run in a fresh root (<!-- check: root -->),
# as written, each as one script that stops at its first failing command
while IFS= read -r -d '' block; do
    why=""
    in_root bash -e -c "${block#*$'\n'}" >"$work_dir/block.log" 2>&1 </dev/null ||
        why=" exit $?: $(tail -n 15 "$work_dir/block.log")"
    timed "${block%%$'\n'*} runs as written" "$why"
done < <(doc_blocks root)
[ -n "$(doc_blocks root)" ] || check_report "the documents' blocks for a fresh root" " none found"

check_summary
