#!/usr/bin/env bash
# Start-up budget of the programs without a bus, in the build under test:
# instructions from exec to exit (callgrind) against the floor program.
#   startup_budget.sh FLOOR BUDGET PROGRAM [BUDGET PROGRAM]...
# Fails when a program costs more than BUDGET times the floor.
# scripts/bench-startup makes the full measurement for docs/performance.md.
set -u
floor=$1
shift
instructions() { # program
    env -i REQUEST_METHOD=GET QUERY_STRING=schemaversion=1.3 \
        valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
base=$(instructions "$floor")
[ -n "$base" ] || { echo "FAIL no count for the floor"; exit 1; }
status=0
while [ $# -ge 2 ]; do
    budget=$1 program=$2
    shift 2
    count=$(instructions "$program")
    ratio=$(awk -v a="${count:-0}" -v b="$base" 'BEGIN { printf "%.3f", a / b }')
    if awk -v r="$ratio" -v b="$budget" -v c="${count:-0}" 'BEGIN { exit !(c > 0 && r <= b) }'; then
        echo "ok   $(basename "$program"): $count instructions, $ratio times the floor (budget $budget)"
    else
        echo "FAIL $(basename "$program"): ${count:-no count}, $ratio times the floor (budget $budget)"
        status=1
    fi
done
exit $status
