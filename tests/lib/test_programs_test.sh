#!/usr/bin/env bash
# test_programs.py on a small tree: the programs it names (through the
# wrappers, sh -c, the servers' look-up) and the ones it must not (the
# scripts' functions, builtins, what runs in a chroot, a command -v), and
# --check failing on a program that is not installed.
#   test_programs_test.sh TEST_PROGRAMS_PY
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tests/x" "$work/scripts" "$work/cmake"
cat >"$work/tests/x/a.sh" <<'SCRIPT'
helper() { b30-in-a-function; }
_server_program() { command -v "$1"; }
helper
env -u X A=1 b30-after-env --flag
timeout -s KILL 5 b30-after-timeout
sh -c "b30-in-sh-c \"$x\" | b30-piped"
chroot /r b30-in-a-root
command -v b30-looked-up
"$var" argument
_server_program b30-server
bash -c "$whole_command"
echo done
SCRIPT
cat >"$work/tests/x/b.py" <<'SCRIPT'
import subprocess
subprocess.run(["b30-from-python", "-x"])
SCRIPT
echo 'find_program(B30 b30-from-cmake)' >"$work/tests/x/CMakeLists.txt"
failed=0
got=$(python3 "$tool" "$work" | cut -f1 | tr '\n' ' ')
expected="b30-after-env b30-after-timeout b30-from-cmake b30-from-python b30-in-a-function b30-in-sh-c b30-piped b30-server bash chroot env sh timeout "
if [ "$got" = "$expected" ]; then
    echo "ok   the programs of the tree: $got"
else
    echo "FAIL the programs of the tree: $got"
    echo "     expected:                 $expected"
    failed=1
fi
out=$(python3 "$tool" --check "$work")
status=$?
if [ "$status" -eq 1 ] && grep -q '^missing: b30-after-env (called at tests/x/a.sh:4)$' <<<"$out" &&
    ! grep -q 'missing: env ' <<<"$out"; then
    echo "ok   --check names a missing program and fails"
else
    echo "FAIL --check (exit $status): $out"
    failed=1
fi
exit $failed
