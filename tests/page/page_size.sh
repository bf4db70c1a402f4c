#!/usr/bin/env bash
# The settings page as a device serves it: every file of WWW together at
# most LIMIT bytes, and no address outside the device in any of them (the
# device is often offline; the page names only its own paths). Its modules
# import one another by path on the device ("./group.js"); a module from
# elsewhere, or one named by a package name, is refused.
#   page_size.sh WWW LIMIT
set -u
www=$1 limit=$2
total=$(cat "$www"/* | wc -c)
echo "settings page: $total bytes in $(find "$www" -mindepth 1 -maxdepth 1 | wc -l) files (at most $limit)"
status=0
[ "$total" -le "$limit" ] || { echo "FAIL: over $limit bytes" >&2; status=1; }
if grep -n -E '(src|href)="(https?:)?//|url\((https?:)?//|fetch\((`|.)https?:' "$www"/*; then
    echo "FAIL: the page loads something from elsewhere (above)" >&2
    status=1
fi
if grep -n -o -E "(from|import)[[:space:]]*\(?[[:space:]]*['\"\`][^'\"\`]*" "$www"/* |
    grep -v -E ":(from|import)[[:space:]]*\(?[[:space:]]*['\"\`](\./|\.\./|/[^/])"; then
    echo "FAIL: a module that is not a path on the device (above)" >&2
    status=1
fi
exit $status
