#!/usr/bin/env bash
# The README's Deploy steps as written, on a machine without systemd.
#   deploy_steps.sh BASE DEB_DIR README WORK_DIR
# A copy of BASE (the install test's root: the web servers, the bus and
# fail2ban installed, none of them running) in WORK_DIR/root, with a
# policy-rc.d that starts no service, as in a container; the packages of
# DEB_DIR in /root there, the README's armhf .deb names read as those of
# DEB_DIR's architecture. The block marked <!-- check: deploy --> runs as
# one script (bash -e) from /root, with no terminal, the password that
# htdigest asks for on its standard input, apt's questions answered yes;
# where a line says "# or, without systemd: B", B runs. Everything runs in
# a network namespace of its own, so that the steps' lighttpd takes ports
# 80 and 443 there and fail2ban's rules stay there. Then, in it: a status
# over HTTP through the root's system bus and the packaged simulator, a set
# over HTTPS with the password and --digest, one over plain HTTP refused,
# and fail2ban's jail running.
set -u
base=$1 deb_dir=$(realpath "$2") readme=$(realpath "$3") work=$(realpath -m "$4")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=tests/lib/root.sh
. "$here/../lib/root.sh"
# shellcheck source=tests/lib/check.sh
. "$here/../lib/check.sh"
root=$work/root netns=""
mkdir -p "$work/check"
check_init "$work/check"

cleanup() {
    [ -z "$netns" ] || kill "$netns" 2>/dev/null
    root_remove "$root"
}
trap cleanup EXIT
root_remove "$root" || exit 1
cp -a "$base" "$root"
mount -t proc proc "$root/proc"
root_quiet "$root" build
cp "$deb_dir"/*.deb "$root/root/"
debs=("$deb_dir"/brenvo-cgi_*.deb)
arch=$(dpkg-deb -f "${debs[0]}" Architecture)

block=$(cd "$here/../.." && python3 tests/lib/doc_blocks.py --list deploy "$readme" | tr -d '\0')
commands=${block#*$'\n'}
if [ -z "$block" ] || [ "$commands" = "$block" ]; then
    check_report "the README's Deploy block" " not found"
    check_summary
    exit
fi
# The commands for a machine without systemd, the packages of this build.
sed -E -e 's/^.*# or, without systemd: //' -e "s/_armhf\\.deb/_${arch}.deb/g" <<<"$commands" >"$root/root/deploy.sh"

unshare --net sleep infinity &
netns=$!
for _ in $(seq 50); do
    [ "$(readlink "/proc/$netns/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.1
done
in_netns() { nsenter --net="/proc/$netns/ns/net" "$@"; }
in_root() {
    in_netns chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        LC_ALL=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
why=""
in_netns ip link set lo up || why=" no loopback device"
check_report "a network namespace for the steps" "$why"

why=""
timed_start
printf 'secret\nsecret\n' | in_root setsid -w sh -c 'cd /root && exec bash -e deploy.sh' >"$work/deploy.log" 2>&1 ||
    why=" exit $?: $(tail -n 25 "$work/deploy.log")"
where=${block%%$'\n'*}
timed "${where#"$(dirname "$readme")"/}: the Deploy steps as written, without systemd" "$why"

# What the steps set up, as a client sees it.
status=$(in_root curl -s --max-time 10 'http://127.0.0.1/cgi-bin/brenvo/getstatus.cgi?channel=1')
check_report "a status over HTTP through the system bus and the simulator" \
    "$(grep -q '<Channel>1</Channel>' <<<"$status" || echo " ${status:0:300}")"
set_answer=$(in_root curl -s --max-time 10 --http1.1 -k --digest -u admin:secret -d 'channel=1&strength=30' \
    https://127.0.0.1/cgi-bin/brenvo/setbrenvo.cgi)
check_report "a set over HTTPS with the password htdigest took" \
    "$(grep -q '<GeneralSuccess/>' <<<"$set_answer" || echo " ${set_answer:0:300}")"
plain=$(in_root curl -s -o /dev/null -w '%{http_code}' --max-time 10 --digest -u admin:secret -d 'channel=1&strength=40' \
    http://127.0.0.1/cgi-bin/brenvo/setbrenvo.cgi)
check_report "a set over plain HTTP refused (403)" "$([ "$plain" = 403 ] || echo " HTTP $plain")"
jail=""
for _ in $(seq 50); do
    jail=$(in_root fail2ban-client status brenvo-lighttpd 2>&1) && break
    sleep 0.2
done
check_report "fail2ban runs the jail brenvo-lighttpd" \
    "$(grep -q 'Currently banned' <<<"$jail" || echo " ${jail:0:200} $(tail -n 3 "$root/var/log/fail2ban.log" 2>/dev/null)")"
in_root fail2ban-client stop >/dev/null 2>&1
check_summary
