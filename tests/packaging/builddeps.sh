#!/usr/bin/env bash
# The package builds with nothing but what their build prerequisites bring:
# the README's commands for each architecture, as written, as root in a copy
# of a fresh Debian 12 root (debootstrap minbase) that has nothing else.
#   builddeps.sh WORK_DIR SOURCE_DIR README [ARCH...]     (default: amd64 armhf)
# For each ARCH, the lines of the README's block between
# <!-- build-prerequisites ARCH --> and <!-- end build-prerequisites ARCH -->
# run one by one in SOURCE_DIR's copy at /root/brenvo of the root (apt's
# questions answered yes, as a person would); the amd64 block builds the
# packages with the test suite. The .debs land in WORK_DIR/debs-ARCH.
# WORK_DIR/base is the root, made anew when a week old; its downloads stay
# in WORK_DIR/archives (seeded from BRENVO_APT_SEED, by default this
# machine's /var/cache/apt/archives: a cache of the mirror).
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/lib/root.sh
. "$here/../lib/root.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
work_dir=$(realpath -m "$1") source_dir=$(realpath "$2") readme=$3
shift 3
arches=${*:-amd64 armhf}
base=$work_dir/base archives=$work_dir/archives
mirror=${BRENVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
mkdir -p "$work_dir/check" "$archives/partial"
check_init "$work_dir/check"
if minbase_root "$base" "$mirror" "$work_dir/debootstrap.log"; then
    timed "a fresh Debian 12 root" ""
fi
seed=${BRENVO_APT_SEED-/var/cache/apt/archives}
[ -n "$seed" ] && cp -n -l "$seed"/*.deb "$archives/" 2>/dev/null

root=""
cleanup() {
    [ -n "$root" ] || return 0
    root_remove "$root"
}
trap cleanup EXIT

# The commands of the README's block for ARCH, one per line.
readme_commands() { # arch
    awk -v begin="<!-- build-prerequisites $1 -->" -v end="<!-- end build-prerequisites $1 -->" '
        $0 == begin { on = 1; next }
        $0 == end { on = 0 }
        on && /^    [^ ]/ { sub(/^    /, ""); print }' "$readme"
}

for arch in $arches; do
    rm -rf "$work_dir/debs-$arch" "$work_dir/$arch.log"
    commands=$(readme_commands "$arch")
    [ -n "$commands" ] || { timed "$arch: the README's build prerequisites" " no block for $arch in $readme"; continue; }
    root=$work_dir/run-$arch
    # As in a build container: no package starts a service, dpkg does not
    # sync every file it unpacks, and apt's questions are answered yes.
    root_from_base "$base" "$root" "$archives" || { timed "$arch: a copy of the fresh root" " failed"; continue; }
    mkdir -p "$root/root/brenvo"
    cp -a "$source_dir/." "$root/root/brenvo/"
    # The package lists, as on a machine that has been updated once.
    why=""
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin apt-get update -q >"$work_dir/$arch-update.log" 2>&1 ||
        why=" $(tail -5 "$work_dir/$arch-update.log")"
    timed "$arch: apt-get update in the fresh root" "$why"
    failed=""
    while IFS= read -r command; do
        chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive sh -c "cd /root/brenvo && $command" \
            </dev/null >"$work_dir/$arch-step.log" 2>&1
        status=$?
        cat "$work_dir/$arch-step.log" >>"$work_dir/$arch.log"
        why=""
        [ "$status" -eq 0 ] || why=" exit $status:
$(grep -E 'tests passed|tests failed|\(Failed\)|\*\*\*Failed|Timeout' "$work_dir/$arch-step.log" | tail -20)
$(tail -n 25 "$work_dir/$arch-step.log")"
        timed "$arch: $command" "$why"
        [ -z "$why" ] || { failed=1; break; }
    done <<<"$commands"
    if [ -z "$failed" ]; then
        mkdir -p "$work_dir/debs-$arch"
        cp "$root"/root/*.deb "$work_dir/debs-$arch/" 2>/dev/null
        why=""
        ls "$work_dir/debs-$arch"/*_"$arch".deb >/dev/null 2>&1 || why=" no ${arch} .deb in /root"
        summary=$(grep -E '^[0-9]+% tests passed' "$work_dir/$arch.log" | tail -1)
        timed "$arch: packages built${summary:+ ($summary)}" "$why"
    fi
    cleanup
    root=""
done
check_summary
