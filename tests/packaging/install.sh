#!/usr/bin/env bash
# Install test: the amd64 packages in a clean Debian 12 system, as a device
# gets them.
#   install.sh ROOT_DIR DEB_DIR CGI_EXPECTED_DIR DOCUMENTS_EXPECTED_DIR
# ROOT_DIR/base is a debootstrap root with the web server, curl and the bus
# (made once and reused for a week); each run works in a copy of it:
#   - apt-get install ./*.deb of DEB_DIR;
#   - what the package recommends covers the packages of the documented
#     HTTPS steps; every path of the package's own that the snippets'
#     comments and the simulator's manual page name exists once installed;
#   - the lighttpd snippet enabled with lighty-enable-mod, lighttpd started
#     in the root as Debian starts it (service lighttpd restart: the init
#     script, lighttpd a daemon whose standard error is /dev/null) with
#     Debian's own configuration on a free loopback port; HTTPS enabled by
#     the documented step as written, ending in service lighttpd restart;
#   - the reading requests answered by the installed programs byte for byte;
#   - the root's system bus started by its init script, the packaged
#     simulator started as its unit starts it: the status requests of the
#     installed programs answered through that bus, with no configuration;
#   - setbrenvo.cgi over HTTPS (the snakeoil certificate): refused while
#     the password file that the package made names no user, 401 without
#     credentials (and nothing written on the bus), a success with them
#     (the simulator records it); the sets' lock in /run, 0640
#     root:www-data, which a set waits for and gives up on with error 10;
#   - the sets that must not reach the service, over plain HTTP and
#     cross-site, the password files' mode, the headers of the page and
#     the programs' answers, the page sent to HTTPS, digest without qop
#     refused, bodies bounded (160 slow ones), the same under Apache
#     (secure_sets.sh); the refused cross-site set's line in the snippet's
#     log, /var/log/lighttpd/brenvo-cgi.log, which the package made for
#     lighttpd; a reload as lighttpd.service does it (SIGUSR1) stops lighttpd
#     with HTTPS on, as the docs warn, and service lighttpd restart brings
#     it back;
#   - nginx with fcgiwrap, configured by the example of web-servers.md:
#     its sets, headers, redirect, framing and slow headers
#     (secure_sets.sh);
#   - the attacks under each server: digest answers without qop in many
#     spellings (digest_spellings.py), every kind of answer framed in
#     headless Chromium (framing.py), 300 slow headers from one address
#     (slow_bodies.py);
#   - the simulator's bus policy, a lock-out by fail2ban under lighttpd,
#     Apache and nginx in a network namespace of its own: refusals that
#     are no password never count, 8 parallel guessers (guess.py) get at
#     most 20 passwords answered with the documented connection limit,
#     loopback is never banned, an unban holds; the password files' mode
#     over a table of modes and owners after reconfiguration and upgrade
#     (guards.sh);
#   - apt-get purge leaves none of the packages' files behind.
set -u
root_dir=$1 deb_dir=$(realpath "$2") cgi_expected=$3 doc_expected=$4
base=$root_dir/base
mirror=${BRENVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# lighttpd-mod-openssl, ssl-cert and apache2: the sets over HTTPS
# (secure_sets.sh), with the snakeoil certificate that ssl-cert makes; dbus:
# the root's system bus; fail2ban and nftables: the lock-out, gdbus
# (libglib2.0-bin): the bus policy (guards.sh).
# python3 and libxml2-utils: the conformance kit's.
include=lighttpd,lighttpd-mod-openssl,ssl-cert,apache2,nginx-light,fcgiwrap,curl,apache2-utils,dbus-daemon,dbus,pkg-config,libglib2.0-dev,fail2ban,nftables,libglib2.0-bin,python3,libxml2-utils

# shellcheck source=tests/lib/root.sh
. "$(dirname "$0")/../lib/root.sh"
# shellcheck source=scripts/lib/ports.sh
. "$(dirname "$0")/../../scripts/lib/ports.sh"

# The root is made again when a week old or when it was made with another
# list of packages.
if [ ! -f "$base/.complete" ] || [ -n "$(find "$base/.complete" -mtime +7)" ] ||
    [ "$(cat "$base/.complete")" != "$include" ]; then
    echo "debootstrap bookworm into $base"
    rm -rf "$base" "$base.tmp"
    mkdir -p "$root_dir"
    debootstrap_root "$base.tmp" "$mirror" --variant=minbase --include=$include \
        >"$root_dir/debootstrap.log" 2>&1 || { tail -20 "$root_dir/debootstrap.log"; exit 1; }
    # A clean system: no web server running or enabled beyond Debian's defaults.
    rm -f "$base.tmp"/var/cache/apt/archives/*.deb
    echo "$include" >"$base.tmp/.complete"
    mv "$base.tmp" "$base"
fi

root=$(realpath -m "$root_dir/run")
root_remove "$root" || exit 1
cp -a "$base" "$root"
cleanup() {
    secure_stop
    secure_nginx_stop
    secure_fcgiwrap_stop
    guard_stop
    [ -x "$root/etc/init.d/dbus" ] && in_root /etc/init.d/dbus stop >/dev/null 2>&1
    root_remove "$root"
}
trap cleanup EXIT
mount -t proc proc "$root/proc"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
# No package starts a service while the test installs: the test starts the
# bus, the simulator and the web server itself.
root_quiet "$root"

# shellcheck source=tests/lib/check.sh
. "$(dirname "$0")/../lib/check.sh"
report() { check_report "$@"; }
# shellcheck source=tests/packaging/secure_sets.sh
. "$(dirname "$0")/secure_sets.sh"
# shellcheck source=tests/packaging/guards.sh
. "$(dirname "$0")/guards.sh"

# --- install
mkdir -p "$root/tmp/debs"
cp "$deb_dir"/*.deb "$root/tmp/debs/"
packages=$(for deb in "$deb_dir"/*.deb; do dpkg-deb -f "$deb" Package; done | tr '\n' ' ')
secure_old_password_file /etc/apache2/brenvo.htdigest
why=""
in_root sh -c 'DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/debs/*.deb' \
    >"$root_dir/install.log" 2>&1 || why=" apt-get install failed: $(tail -5 "$root_dir/install.log")"
report "apt-get install ./*.deb ($packages)" "$why"
[ -z "$why" ] || exit 1
in_root sh -c "dpkg -L $packages" | sort -u >"$root_dir/files.list"
[ -x "$root/usr/lib/cgi-bin/brenvo/getschemaversions.cgi" ] || report "programs installed" " no getschemaversions.cgi"
secure_closed_password_file /etc/apache2/brenvo.htdigest

# The packages that the documented HTTPS steps use come with an ordinary
# apt-get install (Recommends).
# shellcheck disable=SC2016 # dpkg-query's own field syntax
recommends=$(in_root dpkg-query -W -f='${Recommends}' brenvo-cgi)
why=""
for package in ssl-cert apache2-utils lighttpd-mod-openssl; do
    [[ "$recommends" =~ (^|[ ,|])$package([ ,]|$) ]] || why="$why $package not recommended;"
done
report "brenvo-cgi recommends the packages of the HTTPS steps ($recommends)" "$why"

# The lighttpd snippet's log, made for lighttpd, which opens it as www-data.
breakage_log=/var/log/lighttpd/brenvo-cgi.log
why=""
grep -q "^server.breakagelog = \"$breakage_log\"" "$root/etc/lighttpd/conf-available/90-brenvo-cgi.conf" ||
    why=" the snippet does not name it;"
[ "$(stat -c '%a %U:%G %s' "$root$breakage_log" 2>&1)" = "640 www-data:www-data 0" ] ||
    why="$why $(stat -c '%a %U:%G %s' "$root$breakage_log" 2>&1);"
report "$breakage_log made empty, 0640 www-data:www-data" "$why"

# --- the root's system bus, and the packaged simulator on it as its unit
# starts it (root, a clean environment), its calls recorded
start_system_bus() {
    # shellcheck disable=SC2015 # the message when either step fails
    in_root /etc/init.d/dbus start >"$root_dir/dbus.log" 2>&1 &&
        [ -S "$root/run/dbus/system_bus_socket" ] ||
        { echo " $(cat "$root_dir/dbus.log")"; return 1; }
}
start_simulator() { # record file in the root
    local unit command
    unit=$(grep -E '/systemd/system/brenvo-video-service-sim\.service$' "$root_dir/files.list" | head -n 1)
    command=$(sed -n 's/^ExecStart=//p' "$root$unit" 2>/dev/null)
    [ -n "$command" ] || { echo " no ExecStart in the unit ${unit:-(not installed)}"; return 1; }
    # shellcheck disable=SC2086 # the unit's command line, split as systemd does here
    in_root $command --record "$1" >"$root_dir/sim.log" 2>&1 &
    for _ in $(seq 100); do
        grep -qx ready "$root_dir/sim.log" && return 0
        kill -0 $! 2>/dev/null || break
        sleep 0.1
    done
    echo " $command: $(cat "$root_dir/sim.log")"
    return 1
}
why=$(start_system_bus)
report "the root's system bus (/etc/init.d/dbus start)" "$why"
[ -z "$why" ] || exit 1
why=$(start_simulator /tmp/record)
report "the simulator owns its name on the system bus, started as its unit says" "$why"
[ -z "$why" ] || exit 1
guard_bus_policy "$root/tmp/record"


# The development package as another program of the interface sees it.
libs=$(in_root pkg-config --libs brenvo)
why=""
for word in -lbrenvo_response -lbrenvo_params -lbrenvo_video_service -lcgiparser -lgio-2.0 -lglib-2.0; do
    [[ " $libs " == *" $word "* ]] || why="$why no $word;"
done
report "pkg-config --libs brenvo: $libs" "$why"


# --- lighttpd with the snippet enabled, on a free loopback port
in_root lighty-enable-mod brenvo-cgi >/dev/null
cp "$root/etc/lighttpd/lighttpd.conf" "$root_dir/lighttpd.conf.debian"
# Starts the root's lighttpd as Debian does, with the documented step
# (service lighttpd restart: the init script, which starts lighttpd as a
# daemon; it also starts a stopped one), with Debian's own configuration
# bound to loopback on a free port: another port when the one chosen was
# taken before lighttpd bound it; otherwise one failure with lighttpd's
# own message (the init script's and error.log's). Sets port.
lighttpd_on() { # port: 0 started, 75 the port was taken
    local out
    port=$1
    sed -e "s/^server.port *=.*/server.port = $port\nserver.bind = \"127.0.0.1\"/" \
        "$root_dir/lighttpd.conf.debian" >"$root/etc/lighttpd/lighttpd.conf"
    out=$(in_root service lighttpd restart 2>&1 </dev/null) &&
        for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0; sleep 0.1; done
    out="$out $(tail -n 3 "$root/var/log/lighttpd/error.log" 2>/dev/null)"
    grep -q -i 'address already in use' <<<"$out" && return 75
    echo " lighttpd on 127.0.0.1:$port: ${out:-did not answer within 10 s}"
    return 1
}
start_lighttpd() {
    port_retry 5 lighttpd_on && return 0
    [ $? -ne 75 ] || echo " lighttpd found no free port in 5 tries"
    return 1
}
# The daemon that the init script started, alive.
lighttpd_alive() {
    local pid
    pid=$(cat "$root/run/lighttpd.pid" 2>/dev/null) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}
port="" # lighttpd's plain HTTP port, chosen by start_lighttpd
why=$(start_lighttpd)
report "lighttpd started by service lighttpd restart (stopped before)" "$why"
[ -z "$why" ] || exit 1
port=$(sed -n 's/^server.port = //p' "$root/etc/lighttpd/lighttpd.conf")
url="http://127.0.0.1:$port/cgi-bin/brenvo"
secure_lighttpd_https
why=""
lighttpd_alive || why=" lighttpd is not running: $(tail -n 3 "$root/var/log/lighttpd/error.log")"
curl -s -o /dev/null "$secure_url/getschemaversions.cgi" || why="$why no answer over HTTPS;"
report "HTTPS on by the documented step, lighttpd up after its restart" "$why"
why=""
in_root lighttpd -tt -f /etc/lighttpd/lighttpd.conf >"$root_dir/lighttpd-test.log" 2>&1 ||
    why=" $(cat "$root_dir/lighttpd-test.log")"
report "lighttpd -tt with the snippet and HTTPS" "$why"

work=$(mktemp -d)
trap 'cleanup; rm -rf "$work"' EXIT
# check NAME STATUS EXPECTED_DOCUMENT CURL_ARGS... (document with its CGI
# header, compared without it; "none" skips the body)
check() {
    local name=$1 status=$2 expected=$3
    shift 3
    local got why=""
    got=$(curl -s -o "$work/body" -w '%{http_code}' "$@")
    [ "$got" = "$status" ] || why=" status $got, expected $status;"
    if [ "$expected" != none ]; then
        tail -n +3 "$expected" >"$work/expected"
        cmp -s "$work/body" "$work/expected" || why="$why body differs:
$(check_diff "$work/expected" "$work/body")
"
    fi
    report "$name" "$why"
}

check "GetSchemaVersions" 200 "$cgi_expected/schema_versions.xml" "$url/getschemaversions.cgi"
check "GetSchemaVersions 1.3" 200 "$cgi_expected/schema_versions.xml" "$url/getschemaversions.cgi?schemaversion=1.3"
check "GetSchemaVersions, version not accepted" 200 "$cgi_expected/error_40.xml" "$url/getschemaversions.cgi?schemaversion=2"
check "GetSchemaVersions, POST" 200 "$cgi_expected/schema_versions.xml" --data schemaversion=1 "$url/getschemaversions.cgi"
for list in strengths:liststrengths gop_modes:listgopmodes fps_modes:listfpsmodes profiles:listprofiles; do
    document=${list%%:*} program=${list#*:}
    if [ -x "$root/usr/lib/cgi-bin/brenvo/$program.cgi" ]; then
        check "$program" 200 "$doc_expected/$document.xml" "$url/$program.cgi"
    else
        echo "skip $program: not installed"
    fi
done

# The installed conformance kit against the installed programs behind
# lighttpd with the snippet, over HTTPS with the administrator's password:
# read-only (no Set reaches the service), then with --writes (every
# setting of every channel as before). The HTTPS port is not 443, so the
# kit skips its plain-HTTP cases (secure_sets.sh checks them).
conformance_kit() {
    local tls_port status_before why status
    tls_port=${secure_url#https://*:} tls_port=${tls_port%%/*}
    printf 'secret\n' >"$root/tmp/admin.pass"
    local kit=(brenvo-conformance "https://127.0.0.1:$tls_port/" --user admin
        --password-file /tmp/admin.pass --insecure)
    grep -c '^Set ' "$root/tmp/record" >"$work/sets.before"
    status_before=$(curl -s "$url/getstatus.cgi?channel=quad")
    in_root "${kit[@]}" --junit /tmp/kit.xml >"$root_dir/kit-read-only.log" 2>&1
    status=$? why=""
    [ "$status" -eq 0 ] || why=" exit $status: $(grep -E '^(FAIL|brenvo)' "$root_dir/kit-read-only.log" | head -5)"
    grep -q '^[0-9]* passed, 0 failed' "$root_dir/kit-read-only.log" ||
        why="$why $(tail -n 1 "$root_dir/kit-read-only.log");"
    [ "$(grep -c '^Set ' "$root/tmp/record")" = "$(cat "$work/sets.before")" ] ||
        why="$why a read-only run set something;"
    [ -s "$root/tmp/kit.xml" ] || why="$why no JUnit report;"
    report "brenvo-conformance read-only: $(tail -n 1 "$root_dir/kit-read-only.log")" "$why"
    in_root "${kit[@]}" --writes >"$root_dir/kit-writes.log" 2>&1
    status=$? why=""
    [ "$status" -eq 0 ] || why=" exit $status: $(grep -E '^(FAIL|brenvo)' "$root_dir/kit-writes.log" | head -5)"
    grep -q '^PASS the saved settings restored' "$root_dir/kit-writes.log" || why="$why not restored;"
    [ "$(curl -s "$url/getstatus.cgi?channel=quad")" = "$status_before" ] ||
        why="$why the status differs after the run;"
    report "brenvo-conformance --writes: $(tail -n 1 "$root_dir/kit-writes.log")" "$why"
}

# --- the set behind authentication
if [ -x "$root/usr/lib/cgi-bin/brenvo/setbrenvo.cgi" ]; then
    set_url="$secure_url/setbrenvo.cgi"
    data="channel=2&strength=30"
    check "set while the password file names no user: refused" 401 none --data "$data" "$set_url"
    check "set with a PATH_INFO, no credentials" 401 none --data "$data" "$set_url/x"
    # The administrator's password file: the realm of the snippet.
    secure_password_file /etc/lighttpd/brenvo.htdigest
    # The status requests are open and read the service.
    programs_expected=$(cd "$(dirname "$0")/../http/expected" && pwd)
    check "status of every channel" 200 "$programs_expected/status_all.xml" "$url/getstatus.cgi?channel=quad"
    check "status of channel 1" 200 "$programs_expected/status_1.xml" "$url/getstatus.cgi?channel=1"
    check "status of channel 5 of 4" 200 "$programs_expected/error_20.xml" "$url/getstatus.cgi?channel=5"
    check "set without credentials" 401 none --data "$data" "$set_url"
    check "set with a wrong password" 401 none --digest -u admin:wrong --data "$data" "$set_url"
    why=""
    grep -q "^Set " "$root/tmp/record" 2>/dev/null && why=" the service received: $(grep "^Set " "$root/tmp/record" | head -3)"
    report "refused sets wrote nothing" "$why"
    check "set with credentials" 200 "$doc_expected/general_success.xml" --digest -u admin:secret --data "$data" "$set_url"
    why=""
    grep -q 'Set.*BStrength' "$root/tmp/record" 2>/dev/null ||
        why=" no Set recorded: $(cat "$root/tmp/record" "$root_dir/sim.log" 2>/dev/null | head -5)"
    report "the set reached the video service" "$why"
    why=""
    curl -s "$url/getstatus.cgi?channel=2" | grep -qx '<Strength>30</Strength>' ||
        why=" the status of channel 2 does not show the strength set"
    report "a status read after the set shows it" "$why"
    check "reads stay open with the password file" 200 "$cgi_expected/schema_versions.xml" "$url/getschemaversions.cgi"
    # Sets one at a time: the package's lock, which a set waits for while
    # another process holds it, and gives up on with error 10 in time.
    lock=/run/brenvo-cgi/settings.lock
    why=""
    [ "$(stat -c '%a %U:%G' "$root$lock" 2>&1)" = "640 root:www-data" ] ||
        why=" $(stat -c '%a %U:%G' "$root$lock" 2>&1);"
    [ "$(stat -c '%a %U:%G' "$root${lock%/*}" 2>&1)" = "755 root:root" ] ||
        why="$why folder $(stat -c '%a %U:%G' "$root${lock%/*}" 2>&1);"
    grep -qx "f $lock 0640 root www-data -" "$root/usr/lib/tmpfiles.d/brenvo-cgi.conf" 2>/dev/null ||
        why="$why no tmpfiles.d entry;"
    report "the sets' lock $lock, 0640 root:www-data, made at boot by tmpfiles.d" "$why"
    : >"$root/tmp/record"
    in_root sh -c "exec 9<$lock && flock -x 9 && exec sleep 8" &
    holder=$!
    sleep 0.5
    check "a set while another holds the lock: error 10" 200 "$doc_expected/error_10.xml" \
        --digest -u admin:secret --data "channel=2&strength=40" "$set_url"
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    why=""
    grep -q "^Set " "$root/tmp/record" && why=" the service received: $(grep "^Set " "$root/tmp/record" | head -3)"
    grep -q '^setbrenvo.cgi: error 10: another set held the settings lock while waiting to write$' \
        "$root$breakage_log" || why="$why no log line in $breakage_log;"
    report "the set that waited wrote nothing, and logged why" "$why"
    conformance_kit
    secure_lighttpd "$url" "$root/tmp/record"
    secure_apache "$root/tmp/record"
    secure_nginx "$root/tmp/record"
else
    echo "skip setbrenvo.cgi: not installed"
fi
grep -v -E '(server started|server stopped|graceful|auth failed for admin: wrong password|request-size too long: (65537|70012) -> 413|digest: missing field)' "$root/var/log/lighttpd/error.log" >"$work/errors" 2>/dev/null
report "lighttpd error log" "$([ -s "$work/errors" ] && echo " $(head -5 "$work/errors")")"
# Every path of the packages' own (brenvo, the video service's name) that
# the snippets' comments and the manual page name: a file of the packages,
# or one that their maintainer scripts or the simulator, started as its
# unit starts it, made (its state file, at the first set).
why="" named=0
while IFS= read -r path; do
    named=$((named + 1))
    [ -e "$root$path" ] || why="$why $path;"
done < <({
    grep -h -E '^[[:space:]]*#' "$root/etc/lighttpd/conf-available/90-brenvo-cgi.conf" \
        "$root/etc/apache2/conf-available/brenvo-cgi.conf"
    zcat "$root"/usr/share/man/man1/brenvo-video-service-sim.1.gz
} | grep -o -E '/(usr|etc|var|lib)/[^[:space:]"<>()]*' | sed -E 's/[.,;:]+$//; s|\\-|-|g' |
    grep -E 'brenvo|tamsel' | sort -u)
[ "$named" -ge 5 ] || why="$why only $named paths found;"
report "the $named paths of ours that the snippets' comments and the manual page name exist" \
    "$([ -n "$why" ] && echo " missing:$why")"

# The programs' lines in the snippet's log, under the daemon: the refused
# cross-site sets of secure_sets.sh.
why=""
grep -q '^setbrenvo.cgi: error 30: cross-site set refused, Origin: "https://evil.example"$' "$root$breakage_log" ||
    why=" no line of the refused cross-site set in it: $(head -c 300 "$root$breakage_log" 2>&1)"
[ "$(stat -c '%U:%G' "$root$breakage_log" 2>&1)" = www-data:www-data ] || why="$why owner $(stat -c '%U:%G' "$root$breakage_log" 2>&1);"
report "a refused request's line in $breakage_log (lighttpd started as a daemon)" "$why"

# A reload as lighttpd.service does it (ExecReload: SIGUSR1) with HTTPS on:
# lighttpd goes down, as the docs warn; the documented restart brings it
# back.
why=""
pid=$(cat "$root/run/lighttpd.pid")
kill -USR1 "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && why=" lighttpd still runs after the reload signal: the docs' warning is wrong;"
out=$(in_root service lighttpd restart 2>&1 </dev/null) || why="$why service lighttpd restart: $out;"
for _ in $(seq 50); do curl -s -o /dev/null "$secure_url/getschemaversions.cgi" && break; sleep 0.1; done
lighttpd_alive && curl -s -o /dev/null "$secure_url/getschemaversions.cgi" || why="$why not up again over HTTPS;"
report "a reload (SIGUSR1) with HTTPS on stops lighttpd, service lighttpd restart brings it back" "$why"

guard_lighttpd_stop
if [ -x "$root/usr/lib/cgi-bin/brenvo/setbrenvo.cgi" ]; then
    tls_port=${secure_url#https://*:} tls_port=${tls_port%%/*}
    guard_lockout lighttpd brenvo-lighttpd "$port" "$tls_port" "$secure_url" "$root/tmp/record" \
        guard_lighttpd_start guard_lighttpd_stop
fi
guard_stop
in_root /etc/init.d/dbus stop >/dev/null 2>&1
pids=$(root_processes "$root")
# shellcheck disable=SC2086 # a list of process ids
[ -n "$pids" ] && kill $pids 2>/dev/null
sleep 0.3

guard_password_files

# --- purge: no file of the packages left, and no dangling enabled snippet
why=""
in_root sh -c "DEBIAN_FRONTEND=noninteractive apt-get purge -y -q $packages" >"$root_dir/purge.log" 2>&1 ||
    why=" apt-get purge failed;"
left=""
while IFS= read -r path; do
    # The merged-/usr links (/lib for the simulator's unit) are the system's.
    case "$path" in "" | /. | /bin | /sbin | /lib | /lib32 | /lib64 | /libx32) continue ;; esac
    if [ -L "$root$path" ] || { [ -e "$root$path" ] && [ ! -d "$root$path" ]; }; then
        left="$left $path"
    elif [ -d "$root$path" ] && ! chroot "$root" dpkg -S "$path" >/dev/null 2>&1 &&
        [ -n "$(ls -A "$root$path" 2>/dev/null)" ]; then
        left="$left $path/"
    fi
done <"$root_dir/files.list"
for link in "$root"/etc/lighttpd/conf-enabled/*brenvo* "$root"/etc/apache2/conf-enabled/*brenvo*; do
    [ -L "$link" ] && left="$left ${link#"$root"}"
done
for file in /etc/lighttpd/brenvo.htdigest /etc/apache2/brenvo.htdigest; do
    [ -e "$root$file" ] && left="$left $file"
done
[ -z "$left" ] || why="$why left behind:$left"
report "apt-get purge $packages" "$why"

check_summary
