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
helper() { fake-tool-in-a-function; }
_server_program() { command -v "$1"; }
helper
env -u X A=1 fake-tool-after-env --flag
timeout -s KILL 5 fake-tool-after-timeout
sh -c "fake-tool-in-sh-c \"$x\" | fake-tool-piped"
chroot /r fake-tool-in-a-root
command -v fake-tool-looked-up
"$var" argument
_server_program fake-tool-server
bash -c "$whole_command"
echo done
SCRIPT
cat >"$work/tests/x/b.py" <<'SCRIPT'
import subprocess
subprocess.run(["fake-tool-from-python", "-x"])
SCRIPT
echo 'find_program(FAKE_TOOL fake-tool-from-cmake)' >"$work/tests/x/CMakeLists.txt"
failed=0
got=$(python3 "$tool" "$work" | cut -f1 | tr '\n' ' ')
expected="bash chroot env fake-tool-after-env fake-tool-after-timeout fake-tool-from-cmake fake-tool-from-python fake-tool-in-a-function fake-tool-in-sh-c fake-tool-piped fake-tool-server sh timeout "
if [ "$got" = "$expected" ]; then
    echo "ok   the programs of the tree: $got"
else
    echo "FAIL the programs of the tree: $got"
    echo "     expected:                 $expected"
    failed=1
fi
out=$(python3 "$tool" --check "$work")
status=$?
if [ "$status" -eq 1 ] && grep -q '^missing: fake-tool-after-env (called at tests/x/a.sh:4)$' <<<"$out" &&
    ! grep -q 'missing: env ' <<<"$out"; then
    echo "ok   --check names a missing program and fails"
else
    echo "FAIL --check (exit $status): $out"
    failed=1
fi
exit $failed
