#!/usr/bin/env bash
# page_size.sh itself: a page of modules that import one another by path
# passes; each way of loading a module or a file from elsewhere fails it.
#   page_size_test.sh PAGE_SIZE_SH
set -u
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
# expected status, name, then the lines of a page's script
run() {
    local expected=$1 name=$2 got
    shift 2
    rm -rf "${work:?}/www" && mkdir "$work/www"
    printf '<script type="module" src="main.js"></script>\n<link rel="modulepreload" href="view.js">\n' \
        >"$work/www/index.html"
    printf '%s\n' "$@" >"$work/www/main.js"
    bash "$check" "$work/www" 20480 51200 >/dev/null 2>&1
    got=$?
    if [ "$got" -ne "$expected" ]; then
        echo "FAIL: $name: status $got, not $expected"
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}
run 0 "modules by path" "import { a } from './view.js';" "import b from '../x.js';" \
    "import '/brenvo/c.js';" "const d = await import('./d.js');"
run 1 "a module from another site" "import { a } from 'https://cdn.example/a.js';"
run 1 "a module from another site, without the scheme" 'import a from "//cdn.example/a.js";'
run 1 "a module by package name" "import a from 'lodash';"
run 1 "a module imported for its effect" "import 'http://cdn.example/a.js';"
# shellcheck disable=SC2016 # the backquotes are the script's own
run 1 "a module imported later" 'const a = await import(`https://cdn.example/a.js`);'
run 1 "a fetch from elsewhere" "fetch('https://cdn.example/data');"
run 1 "too large as it is" "$(head -c 52000 /dev/zero | tr '\0' x)"
run 1 "too large compressed" "$(head -c 30000 /dev/urandom | base64 -w 0)"
# A preload from elsewhere, in the page itself.
printf 'export const a = 1;\n' >"$work/www/main.js"
printf '<link rel="modulepreload" href="https://cdn.example/a.js">\n' >"$work/www/index.html"
if bash "$check" "$work/www" 20480 51200 >/dev/null 2>&1; then
    echo "FAIL: a preload from elsewhere passed"
    failures=$((failures + 1))
else
    echo "ok: a preload from elsewhere"
fi
exit $((failures > 0))
