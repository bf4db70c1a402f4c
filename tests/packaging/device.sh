#!/usr/bin/env bash
# The device from outside: scripts/device makes it from nothing with the
# previous version of the armhf packages, boots it, and this test upgrades
# it to the current ones over ssh, then tests it as a device is used: the
# conformance kit (read-only and with writes) from this machine through the
# forwarded ports, systemd's state, the programs' log line, the simulated
# service killed and started again by systemd, a reboot from inside that
# keeps the settings, the packages' own tests (autopkgtest over ssh), a
# purge and a clean power-off.
#   device.sh WORK_DIR DEB_DIR
# DEB_DIR holds the current armhf packages (made by scripts/test-packages 3
# when it has none); the previous version is built from this tree's files
# with a lower version number, in WORK_DIR/previous. The device lives in
# WORK_DIR/device and is destroyed at the end, whatever happened; the
# serial console log of each of its boots stays, as WORK_DIR/console-N.log.
# SIGINT, SIGTERM or SIGHUP stop at once the step that runs (a boot, a
# build, a command on the device) and the device's qemu.
set -u
work_dir=$(realpath -m "$1") deb_dir=$(realpath -m "$2")
device_dir=$work_dir/device
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
device=$top/scripts/device
kit=$top/tools/conformance/brenvo-conformance
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
# shellcheck source=scripts/lib/children.sh
. "$top/scripts/lib/children.sh"
export BRENVO_DEVICE_DIR=$device_dir
mkdir -p "$work_dir"
rm -f "$work_dir"/console-*.log
work=$(mktemp -d "$work_dir/test.XXXXXX")
check_init "$work"
boots=0
keep_console() { [ ! -f "$device_dir/console.log" ] || cp "$device_dir/console.log" "$work_dir/console-$boots.log"; }
cleanup() {
    keep_console
    "$device" destroy >/dev/null 2>&1
    [ -z "${ssh_dir:-}" ] || rm -rf "$ssh_dir"
    rm -rf "$work"
    [ "$_check_failed" -eq 0 ] || echo "the device's serial console, each boot: $work_dir/console-N.log"
}
trap cleanup EXIT
children_traps :

on_device() { "$device" run "$@"; }

# up: boots the device; the URLs it prints go to $http, $https, $password_file.
up() {
    boots=$((boots + 1))
    child "$device" up >"$work/up.log" 2>&1 || {
        cat "$work/up.log"
        keep_console
        return 1
    }
    keep_console
    http=$(sed -n 's/^http: //p' "$work/up.log") https=$(sed -n 's/^https: //p' "$work/up.log")
    password_file=$(sed -n 's/^password-file: //p' "$work/up.log")
    https_port=${https##*:} https_port=${https_port%/}
    grep -E '^(serving|the image|debootstrap|  )' "$work/up.log" | sed 's/^/   /'
    [ -n "$http" ] && [ -n "$https" ] && [ -f "$password_file" ]
}

# curl to the device over HTTPS, the certificate checked against the
# device's own (its name resolved to the forwarded port).
secure() { # path curl-args...
    local path=$1
    shift
    curl -s --max-time 60 --cacert "$device_dir/cacert.pem" --resolve "brenvo-device:$https_port:127.0.0.1" \
        "$@" "https://brenvo-device:$https_port$path"
}
set_with_password() { # data curl-args...
    local data=$1
    shift
    secure /cgi-bin/brenvo/setbrenvo.cgi --digest -u "admin:$(cat "$password_file")" --data "$data" "$@"
}
strength_of() { # channel
    curl -s --max-time 60 "${http}cgi-bin/brenvo/getstatus.cgi?channel=$1" | sed -n 's|^<Strength>\(.*\)</Strength>$|\1|p'
}

# --- the packages: the current ones, the previous version -------------------
timed_start
if ! ls "$deb_dir"/brenvo-cgi_*_armhf.deb >/dev/null 2>&1; then
    child "$top/scripts/test-packages" 3 >"$work/packages.log" 2>&1 ||
        { check_report "the armhf packages (scripts/test-packages 3)" " $(tail -20 "$work/packages.log")"; check_summary; exit 1; }
fi
previous=$work_dir/previous
version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
old_version="$version~previous1"
rm -rf "$previous"
mkdir -p "$previous/brenvo"
(cd "$top" && git ls-files -z -c -o --exclude-standard | grep -z -v '^build/' |
    xargs -0 cp -P --parents -t "$previous/brenvo")
why=""
build_previous() {
    cd "$previous/brenvo" &&
        DEBEMAIL="maintainers@users.noreply.example" dch -b --newversion "$old_version" --distribution bookworm \
            "The previous version, for the upgrade test." &&
        DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -b -us -uc -aarmhf -Pcross,nocheck
}
child build_previous >"$previous/build.log" 2>&1 || why=" the build failed: $(tail -5 "$previous/build.log")"
ls "$previous"/brenvo-cgi_"${old_version}"_armhf.deb >/dev/null 2>&1 || why="$why no brenvo-cgi $old_version;"
timed "armhf packages of the previous version ($old_version)" "$why"
[ -z "$why" ] || { check_summary; exit 1; }

# --- the device, made with the previous version ----------------------------
"$device" destroy >/dev/null 2>&1
why=""
BRENVO_DEVICE_DEBS=$previous up || why=" scripts/device up failed (console: $work_dir/console-$boots.log)"
timed "scripts/device up: the image made from nothing and booted" "$why"
[ -z "$why" ] || { check_summary; exit 1; }
set_with_password "channel=3&strength=20" >/dev/null
check_report "the previous version's device keeps a set (channel 3 strength 20)" \
    "$([ "$(strength_of 3)" = 20 ] || echo " channel 3 strength: $(strength_of 3)")"

# --- the upgrade, by apt on the device -------------------------------------
why=""
on_device mkdir -p /root/debs || why=" mkdir failed;"
for deb in "$deb_dir"/brenvo-cgi_*_armhf.deb "$deb_dir"/libcgiparser1_*_armhf.deb "$deb_dir"/brenvo-video-service-sim_*_armhf.deb; do
    # shellcheck disable=SC2094 # the file is read here, written on the device
    on_device sh -c "cat >/root/debs/$(basename "$deb")" <"$deb" || why="$why cannot copy $deb;"
done
child on_device env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    /root/debs/brenvo-cgi_"${version}"_armhf.deb /root/debs/libcgiparser1_"${version}"_armhf.deb \
    /root/debs/brenvo-video-service-sim_"${version}"_armhf.deb >"$work/upgrade.log" 2>&1 ||
    why="$why apt-get failed: $(tail -5 "$work/upgrade.log")"
# shellcheck disable=SC2016 # dpkg-query's format
installed=$(on_device dpkg-query -W -f '${Package}=${Version} ' brenvo-cgi libcgiparser1 brenvo-video-service-sim)
[ "$installed" = "brenvo-cgi=$version brenvo-video-service-sim=$version libcgiparser1=$version " ] ||
    why="$why installed: $installed;"
timed "upgrade $old_version -> $version by apt on the device" "$why"
why=""
[ "$(on_device stat -c '%a %U:%G' /etc/lighttpd/brenvo.htdigest)" = "640 root:www-data" ] ||
    why=" $(on_device stat -c '%a %U:%G' /etc/lighttpd/brenvo.htdigest);"
on_device grep -q '^admin:Brenvo:' /etc/lighttpd/brenvo.htdigest || why="$why the user admin is gone;"
on_device test -L /etc/lighttpd/conf-enabled/90-brenvo-cgi.conf || why="$why the snippet is no longer enabled;"
for unit in lighttpd brenvo-video-service-sim; do
    [ "$(on_device systemctl is-active $unit)" = active ] || why="$why $unit is not active;"
done
[ "$(strength_of 3)" = 20 ] || why="$why channel 3 strength: $(strength_of 3);"
[ "$(set_with_password "channel=3&strength=30" -o /dev/null -w '%{http_code}')" = 200 ] &&
    [ "$(strength_of 3)" = 30 ] || why="$why a set with the password after the upgrade failed;"
check_report "after the upgrade: password file, snippet, services and settings as they were" "$why"

# --- the device as it runs ---------------------------------------------------
state=$(on_device systemctl is-system-running --wait)
check_report "systemctl is-system-running: $state" \
    "$([ "$state" = running ] || echo " failed units: $(on_device systemctl --failed --no-legend --plain | tr '\n' ' ')")"

why=""
if [ -x "$kit" ]; then
    child "$kit" "$https" --user admin --password-file "$password_file" --insecure \
        --junit "$device_dir/conformance-read.xml" >"$work/kit-read.log" 2>&1 ||
        why=" read-only: $(tail -15 "$work/kit-read.log")"
    child "$kit" "$https" --user admin --password-file "$password_file" --insecure --writes \
        --junit "$device_dir/conformance-writes.xml" >"$work/kit-writes.log" 2>&1 ||
        why="$why --writes: $(tail -15 "$work/kit-writes.log")"
    timed "the conformance kit against the device over HTTPS (read-only, then --writes)" "$why"
else
    # Until the kit is in the tree: the same paths, by curl.
    for list in liststrengths listgopmodes listfpsmodes listprofiles getschemaversions; do
        [ "$(curl -s -o /dev/null -w '%{http_code} %{content_type}' "${http}cgi-bin/brenvo/$list.cgi")" = \
            "200 text/xml; charset=utf-8" ] || why="$why $list.cgi;"
    done
    curl -s "${http}cgi-bin/brenvo/getstatus.cgi" | grep -q '<Channel>4</Channel>' || why="$why the status of 4 channels;"
    [ "$(curl -s -o /dev/null -w '%{http_code}' --data channel=1 "${http}cgi-bin/brenvo/setbrenvo.cgi")" = 403 ] ||
        why="$why a set over HTTP is not 403;"
    [ "$(secure /cgi-bin/brenvo/setbrenvo.cgi --data channel=1 -o /dev/null -w '%{http_code}')" = 401 ] ||
        why="$why a set without the password is not 401;"
    set_with_password "channel=2&strength=40" | grep -qx '<GeneralSuccess/>' ||
        why="$why a set with the password did not succeed;"
    [ "$(strength_of 2)" = 40 ] || why="$why the status does not show the set;"
    timed "the device's HTTP interface from this machine (curl: lists, status, sets)" "$why"
fi

# The device reaches nothing: not this machine (the user network's gateway,
# at the port forwarded to the device's own lighttpd, where something
# listens), not the network behind it.
why=""
http_port=${http%/} http_port=${http_port##*:}
for address in "10.0.2.2/$http_port" 10.0.2.3/53 10.0.2.2/22; do
    on_device timeout 10 bash -c "exec 3<>/dev/tcp/${address}" 2>/dev/null && why="$why it reached $address;"
done
on_device timeout 10 bash -c 'exec 3<>/dev/tcp/127.0.0.1/80' || why="$why its own lighttpd is not reachable from it (the check cannot tell);"
check_report "the device reaches no address outside itself" "$why"

# A refused set: a cross-site one, with the password; its line goes to the
# snippet's log.
set_with_password "channel=1&strength=60" -H 'Sec-Fetch-Site: cross-site' -o /dev/null
why=""
on_device grep -q 'setbrenvo.cgi: error 30: cross-site set refused' /var/log/lighttpd/brenvo-cgi.log ||
    why=" not in /var/log/lighttpd/brenvo-cgi.log: $(on_device tail -3 /var/log/lighttpd/brenvo-cgi.log)"
check_report "a refused cross-site set: its line in /var/log/lighttpd/brenvo-cgi.log" "$why"

why=""
before=$(on_device systemctl show -P MainPID brenvo-video-service-sim)
on_device systemctl kill -s KILL brenvo-video-service-sim || why=" systemctl kill failed;"
after=""
for _ in $(seq 30); do
    sleep 1
    after=$(on_device systemctl show -P MainPID brenvo-video-service-sim)
    [ "$(on_device systemctl is-active brenvo-video-service-sim)" = active ] && [ "$after" != "$before" ] &&
        [ "$after" != 0 ] && break
done
[ -n "$after" ] && [ "$after" != "$before" ] && [ "$after" != 0 ] || why="$why not started again (pid $before, now $after);"
curl -s "${http}cgi-bin/brenvo/getstatus.cgi?channel=1" | grep -q '<GetStatusSuccess>' || why="$why no status after it;"
timed "the simulated service killed (SIGKILL): systemd starts it again (pid $before -> $after)" "$why"

# A reboot from inside (systemctl reboot on the device; qemu goes on): a
# new boot, serving again, with the settings written before it.
set_with_password "channel=4&strength=50" >/dev/null
why=""
[ "$(strength_of 4)" = 50 ] || why=" the set before the reboot failed;"
boot_id=$(on_device cat /proc/sys/kernel/random/boot_id)
child "$device" reboot >"$work/reboot.log" 2>&1 || why="$why scripts/device reboot: $(tail -5 "$work/reboot.log");"
keep_console
grep -q 'reboot: Restarting system' "$device_dir/console.log" || why="$why the console shows no restart;"
new_boot_id=$(on_device cat /proc/sys/kernel/random/boot_id)
[ -n "$boot_id" ] && [ -n "$new_boot_id" ] && [ "$boot_id" != "$new_boot_id" ] ||
    why="$why no new boot (boot id $boot_id, then $new_boot_id);"
[ "$(strength_of 4)" = 50 ] || why="$why channel 4 strength after it: $(strength_of 4);"
state=$(on_device systemctl is-system-running --wait)
[ "$state" = running ] || why="$why systemctl is-system-running: $state;"
sed -n 's/^serving again/   serving again/p' "$work/reboot.log"
timed "systemctl reboot on the device: a new boot serves, the settings kept" "$why"

# The packages' own tests (debian/tests), by autopkgtest over ssh on the
# device, against the packages installed there.
why=""
ssh_port=$(sed -n 's/^ssh=//p' "$device_dir/run/ports")
# The tests need the source's debian/ alone, as a built tree (debian/files):
# autopkgtest builds nothing on the device then, and takes the packages
# installed there. Its ssh options are split at spaces, and the command
# it writes for each step on the device joins ssh's arguments with spaces
# unquoted: the key and the known hosts go through a folder whose path has
# none (a clone's path may, as "/root/ci final/..."), removed on every path.
mkdir -p "$work/source" && cp -a "$top/debian" "$work/source/" && touch "$work/source/debian/files"
ssh_dir=$(mktemp -d /tmp/device-ssh.XXXXXX)
cp "$device_dir/known_hosts" "$ssh_dir/known_hosts"
install -m 0600 "$device_dir/id_ed25519" "$ssh_dir/id_ed25519"
child autopkgtest --no-built-binaries "$work/source" -- ssh -H 127.0.0.1 -p "$ssh_port" -l root \
    -i "$ssh_dir/id_ed25519" --options="-oUserKnownHostsFile=$ssh_dir/known_hosts -oHostKeyAlias=brenvo-device" \
    >"$work/autopkgtest.log" 2>&1 || why=" $(grep -E '^[a-z-]+ +(FAIL|PASS|SKIP)' "$work/autopkgtest.log"; tail -20 "$work/autopkgtest.log")"
rm -rf "$ssh_dir"
ssh_dir=""
grep -E '^[a-z-]+ +PASS' "$work/autopkgtest.log" | sort -u | sed 's/^/   /'
grep -qE '^[a-z-]+ +PASS' "$work/autopkgtest.log" || why="$why no test passed;"
timed "autopkgtest (debian/tests) on the device" "$why"

# The purge: the packages' files and data go; lighttpd serves on.
why=""
child on_device env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q brenvo-cgi brenvo-video-service-sim libcgiparser1 \
    >"$work/purge.log" 2>&1 || why=" apt-get purge failed: $(tail -5 "$work/purge.log");"
for path in /etc/lighttpd/brenvo.htdigest /var/log/lighttpd/brenvo-cgi.log /etc/lighttpd/conf-enabled/90-brenvo-cgi.conf \
    /etc/lighttpd/conf-available/90-brenvo-cgi.conf /var/lib/brenvo-video-service-sim /usr/lib/cgi-bin/brenvo \
    /usr/share/dbus-1/system.d/com.tamsel.Video1.conf; do
    on_device test -e "$path" -o -L "$path" && why="$why $path is still there;"
done
[ "$(on_device systemctl is-active brenvo-video-service-sim)" = active ] && why="$why the simulator still runs;"
on_device pgrep -x brenvo-video-se >/dev/null && why="$why a simulator process is left;"
on_device systemctl restart lighttpd || why="$why lighttpd does not start again;"
# (lighttpd listens a moment after systemctl restart returns.)
for _ in $(seq 30); do
    code=$(curl -s -o /dev/null -w '%{http_code}' "${http}cgi-bin/brenvo/getstatus.cgi")
    [ "$code" = 000 ] || break
    sleep 1
done
[ "$code" = 404 ] || why="$why the programs' URL answers $code, not 404: $(on_device systemctl status --no-pager lighttpd | tail -5);"
timed "apt-get purge: the files and settings gone, lighttpd serves on" "$why"

# The clean power-off of scripts/device down: systemd reaches its
# Power-Off target, the kernel powers down, qemu ends.
why=""
child "$device" down >"$work/down.log" 2>&1 || why=" down: $(cat "$work/down.log");"
keep_console
grep -q 'reached target.*Power-Off\|reboot: Power down' "$device_dir/console.log" ||
    why="$why the console shows no clean power-off;"
[ -z "$(pgrep -f "file=$device_dir/disk.img" 2>/dev/null)" ] || why="$why qemu still runs;"
timed "scripts/device down: a clean power-off" "$why"

check_summary
