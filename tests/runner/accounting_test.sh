#!/usr/bin/env bash
# The test runner's own accounting (scripts/lib/ctest-runs.sh, as
# scripts/test runs each preset) on a small CTest project of its own:
#   - a test that passes is passed;
#   - one that fails on both runs is failed, never flaky;
#   - one that fails, then passes on its rerun, is flaky;
#   - one labelled no-rerun that fails is failed and runs once only, though
#     it would pass a second time;
#   - one that fails with a sanitizer's report, then passes, is failed;
#   - with reruns off, the one that would pass a second time is failed;
#   - the closing line's numbers add up to the tests run.
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=scripts/lib/ctest-runs.sh
. "$here/../../scripts/lib/ctest-runs.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A test that fails on its first run only: it leaves a mark in the build
# folder, which every run of the project starts without.
cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.21)
project(accounting NONE)
enable_testing()
set(once "if [ -e \"$1\" ]; then echo second run; exit 0; fi; : >\"$1\"; echo first run")
add_test(NAME passes COMMAND sh -c "echo fine")
add_test(NAME fails_twice COMMAND sh -c "echo broken; exit 1")
add_test(NAME fails_then_passes COMMAND sh -c "${once}; exit 1" sh ${CMAKE_BINARY_DIR}/then)
add_test(NAME never_rerun COMMAND sh -c "echo run >>\"$1.runs\"; ${once}; exit 1" sh
  ${CMAKE_BINARY_DIR}/never)
set_tests_properties(never_rerun PROPERTIES LABELS no-rerun)
add_test(NAME sanitizer_report COMMAND sh -c
  "${once}; echo '==1==ERROR: AddressSanitizer: heap-use-after-free'; exit 1" sh
  ${CMAKE_BINARY_DIR}/sanitizer)
CMAKE

failures=0
check() { # what expected actual
    if [ "$2" = "$3" ]; then
        echo "ok   $1"
    else
        echo "FAIL $1: expected '$2', got '$3'"
        failures=$((failures + 1))
    fi
}

run() { # build-dir rerun
    rm -rf "$1"
    cmake -S "$work" -B "$1" >/dev/null || exit 1
    ctest_counted accounting "$1/runs" "$2" --test-dir "$1" >"$1.out" 2>&1
    echo $? >"$1.status"
}

run "$work/b" 1
out=$(cat "$work/b.out")
check "the counts with reruns" "1 3 1" "$COUNTED_PASSED $COUNTED_FAILED $COUNTED_FLAKY"
check "the closing line" "accounting: 1 passed, 3 failed, 1 flaky" "$(tail -n 1 "$work/b.out")"
check "the totals add up to the tests run" 5 $((COUNTED_PASSED + COUNTED_FAILED + COUNTED_FLAKY))
check "a failed run returns 1" 1 "$(cat "$work/b.status")"
check "failed twice is failed" 1 "$(grep -c '^FAILED twice: fails_twice$' <<<"$out")"
check "failed then passed is flaky" 1 \
    "$(grep -c '^FLAKY fails_then_passes: failed, then passed on its rerun$' <<<"$out")"
check "only that one is flaky" 1 "$(grep -c '^FLAKY' <<<"$out")"
check "the flaky tests named" fails_then_passes "$COUNTED_FLAKES"
check "a no-rerun test is not rerun" 1 "$(grep -c '^FAILED (not rerun): never_rerun$' <<<"$out")"
check "a no-rerun test ran once" 1 "$(wc -l <"$work/b/never.runs")"
check "a sanitizer's report is never made good by a rerun" 1 \
    "$(grep -c '^FAILED: sanitizer_report: its first run reported' <<<"$out")"
check "the flaky test's outputs, both runs" "first run second run" \
    "$(sed -n '/^--- fails_then_passes, first run:/,/^FAILED\|^accounting:/p' <<<"$out" |
        grep -o -E '(first|second) run$' | tr '\n' ' ' | sed 's/ $//')"

run "$work/c" 0
check "the counts without reruns" "1 4 0" "$COUNTED_PASSED $COUNTED_FAILED $COUNTED_FLAKY"
check "no rerun at all" 0 "$(grep -c 'once more' "$work/c.out")"

# Only passes: nothing rerun, nothing failed.
sed -i '/^add_test(NAME \(fails\|never\|sanitizer\)/,/^$/d; /set_tests_properties/d; /^  /d' \
    "$work/CMakeLists.txt"
run "$work/d" 1
check "a run that passes" "1 0 0 0" \
    "$COUNTED_PASSED $COUNTED_FAILED $COUNTED_FLAKY $(cat "$work/d.status")"

[ "$failures" -eq 0 ] || { cat "$work/b.out"; exit 1; }
