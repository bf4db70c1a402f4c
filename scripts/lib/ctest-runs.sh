# shellcheck shell=bash
# A ctest run, CTest's own rerun of the tests that failed in it, and the
# count of both from CTest's JUnit reports (ctest_junit.py). Sourced by
# scripts/test; its own test is tests/runner/accounting_test.sh.
#
#   ctest_counted NAME DIR RERUN CTEST_ARGUMENT...
#       runs ctest with the arguments and its JUnit report in DIR/junit.xml
#       (its lines other than those of passed tests shown, all of them in
#       DIR/ctest.log). When a test failed and RERUN is 1, the failed tests
#       not labelled no-rerun run once more, one at a time (chosen by name
#       from the report and ctest --show-only=json-v1, since ctest
#       --rerun-failed does not heed -LE; report DIR/rerun.xml); with RERUN
#       0 nothing is rerun. Prints each failed and flaky test with its
#       outputs and the closing line "NAME: P passed, F failed, K flaky",
#       and sets COUNTED_PASSED, COUNTED_FAILED, COUNTED_FLAKY and
#       COUNTED_FLAKES (the flaky tests' names, separated by spaces). When
#       ctest wrote no report, that is one failed test. Returns 1 when a
#       test failed, else 0.

_ctest_runs_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

ctest_counted() {
    local name=$1 dir rerun=$3 status
    dir=$(realpath -m "$2")
    shift 3
    local junit=$dir/junit.xml again=$dir/rerun.xml counts=$dir/counts
    COUNTED_PASSED=0 COUNTED_FAILED=0 COUNTED_FLAKY=0 COUNTED_FLAKES=""
    mkdir -p "$dir"
    rm -f "$junit" "$again" "$counts"
    ctest "$@" --output-junit "$junit" 2>&1 | tee "$dir/ctest.log" |
        grep -v -E '^ *([0-9]+/[0-9]+ Test +#[0-9]+: .* Passed| *Start +[0-9]+:)'
    status=${PIPESTATUS[0]}
    if [ ! -s "$junit" ]; then
        echo "$name: ctest wrote no report"
        COUNTED_FAILED=1
        return 1
    fi
    local reports=("$junit")
    local selection=""
    if [ "$rerun" = 1 ] && [ "$status" -ne 0 ]; then
        ctest "$@" --show-only=json-v1 >"$dir/tests.json" 2>"$dir/tests.err" &&
            selection=$(python3 "$_ctest_runs_dir/ctest_junit.py" rerun "$junit" "$dir/tests.json")
    fi
    if [ -n "$selection" ]; then
        echo "=== $name: the failed tests once more, one at a time (not those labelled no-rerun)"
        ctest "$@" -R "$selection" -j 1 --output-junit "$again" >"$dir/rerun.log" 2>&1
        [ -s "$again" ] && reports+=("$again")
    fi
    python3 "$_ctest_runs_dir/ctest_junit.py" summary "$name" "${reports[@]}" --counts "$counts" ||
        { COUNTED_FAILED=1; return 1; }
    # shellcheck disable=SC2034 # for the caller
    read -r COUNTED_PASSED COUNTED_FAILED COUNTED_FLAKY <"$counts"
    COUNTED_FLAKES=$(sed -n 's/^flaky //p' "$counts" | tr '\n' ' ')
    COUNTED_FLAKES=${COUNTED_FLAKES% }
    [ "$COUNTED_FAILED" -eq 0 ]
}
