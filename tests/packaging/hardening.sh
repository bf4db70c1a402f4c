#!/usr/bin/env bash
# Every shipped program and library is built with Debian's hardening flags.
#   hardening.sh [--commands compile_commands.json] [--debug DIR] PATH...
# PATH is an ELF file, an archive of objects or a folder searched for them
# (*.cgi, *.so.*, *.a and executables). Checked from the files themselves:
#   - programs are position-independent executables (PIE flag);
#   - programs and shared libraries have full RELRO (a GNU_RELRO segment and
#     BIND_NOW);
#   - every compile unit from the source tree (names relative to it, as the
#     file-prefix map leaves them) was compiled with -fstack-protector-strong
#     (the producer string of the debug information; for a stripped file,
#     that of its separate debug file under --debug DIR, by build ID).
# Preprocessor and warning flags leave no trace in the objects, so with
# --commands every compile of a product source (src/, platform/) must carry
# -D_FORTIFY_SOURCE=2, -Wformat and -Werror=format-security.
set -u
commands="" debug_dir=""
while [ $# -gt 0 ]; do
    case "$1" in
    --commands) commands=$2; shift 2 ;;
    --debug) debug_dir=$2; shift 2 ;;
    *) break ;;
    esac
done

# shellcheck source=tests/lib/check.sh
. "$(dirname "$0")/../lib/check.sh"
report() { check_report "$@"; }

is_elf() { [ "$(head -c 4 "$1" | od -An -c | tr -d ' ')" = '177ELF' ]; }

targets=()
for path in "$@"; do
    if [ -d "$path" ]; then
        while IFS= read -r file; do
            case "$file" in
            *.a) targets+=("$file") ;;
            *) is_elf "$file" && targets+=("$file") ;;
            esac
        done < <(find "$path" -type f \( -name '*.cgi' -o -name '*.so.*' -o -name '*.a' -o -perm -u+x \) \
            -not -path '*/CMakeFiles/*' | sort)
    else
        targets+=("$path")
    fi
done
[ "${#targets[@]}" -gt 0 ] || { echo "FAIL nothing to check in: $*"; exit 1; }

# The debug information of FILE: the file itself, or its separate debug file.
debug_file() {
    if readelf -S -W "$1" 2>/dev/null | grep -q ' \.debug_info '; then
        echo "$1"
        return
    fi
    [ -n "$debug_dir" ] || return
    local id
    id=$(readelf -n "$1" | sed -n 's/.*Build ID: \([0-9a-f]*\).*/\1/p' | head -1)
    [ -n "$id" ] && [ -f "$debug_dir/${id:0:2}/${id:2}.debug" ] && echo "$debug_dir/${id:0:2}/${id:2}.debug"
}

# Compile units of the source tree whose producer lacks the stack protector.
unprotected_units() { # file
    readelf --debug-dump=info --dwarf-depth=1 "$1" 2>/dev/null | awk '
        /DW_TAG_compile_unit/ { producer = "" }
        /DW_AT_producer/ { producer = $0 }
        /DW_AT_name/ {
            name = $NF
            if (name ~ /^(src|platform|tools|bench)\// && producer !~ /-fstack-protector-strong/) print name
        }' | sort -u | tr '\n' ' '
}

for file in "${targets[@]}"; do
    name=${file#"$PWD"/}
    why=""
    case "$file" in
    *.a) ;;
    *)
        header=$(readelf -h "$file" | sed -n 's/^ *Type: *\([A-Z]*\).*/\1/p')
        dynamic=$(readelf -d "$file")
        if readelf -lW "$file" | grep -q ' INTERP '; then
            [ "$header" = DYN ] && grep -q 'FLAGS_1.*PIE' <<<"$dynamic" || why="$why not PIE;"
        fi
        readelf -lW "$file" | grep -q ' GNU_RELRO ' || why="$why no RELRO;"
        grep -q -E '\(FLAGS\).*BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || why="$why no BIND_NOW;"
        ;;
    esac
    info=$(debug_file "$file")
    if [ -z "$info" ]; then
        why="$why no debug information to read the compile flags from;"
    else
        units=$(unprotected_units "$info")
        [ -z "$units" ] || why="$why without -fstack-protector-strong: $units;"
        readelf --debug-dump=info --dwarf-depth=1 "$info" 2>/dev/null |
            grep -q -E 'DW_AT_name.*: (src|platform|tools|bench)/' || why="$why no compile unit of the source tree;"
    fi
    report "$name" "$why"
done

if [ -n "$commands" ]; then
    missing=$(python3 - "$commands" <<'PY'
import json, sys, shlex
need = ["-D_FORTIFY_SOURCE=2", "-Wformat", "-Werror=format-security", "-fstack-protector-strong"]
for entry in json.load(open(sys.argv[1])):
    path = entry["file"]
    if "/src/" not in path and "/platform/" not in path:
        continue
    words = entry.get("arguments") or shlex.split(entry["command"])
    lacking = [flag for flag in need if flag not in words]
    if lacking:
        print(f"{path}: {' '.join(lacking)}")
PY
)
    count=$(grep -c -E '"file": ".*/(src|platform)/' "$commands")
    why=""
    [ "$count" -gt 0 ] || why=" no product source in $commands;"
    [ -z "$missing" ] || why="$why $missing"
    report "compile commands ($count product sources)" "$why"
fi

check_summary
