#!/usr/bin/env bash
# A manual page names every option that its program takes, and no other:
# the long options of the program's help (HELP_OPTION, --help-all unless
# given) against the .BI/.B option entries of the page.
#   manual_page.sh PROGRAM MANUAL_PAGE [HELP_OPTION]
set -u
program=$1 page=$2 help=${3:---help-all}
from_help=$("$program" "$help" 2>&1 | grep -o -E '^ +(-[a-z], )?--[a-z][a-z-]*' | sed -E 's/^ *(-[a-z], )?--//' |
    grep -v -x -E 'help|help-all' | sort -u)
from_page=$(grep -E '^\.BI? ' "$page" | grep -o -E '^\.BI? \\-\\-[a-z\\-]+' | sed -E 's/^\.BI? //; s/\\-/-/g; s/^--//' | sort -u)
[ -n "$from_help" ] || { echo "no options in $program $help"; exit 1; }
missing=$(comm -23 <(echo "$from_help") <(echo "$from_page"))
extra=$(comm -13 <(echo "$from_help") <(echo "$from_page"))
words() { tr '\n' ' ' <<<"$1"; }
[ -z "$missing" ] || echo "options the manual page leaves out: $(words "$missing")"
[ -z "$extra" ] || echo "options of the manual page the program does not take: $(words "$extra")"
[ -z "$missing$extra" ] && echo "the manual page names the $(wc -l <<<"$from_help") options: $(words "$from_help")"
[ -z "$missing$extra" ]
