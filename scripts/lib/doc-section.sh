# shellcheck shell=bash
# replace_doc_section FILE NAME SECTION_FILE: puts SECTION_FILE into the
# Markdown FILE between the markers <!-- NAME --> and <!-- end NAME -->,
# replacing what was there, or appends it (and the markers) when absent.
replace_doc_section() {
    local doc=$1 name=$2 section=$3
    mkdir -p "$(dirname "$doc")"
    [ -f "$doc" ] || printf '# Performance\n' >"$doc"
    if grep -qF "<!-- $name -->" "$doc"; then
        awk -v file="$section" -v begin="<!-- $name -->" -v end="<!-- end $name -->" '
            $0 == begin { print; while ((getline line < file) > 0) print line; skip = 1; next }
            $0 == end { skip = 0 }
            !skip { print }' "$doc" >"$doc.tmp"
    else
        { cat "$doc"; printf '\n<!-- %s -->\n' "$name"; cat "$section"; printf '<!-- end %s -->\n' "$name"; } >"$doc.tmp"
    fi
    mv "$doc.tmp" "$doc"
}
