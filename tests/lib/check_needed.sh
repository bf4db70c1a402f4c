#!/usr/bin/env bash
# Start-up budget: a shipped program or library loads only the shared
# libraries its request path calls, in the order that loads fastest.
#   check_needed.sh FILE EXPECTED...
# Fails unless FILE's NEEDED list, sanitizer runtimes and the dynamic loader
# aside, is EXPECTED in that order. The loader is in every process anyway;
# code built with the stack protector for 32-bit ARM names it, for the
# guard value it holds.
set -u
file=$1
shift
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' |
    grep -v -E '^(lib(asan|ubsan)\.so|ld-linux)' | tr '\n' ' ')
expected="$* "
echo "$(basename "$file") needs: $needed"
if [ "$needed" != "$expected" ]; then
    echo "FAIL expected: $expected"
    exit 1
fi
