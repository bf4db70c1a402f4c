#!/usr/bin/env bash
# A firmware image from cmake --install: for each prefix given at install
# time (DESTDIR=IMAGE cmake --install BUILD --prefix PREFIX), the web-server
# snippets are where the web server's configuration for that prefix is
# (/etc for /usr), and every path that their configuration lines and
# brenvo.pc name exists in the image: the programs, the settings page, the
# password files, the headers and libraries, the pkg-config prefix.
#   image.sh BUILD_DIR
# Paths of a web server's own folders (its log folder, which its package
# makes and owns) are named, not looked for.
set -u
build=$1
top=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck source=tests/lib/check.sh
. "$(dirname "$0")/../lib/check.sh"
report() { check_report "$@"; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/check"
check_init "$work/check"

# The absolute paths of the configuration lines of a snippet (not its
# comments), without a trailing slash.
configured_paths() { # file
    grep -v -E '^[[:space:]]*#' "$1" | grep -o -E '(^|[[:space:]"=])/(usr|etc|var|opt)[^[:space:]"<>]*' |
        sed -E 's/^[[:space:]"=]//; s|/$||' | sort -u
}

# The web server's own folders, which the image's web server brings.
servers_own() { # path
    case "$1" in */log/lighttpd/*) return 0 ;; esac
    return 1
}

check_image() { # prefix sysconfdir localstatedir
    local prefix=$1 etc=$2 var=$3 image="$work/image${1//\//_}" why path snippet pc
    why=""
    DESTDIR=$image cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
        why=" cmake --install failed: $(tail -5 "$work/install.log")"
    report "cmake --install --prefix $prefix into an image" "$why"
    [ -z "$why" ] || return

    for snippet in "$etc/lighttpd/conf-available/90-brenvo-cgi.conf" "$etc/apache2/conf-available/brenvo-cgi.conf"; do
        why=""
        [ -f "$image$snippet" ] || { report "--prefix $prefix: $snippet" " not in the image:
$(cd "$image" && find . -name '*brenvo-cgi.conf')"; continue; }
        local named=0
        while IFS= read -r path; do
            named=$((named + 1))
            if servers_own "$path"; then
                [[ "$path" == "$var/log/lighttpd/"* ]] || why="$why $path is not in $var/log/lighttpd;"
                echo "   $snippet names $path (the web server's own folder)"
            elif [ ! -e "$image$path" ]; then
                why="$why $path is not in the image;"
            fi
            case "$path" in "$prefix"/* | "$etc"/* | "$var"/*) ;; *) why="$why $path is outside $prefix, $etc and $var;" ;; esac
        done < <(configured_paths "$image$snippet")
        [ "$named" -ge 3 ] || why="$why only $named paths found;"
        report "--prefix $prefix: every path of $snippet in the image" "$why"
    done
    why=""
    for file in "$etc/lighttpd/conf-available/91-brenvo-cgi-hsts.conf" "$etc/apache2/conf-available/brenvo-cgi-hsts.conf"; do
        [ -f "$image$file" ] || why="$why no $file;"
    done
    report "--prefix $prefix: the HSTS snippets beside the others" "$why"
    why=""
    cmp -s "$image$prefix/share/man/man1/brenvo-video-service-sim.1" "$top/debian/brenvo-video-service-sim.1" ||
        why=" no $prefix/share/man/man1/brenvo-video-service-sim.1 like debian/'s"
    report "--prefix $prefix: the simulator's manual page" "$why"
    why=""
    for file in "$etc/lighttpd/brenvo.htdigest" "$etc/apache2/brenvo.htdigest"; do
        [ "$(stat -c '%a %s' "$image$file" 2>/dev/null)" = "640 0" ] ||
            why="$why $file: $(stat -c '%a, %s bytes' "$image$file" 2>&1);"
    done
    report "--prefix $prefix: the password files empty, 0640" "$why"

    # brenvo.pc: its prefix, and each folder and library it names.
    why=""
    pc=$(cd "$image" && find . -name brenvo.pc | sed 's|^\.||')
    [ -n "$pc" ] || { report "--prefix $prefix: brenvo.pc" " not in the image"; return; }
    local pc_prefix libdir includedir lib
    pc_prefix=$(sed -n 's/^prefix=//p' "$image$pc")
    [ "$pc_prefix" = "$prefix" ] || why=" prefix=$pc_prefix;"
    [[ "$pc" == "$prefix"/* ]] || why="$why installed as $pc;"
    libdir=$(PKG_CONFIG_PATH="$image$(dirname "$pc")" pkg-config --variable=libdir brenvo)
    includedir=$(PKG_CONFIG_PATH="$image$(dirname "$pc")" pkg-config --variable=includedir brenvo)
    [ -d "$image$libdir" ] || why="$why libdir $libdir is not in the image;"
    [ -f "$image$includedir/brenvo/response.h" ] || why="$why no $includedir/brenvo/response.h;"
    [ -f "$image$includedir/cgiparser.h" ] || why="$why no $includedir/cgiparser.h;"
    while IFS= read -r lib; do
        [ -e "$image$libdir/lib$lib.a" ] || [ -e "$image$libdir/lib$lib.so" ] || why="$why no lib$lib in $libdir;"
    done < <(sed -n 's/^Libs: //p' "$image$pc" | grep -o -E '(^| )-l[a-z_0-9]+' | sed 's/ *-l//')
    report "--prefix $prefix: brenvo.pc (prefix=$pc_prefix) names what the image holds" "$why"
}

# The configuration and state folders for PREFIX: GNUInstallDirs' rule, or
# the build's own absolute folder (a package build configures /etc, /var).
cached() { # variable
    sed -n "s|^$1:[A-Z]*=||p" "$build/CMakeCache.txt"
}
system_dir() { # prefix variable default
    local configured
    configured=$(cached "$2")
    case "$configured" in
    /*) echo "$configured" ;;
    *)
        case "$1" in
        /usr) echo "/$3" ;;
        /opt/*) echo "/$3$1" ;;
        *) echo "$1/$3" ;;
        esac
        ;;
    esac
}
for prefix in /usr /usr/local /opt/brenvo; do
    check_image "$prefix" "$(system_dir "$prefix" CMAKE_INSTALL_SYSCONFDIR etc)" \
        "$(system_dir "$prefix" CMAKE_INSTALL_LOCALSTATEDIR var)"
done
check_summary
