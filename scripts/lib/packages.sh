# shellcheck shell=bash
# shellcheck disable=SC2034 # the lists are for the scripts that source this
# Debian packages the project builds, tests and runs with. Sourced by the
# scripts; installs only what is missing (as root), updating the package
# lists once when something has to be installed.
#
#   BRENVO_RUN_PACKAGES        scripts/demo: build the programs and the
#                              simulator, serve them on lighttpd with a bus
#   BRENVO_TEST_PACKAGES       scripts/test's presets and the benchmarks
#   BRENVO_DEVICE_PACKAGES     scripts/device and its test: debootstrap,
#                              qemu-system-arm, mke2fs, ssh, autopkgtest,
#                              dch (the previous version's packages)
#   BRENVO_PACKAGING_PACKAGES  scripts/test-packages: build-essential, the
#                              tools (iproute2: the install test's network
#                              namespace; autopkgtest: the packages' own
#                              tests in a fresh root), and every build
#                              dependency that debian/control names (read
#                              from it)
#
# dpkg-dev gives dpkg-buildflags, from which every build takes Debian's
# hardening flags (cmake/Hardening.cmake).

BRENVO_RUN_PACKAGES="cmake make g++ dpkg-dev pkg-config libglib2.0-dev libglib2.0-bin googletest libgtest-dev libgmock-dev
    lighttpd curl dbus-daemon dbus-bin"
BRENVO_TEST_PACKAGES="$BRENVO_RUN_PACKAGES libxml2-utils
    git valgrind time binutils apache2-utils shellcheck shfmt procps libxml2-dev clang clang-format clang-tidy cppcheck libclang-rt-14-dev
    qemu-user g++-arm-linux-gnueabihf binutils-arm-linux-gnueabihf
    busybox apache2 nginx-light fcgiwrap python3 iproute2
    chromium chromium-driver python3-selenium python3-trio-websocket lighttpd-mod-openssl openssl nodejs
    libc6-dev:armhf libstdc++6:armhf libglib2.0-dev:armhf libgtest-dev:armhf libgmock-dev:armhf"

BRENVO_DEVICE_PACKAGES="debootstrap qemu-system-arm e2fsprogs openssh-client curl openssl autopkgtest devscripts"

# npm for the page tests' accessibility checker: Debian's, unless a node
# that brings its own npm is installed.
command -v npm >/dev/null 2>&1 || BRENVO_TEST_PACKAGES="$BRENVO_TEST_PACKAGES npm"

# The settings page tests' accessibility checker: the axe-core that
# tests/page/axe pins (its lock file holds the version and its integrity),
# installed with npm into build/axe of the clone at TOP, never into a
# package; again only when the lock file changed.
brenvo_install_axe() { # TOP
    local pinned=$1/tests/page/axe dir=$1/build/axe
    if cmp -s "$pinned/package-lock.json" "$dir/package-lock.json" &&
        [ -f "$dir/node_modules/axe-core/axe.min.js" ]; then
        return 0
    fi
    mkdir -p "$dir" && cp "$pinned/package.json" "$pinned/package-lock.json" "$dir/" &&
        npm ci --prefix "$dir" --ignore-scripts --no-audit --no-fund --loglevel=error
}

# The Build-Depends of debian/control as package names: versions,
# architecture lists and build profiles dropped, the first of alternatives,
# debhelper-compat as the debhelper that provides it. Every profile's
# dependencies count: scripts/test-packages builds with and without the
# test suite.
brenvo_build_depends() { # control file
    sed -n '/^Build-Depends:/,/^[^ ]/{/^Build-Depends:/{s/^Build-Depends://;p;d};/^ /p}' "$1" |
        tr ',' '\n' | sed -E 's/\|.*//; s/\([^)]*\)//g; s/\[[^]]*\]//g; s/<[^>]*>//g; s/^ +//; s/ +$//' |
        sed -e '/^$/d' -e 's/^debhelper-compat$/debhelper/' | sort -u | tr '\n' ' '
}

BRENVO_PACKAGING_PACKAGES="build-essential dpkg-dev devscripts lintian debootstrap fakeroot iproute2 autopkgtest
    $(brenvo_build_depends "$(dirname "${BASH_SOURCE[0]}")/../../debian/control")"

brenvo_missing_packages() {
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            echo "$package"
    done
}

# ensure_packages PACKAGE...
ensure_packages() {
    local missing
    case " $* " in
    *:armhf*)
        dpkg --print-foreign-architectures | grep -qx armhf || dpkg --add-architecture armhf
        ;;
    esac
    missing=$(brenvo_missing_packages "$@")
    [ -n "$missing" ] || return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages (install them as root): $missing" >&2
        return 1
    fi
    echo "installing: $(tr -s ' \n' ' ' <<<"$missing")"
    # shellcheck disable=SC2086 # a list of package names
    apt-get update -q >/dev/null &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >/dev/null
}
