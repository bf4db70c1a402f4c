# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work and port are install.sh's
# What stands between a local user or a guesser on the network and the
# settings, in the install root: sourced by install.sh (bash), whose
# variables ($root, $work) and functions (in_root, report,
# secure_set_count) it uses.
#   guard_bus_policy RECORD
#       the simulator's policy on the root's system bus: root and www-data
#       call the service; nobody and daemon are refused, a Set included,
#       and the service records nothing of them.
#   guard_password_files
#       over a table of modes and owners that a password file may have, a
#       reconfiguration (dpkg-reconfigure) or an upgrade (the package
#       installed again with dpkg -i, as an upgrade runs its postinst)
#       leaves each file 0640 root:www-data with its users.
#   guard_lockout SERVER JAIL HTTP_PORT TLS_PORT HTTPS_URL RECORD START STOP
#       fail2ban with the package's example jail JAIL in the root: from
#       one address, 20 refusals that are no password and 4 wrong
#       passwords still let the right one through; the 5th shuts that
#       address out of both ports, while another address still sets;
#       unbanned, it sets again. Then 8 parallel guessers with the
#       documented limit (guard_guessing). START and STOP are commands
#       that start and stop the server in the test's network namespace;
#       guard_auth is curl's authentication option for the server.
#   guard_stop
#       ends the test's network namespace (from install.sh's cleanup).
#
# fail2ban bans with nftables rules; the root shares this machine's
# network, so the lock-out runs in a network namespace of its own (a
# process holds it; the server, fail2ban and curl enter it): its rules
# never touch this machine's. There the attacker (192.0.2.10) and the
# administrator (192.0.2.20) are addresses of the loopback device, which
# fail2ban would take for the machine's own and never ban, but the jails
# turn ignoreself off (they ban every address but loopback): the test puts
# its ports in place of 80 and 443, and turns off Debian's sshd jail, whose
# log this root does not have, as web-servers.md says.

guard_netns=""
# curl's authentication of the server under test: digest (lighttpd,
# Apache) or basic (nginx).
guard_auth=(--digest)

guard_in_netns() { nsenter --net="/proc/$guard_netns/ns/net" "$@"; }
guard_in_root() { guard_in_netns chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }

guard_as() { # user command...
    local user=$1
    shift
    chroot --userspec="$user:$(chroot "$root" id -gn "$user")" "$root" \
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 HOME=/tmp "$@"
}

guard_bus_policy() { # record
    local record=$1 user out before why
    local call=(gdbus call --system --dest com.tamsel.Video1 --object-path /com/tamsel/Video1/Channel/1)
    local get=(--method org.freedesktop.DBus.Properties.Get com.tamsel.Video1.Channel BStrength)
    local set=(--method org.freedesktop.DBus.Properties.Set com.tamsel.Video1.Channel BStrength "<'50'>")
    for user in root www-data; do
        out=$(guard_as "$user" "${call[@]}" "${get[@]}" 2>&1)
        report "bus policy: $user reads a setting" "$([[ "$out" == "(<'"* ]] || echo " $out")"
    done
    for user in nobody daemon; do
        before=$(secure_set_count "$record")
        out=$(guard_as "$user" "${call[@]}" "${set[@]}" 2>&1)
        why=""
        [[ "$out" == *AccessDenied* ]] || why=" not refused: $out;"
        [ "$(secure_set_count "$record")" = "$before" ] || why="$why the service recorded a Set;"
        report "bus policy: $user cannot set a setting" "$why"
        out=$(guard_as "$user" "${call[@]}" "${get[@]}" 2>&1)
        report "bus policy: $user cannot read a setting" "$([[ "$out" == *AccessDenied* ]] || echo " not refused: $out")"
    done
}

guard_password_files() {
    local row mode owner how file why line deb
    deb=$(cd "$root" && echo tmp/debs/brenvo-cgi_*.deb)
    line="admin:Brenvo:$(printf 'admin:Brenvo:secret' | md5sum | cut -d' ' -f1)"
    # mode owner:group  how the package meets it  what it stands for
    for row in "0642 root:root reconfigure others-write" "0602 root:www-data upgrade others-read-write" \
        "0660 root:www-data reconfigure group-writes" "0620 root:www-data upgrade group-writes-only" \
        "0644 root:root reconfigure everyone-reads" "0640 www-data:www-data upgrade the-web-server-owns-it" \
        "0600 www-data:root reconfigure the-web-server-owns-it-alone" "0640 root:root upgrade group-root" \
        "0400 root:www-data reconfigure root-only-reads" "4755 nobody:nogroup upgrade setuid-nobody" \
        "0000 root:root reconfigure no-one-reads"; do
        read -r mode owner how _ <<<"$row"
        for file in /etc/lighttpd/brenvo.htdigest /etc/apache2/brenvo.htdigest; do
            echo "$line" >"$root$file"
            chroot "$root" chown "$owner" "$file"
            chmod "$mode" "$root$file"
        done
        if [ "$how" = reconfigure ]; then
            in_root dpkg-reconfigure -fnoninteractive brenvo-cgi >"$work/password-files.log" 2>&1
        else
            in_root dpkg -i "/$deb" >"$work/password-files.log" 2>&1
        fi || { report "password files $mode $owner: $how" " failed: $(tail -3 "$work/password-files.log")"; continue; }
        why=""
        for file in /etc/lighttpd/brenvo.htdigest /etc/apache2/brenvo.htdigest; do
            [ "$(stat -c '%a %U:%G' "$root$file")" = "640 root:www-data" ] ||
                why="$why $file $(stat -c '%a %U:%G' "$root$file");"
            [ "$(cat "$root$file")" = "$line" ] || why="$why $file lost its users;"
        done
        report "password files $mode $owner (${row##* }), $how: 0640 root:www-data, users kept" "$why"
    done
}

guard_netns_start() {
    [ -n "$guard_netns" ] && return 0
    unshare --net sleep infinity &
    guard_netns=$!
    for _ in $(seq 50); do
        [ "$(readlink "/proc/$guard_netns/ns/net")" != "$(readlink /proc/self/ns/net)" ] && break
        sleep 0.1
    done
    guard_in_netns ip link set lo up &&
        guard_in_netns ip addr add 192.0.2.10/32 dev lo &&
        guard_in_netns ip addr add 192.0.2.20/32 dev lo
}

guard_stop() {
    [ -n "$guard_netns" ] || return 0
    kill "$guard_netns" 2>/dev/null
    wait "$guard_netns" 2>/dev/null
    guard_netns=""
}

# The jail's banned addresses, as fail2ban-client lists them.
guard_banned() { # jail
    guard_in_root fail2ban-client status "$1" 2>/dev/null | sed -n 's/.*Banned IP list:[[:space:]]*//p'
}

guard_lockout() { # server jail http_port tls_port https_url record start stop
    local server=$1 jail=$2 http_port=$3 tls_port=$4 https=$5 record=$6 start=$7 stop=$8
    local data="channel=4&strength=20" i banned="" why before
    guard_netns_start || { report "$server: a network namespace for the lock-out" " not made"; return; }
    # The documented step, then the test's own settings (above).
    in_root cp "/usr/share/doc/brenvo-cgi/examples/$jail.conf" /etc/fail2ban/jail.d/ ||
        { report "$server: the example jail $jail.conf" " not installed"; return; }
    printf '[sshd]\nenabled = false\n\n[%s]\nport = %s,%s\n' \
        "$jail" "$http_port" "$tls_port" >"$root/etc/fail2ban/jail.d/zz-test.local"
    mkdir -p "$root/run/fail2ban"
    "$start" || { report "$server: started in the lock-out's network namespace" " did not start"; return; }
    guard_in_root fail2ban-client -x start >"$work/fail2ban-$jail.log" 2>&1
    for _ in $(seq 50); do guard_in_root fail2ban-client status "$jail" >/dev/null 2>&1 && break; sleep 0.2; done
    report "$server: fail2ban runs the jail $jail" \
        "$(guard_in_root fail2ban-client status "$jail" >/dev/null 2>&1 || echo " $(tail -3 "$work/fail2ban-$jail.log") $(tail -3 "$root/var/log/fail2ban.log")")"
    local attacker=(guard_in_netns curl --interface 192.0.2.10) admin=(guard_in_netns curl --interface 192.0.2.20)
    guard_not_counted "$server" "$jail" "$http_port" "$https" "$record"
    for i in 1 2 3 4; do
        "${attacker[@]}" -s -o /dev/null "${guard_auth[@]}" -u "admin:guess$i" --data "$data" "$https/setbrenvo.cgi"
    done
    sleep 2
    before=$(secure_set_count "$record")
    i=$("${attacker[@]}" -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret --data "$data" "$https/setbrenvo.cgi")
    why=""
    [ "$i" = 200 ] || why=" answered $i;"
    [ "$(secure_set_count "$record")" -gt "$before" ] || why="$why no Set recorded;"
    report "$server: after 4 wrong passwords the right one still sets" "$why"
    "${attacker[@]}" -s -o /dev/null "${guard_auth[@]}" -u admin:guess5 --data "$data" "$https/setbrenvo.cgi"
    for _ in $(seq 50); do
        banned=$(guard_banned "$jail")
        [[ " $banned " == *" 192.0.2.10 "* ]] && break
        sleep 0.2
    done
    report "$server: the 5th wrong password bans its address ($banned)" \
        "$([[ " $banned " == *" 192.0.2.10 "* ]] || echo " not banned: $(tail -5 "$root/var/log/fail2ban.log")")"
    before=$(secure_set_count "$record")
    why=""
    for url in "$https/setbrenvo.cgi" "http://127.0.0.1:$http_port/cgi-bin/brenvo/getschemaversions.cgi"; do
        i=$("${attacker[@]}" -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret --data "$data" "$url")
        [ "$i" = 000 ] || why="$why $url answered $i;"
    done
    [ "$(secure_set_count "$record")" = "$before" ] || why="$why the service recorded a Set;"
    report "$server: the banned address reaches neither port, the right password included" "$why"
    why=""
    i=$("${admin[@]}" -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret --data "$data" "$https/setbrenvo.cgi")
    [ "$i" = 200 ] || why=" answered $i;"
    [ "$(secure_set_count "$record")" -gt "$before" ] || why="$why no Set recorded;"
    report "$server: another address still sets" "$why"
    guard_in_root fail2ban-client set "$jail" unbanip 192.0.2.10 >/dev/null 2>&1
    i=$("${attacker[@]}" -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret --data "$data" "$https/setbrenvo.cgi")
    report "$server: unbanned, the address sets again" "$([ "$i" = 200 ] || echo " answered $i")"
    guard_guessing "$server" "$jail" "$tls_port" "$https" "$record"
    guard_in_root fail2ban-client stop >/dev/null 2>&1
    guard_in_root nft delete table inet brenvo-limit 2>/dev/null
    "$stop"
    rm -f "$root/etc/fail2ban/jail.d/zz-test.local" "$root/etc/fail2ban/jail.d/$jail.conf"
}

# Refusals that anyone can cause from an address, none of them a password:
# 4 each of a set over plain HTTP (a cross-site <img>), a cross-site form's
# set over HTTPS without credentials, a missing file, two methods refused
# (DELETE, refused by the snippet, and TRACE) and a set with a body too
# large: none counts towards the lock-out, and a right password from that
# address then still sets.
guard_not_counted() { # server jail http_port https_url record
    local server=$1 jail=$2 http_port=$3 https=$4 record=$5 i before got codes=""
    local attacker=(guard_in_netns curl --interface 192.0.2.10 -s -o /dev/null -m 5 -w '%{http_code} ')
    local http="http://127.0.0.1:$http_port/cgi-bin/brenvo"
    { printf 'channel=4&x='; head -c 70000 /dev/zero | tr '\0' a; } >"$work/large-form"
    for i in 1 2 3 4; do
        codes+=$("${attacker[@]}" -H 'Sec-Fetch-Site: cross-site' -H 'Sec-Fetch-Dest: image' "$http/setbrenvo.cgi")
        codes+=$("${attacker[@]}" -H 'Origin: https://evil.example' -H 'Sec-Fetch-Site: cross-site' \
            --data "channel=4&strength=off" "$https/setbrenvo.cgi")
        codes+=$("${attacker[@]}" "$https/missing$i.cgi")
        codes+=$("${attacker[@]}" -X DELETE "$https/setbrenvo.cgi")
        codes+=$("${attacker[@]}" -X TRACE "$https/setbrenvo.cgi")
        codes+=$("${attacker[@]}" --data-binary "@$work/large-form" "$https/setbrenvo.cgi")
    done
    sleep 3
    before=$(secure_set_count "$record")
    got=$("${attacker[@]}" "${guard_auth[@]}" -u admin:secret --data "channel=4&strength=20" "$https/setbrenvo.cgi")
    local why=""
    [ "$got" = "200 " ] || why=" the right password then got $got;"
    [ "$(secure_set_count "$record")" -gt "$before" ] || why="$why no Set recorded;"
    [[ " $(guard_banned "$jail") " == *" 192.0.2.10 "* ]] && why="$why the address was banned;"
    [[ "$codes" == *"200 "* ]] && why="$why one of them was served ($codes);"
    report "$server: 24 refusals that are no password (answered $(tr ' ' '\n' <<<"$codes" | grep . | sort | uniq -c | xargs)), then the right password sets" "$why"
}

# A fast guesser: 8 connections at once from 192.0.2.10, each guess on a
# connection of its own, with the documented limit of new HTTPS
# connections (nftables) and the jail. At most 20 wrong passwords are
# answered before the address is refused; another address still sets all
# the while; loopback is never banned; the unban holds (no ban again from
# what the guesser left in the log).
guard_guessing() { # server jail tls_port https_url record
    local server=$1 jail=$2 tls_port=$3 https=$4 record=$5 out why="" answered i before scheme=digest
    [ "$server" = nginx ] && scheme=basic
    # nginx limits the sets itself (limit_req of the example).
    [ "$server" = nginx ] || sed "s/^define brenvo_https = .*/define brenvo_https = { $tls_port }/" \
        "$root/usr/share/doc/brenvo-cgi/examples/brenvo-limit.nft" >"$work/brenvo-limit.nft"
    if [ "$server" != nginx ]; then
        cp "$work/brenvo-limit.nft" "$root/tmp/brenvo-limit.nft"
        out=$(guard_in_root nft -f /tmp/brenvo-limit.nft 2>&1) ||
            { report "$server: the documented connection limit (brenvo-limit.nft)" " $out"; return; }
    fi
    out=$(guard_in_netns python3 "$(dirname "${BASH_SOURCE[0]}")/guess.py" --url "https://127.0.0.1:${tls_port}${https#https://*:"$tls_port"}/setbrenvo.cgi" \
        --source 192.0.2.10 --parallel 8 --seconds 12 --scheme "$scheme" --cacert "$root/etc/ssl/certs/ssl-cert-snakeoil.pem" 2>&1)
    echo "$server, 8 parallel guessers: $out"
    answered=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["answered"])' "$out" 2>/dev/null)
    [ -n "$answered" ] || why=" the guesser said: $out;"
    [ "${answered:-99}" -le 20 ] || why="$why $answered answered;"
    [ "${answered:-0}" -ge 5 ] || why="$why only ${answered:-0} answered: the guesser did not reach the server;"
    [[ " $(guard_banned "$jail") " == *" 192.0.2.10 "* ]] || why="$why not banned;"
    report "$server: 8 parallel guessers from one address: $answered wrong passwords answered before it is refused (at most 20)" "$why"
    before=$(secure_set_count "$record")
    i=$(guard_in_netns curl --interface 192.0.2.20 -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret \
        --data "channel=4&strength=20" "$https/setbrenvo.cgi")
    why=""
    [ "$i" = 200 ] || why=" answered $i;"
    [ "$(secure_set_count "$record")" -gt "$before" ] || why="$why no Set recorded;"
    report "$server: meanwhile another address sets" "$why"
    # Loopback: guesses answered (and bounded by the limit), never banned.
    for i in 1 2 3 4 5 6; do
        guard_in_netns curl --interface 127.0.0.1 -s -o /dev/null -m 5 "${guard_auth[@]}" -u "admin:local$i" \
            --data "channel=4&strength=20" "$https/setbrenvo.cgi"
    done
    sleep 3
    i=$(guard_in_netns curl --interface 127.0.0.1 -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret \
        --data "channel=4&strength=20" "$https/setbrenvo.cgi")
    why=""
    [ "$i" = 200 ] || why=" answered $i;"
    [[ " $(guard_banned "$jail") " == *" 127.0.0.1 "* ]] && why="$why banned;"
    report "$server: 6 wrong passwords from loopback: never banned, the right one sets" "$why"
    guard_in_root fail2ban-client set "$jail" unbanip 192.0.2.10 >/dev/null 2>&1
    sleep 4
    # nginx's own limit may still ask it to wait (429): up to 3 s more.
    for _ in 1 2 3 4; do
        i=$(guard_in_netns curl --interface 192.0.2.10 -s -o /dev/null -w '%{http_code}' -m 5 "${guard_auth[@]}" -u admin:secret \
            --data "channel=4&strength=20" "$https/setbrenvo.cgi")
        [ "$i" = 429 ] || break
        sleep 1
    done
    why=""
    [ "$i" = 200 ] || why=" answered $i;"
    [[ " $(guard_banned "$jail") " == *" 192.0.2.10 "* ]] && why="$why banned again;"
    report "$server: the guesser's address unbanned: 4 s later it still sets" "$why"
}

# The root's lighttpd and Apache in the lock-out's network namespace, on the
# ports and with the configuration that the install test gave them.
guard_lighttpd_start() {
    guard_in_root lighttpd -f /etc/lighttpd/lighttpd.conf || return 1
    for _ in $(seq 50); do guard_in_netns curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0; sleep 0.1; done
    return 1
}
guard_lighttpd_stop() {
    local pid
    pid=$(cat "$root/run/lighttpd.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
}
guard_nginx_start() { # uses http_port of secure_nginx
    guard_in_root nginx >>"$work/nginx-start.log" 2>&1 || return 1
    for _ in $(seq 50); do guard_in_netns curl -s -o /dev/null "http://127.0.0.1:$http_port/" && return 0; sleep 0.1; done
    return 1
}
guard_apache_start() { # uses http_port of secure_apache
    guard_in_root sh -c '. /etc/apache2/envvars && apache2 -k start' >>"$work/apache-start.log" 2>&1 || return 1
    for _ in $(seq 50); do guard_in_netns curl -s -o /dev/null "http://127.0.0.1:$http_port/" && return 0; sleep 0.1; done
    return 1
}
