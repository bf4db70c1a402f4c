# shellcheck shell=bash
# shellcheck disable=SC2154 # $root, $work, $port and $doc_expected are install.sh's
# Sets only by the administrator, in the install root: sourced by install.sh
# (bash), whose variables ($root, $work, $port), in_root, check and report
# it uses.
#   secure_old_password_file FILE
#       before the install: FILE as the former documented command left it
#       (htdigest -c under umask 022: 0644 root:root), naming admin:secret.
#   secure_closed_password_file FILE
#       after the install: the package closed that file (0640
#       root:www-data) and kept its users.
#   secure_password_file FILE
#       the documented htdigest command adds admin:secret to the password file
#       that the package made; checks that the package made it empty, 0640
#       root:www-data, and that htdigest kept that mode and owner.
#   secure_lighttpd_https
#       enables HTTPS in the root's running lighttpd by the step of
#       web-servers.md as written (the snakeoil certificate of ssl-cert,
#       lighty-enable-mod ssl, service lighttpd restart), on a free loopback
#       port; sets $secure_url.
#   secure_sets_checks SERVER HTTP_URL HTTPS_URL RECORD
#       with the snippet, HTTPS, the password file and the simulated video
#       service in place: reads and the page over both, a set over HTTPS with
#       credentials (shown by the next status), and the sets that must not
#       reach the service: over plain HTTP (also with the Authorization
#       header of an authorized set and another body) and cross-site.
#   secure_lighttpd HTTP_URL RECORD
#       secure_sets_checks under the root's lighttpd, its Server header, and
#       the documented line that allows sets over plain HTTP (lighttpd
#       started again without it).
#   secure_apache RECORD
#       Apache with its snippet and default-ssl (a2enmod, a2enconf,
#       a2ensite as the docs say) on free loopback ports, the same checks.
#   secure_stop
#       stops what secure_apache started (from install.sh's cleanup).

# curl reads its options from $CURL_HOME/.curlrc: the root's snakeoil
# certificate as the only trusted one, and the certificate's name resolved
# to loopback for each HTTPS port, so that every HTTPS request of the test
# verifies the server's certificate. HTTP/1.1: over HTTP/2, curl 7.88
# against lighttpd 1.4.69 gets no reply at all to every other
# digest-authenticated POST (after the unauthenticated first try of
# --digest); whichever side is at fault, it is not what this test checks.
# The file lives in the run's root, which install.sh removes.
secure_curlrc() { # name port
    local home=$root/tmp/test-curl
    mkdir -p "$home"
    if [ ! -f "$home/.curlrc" ]; then
        echo "cacert = \"$root/etc/ssl/certs/ssl-cert-snakeoil.pem\"" >"$home/.curlrc"
        echo "http1.1" >>"$home/.curlrc"
    fi
    echo "resolve = \"$1:$2:127.0.0.1\"" >>"$home/.curlrc"
    export CURL_HOME=$home
}

# The host name of the snakeoil certificate (ssl-cert makes it for the
# host's name).
secure_cert_name() {
    in_root openssl x509 -noout -subject -nameopt multiline -in /etc/ssl/certs/ssl-cert-snakeoil.pem |
        sed -n 's/^ *commonName *= *//p'
}

secure_digest_line="admin:Brenvo:$(printf 'admin:Brenvo:secret' | md5sum | cut -d' ' -f1)"

secure_old_password_file() { # file
    mkdir -p "$(dirname "$root$1")"
    echo "$secure_digest_line" >"$root$1"
    chown root:root "$root$1"
    chmod 0644 "$root$1"
}

secure_closed_password_file() { # file
    local why=""
    [ "$(stat -c '%a %U:%G' "$root$1" 2>/dev/null)" = "640 root:www-data" ] ||
        why=" after install: $(stat -c '%a %U:%G' "$root$1" 2>&1);"
    [ "$(cat "$root$1" 2>/dev/null)" = "$secure_digest_line" ] || why="$why its users changed;"
    report "password file $1 readable by everyone before: closed, its users kept" "$why"
}

secure_password_file() { # file
    local file=$1 why=""
    [ -f "$root$file" ] || why=" the package made no $file;"
    [ -s "$root$file" ] && why="$why $file is not empty after install;"
    [ "$(stat -c '%a %U:%G' "$root$file" 2>/dev/null)" = "640 root:www-data" ] ||
        why="$why after install: $(stat -c '%a %U:%G' "$root$file" 2>&1);"
    # htdigest reads the password from a terminal: script(1) gives it one,
    # outside the root, which has no terminals (the same program of
    # apache2-utils, on the root's file). htdigest flushes what was typed
    # before it asks, so the password comes again and again until it exits.
    for _ in $(seq 20); do sleep 0.2; echo secret; done 2>/dev/null |
        timeout 10 script -qec "htdigest -c '$root$file' Brenvo admin" /dev/null >/dev/null 2>&1 ||
        why="$why htdigest failed;"
    grep -qx "$secure_digest_line" "$root$file" ||
        why="$why no admin:secret in it;"
    [ "$(stat -c '%a %U:%G' "$root$file" 2>/dev/null)" = "640 root:www-data" ] ||
        why="$why after htdigest -c: $(stat -c '%a %U:%G' "$root$file" 2>&1);"
    report "password file $file: 0640 root:www-data, kept by htdigest -c" "$why"
}

# The last Authorization header that curl -v sent, whole (curl's
# --trace-ascii breaks a line every 64 bytes).
secure_authorization_of() { # curl -v output
    tr -d '\r' <"$1" | sed -n 's/^> \(Authorization: Digest .*\)$/\1/p' | tail -1
}

# Set lines the simulated video service has recorded.
secure_set_count() { # record
    grep -c '^Set ' "$1" 2>/dev/null || true
}

# check, and then that the service recorded no Set meanwhile.
secure_refused() { # record name status expected curl-args...
    local record=$1 name=$2 before why=""
    shift 2
    before=$(secure_set_count "$record")
    check "$name" "$@"
    [ "$(secure_set_count "$record")" = "$before" ] ||
        why=" the service received: $(grep '^Set ' "$record" | tail -n +$((before + 1)) | head -3)"
    report "$name: nothing written" "$why"
}

secure_lighttpd_https() {
    local tls_port name
    tls_port=$(port_free "$port") || { report "a free port for HTTPS" " none found"; return 1; }
    # The test's own: loopback and a free port in place of every address's 443.
    sed -i -e "s/\"0.0.0.0:443\"/\"127.0.0.1:$tls_port\"/" -e '/use-ipv6/d' \
        "$root/etc/lighttpd/conf-available/10-ssl.conf"
    # The documented step as web-servers.md writes it, with the snakeoil
    # certificate (it ends in service lighttpd restart).
    secure_doc_step lighttpd-https
    name=$(secure_cert_name)
    [ -n "$name" ] || report "the snakeoil certificate's name" " none read"
    secure_curlrc "$name" "$tls_port"
    secure_url="https://$name:$tls_port/cgi-bin/brenvo"
}

# Runs the commands of web-servers.md between <!-- NAME --> and
# <!-- end NAME --> in the root, as written; reports a failure.
secure_doc_step() { # name
    local commands out
    commands=$(web_servers_block "$1")
    [ -n "$commands" ] || { report "web-servers.md: the step $1" " not found"; return 1; }
    out=$(in_root sh -e -c "$commands" 2>&1 </dev/null) ||
        { report "web-servers.md: the step $1, as written" " $out"; return 1; }
}

secure_sets_checks() { # server http_url https_url record
    local server=$1 http=$2 https=$3 record=$4
    local data="channel=3&strength=40" replayed="channel=3&strength=off&profile=storage"
    local programs_expected cgi_expected_dir auth why origin
    programs_expected=$(cd "$(dirname "${BASH_SOURCE[0]}")/../http/expected" && pwd)
    cgi_expected_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../response/expected" && pwd)
    origin=${https%/cgi-bin/brenvo}

    check "$server: GetSchemaVersions over HTTP" 200 "$cgi_expected_dir/schema_versions.xml" "$http/getschemaversions.cgi"
    check "$server: GetSchemaVersions over HTTPS" 200 "$cgi_expected_dir/schema_versions.xml" "$https/getschemaversions.cgi"
    check "$server: status over HTTP" 200 "$programs_expected/status_1.xml" "$http/getstatus.cgi?channel=1"
    # The page over HTTPS (over HTTP: secure_answer_checks).
    why=""
    curl -s -o "$work/page" "$origin/brenvo/" || why=" no answer;"
    cmp -s "$work/page" "$root/usr/share/brenvo/www/index.html" || why="$why not the installed index.html;"
    report "$server: the settings page at $origin/brenvo/" "$why"

    # Over plain HTTP the server refuses every set before it authenticates.
    secure_refused "$record" "$server: set over HTTP without credentials" 403 none --data "$data" "$http/setbrenvo.cgi"
    secure_refused "$record" "$server: set over HTTP with credentials" 403 none \
        --digest -u admin:secret --data "$data" "$http/setbrenvo.cgi"
    secure_refused "$record" "$server: set over HTTP with a PATH_INFO" 403 none \
        --digest -u admin:secret --data "$data" "$http/setbrenvo.cgi/x"
    secure_refused "$record" "$server: set over HTTPS without credentials" 401 none --data "$data" "$https/setbrenvo.cgi"

    # The authorized set, its Authorization header taken from curl's trace.
    check "$server: set over HTTPS with credentials" 200 "$doc_expected/general_success.xml" \
        --digest -u admin:secret --data "$data" -v --stderr "$work/trace" "$https/setbrenvo.cgi"
    why=""
    curl -s "$https/getstatus.cgi?channel=3" | grep -qx '<Strength>40</Strength>' ||
        why=" the status of channel 3 does not show the strength set"
    report "$server: the next status shows the set" "$why"
    auth=$(secure_authorization_of "$work/trace")
    [ -n "$auth" ] || report "$server: the Authorization header of the set" " not found in curl's trace"
    secure_refused "$record" "$server: that Authorization header over HTTP, another body" 403 none \
        -H "$auth" --data "$replayed" "$http/setbrenvo.cgi"

    # A browser's request from another site, with the cached credentials.
    secure_refused "$record" "$server: cross-site set over HTTPS (Sec-Fetch-Site)" 200 "$programs_expected/error_30.xml" \
        --digest -u admin:secret -H 'Sec-Fetch-Site: cross-site' -H 'Origin: https://evil.example' \
        --data "$replayed" "$https/setbrenvo.cgi"
    secure_refused "$record" "$server: cross-site set over HTTPS (Origin)" 200 "$programs_expected/error_30.xml" \
        --digest -u admin:secret -H 'Origin: https://evil.example' --data "$replayed" "$https/setbrenvo.cgi"
    # The device's own page, over HTTPS.
    check "$server: set from the device's own page" 200 "$doc_expected/general_success.xml" \
        --digest -u admin:secret -H 'Sec-Fetch-Site: same-origin' -H "Origin: $origin" \
        --data "channel=3&strength=20" "$https/setbrenvo.cgi"
    why=""
    curl -s "$https/getstatus.cgi?channel=3" | grep -qx '<Strength>20</Strength>' ||
        why=" the status of channel 3 does not show the strength set"
    report "$server: the status shows the page's set" "$why"
    # Channel 4, whose status no check reads, to a strength other than it
    # holds (both servers share one service; a closed-network set writes 10).
    secure_browser_set "$server" "$origin" "$record" "$([ "$server" = Apache ] && echo 30 || echo 50)"
    secure_doc_sets "$server" "${origin#https://}"
}

# The documents' sets (README.md and docs/, <!-- check: snippets -->), as
# written, against this server: HOST and DEVICE its name and port,
# PASSWORD admin's. Each must answer the general success. The strength and
# maximum GOP length of every channel, which they write, are set back
# after them, for the checks that follow.
secure_doc_sets() { # server host
    local top block commands out why n=0 before channel strength length
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
    before=$(curl -s "https://$2/cgi-bin/brenvo/getstatus.cgi?channel=quad" |
        sed -n 's|^<Channel>\(.*\)</Channel>$|\1|p; s|^<Strength>\(.*\)</Strength>$|\1|p; s|^<MaxGopLength>\(.*\)</MaxGopLength>$|\1|p' |
        paste -d ' ' - - -)
    while IFS= read -r -d '' block; do
        n=$((n + 1))
        commands=${block#*$'\n'}
        commands=${commands//PASSWORD/secret}
        commands=${commands//\/\/DEVICE\///\/$2\/}
        why=""
        out=$(bash -e -c "${commands//\/\/HOST\///\/$2\/}" 2>&1 </dev/null) || why=" exit $?:"
        grep -q '<GeneralSuccess/>' <<<"$out" || why="$why ${out:0:300}"
        report "$1: ${block%%$'\n'*} runs as written" "$why"
    done < <(cd "$top" && python3 tests/lib/doc_blocks.py --list snippets README.md docs/*.md)
    [ "$n" -gt 0 ] || report "$1: the documents' sets" " none found"
    why=""
    [ -n "$before" ] || why=" no status of every channel before them"
    while read -r channel strength length; do
        [ -n "$channel" ] || continue
        curl -s --digest -u admin:secret --data "channel=$channel&strength=$strength&maxgoplength=$length" \
            "https://$2/cgi-bin/brenvo/setbrenvo.cgi" | grep -q '<GeneralSuccess/>' || why="$why channel $channel;"
    done <<<"$before"
    report "$1: the channels as before the documents' sets" "$why"
}

# The settings page in a real browser over HTTPS: the browser is asked for
# the administrator's credentials at the first Apply, and the set goes
# through once they are given (one Set recorded). The browser runs on this
# machine and reaches the root's server on loopback by address.
secure_browser_set() { # server https_origin record strength
    local server=$1 origin=$2 record=$3 strength=$4 before why="" page_device
    page_device="$(dirname "${BASH_SOURCE[0]}")/../../scripts/page-device"
    before=$(secure_set_count "$record")
    /usr/bin/python3 "$page_device" set --base "https://127.0.0.1:${origin##*:}/brenvo/" \
        --user admin --password secret --channel 4 --strength "$strength" --sets 1 \
        --output "$work/page-$server" >"$work/page-$server.log" 2>&1 ||
        why=" $(tail -3 "$work/page-$server.log" | tr '\n' ' ')"
    [ "$(secure_set_count "$record")" = "$((before + 1))" ] ||
        why="$why the service recorded $(($(secure_set_count "$record") - before)) Sets, not 1;"
    report "$server: the settings page asks for credentials and sets over HTTPS" "$why"
}

# With the snippet's line for a closed network commented out as the docs
# say, after RESTART: a set over plain HTTP with credentials is served.
secure_http_sets_allowed() { # server http_url record conffile sed-script restart...
    local server=$1 http=$2 record=$3 conffile=$4 script=$5 before why=""
    shift 5
    before=$(grep -c '^ *#' "$root$conffile")
    sed -i "$script" "$root$conffile"
    [ "$(grep -c '^ *#' "$root$conffile")" -gt "$before" ] || why=" no such line in $conffile;"
    "$@" || why="$why the server did not start again;"
    [ -z "$why" ] || { report "$server: the line for sets over plain HTTP" "$why"; return; }
    before=$(secure_set_count "$record")
    check "$server: set over HTTP with credentials, the closed network's line commented out" 200 \
        "$doc_expected/general_success.xml" --digest -u admin:secret --data "channel=4&strength=10" "$http/setbrenvo.cgi"
    [ "$(secure_set_count "$record")" -gt "$before" ] || why=" no Set recorded"
    report "$server: that set reached the video service" "$why"
}

# The documented step after a change of the configuration.
secure_lighttpd_restart() {
    in_root service lighttpd restart </dev/null || return 1
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0; sleep 0.1; done
    return 1
}

secure_lighttpd() { # http_url record
    local http=$1 record=$2 header
    secure_sets_checks lighttpd "$http" "$secure_url" "$record"
    secure_answer_checks lighttpd "$http" "$secure_url" "$(in_root sh -c 'hostname --fqdn 2>/dev/null || hostname')"
    secure_body_checks lighttpd "$http"
    secure_qop_check lighttpd "$secure_url" "$record"
    secure_slow_bodies lighttpd "$port" getstatus.cgi
    secure_slow_bodies lighttpd "$port" liststrengths.cgi
    secure_slow_headers lighttpd "$port"
    secure_frame_checks lighttpd "$http" "$secure_url" \
        "NUL in the path:lighttpd answers a request that it cannot read (400) before any module, mod_setenv included, sees it" \
        "413:lighttpd refuses a body over server.max-request-size (413) before any module sees the request"
    header=$(curl -s -D - -o /dev/null --data x "$http/setbrenvo.cgi" | tr -d '\r' | sed -n 's/^Server: //Ip')
    report "lighttpd: the snippet's answers do not name the version (Server: $header)" \
        "$([ "$header" = lighttpd ] || echo " Server: $header")"
    # shellcheck disable=SC2016 # a sed expression
    secure_http_sets_allowed lighttpd "$http" "$record" /etc/lighttpd/conf-available/90-brenvo-cgi.conf \
        's/^\( *\)\(\$HTTP\["scheme"\] == "http" { url.access-deny = ( "" ) }\)$/\1#\2/' secure_lighttpd_restart
    # Sets over HTTPS only again, as shipped (the lock-out's checks).
    # shellcheck disable=SC2016 # a sed expression
    sed -i 's/^\( *\)#\(\$HTTP\["scheme"\] == "http" { url.access-deny = ( "" ) }\)$/\1\2/' \
        "$root/etc/lighttpd/conf-available/90-brenvo-cgi.conf"
    in_root lighty-enable-mod brenvo-cgi-hsts >/dev/null
    secure_lighttpd_restart || report "lighttpd: started again with brenvo-cgi-hsts" " did not start"
    secure_hsts_checks lighttpd "$http" "$secure_url"
}

# Apache on two free loopback ports: HTTP (000-default) and HTTPS
# (default-ssl). Another program may take a port between the look and the
# bind: then again with two others. Sets $http_port and $tls_port.
secure_apache_start() {
    local attempt
    for attempt in 1 2 3; do
        if ! http_port=$(port_free "$port") || ! tls_port=$(port_free "$port" "$http_port"); then
            echo "no free ports" >"$work/apache-start.log"
            return 1
        fi
        printf 'Listen 127.0.0.1:%s\nListen 127.0.0.1:%s\n' "$http_port" "$tls_port" >"$root/etc/apache2/ports.conf"
        sed -i "s/<VirtualHost [^>]*>/<VirtualHost 127.0.0.1:$http_port>/" "$root/etc/apache2/sites-available/000-default.conf"
        sed -i "s/<VirtualHost [^>]*>/<VirtualHost 127.0.0.1:$tls_port>/" "$root/etc/apache2/sites-available/default-ssl.conf"
        # shellcheck disable=SC2016 # the root's shell expands them
        in_root sh -c '. /etc/apache2/envvars && mkdir -p "$APACHE_RUN_DIR/socks" "$APACHE_LOCK_DIR" "$APACHE_LOG_DIR" &&
            apache2 -t && apache2 -k start' >"$work/apache-start.log" 2>&1 && return 0
        grep -q 'Address already in use' "$work/apache-start.log" || return 1
        echo "Apache: a port was taken (attempt $attempt), again on two others"
    done
    return 1
}

# apache2 -k graceful returns before the children with the new
# configuration answer.
secure_apache_graceful() {
    in_root sh -c '. /etc/apache2/envvars && apache2 -k graceful' >>"$work/apache-start.log" 2>&1 || return 1
    sleep 1
}

secure_apache() {
    local record=$1 http_port tls_port name page why
    # The documented steps (the snippet, HTTPS with the snakeoil certificate
    # of default-ssl.conf), then the test's own: loopback, free ports. The
    # programs find the simulator on the root's system bus. The password
    # file is the one that the package closed on installation.
    in_root sh -c 'a2enmod -q cgid auth_digest headers && a2enconf -q brenvo-cgi' >/dev/null
    # debootstrap leaves /etc/hosts out; Apache looks up each virtual
    # host's address in it.
    [ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n' >"$root/etc/hosts"
    cat >"$root/etc/apache2/conf-enabled/zz-test-bus.conf" <<CONF
ServerName 127.0.0.1
CONF
    why=""
    secure_apache_start || why=" $(tail -5 "$work/apache-start.log")"
    report "Apache with the snippet" "$why"
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$http_port/" && break; sleep 0.1; done
    name=$(secure_cert_name)
    secure_curlrc "$name" "$tls_port"
    # HTTPS by the documented step, as written (it ends in service apache2
    # reload); the reload returns before the new children answer.
    if secure_doc_step apache-https; then
        why=" no answer over HTTPS"
        for _ in $(seq 50); do
            curl -s -o /dev/null "https://$name:$tls_port/cgi-bin/brenvo/getschemaversions.cgi" && { why=""; break; }
            sleep 0.1
        done
        report "Apache: HTTPS on by the documented step, Apache up after its reload" "$why"
    fi
    secure_sets_checks Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo" "https://$name:$tls_port/cgi-bin/brenvo" "$record"
    # The device's name: that of the virtual hosts, which name no
    # ServerName: their address's (127.0.0.1, localhost in /etc/hosts).
    secure_answer_checks Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo" "https://$name:$tls_port/cgi-bin/brenvo" localhost
    secure_body_checks Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo"
    check "Apache: POST to the page" 403 none --data x "https://$name:$tls_port/brenvo/"
    secure_qop_check Apache "https://$name:$tls_port/cgi-bin/brenvo" "$record"
    secure_nonce_lifetime_check "https://$name:$tls_port/cgi-bin/brenvo" "$record"
    secure_slow_bodies Apache "$http_port" getstatus.cgi
    secure_slow_bodies Apache "$http_port" liststrengths.cgi
    secure_slow_headers Apache "$http_port"
    secure_frame_checks Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo" "https://$name:$tls_port/cgi-bin/brenvo"
    # Debian's security.conf has ServerSignature On: Apache's own pages end
    # in an <address> line with its version, unless the snippet turns it off.
    why="" page=$(curl -s "http://127.0.0.1:$http_port/cgi-bin/brenvo/setbrenvo.cgi")
    grep -q '<h1>Forbidden</h1>' <<<"$page" || why=" not Apache's 403 page: $(head -c 200 <<<"$page");"
    grep -q '<address>' <<<"$page" && why="$why the page names the server: $(grep '<address>' <<<"$page")"
    report "Apache: no server signature on the snippet's error pages" "$why"
    secure_http_sets_allowed Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo" "$record" \
        /etc/apache2/conf-available/brenvo-cgi.conf \
        "/<If \"%{HTTPS} != 'on'\">/,/<\/If>/ s/^\( *\)Require all denied\$/\1#Require all denied/" \
        secure_apache_graceful
    # Sets over HTTPS only again, as shipped (the lock-out's checks).
    sed -i "/<If \"%{HTTPS} != 'on'\">/,/<\/If>/ s/^\( *\)#Require all denied\$/\1Require all denied/" \
        "$root/etc/apache2/conf-available/brenvo-cgi.conf"
    in_root a2enconf -q brenvo-cgi-hsts >/dev/null
    secure_apache_graceful || report "Apache: reloaded with brenvo-cgi-hsts" " failed"
    secure_hsts_checks Apache "http://127.0.0.1:$http_port/cgi-bin/brenvo" "https://$name:$tls_port/cgi-bin/brenvo"
    secure_stop
    # Errors beyond the refusals (AH01630: client denied by the
    # configuration; AH01782: a digest answer without its client nonce, of
    # the spellings of secure_qop_check; AH01264: a missing program that
    # the framing checks ask for) and the slow bodies (AH01270: a body cut by the read
    # timeout; AH02651: a program that ended at its deadline before its
    # body came; AH00484, AH10159: every worker, or all but the spare ones,
    # busy reading one).
    grep -E '\[[a-z_0-9]+:(error|crit|alert|emerg)\]' "$root/var/log/apache2/error.log" 2>/dev/null |
        grep -v -E 'AH01630|AH01782|AH01264|AH01270|AH02651|AH00484|AH10159' >"$work/apache-errors"
    report "Apache error log" "$([ -s "$work/apache-errors" ] && echo " $(head -5 "$work/apache-errors")")"
    guard_lockout Apache brenvo-apache "$http_port" "$tls_port" "https://$name:$tls_port/cgi-bin/brenvo" "$record" \
        guard_apache_start secure_stop
}

# nginx with fcgiwrap, configured by the example of web-servers.md as
# written (between <!-- nginx-example --> and its end), then the test's
# own: loopback and free ports, fcgiwrap's socket in a folder of its own
# (it runs as www-data, as Debian's fcgiwrap.socket has it). Sets its
# $http_port and $tls_port, and nginx_name, the example's server_name.
secure_nginx_start() {
    local example
    example=$(web_servers_block nginx-example)
    [ -n "$example" ] || { echo "no nginx example in web-servers.md" >"$work/nginx-start.log"; return 1; }
    if ! http_port=$(port_free "$port") || ! tls_port=$(port_free "$port" "$http_port"); then
        echo "no free ports" >"$work/nginx-start.log"
        return 1
    fi
    rm -f "$root/etc/nginx/sites-enabled/default"
    sed -e "s/^\( *\)listen 443 ssl/\1listen 127.0.0.1:$tls_port ssl/" \
        -e "s/^\( *\)listen 80;/\1listen 127.0.0.1:$http_port;/" \
        -e "s|unix:/run/fcgiwrap.socket|unix:/run/brenvo-fcgiwrap/socket|" <<<"$example" >"$root/etc/nginx/sites-enabled/brenvo"
    nginx_name=$(sed -n 's/^ *server_name \([^;]*\);.*/\1/p' <<<"$example" | head -n 1)
    # The password file as the docs make it.
    in_root sh -c 'install -m 0640 -o root -g www-data /dev/null /etc/nginx/brenvo.htpasswd &&
        htpasswd -b /etc/nginx/brenvo.htpasswd admin secret' >"$work/nginx-start.log" 2>&1 || return 1
    mkdir -p "$root/run/brenvo-fcgiwrap"
    chroot "$root" chown www-data:www-data /run/brenvo-fcgiwrap
    chroot --userspec=www-data:www-data "$root" env -i PATH=/usr/bin:/bin /usr/sbin/fcgiwrap -f -c 4 \
        -s unix:/run/brenvo-fcgiwrap/socket >>"$work/nginx-start.log" 2>&1 &
    for _ in $(seq 50); do [ -S "$root/run/brenvo-fcgiwrap/socket" ] && break; sleep 0.1; done
    in_root sh -c 'nginx -t && nginx' >>"$work/nginx-start.log" 2>&1 || return 1
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$http_port/" && return 0; sleep 0.1; done
    return 1
}

secure_nginx_stop() {
    local pid
    pid=$(cat "$root/run/nginx.pid" 2>/dev/null) || return 0
    kill -QUIT "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    return 0
}

# nginx: the example's sets (basic authentication, HTTPS only), the
# headers of every answer, the redirect, framing, slow headers, and the
# lock-out with the shipped jail.
secure_nginx() { # record
    local record=$1 http_port tls_port nginx_name name http https before why
    why=""
    secure_nginx_start || why=" $(tail -5 "$work/nginx-start.log")"
    report "nginx with fcgiwrap, the example of web-servers.md" "$why"
    [ -z "$why" ] || return
    name=$(secure_cert_name)
    secure_curlrc "$name" "$tls_port"
    http="http://127.0.0.1:$http_port/cgi-bin/brenvo" https="https://$name:$tls_port/cgi-bin/brenvo"
    check "nginx: GetSchemaVersions over HTTP" 200 "$(cd "$(dirname "${BASH_SOURCE[0]}")/../response/expected" && pwd)/schema_versions.xml" \
        "$http/getschemaversions.cgi"
    secure_refused "$record" "nginx: set over HTTP with credentials" 403 none --basic -u admin:secret \
        --data "channel=3&strength=40" "$http/setbrenvo.cgi"
    secure_refused "$record" "nginx: set over HTTPS with a wrong password" 401 none --basic -u admin:wrong \
        --data "channel=3&strength=40" "$https/setbrenvo.cgi"
    before=$(secure_set_count "$record")
    check "nginx: set over HTTPS with credentials" 200 "$doc_expected/general_success.xml" --basic -u admin:secret \
        --data "channel=3&strength=40" "$https/setbrenvo.cgi"
    report "nginx: that set reached the video service" \
        "$([ "$(secure_set_count "$record")" -gt "$before" ] || echo " no Set recorded")"
    secure_answer_checks nginx "$http" "$https" "$nginx_name"
    secure_slow_headers nginx "$http_port"
    secure_frame_checks nginx "$http" "$https"
    secure_nginx_stop
    # shellcheck disable=SC2034 # guards.sh's
    guard_auth=(--basic)
    guard_lockout nginx brenvo-nginx "$http_port" "$tls_port" "$https" "$record" guard_nginx_start secure_nginx_stop
    # shellcheck disable=SC2034 # guards.sh's
    guard_auth=(--digest)
    # fcgiwrap, started by the test.
    secure_fcgiwrap_stop
}

# The fcgiwrap processes of the root (started by secure_nginx_start).
secure_fcgiwrap_stop() {
    local pid
    for pid in $(root_processes "$root"); do
        [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$root/usr/sbin/fcgiwrap" ] && kill "$pid" 2>/dev/null
    done
    return 0
}

secure_stop() {
    local pid
    pid=$(cat "$root/run/apache2/apache2.pid" 2>/dev/null) || return 0
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    return 0
}

# --- what the snippets send with every answer, and how they read requests

# The headers of an answer (names in lower case, values as sent); of the
# last answer where curl sent more than one request (digest).
secure_headers_of() { # curl-args...
    curl -s -o /dev/null -D - "$@" | tr -d '\r' | awk 'BEGIN { RS = "" } { last = $0 } END { print last }' |
        sed -n 's/^\([A-Za-z-]*\): /\L\1\E: /p'
}

# Each "name: value" of WANTED in the headers of the answer to CURL_ARGS,
# once, exactly; UNWANTED names (space-separated) not at all.
secure_header_check() { # name wanted unwanted curl-args...
    local name=$1 wanted=$2 unwanted=$3 headers line why=""
    shift 3
    headers=$(secure_headers_of "$@")
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        [ "$(grep -c -i -x -F "$line" <<<"$headers")" = 1 ] ||
            why="$why want \"$line\", got \"$(grep -i "^${line%%:*}:" <<<"$headers" | tr '\n' '|')\";"
    done <<<"$wanted"
    for line in $unwanted; do
        grep -q -i "^$line:" <<<"$headers" && why="$why unwanted $(grep -i "^$line:" <<<"$headers");"
    done
    report "$name" "$why"
}

secure_page_headers="content-security-policy: default-src 'self'; frame-ancestors 'none'
x-frame-options: DENY
x-content-type-options: nosniff
referrer-policy: no-referrer
cache-control: no-cache"
secure_program_headers="content-security-policy: frame-ancestors 'none'
x-frame-options: DENY
x-content-type-options: nosniff
referrer-policy: no-referrer
cache-control: no-store"

# The page and the programs' answers carry the headers of the snippet; no
# Strict-Transport-Security until its opt-in snippet is enabled (the
# snakeoil certificate here). The page over plain HTTP is sent to HTTPS,
# the programs' reads are not.
secure_answer_checks() { # server http_url https_url device_name
    local server=$1 http=$2 https=$3 name=$4 got request why
    local page=${https%/cgi-bin/brenvo}/brenvo/ plain_page=${http%/cgi-bin/brenvo}/brenvo/
    secure_header_check "$server: the page's headers over HTTPS" "$secure_page_headers" \
        strict-transport-security "$page"
    secure_header_check "$server: a status answer's headers over HTTPS" "$secure_program_headers" \
        strict-transport-security "$https/getstatus.cgi?channel=1"
    secure_header_check "$server: a list answer's headers over HTTP" "$secure_program_headers" "" \
        "$http/liststrengths.cgi"
    # A set's own answer (error 30, cross-site: nothing written).
    secure_header_check "$server: a set's answer's headers" "$secure_program_headers" "" \
        --digest -u admin:secret -H 'Origin: https://evil.example' --data "channel=1&strength=off" "$https/setbrenvo.cgi"
    # The redirect names the device as its configuration does (NAME),
    # without a port (the HTTPS server is on 443), whatever host the
    # request names.
    for request in "$plain_page|https://$name/brenvo/" \
        "${plain_page}index.html?x=1|https://$name/brenvo/index.html?x=1" \
        "$plain_page -H Host:device.example:8080|https://$name/brenvo/" \
        "$plain_page -H Host:evil.example|https://$name/brenvo/" \
        "$plain_page -H Host:$name@evil.example|https://$name/brenvo/" \
        "$plain_page -H Host:evil.example#|https://$name/brenvo/"; do
        # shellcheck disable=SC2086 # the URL and curl's options of the row
        got=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' ${request%|*})
        # A Host that the server cannot read is refused (400): no redirect.
        why=" got $got, want 301 ${request#*|}"
        if [ "$got" = "301 ${request#*|}" ] || [ "$got" = "400 " ]; then why=""; fi
        report "$server: ${request%|*} over HTTP sent to HTTPS (or refused)" "$why"
    done
    # The folder without its slash: sent to it (over plain HTTP by way of
    # HTTPS), never answered 404, never to another host.
    for request in "${plain_page%/}" "${page%/}" "${page%/} -H Host:evil.example"; do
        # shellcheck disable=SC2086 # the URL and curl's options of the row
        got=$(curl -s -o /dev/null -D - ${request} | tr -d '\r' |
            awk 'NR == 1 { code = $2 } tolower($1) == "location:" { location = $2 } END { print code, location }')
        why=" got $got"
        [[ "$got" =~ ^301\ (https?://$name(:[0-9]+)?)?/brenvo/?$ ]] && why=""
        report "$server: $request sent to /brenvo/ ($got)" "$why"
    done
    check "$server: reads stay open over HTTP" 200 "$(cd "$(dirname "${BASH_SOURCE[0]}")/../response/expected" && pwd)/schema_versions.xml" \
        "$http/getschemaversions.cgi"
}

# Bodies: up to the programs' cap of 64 KiB taken, one byte more refused by
# the server (413); a method other than GET, HEAD and POST refused (403)
# before a program reads anything.
secure_body_checks() { # server http_url
    local server=$1 http=$2 form
    form="$work/form"
    { printf 'schemaversion=1&x='; head -c $((65536 - 18)) /dev/zero | tr '\0' a; } >"$form"
    check "$server: a 64 KiB form body" 200 "$(cd "$(dirname "${BASH_SOURCE[0]}")/../response/expected" && pwd)/schema_versions.xml" \
        --data-binary "@$form" "$http/getschemaversions.cgi"
    printf a >>"$form"
    check "$server: a body one byte over 64 KiB" 413 none --data-binary "@$form" "$http/getschemaversions.cgi"
    check "$server: PUT with a body" 403 none -X PUT --data schemaversion=1 "$http/getschemaversions.cgi"
    check "$server: DELETE" 403 none -X DELETE "$http/getstatus.cgi"
}

# Digest answers with the right password, spelt in many ways
# (digest_spellings.py): those with qop=auth are taken; none that answers
# without qop (RFC 2069: no client nonce, no count) is, however its header
# seems to carry a qop, and the service records nothing of them.
secure_qop_check() { # server https_url record
    local server=$1 https=$2 record=$3 out line why name kind status sets
    out=$(python3 "$(dirname "${BASH_SOURCE[0]}")/digest_spellings.py" --record "$record" \
        --url "https://127.0.0.1:${https#https://*:}/setbrenvo.cgi" --cacert "$root/etc/ssl/certs/ssl-cert-snakeoil.pem" 2>&1)
    [ "$(grep -c '^{' <<<"$out")" -ge 10 ] || { report "$server: digest spellings" " $out"; return; }
    while IFS= read -r line; do
        IFS=$'\t' read -r name kind status sets < <(python3 -c '
import json, sys
r = json.loads(sys.argv[1]); print("\t".join(str(r[k]) for k in ("name", "kind", "status", "sets")))' "$line")
        why=""
        if [ "$kind" = qop ]; then
            [ "$status" = 200 ] || why=" answered $status;"
            [ "$sets" = 1 ] || why="$why $sets Sets recorded;"
            report "$server: digest with qop=auth, $name: taken" "$why"
        else
            [ "$status" = 200 ] && why=" taken (200);"
            [ "$sets" = 0 ] || why="$why $sets Sets recorded;"
            report "$server: digest without qop, $name: refused ($status)" "$why"
        fi
    done <<<"$out"
}

# Apache's nonce lifetime: the Authorization header of an authorized set,
# sent again 11 s later with another body, is answered 401 (a new nonce).
secure_nonce_lifetime_check() { # https_url record
    local https=$1 record=$2 auth
    curl -s -o /dev/null --digest -u admin:secret --data "channel=4&strength=10" -v --stderr "$work/trace-nonce" \
        "$https/setbrenvo.cgi"
    auth=$(secure_authorization_of "$work/trace-nonce")
    [ -n "$auth" ] || { report "Apache: the Authorization header of a set" " not in curl's trace"; return; }
    sleep 11
    secure_refused "$record" "Apache: that Authorization header 11 s later, another body" 401 none \
        -H "$auth" --data "channel=4&strength=off" "$https/setbrenvo.cgi"
}

# 160 clients sending bodies at 600 B/s to a program over plain HTTP: a
# status read meanwhile answers within the deadline plus 1 s, and no
# program lives past the deadline plus 1 s (slow_bodies.py).
secure_slow_bodies() { # server http_port program
    local server=$1 http_port=$2 program=$3 out why="" limit=6
    out=$(python3 "$(dirname "${BASH_SOURCE[0]}")/slow_bodies.py" --root "$root" --port "$http_port" \
        --path "/cgi-bin/brenvo/$program" --connections 160 --rate 600 --seconds 12 2>&1)
    echo "$server, $program: $out"
    why=$(python3 -c '
import json, sys
r = json.loads(sys.argv[1]); limit = float(sys.argv[2]); why = ""
if r["opened"] < 160: why += " only %d connections opened;" % r["opened"]
if r["status"] != 200 or not r["status_success"]: why += " the status read got %s;" % r["status"]
if r["status_seconds"] is None or r["status_seconds"] > limit: why += " the status read took %s s;" % r["status_seconds"]
if r["longest"] > limit: why += " a program lived %s s;" % r["longest"]
print(why)' "$out" "$limit" 2>&1)
    report "$server: 160 slow bodies to $program: status read and programs within ${limit} s" "$why"
}

# Every kind of answer of the server's, its own error pages and redirects
# included, says that no other page may frame it: the headers of each, and
# headless Chromium refusing to show each in a frame of another page
# (framing.py), beside a control answer without those headers that it
# shows. Each QUIRK ("KIND:REASON") names a kind that the server cannot
# cover, which must then come without the headers, or show as framed.
secure_frame_checks() { # server http_url https_url quirk...
    local server=$1 http=$2 https=$3 row kind url why control_port control_pid out line quirk
    shift 3
    local quirks=("$@")
    local origin=${https%/cgi-bin/brenvo} plain=${http%/cgi-bin/brenvo}
    { printf 'channel=1&x='; head -c 70000 /dev/zero | tr '\0' a; } >"$work/large-form"
    # The headers, by curl: also the answers that a frame cannot ask for.
    for row in "301 to HTTPS|$plain/brenvo/" "301 to the folder|$origin/brenvo" \
        "401|$https/setbrenvo.cgi --data x" "403 over HTTP|$http/setbrenvo.cgi --data x" \
        "403 of a method|$https/getstatus.cgi -X DELETE" "404 of a program|$https/missing.cgi" \
        "404 elsewhere|$origin/missing" "413|$https/getschemaversions.cgi --data-binary @$work/large-form" \
        "TRACE|$origin/ -X TRACE" "NUL in the path|$origin/%00"; do
        quirk=$(secure_quirk "${row%%|*}" "${quirks[@]}")
        if [ -n "$quirk" ]; then
            # shellcheck disable=SC2086 # the row's URL and curl options
            secure_header_check "$server: no framing headers on its answer ${row%%|*}: $quirk" "" \
                "x-frame-options" ${row#*|}
            continue
        fi
        # shellcheck disable=SC2086 # the row's URL and curl options
        secure_frame_headers "$server: framing headers on its answer ${row%%|*}" ${row#*|}
    done
    control_port=$(port_free "$port") || { report "$server: a port for the framing control" " none"; return; }
    mkdir -p "$work/control"
    echo '<p>shown</p>' >"$work/control/index.html"
    /usr/bin/python3 -m http.server "$control_port" --bind 127.0.0.1 --directory "$work/control" >/dev/null 2>&1 &
    control_pid=$!
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$control_port/" && break; sleep 0.1; done
    out=$(timeout 60 /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/framing.py" --control "http://127.0.0.1:$control_port/" \
        "the page=${origin/\/\/*:/\/\/127.0.0.1:}/brenvo/" "a status=$http/getstatus.cgi?channel=1" \
        "401=${https/\/\/*:/\/\/127.0.0.1:}/setbrenvo.cgi" "403 over HTTP=$http/setbrenvo.cgi" \
        "404 of a program=$http/missing.cgi" "404 elsewhere=$plain/missing" "NUL in the path=$plain/%00" 2>&1)
    kill "$control_pid" 2>/dev/null
    wait "$control_pid" 2>/dev/null
    [ "$(grep -c '"refused"' <<<"$out")" = 8 ] || { report "$server: framing in Chromium" " $out"; return; }
    while IFS= read -r line; do
        kind=$(python3 -c 'import json, sys; r = json.loads(sys.argv[1]); print(r["name"], r["refused"])' "$line")
        url=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["url"])' "$line")
        case "$kind" in
        "control False") why="" ;;
        "control True") why=" the control answer, without framing headers, was refused too: the check proves nothing" ;;
        *" True") why="" ;;
        *) why=" Chromium showed it in the frame" ;;
        esac
        quirk=$(secure_quirk "${kind% *}" "${quirks[@]}")
        if [ -n "$quirk" ]; then
            [ "${kind##* }" = False ] && why="" || why=" now refused: the quirk is gone"
            report "$server: ${kind% *} ($url) in a frame: shown, $quirk" "$why"
            continue
        fi
        report "$server: ${kind% *} ($url) in a frame of another page: $([ "${kind% *}" = control ] && echo shown || echo refused)" "$why"
    done <<<"$out"
}

# The reason of KIND among the QUIRKs ("KIND:REASON"), or nothing.
secure_quirk() { # kind quirk...
    local kind=$1 quirk
    shift
    for quirk in "$@"; do
        [ "${quirk%%:*}" = "$kind" ] && { echo "${quirk#*:}"; return; }
    done
}

# X-Frame-Options: DENY once, and one Content-Security-Policy whose
# frame-ancestors is 'none', on the answer to CURL_ARGS.
secure_frame_headers() { # name curl-args...
    local name=$1 headers why=""
    shift
    headers=$(secure_headers_of "$@")
    [ "$(grep -c -i -x -F "x-frame-options: DENY" <<<"$headers")" = 1 ] ||
        why=" x-frame-options: $(grep -i '^x-frame-options:' <<<"$headers" | tr '\n' '|');"
    [ "$(grep -c -i '^content-security-policy:' <<<"$headers")" = 1 ] &&
        grep -q -i "^content-security-policy:.*frame-ancestors 'none'\(;\|\$\)" <<<"$headers" ||
        why="$why content-security-policy: $(grep -i '^content-security-policy:' <<<"$headers" | tr '\n' '|');"
    report "$name" "$why"
}

# 300 clients from 127.0.0.2 sending a request's headers slowly (a line
# every 5 s, never their end): a status read from 127.0.0.1 meanwhile
# answers within the deadline plus 1 s.
secure_slow_headers() { # server http_port
    local server=$1 http_port=$2 out why limit=6
    out=$(python3 "$(dirname "${BASH_SOURCE[0]}")/slow_bodies.py" --root "$root" --port "$http_port" \
        --path /cgi-bin/brenvo/getstatus.cgi --connections 300 --headers --attack-source 127.0.0.2 --seconds 8 2>&1)
    echo "$server, slow headers: $out"
    why=$(python3 -c '
import json, sys
r = json.loads(sys.argv[1]); limit = float(sys.argv[2]); why = ""
if r["opened"] < 300: why += " only %d connections opened;" % r["opened"]
if r["status"] != 200 or not r["status_success"]: why += " the status read got %s;" % r["status"]
if r["status_seconds"] is None or r["status_seconds"] > limit: why += " the status read took %s s;" % r["status_seconds"]
print(why)' "$out" "$limit" 2>&1)
    report "$server: 300 slow headers from one address: a status read from another within ${limit} s" "$why"
}

# With the opt-in snippet for the device's own certificate enabled as the
# docs say: Strict-Transport-Security on the HTTPS answers of the page and
# the programs, never over plain HTTP (where a browser ignores it).
secure_hsts_checks() { # server http_url https_url
    local server=$1 http=$2 https=$3 hsts="strict-transport-security: max-age=31536000"
    secure_header_check "$server, HSTS enabled: the page over HTTPS" "$hsts
$secure_page_headers" "" "${https%/cgi-bin/brenvo}/brenvo/"
    secure_header_check "$server, HSTS enabled: a status answer over HTTPS" "$hsts
$secure_program_headers" "" "$https/getstatus.cgi?channel=1"
    secure_header_check "$server, HSTS enabled: a status answer over HTTP" "$secure_program_headers" \
        strict-transport-security "$http/getstatus.cgi?channel=1"
}
