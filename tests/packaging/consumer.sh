#!/usr/bin/env bash
# Other programs of the interface built against the development packages:
# each once with `pkg-config --cflags --libs brenvo` and once with
# find_package(brenvo). One prints the strength list through the installed
# value lists and writers and must write the interface's document byte for
# byte. Then each module library alone: a program that calls a function of
# one module, whose calls reach the modules and libraries it depends on,
# links with find_package naming only that module's target (the others come
# with its declared dependencies), and with pkg-config's flags in their
# order (no link group).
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

# Each module alone: name, the call, what the program prints. The
# strengths are the list of the vocabulary, written out; the channel check
# calls the video-service client, which reads the channel count over GIO;
# the client refuses a channel text that is no path element without a bus;
# a request without REQUEST_METHOD cannot be read (-1, a line on standard
# error).
modules=(
    brenvo_response 'char *list[] = {"off", "10", "20", "30", "40", "50", NULL}; print_strengths(list);' "@$expected"
    brenvo_params 'printf("%d %d\n", is_valid_channel("quad"), is_valid_strength("30"));' "1 1"
    brenvo_video_service 'printf("%d\n", set_channel_value("a/b", "1", "BStrength", G_TYPE_STRING));' "0"
    brenvo_settings 'int n = -1; int error = read_channel("quad", &n); printf("%d %d\n", error, n);' "0 0"
    brenvo_request 'printf("%d\n", serve_request(argc, argv, envp, answer));' "-1"
)
for ((i = 0; i < ${#modules[@]}; i += 3)); do
    module=${modules[i]} want=${modules[i + 2]}
    header=${module#brenvo_}.h
    cat >"$work/$module.c" <<C
#include <stdio.h>
#include <$header>

static int answer(char **envp)
{
    (void)envp;
    return 0;
}

int main(int argc, char **argv, char **envp)
{
    (void)answer;
    ${modules[i + 1]}
    return 0;
}
C
    if [ "${want:0:1}" = @ ]; then
        cp "${want:1}" "$work/$module.expected"
    else
        printf '%s\n' "$want" >"$work/$module.expected"
    fi
done

passed=0 failed=0
run() { # name program [expected]
    local why="" wanted=${3:-$expected}
    if [ ! -x "$2" ]; then
        why=" not built"
    elif ! env -u REQUEST_METHOD LD_LIBRARY_PATH="$libdir" "$2" >"$work/out" 2>"$work/err"; then
        why=" failed: $(head -3 "$work/err")"
    elif ! cmp -s "$work/out" "$wanted"; then
        why=" output differs: $(diff "$wanted" "$work/out" | head -5)"
    fi
    if [ -z "$why" ]; then passed=$((passed + 1)); echo "ok   $1"; else failed=$((failed + 1)); echo "FAIL $1:$why"; fi
}

# pkg-config: the unpacked file, its prefix moved to where it was unpacked
# (libdir and includedir follow it).
mkdir -p "$work/pc"
sed "s|^prefix=.*|prefix=$prefix|" "$libdir/pkgconfig/brenvo.pc" >"$work/pc/brenvo.pc"
flags=$(PKG_CONFIG_PATH=$work/pc pkg-config --cflags --libs brenvo)
echo "pkg-config --cflags --libs brenvo: $flags"
case " $flags " in *" -Wl,--start-group "*) echo "FAIL brenvo.pc links its modules in a group"; failed=$((failed + 1)) ;; esac
built() { # output source
    # shellcheck disable=SC2086 # pkg-config's flags are words
    cc -o "$1" "$2" $flags 2>"$work/cc.log" || cat "$work/cc.log"
}
built "$work/with-pkg-config" "$work/consumer.c"
run "built with pkg-config" "$work/with-pkg-config"
for ((i = 0; i < ${#modules[@]}; i += 3)); do
    module=${modules[i]}
    built "$work/$module-with-pkg-config" "$work/$module.c"
    run "$module, built with pkg-config" "$work/$module-with-pkg-config" "$work/$module.expected"
done

# CMake: the package configuration finds its targets beside itself; each
# program names the targets it calls, and only those.
mkdir -p "$work/cmake-project"
cp "$work/consumer.c" "$work"/brenvo_*.c "$work/cmake-project/"
{
    cat <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(brenvo 1.3 REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE brenvo::brenvo_response brenvo::brenvo_params)
CMAKE
    for ((i = 0; i < ${#modules[@]}; i += 3)); do
        echo "add_executable(${modules[i]} ${modules[i]}.c)"
        echo "target_link_libraries(${modules[i]} PRIVATE brenvo::${modules[i]})"
    done
} >"$work/cmake-project/CMakeLists.txt"
if cmake -S "$work/cmake-project" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
    cmake --build "$work/cmake-build" -- -k >>"$work/cmake.log" 2>&1; then
    :
else
    grep -E "error|undefined" "$work/cmake.log" | head -20
fi
run "built with find_package(brenvo)" "$work/cmake-build/consumer"
for ((i = 0; i < ${#modules[@]}; i += 3)); do
    module=${modules[i]}
    run "$module alone, built with find_package(brenvo)" "$work/cmake-build/$module" "$work/$module.expected"
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
