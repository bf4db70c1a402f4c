#!/usr/bin/env bash
# Another program of the interface built against the development packages:
# once with `pkg-config --cflags --libs brenvo`, once with
# find_package(brenvo). Each prints the strength list through the installed
# modules and must write the interface's document byte for byte.
#   consumer.sh DEB_DIR WORK_DIR EXPECTED_DOCUMENT
set -u
deb_dir=$1 work=$2 expected=$3
rm -rf "$work"
mkdir -p "$work"
# Unpacked where a shell can pass pkg-config's flags on: its output does not
# quote a prefix with a space in it (a build folder such as "/root/my
# project/build"), and an installed system has /usr.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
for package in libbrenvo-dev libcgiparser-dev libcgiparser1; do
    dpkg-deb -x "$(ls "$deb_dir/${package}_"*.deb)" "$unpacked" || exit 1
done
prefix=$unpacked/usr
libdir=$(dirname "$(find "$prefix/lib" -name libcgiparser.so -print -quit)")

cat >"$work/consumer.c" <<'C'
#include <params.h>
#include <response.h>

int main(void)
{
    char **strengths = get_strengths();
    print_strengths(strengths);
    g_strfreev(strengths);
    return 0;
}
C

passed=0 failed=0
run() { # name program
    local why=""
    if [ ! -x "$2" ]; then
        why=" not built"
    elif ! LD_LIBRARY_PATH=$libdir "$2" >"$work/out" 2>"$work/err"; then
        why=" failed: $(head -3 "$work/err")"
    elif ! cmp -s "$work/out" "$expected"; then
        why=" document differs: $(diff "$expected" "$work/out" | head -5)"
    fi
    if [ -z "$why" ]; then passed=$((passed + 1)); echo "ok   $1"; else failed=$((failed + 1)); echo "FAIL $1:$why"; fi
}

# pkg-config: the unpacked file, its prefix moved to where it was unpacked
# (libdir and includedir follow it).
mkdir -p "$work/pc"
sed "s|^prefix=.*|prefix=$prefix|" "$libdir/pkgconfig/brenvo.pc" >"$work/pc/brenvo.pc"
flags=$(PKG_CONFIG_PATH=$work/pc pkg-config --cflags --libs brenvo)
echo "pkg-config --cflags --libs brenvo: $flags"
# shellcheck disable=SC2086 # the flags, split as a makefile splits them
cc -o "$work/with-pkg-config" "$work/consumer.c" $flags 2>"$work/cc.log" || cat "$work/cc.log"
run "built with pkg-config" "$work/with-pkg-config"

# CMake: the package configuration finds its targets beside itself.
mkdir -p "$work/cmake-project"
cp "$work/consumer.c" "$work/cmake-project/"
cat >"$work/cmake-project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(brenvo 1.3 REQUIRED)
add_executable(consumer consumer.c)
# The channel check of brenvo_params calls the video-service client, which
# the program links itself.
target_link_libraries(consumer PRIVATE brenvo::brenvo_response brenvo::brenvo_params brenvo::brenvo_video_service)
CMAKE
if cmake -S "$work/cmake-project" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake-build" >>"$work/cmake.log" 2>&1; then
    :
else
    tail -20 "$work/cmake.log"
fi
run "built with find_package(brenvo)" "$work/cmake-build/consumer"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
