#!/usr/bin/env bash
# The armhf packages as a device runs them: in an armhf Debian 12 root, its
# own lighttpd with the shipped snippet enabled, its own dbus-daemon as the
# system bus with the root's configuration and the simulator package's
# policy, the packaged simulator owning its name there and the packaged
# programs and library, every one of them armhf under qemu-arm.
#   armhf-stack.sh ROOT_DIR DEB_DIR CGI_EXPECTED_DIR DOCUMENTS_EXPECTED_DIR
# ROOT_DIR/base is debootstrap's first stage of an armhf root with lighttpd,
# the bus and GLib, its packages unpacked with dpkg-deb -x (no emulation
# needed), made anew when older than a week. Each run works in a copy
# (ROOT_DIR/run), removed at the end, with DEB_DIR's packages unpacked into
# it. No interpreter is registered with the kernel: the root gets a copy of
# this machine's qemu-arm (with the amd64 libraries it loads, beside the
# armhf ones), every process is started in the root by chroot through it,
# and lighttpd starts the CGI programs through it (the one line of
# configuration a device does not have). Since the root is the processes'
# /, the programs find the root's system bus at its usual
# /run/dbus/system_bus_socket: nothing points them at it.
# What the packages' maintainer scripts do that matters here is done by
# the test: the users (base-passwd, messagebus), the machine id, lighttpd's
# folders, the snakeoil certificate (ssl-cert), the empty password file
# (brenvo-cgi), the snippet and HTTPS enabled as lighty-enable-mod enables
# them. Sets go over HTTPS with digest authentication, as the snippet wants.
set -u
# shellcheck source=tests/lib/root.sh
. "$(dirname "${BASH_SOURCE[0]}")/../lib/root.sh"
# shellcheck source=scripts/lib/ports.sh
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/ports.sh"
root_dir=$(realpath -m "$1") deb_dir=$(realpath "$2") cgi_expected=$3 doc_expected=$4
here=$(cd "$(dirname "$0")" && pwd)
base=$root_dir/base root=$root_dir/run
mirror=${BRENVO_DEBIAN_MIRROR:-http://deb.debian.org/debian}
include=lighttpd,lighttpd-mod-openssl,dbus-daemon,dbus-system-bus-common,libglib2.0-0
made="$include; var/run"
cert_name=brenvo-device.test
qemu=/usr/local/bin/qemu-arm
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
mkdir -p "$root_dir"
work=$(mktemp -d)
check_init "$work"

make_base() {
    rm -rf "$base" "$base.tmp"
    debootstrap_root "$base.tmp" "$mirror" --arch=armhf --foreign --variant=minbase --include=$include \
        >"$root_dir/debootstrap.log" 2>&1 || { tail -20 "$root_dir/debootstrap.log"; return 1; }
    local deb
    for deb in "$base.tmp"/var/cache/apt/archives/*.deb; do
        dpkg-deb -x "$deb" "$base.tmp" || return 1
    done
    rm -f "$base.tmp"/var/cache/apt/archives/*.deb
    # base-passwd's users and groups, and the bus's own user.
    cp "$base.tmp/usr/share/base-passwd/passwd.master" "$base.tmp/etc/passwd"
    cp "$base.tmp/usr/share/base-passwd/group.master" "$base.tmp/etc/group"
    echo 'messagebus:x:100:101::/nonexistent:/usr/sbin/nologin' >>"$base.tmp/etc/passwd"
    echo 'messagebus:x:101:' >>"$base.tmp/etc/group"
    # base-files' links, made by debootstrap's second stage.
    rm -rf "$base.tmp/var/run" "$base.tmp/var/lock"
    ln -s /run "$base.tmp/var/run"
    ln -s /run/lock "$base.tmp/var/lock"
    od -An -N16 -tx1 /dev/urandom | tr -d ' \n' >"$base.tmp/etc/machine-id"
    echo >>"$base.tmp/etc/machine-id"
    mkdir -p "$base.tmp/var/log/lighttpd" "$base.tmp/var/cache/lighttpd/uploads" "$base.tmp/run/dbus"
    chown 33:33 "$base.tmp/var/log/lighttpd" "$base.tmp/var/cache/lighttpd/uploads"
    # ssl-cert's snakeoil pair, made by this machine's openssl.
    mkdir -p "$base.tmp/etc/ssl/certs" "$base.tmp/etc/ssl/private"
    openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=$cert_name" \
        -addext "subjectAltName=DNS:$cert_name" -keyout "$base.tmp/etc/ssl/private/ssl-cert-snakeoil.key" \
        -out "$base.tmp/etc/ssl/certs/ssl-cert-snakeoil.pem" >"$root_dir/openssl.log" 2>&1 ||
        { cat "$root_dir/openssl.log"; return 1; }
    echo "$made" >"$base.tmp/.complete"
    mv "$base.tmp" "$base"
}
if [ ! -f "$base/.complete" ] || [ -n "$(find "$base/.complete" -mtime +7)" ] ||
    [ "$(cat "$base/.complete")" != "$made" ]; then
    echo "debootstrap --arch=armhf --foreign bookworm into $base"
    make_base || exit 1
fi

cleanup() {
    root_remove "$root"
    rm -rf "$work"
}
trap cleanup EXIT
root_remove "$root" || exit 1
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
# in_root PROGRAM ARG...: an armhf program of the root, run in it.
in_root() {
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 chroot "$root" "$qemu" "$@"
}

# This machine's qemu-arm and the amd64 libraries it loads, where they do
# not meet the root's armhf files.
why=""
mkdir -p "$root$(dirname "$qemu")"
cp -L "$(command -v qemu-arm)" "$root$qemu" || why=" no qemu-arm"
while IFS= read -r library; do
    mkdir -p "$root$(dirname "$library")"
    cp -L "$library" "$root$library" || why="$why cannot copy $library;"
done < <(ldd "$(command -v qemu-arm)" | sed -n -E 's/^\s*(\S+ => )?(\/\S+) \(0x[0-9a-f]+\)$/\2/p')
packages=""
for deb in "$deb_dir"/*.deb; do
    case "$(dpkg-deb -f "$deb" Package)" in
    brenvo-cgi | libcgiparser1 | brenvo-video-service-sim)
        dpkg-deb -x "$deb" "$root" || why="$why cannot unpack $deb;"
        packages="$packages $(dpkg-deb -f "$deb" Package)"
        ;;
    esac
done
[ -n "$packages" ] || why="$why no armhf packages in $deb_dir;"
for file in usr/sbin/lighttpd usr/bin/dbus-daemon usr/bin/brenvo-video-service-sim \
    usr/lib/cgi-bin/brenvo/getstatus.cgi usr/lib/arm-linux-gnueabihf/libcgiparser.so.1; do
    readelf -h "$root/$file" 2>/dev/null | grep -q 'Machine: *ARM$' || why="$why $file is not an ARM file;"
done
timed "the armhf root with$packages" "$why"
[ -z "$why" ] || exit 1

# --- the system bus: the root's dbus-daemon and configuration, the
# simulator's policy among the files it reads
why=""
[ -f "$root/usr/share/dbus-1/system.d/com.tamsel.Video1.conf" ] || why=" no policy file in the package;"
in_root /usr/bin/dbus-daemon --system --nofork --nopidfile >"$work/bus.log" 2>&1 &
for _ in $(seq 200); do [ -S "$root/run/dbus/system_bus_socket" ] && break; sleep 0.1; done
[ -S "$root/run/dbus/system_bus_socket" ] || why="$why no system bus socket: $(cat "$work/bus.log")"
timed "the root's dbus-daemon --system" "$why"
[ -z "$why" ] || exit 1

# --- the simulator as its unit starts it, its calls recorded
unit=""
for candidate in "$root"/lib/systemd/system/brenvo-video-service-sim.service \
    "$root"/usr/lib/systemd/system/brenvo-video-service-sim.service; do
    [ -e "$candidate" ] && { unit=$candidate; break; }
done
command=$(sed -n 's/^ExecStart=//p' "$unit" 2>/dev/null)
why=""
if [ -z "$command" ]; then
    why=" no ExecStart in ${unit:-a unit of the package}"
else
    # shellcheck disable=SC2086 # the unit's command line, split as systemd does here
    in_root $command --record /tmp/record >"$work/sim.log" 2>&1 &
    sim=$!
    why=" it did not own its name:"
    for _ in $(seq 300); do
        grep -qx ready "$work/sim.log" && { why=""; break; }
        kill -0 "$sim" 2>/dev/null || break
        sleep 0.1
    done
    [ -z "$why" ] || why="$why $(cat "$work/sim.log")"
fi
timed "the armhf simulator on the system bus: $command" "$why"
[ -z "$why" ] || exit 1

# --- lighttpd: the root's configuration with the snippet and HTTPS enabled
ln -sf ../conf-available/90-brenvo-cgi.conf "$root/etc/lighttpd/conf-enabled/90-brenvo-cgi.conf"
# The snippet's include_shell runs the root's (armhf) shell, which only
# qemu-arm runs here: its line is written out as that shell prints it on a
# device, the host's own name.
device_name=$(hostname --fqdn 2>/dev/null || hostname)
sed -i "s|^include_shell \"printf 'var.brenvo_host = .*|var.brenvo_host = \"$device_name\"|" \
    "$root/etc/lighttpd/conf-available/90-brenvo-cgi.conf"
grep -q '^var.brenvo_host = ' "$root/etc/lighttpd/conf-available/90-brenvo-cgi.conf" ||
    check_report "the snippet's device name (include_shell)" " no such line in 90-brenvo-cgi.conf"
# The documented step for HTTPS, with the snakeoil pair.
(umask 077 && cat "$root/etc/ssl/certs/ssl-cert-snakeoil.pem" "$root/etc/ssl/private/ssl-cert-snakeoil.key" \
    >"$root/etc/lighttpd/server.pem")
ln -sf ../conf-available/10-ssl.conf "$root/etc/lighttpd/conf-enabled/10-ssl.conf"
cp "$root/etc/lighttpd/conf-available/10-ssl.conf" "$root_dir/10-ssl.conf"
# The package's empty password file: a set is refused until it names a user.
install -m 0640 -o root -g 33 /dev/null "$root/etc/lighttpd/brenvo.htdigest"
# The root's lighttpd.conf as it stands but for what runs a program of the
# root from the configuration (include_shell: its perl scripts), which is
# written out here, and the port; then the CGI interpreter.
lighttpd_config() { # port tls-port: lighttpd.conf, 10-ssl.conf on the TLS port
    sed -e "s/\"0.0.0.0:443\"/\"127.0.0.1:$2\"/" -e '/use-ipv6/d' "$root_dir/10-ssl.conf" \
        >"$root/etc/lighttpd/conf-available/10-ssl.conf"
    sed -e '/include_shell "\/usr\/share\/lighttpd\/use-ipv6.pl/d' \
        -e 's|^include_shell "/usr/share/lighttpd/create-mime.conf.pl"|mimetype.assign = ( ".html" => "text/html", ".xml" => "text/xml" )|' \
        -e "s/^server.port .*=.*/server.port = $1\\nserver.bind = \"127.0.0.1\"/" \
        "$root_dir/lighttpd.conf"
    cat <<CONF
# A device's kernel runs the armhf programs itself; here qemu-arm does.
\$HTTP["url"] =~ "^/cgi-bin/brenvo/[a-z]" {
    cgi.assign = ( ".cgi" => "$qemu" )
}
CONF
}
cp "$root/etc/lighttpd/lighttpd.conf" "$root_dir/lighttpd.conf"
# Starts lighttpd on two free loopback ports (HTTP and HTTPS), two others
# when one was taken before it bound it; otherwise one failure with its own
# message. Sets port and tls_port.
lighttpd_on() { # port: 0 started, 75 a port was taken
    local out pid
    port=$1
    tls_port=$(port_free "$port") || return 1
    lighttpd_config "$port" "$tls_port" >"$root/etc/lighttpd/lighttpd.conf"
    in_root /usr/sbin/lighttpd -D -f /etc/lighttpd/lighttpd.conf >"$work/lighttpd.out" 2>&1 &
    pid=$!
    for _ in $(seq 300); do
        kill -0 "$pid" 2>/dev/null || break
        curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" && return 0
        sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    port_bind_failed "$work/lighttpd.out" "$root/var/log/lighttpd/error.log" && return 75
    out=$(cat "$work/lighttpd.out" "$root/var/log/lighttpd/error.log" 2>/dev/null | tail -n 5)
    echo " lighttpd on 127.0.0.1:$port: ${out:-did not answer within 30 s}"
    return 1
}
start_lighttpd() {
    port_retry 5 lighttpd_on && return 0
    [ $? -ne 75 ] || echo " lighttpd found no free port in 5 tries"
    return 1
}
lighttpd_config 80 443 >"$root/etc/lighttpd/lighttpd.conf"
why=$(in_root /usr/sbin/lighttpd -tt -f /etc/lighttpd/lighttpd.conf 2>&1) && why=""
[ -z "$why" ] || why=" $why"
port=""
[ -n "$why" ] || { start_lighttpd >"$work/start.why"; why=$(cat "$work/start.why"); }
timed "the root's armhf lighttpd with the snippet" "$why"
[ -z "$why" ] || exit 1
port=$(sed -n 's/^server.port = //p' "$root/etc/lighttpd/lighttpd.conf")
tls_port=$(sed -n 's/.*"127.0.0.1:\([0-9]*\)".*/\1/p' "$root/etc/lighttpd/conf-available/10-ssl.conf" | head -n 1)
url="http://127.0.0.1:$port/cgi-bin/brenvo"
secure_url="https://$cert_name:$tls_port/cgi-bin/brenvo"
# Every request verifies the server's certificate, the snakeoil one being
# the only one trusted; HTTP/1.1 (see secure_sets.sh).
mkdir -p "$work/curl"
printf 'cacert = "%s"\nhttp1.1\nresolve = "%s:%s:127.0.0.1"\n' \
    "$root/etc/ssl/certs/ssl-cert-snakeoil.pem" "$cert_name" "$tls_port" >"$work/curl/.curlrc"
export CURL_HOME=$work/curl

# --- the table
expected=$work/expected
mkdir -p "$expected"
body() { tail -n +3 "$1" >"$expected/$(basename "$1")"; echo "$expected/$(basename "$1")"; }
programs_expected=$here/../http/expected
check "GetSchemaVersions" 200 "$(body "$cgi_expected/schema_versions.xml")" "$url/getschemaversions.cgi"
check "GetSchemaVersions, version not accepted" 200 "$(body "$cgi_expected/error_40.xml")" \
    "$url/getschemaversions.cgi?schemaversion=2"
for list in strengths:liststrengths gop_modes:listgopmodes fps_modes:listfpsmodes profiles:listprofiles; do
    check "${list#*:}" 200 "$(body "$doc_expected/${list%%:*}.xml")" "$url/${list#*:}.cgi"
done
check "status of every channel" 200 "$(body "$programs_expected/status_all.xml")" "$url/getstatus.cgi?channel=quad"
check "status of channel 1" 200 "$(body "$programs_expected/status_1.xml")" "$url/getstatus.cgi?channel=1"
check "status of channel 2" 200 "$(body "$programs_expected/status_2.xml")" "$url/getstatus.cgi?channel=2"
check "status of channel 5 of 4" 200 "$(body "$programs_expected/error_20.xml")" "$url/getstatus.cgi?channel=5"
check "GetSchemaVersions over HTTPS" 200 "$expected/schema_versions.xml" "$secure_url/getschemaversions.cgi"
why=""
curl -s -o "$work/page" "${secure_url%/cgi-bin/brenvo}/brenvo/" || why=" no answer;"
cmp -s "$work/page" "$root/usr/share/brenvo/www/index.html" || why="$why not the installed index.html;"
check_report "the settings page at /brenvo/ over HTTPS" "$why"
# Sent to the device's name: the host's own, as the snippet reads it when
# lighttpd starts.
redirect=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "http://127.0.0.1:$port/brenvo/")
check_report "the settings page over HTTP: sent to HTTPS ($redirect)" \
    "$([ "$redirect" = "301 https://$device_name/brenvo/" ] || echo " not 301 https://$device_name/brenvo/")"
set_url="$secure_url/setbrenvo.cgi" data="channel=2&strength=30"
check "set while the password file names no user: refused" 401 none --data "$data" "$set_url"
# The administrator's user, as htdigest writes it (the file keeps its mode).
printf 'admin:Brenvo:%s\n' "$(printf 'admin:Brenvo:secret' | md5sum | cut -d' ' -f1)" \
    >>"$root/etc/lighttpd/brenvo.htdigest"
check "set over plain HTTP, with credentials: refused by the server" 403 none \
    --digest -u admin:secret --data "$data" "$url/setbrenvo.cgi"
check "set without credentials" 401 none --data "$data" "$set_url"
check "set with a wrong password" 401 none --digest -u admin:wrong --data "$data" "$set_url"
why=""
grep -q "^Set " "$root/tmp/record" 2>/dev/null && why=" the service received: $(grep "^Set " "$root/tmp/record" | head -3)"
check_report "refused sets wrote nothing" "$why"
check "set with credentials" 200 "$(body "$doc_expected/general_success.xml")" \
    --digest -u admin:secret --data "$data" "$set_url"
why=""
grep -q 'Set.*BStrength' "$root/tmp/record" 2>/dev/null || why=" no Set recorded: $(head -5 "$root/tmp/record" 2>/dev/null)"
check_report "the set reached the simulator" "$why"
why=""
curl -s "$url/getstatus.cgi?channel=2" | grep -qx '<Strength>30</Strength>' ||
    why=" the status of channel 2 does not show the strength set"
check_report "the next status shows the set" "$why"
grep -v -E '(server started|server stopped|graceful|auth failed for admin: wrong password)' \
    "$root/var/log/lighttpd/error.log" >"$work/errors" 2>/dev/null
check_report "lighttpd error log" "$([ -s "$work/errors" ] && echo " $(head -5 "$work/errors")")"
timed "the table through the armhf stack" ""

check_summary
