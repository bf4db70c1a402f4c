#!/usr/bin/env bash
# The README's test prerequisites (between <!-- test-prerequisites --> and
# its end marker: the packages of its apt-get install lines and of its
# comments' "PRESET: PACKAGE..." lists) are the packages that
# scripts/test --install installs for the presets
# (BRENVO_TEST_PACKAGES of scripts/lib/packages.sh), no more, no fewer.
#   readme_prerequisites.sh TOP
set -u
top=$1
# shellcheck source=scripts/lib/packages.sh
. "$top/scripts/lib/packages.sh"
readme=$(awk '$0 == "<!-- test-prerequisites -->" { on = 1; next }
    $0 == "<!-- end test-prerequisites -->" { on = 0 }
    !on { next }
    { sub(/^ +/, "") }
    /^# [a-z]+: / { gsub(/[a-z]+: |[#;]/, ""); print; next }
    /^apt-get install / { sub(/^apt-get install /, ""); going = 1 }
    going { line = $0; going = sub(/\\$/, "", line); print line }' "$top/README.md" |
    tr ' ' '\n' | sed '/^$/d' | sort -u)
wanted=$(tr -s ' \n' '\n' <<<"$BRENVO_TEST_PACKAGES" | sed '/^$/d' | sort -u)
missing=$(comm -13 <(echo "$readme") <(echo "$wanted") | tr '\n' ' ')
extra=$(comm -23 <(echo "$readme") <(echo "$wanted") | tr '\n' ' ')
if [ -z "$readme" ] || [ -n "$missing" ] || [ -n "$extra" ]; then
    echo "FAIL the README's test prerequisites differ from scripts/lib/packages.sh"
    echo "     not in the README: ${missing:-none}"
    echo "     not installed by scripts/test --install: ${extra:-none}"
    exit 1
fi
echo "ok   the README names the $(wc -l <<<"$wanted") packages that scripts/test --install installs for the presets"
