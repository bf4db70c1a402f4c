#!/usr/bin/env bash
# Start-up budget: a shipped program or library loads only the shared
# libraries its request path calls.
#   check_needed.sh FILE ALLOWED...
# Fails when FILE's NEEDED list names anything outside ALLOWED (sanitizer
# runtimes excepted), or lacks one of ALLOWED.
set -u
file=$1
shift
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
status=0
for lib in $needed; do
    case " $* " in *" $lib "*) continue ;; esac
    case $lib in libasan.so* | libubsan.so*) continue ;; esac
    echo "FAIL $file needs $lib"
    status=1
done
for lib in "$@"; do
    grep -qx "$lib" <<<"$needed" || { echo "FAIL $file does not need $lib"; status=1; }
done
echo "$(basename "$file") needs: $(echo $needed)"
exit $status
