# shellcheck shell=bash
# The processes of a Debian root that a test made and runs programs in
# (chroot): what the test started there, and whatever a package's scripts
# started. Sourced by the packaging tests.
#   root_processes ROOT        the process ids whose root is ROOT
#   stop_root_processes ROOT   ends them: TERM, up to 5 s, then KILL
# and the making and removing of roots: debootstrap_root, root_identity,
# root_local_cas, minbase_root, root_quiet, root_from_base, root_remove
# (each described where it stands).

root_processes() { # root
    local link
    for link in /proc/[0-9]*/root; do
        [ "$(readlink "$link" 2>/dev/null)" = "$1" ] && { link=${link#/proc/}; echo "${link%/root}"; }
    done
}

stop_root_processes() { # root
    local pids
    pids=$(root_processes "$1")
    # shellcheck disable=SC2086 # a list of process ids
    [ -n "$pids" ] && kill $pids 2>/dev/null
    for _ in $(seq 50); do [ -n "$(root_processes "$1")" ] || break; sleep 0.1; done
    pids=$(root_processes "$1")
    # shellcheck disable=SC2086 # a list of process ids
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
    return 0
}

# debootstrap's scripts take the target folder unquoted: a build folder
# whose path holds a space (a clone in "/root/my project") is reached
# through a link of a space-free path while it runs.
#   debootstrap_root TARGET MIRROR OPTION...   bookworm into TARGET
debootstrap_root() { # target mirror option...
    local target=$1 mirror=$2 link="" status
    shift 2
    mkdir -p "$target"
    case "$target" in
    *[[:space:]]*)
        link=$(mktemp -d)/root
        ln -s "$target" "$link"
        ;;
    esac
    debootstrap "$@" bookworm "${link:-$target}" "$mirror"
    status=$?
    [ -z "$link" ] || rm -rf "$(dirname "$link")"
    [ "$status" -ne 0 ] || root_identity "$target"
    return $status
}

# debootstrap gives a root neither /etc/hosts nor a host name of its own
# (it copies this machine's /etc/hostname when there is one): a root gets
# what Debian's installer writes, so that localhost and its own name
# resolve there (chromedriver, Apache's virtual hosts look them up).
#   root_identity ROOT [NAME]    NAME: the host name, "debian" by default
root_identity() { # root [name]
    local root=$1 name=${2:-debian}
    [ -s "$root/etc/hostname" ] || echo "$name" >"$root/etc/hostname"
    name=$(head -n 1 "$root/etc/hostname")
    [ -s "$root/etc/hosts" ] && return 0
    printf '127.0.0.1\tlocalhost\n127.0.1.1\t%s\n\n::1\tlocalhost ip6-localhost ip6-loopback\nff02::1\tip6-allnodes\nff02::2\tip6-allrouters\n' \
        "$name" >"$root/etc/hosts"
}

# root_local_cas ROOT: this machine's local certificate authorities
# (/usr/local/share/ca-certificates, where an administrator puts the CA of
# a network's HTTPS proxy) in ROOT as well, so that what the root fetches
# over HTTPS (npm's registry) is checked as on this machine; Debian's
# ca-certificates adds them to the root's bundle when it is installed
# there, and again here when it is installed already.
root_local_cas() { # root
    local root=$1
    [ -d /usr/local/share/ca-certificates ] || return 0
    mkdir -p "$root/usr/local/share/ca-certificates" &&
        cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/" || return 1
    [ ! -x "$root/usr/sbin/update-ca-certificates" ] ||
        chroot "$root" update-ca-certificates >/dev/null 2>&1
    return 0
}

# minbase_root BASE MIRROR LOG: a fresh Debian 12 minbase root at BASE,
# made anew when missing or a week old (debootstrap's output into LOG,
# its downloaded packages dropped). Returns 0 when it made the root, 1
# when BASE was still fresh; exits the script when debootstrap fails.
minbase_root() {
    local base=$1 mirror=$2 log=$3
    if [ -f "$base/.complete" ] && [ -z "$(find "$base/.complete" -mtime +7)" ]; then
        root_identity "$base"
        root_local_cas "$base"
        return 1
    fi
    echo "debootstrap bookworm into $base"
    rm -rf "$base" "$base.tmp"
    debootstrap_root "$base.tmp" "$mirror" --variant=minbase >"$log" 2>&1 ||
        { tail -20 "$log"; exit 1; }
    rm -f "$base.tmp"/var/cache/apt/archives/*.deb
    root_local_cas "$base.tmp" || exit 1
    touch "$base.tmp/.complete"
    mv "$base.tmp" "$base"
}

# root_remove ROOT: its processes stopped, everything mounted in it
# unmounted (deepest first, each as many times as it is stacked: a test
# killed twice mounts /proc twice), then ROOT removed. A mount that stays
# (busy) is detached instead; while any stays, nothing is removed, since
# removing through a bind mount would empty the folder it shows (the
# downloads of apt).
root_mounts() { # root: the mount points below it, deepest first
    local point
    findmnt -rn -o TARGET | while IFS= read -r point; do
        point=$(printf '%b' "$point")
        case "$point" in "$1"/*) echo "$point" ;; esac
    done | sort -r
}
root_remove() { # root
    local root point left
    [ -n "$1" ] || return 0
    root=$(realpath -m "$1")
    [ -e "$root" ] || return 0
    stop_root_processes "$root"
    for _ in 1 2 3 4 5 6 7 8; do
        left=$(root_mounts "$root")
        [ -n "$left" ] || break
        while IFS= read -r point; do
            umount "$point" 2>/dev/null || umount -l "$point" 2>/dev/null
        done <<<"$left"
    done
    left=$(root_mounts "$root")
    if [ -n "$left" ]; then
        echo "root_remove: $root not removed: still mounted: $(echo "$left" | tr '\n' ' ')" >&2
        return 1
    fi
    rm -rf "$root"
}

# root_quiet ROOT [build]: no package starts a service while it is installed
# in ROOT (a policy-rc.d that refuses every start: the test starts what it
# needs itself); with "build", also as in a build container: dpkg does not
# sync every file it unpacks, and apt's questions are answered yes.
root_quiet() { # root [build]
    printf '#!/bin/sh\nexit 101\n' >"$1/usr/sbin/policy-rc.d"
    chmod 755 "$1/usr/sbin/policy-rc.d"
    [ "${2:-}" = build ] || return 0
    echo force-unsafe-io >"$1/etc/dpkg/dpkg.cfg.d/unsafe-io"
    echo 'APT::Get::Assume-Yes "true";' >"$1/etc/apt/apt.conf.d/90assume-yes"
}

# root_from_base BASE ROOT ARCHIVES: ROOT made anew as a copy of BASE (the
# last run's ROOT unmounted and removed first), with /proc mounted, the
# downloads folder ARCHIVES as its apt archives (bound: the caller unmounts
# both), this machine's resolver, and root_quiet ROOT build.
root_from_base() { # base root archives
    local base=$1 root=$2 archives=$3
    root_remove "$root" &&
        cp -a "$base" "$root" &&
        mount -t proc proc "$root/proc" &&
        mount --bind "$archives" "$root/var/cache/apt/archives" &&
        cp /etc/resolv.conf "$root/etc/resolv.conf" &&
        root_quiet "$root" build
}
