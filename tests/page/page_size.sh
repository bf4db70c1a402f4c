#!/usr/bin/env bash
# The settings page as a device serves it: every file of WWW together at
# most LIMIT bytes as a browser receives them, gzip-compressed as the
# package ships them (FILE.gz, gzip -9 -n), and at most RAW_LIMIT bytes as
# they are, for a client that takes no gzip; no address outside the device
# in any of them (the device is often offline; the page names only its own
# paths). Its modules import one another by path on the device
# ("./group.js"); a module from elsewhere, or one named by a package name,
# is refused.
#   page_size.sh WWW LIMIT RAW_LIMIT
set -u
www=$1 limit=$2 raw_limit=$3
total=$(cat "$www"/* | wc -c)
compressed=0
for file in "$www"/*; do
    compressed=$((compressed + $(gzip -9 -n -c "$file" | wc -c)))
done
echo "settings page: $compressed bytes compressed (at most $limit), $total as they are" \
    "(at most $raw_limit), in $(find "$www" -mindepth 1 -maxdepth 1 | wc -l) files"
status=0
[ "$compressed" -le "$limit" ] || { echo "FAIL: over $limit bytes compressed" >&2; status=1; }
[ "$total" -le "$raw_limit" ] || { echo "FAIL: over $raw_limit bytes as they are" >&2; status=1; }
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
