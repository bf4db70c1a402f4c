#!/usr/bin/env python3
"""The programs that the tests call, read from the tests themselves.

    test_programs.py [--check] TOP

Reads every shell script of TOP's tests/ and scripts/ (with shfmt's syntax
tree: the command word of each simple command, through the wrappers that
run another program: env, exec, timeout, setsid, nohup, nice, taskset,
stdbuf, xargs, command, time), the programs that the Python tests start
(subprocess calls with a literal list, shutil.which) and the programs that
the CMake files look up (find_program). Words that are not a program are
left out: shell builtins and keywords, the functions the scripts define,
names with a variable or a slash (the project's own programs and the
builds'). A command run inside a Debian root (chroot ROOT ..., a root's
in_root) is the root's, not this machine's: it is not followed.

Prints each program with the first place that calls it; with --check,
prints the ones that are not on PATH (with /usr/sbin and /sbin) and exits
1 when there is one.
"""
import json
import os
import re
import shutil
import subprocess
import sys

# Wrappers whose first word that is not an option (nor, for some, the
# option's value) is the program they run.
WRAPPERS = {
    "env": ("-u", "--unset", "-C", "--chdir", "-S"), "exec": ("-a",), "nohup": (), "setsid": (), "nice": ("-n",),
    "stdbuf": ("-i", "-o", "-e"), "time": (), "xargs": ("-n", "-P", "-I", "-d", "-L", "-s"),
    "command": (), "timeout": ("-s", "-k", "--signal", "--kill-after"),
    "taskset": (),
}
# How many plain words a wrapper takes before the program: timeout's
# duration, taskset's CPU list.
WRAPPER_WORDS = {"timeout": 1, "taskset": 1}
# Commands whose arguments run in another root or namespace's files.
ELSEWHERE = {"chroot"}
# The scripts' functions that look up the program their first argument
# names (servers.sh finds the servers also where PATH lacks sbin).
LOOKUPS = {"_server_program"}


def shell_words():
    """Bash's builtins and keywords."""
    out = subprocess.run(["bash", "-c", "compgen -b; compgen -k"], capture_output=True,
                         text=True, check=True).stdout
    return set(out.split())


def is_shell(path):
    if path.endswith(".sh"):
        return True
    try:
        with open(path, "rb") as f:
            head = f.read(200).decode("utf-8", "replace")
    except OSError:
        return False
    first = head.split("\n", 1)[0]
    return (first.startswith("#!") and re.search(r"\b(ba)?sh\b", first) is not None) or \
        "# shellcheck shell=" in head


def files(top, ext_test):
    for area in ("tests", "scripts"):
        for folder, dirs, names in os.walk(os.path.join(top, area)):
            dirs[:] = [d for d in dirs if d not in ("corpus", "regressions", "expected", "invalid")]
            for name in sorted(names):
                path = os.path.join(folder, name)
                if ext_test(path):
                    yield path


def literal(word, variables=None):
    """The text of a word made of literal parts only, else None; with
    variables, the text with each expansion written as it."""
    text = ""
    for part in word.get("Parts", []):
        kind = part.get("Type")
        if kind in ("Lit", "SglQuoted"):
            text += part["Value"]
        elif kind == "DblQuoted":
            inner = literal(part, variables)
            if inner is None:
                return None
            text += inner
        elif variables is not None and kind in ("ParamExp", "CmdSubst"):
            text += variables
        else:
            return None
    return text


def programs_of(words):
    """The programs that a simple command's words run, the wrappers among
    them, and the text of a command given to sh -c, bash -c or script -c
    (or None); no program after a word that cannot be named (a variable)
    or a chroot."""
    names = []
    i = 0
    while i < len(words):
        name = literal(words[i])
        if name is None:
            return names, None
        names.append(name)
        if name in ELSEWHERE:
            return names, None
        if name in ("sh", "bash", "script"):
            for j in range(i + 1, len(words) - 1):
                flag = literal(words[j])
                if flag is not None and re.fullmatch(r"-[a-z]*c", flag):
                    return names, literal(words[j + 1], variables="@VALUE@")
            return names, None
        if name in LOOKUPS and i + 1 < len(words) and literal(words[i + 1]) is not None:
            return names + [literal(words[i + 1])], None
        if name not in WRAPPERS:
            return names, None
        takes_value = WRAPPERS[name]
        plain = WRAPPER_WORDS.get(name, 0)
        i += 1
        while i < len(words):
            arg = literal(words[i])
            if arg is None:
                return names, None
            if name == "command" and arg in ("-v", "-V"):
                return names, None  # a look-up, not a call
            if arg.startswith("-"):
                i += 2 if arg in takes_value else 1
            elif name == "env" and "=" in arg:
                i += 1
            elif plain > 0:
                plain -= 1
                i += 1
            else:
                break
    return names, None


def syntax_tree(source, where):
    tree = subprocess.run(["shfmt", "--to-json", "-ln", "bash"], input=source,
                          capture_output=True, check=False)
    if tree.returncode != 0:
        sys.exit(f"{where}: shfmt cannot read it: {tree.stderr.decode().strip()}")
    return json.loads(tree.stdout)


def walk(node, calls, functions):
    if isinstance(node, dict):
        kind = node.get("Type")
        if kind == "FuncDecl":
            functions.add(node["Name"]["Value"])
        if kind == "CallExpr" and node.get("Args"):
            line = node["Pos"]["Line"]
            names, script = programs_of(node["Args"])
            calls.extend((name, line) for name in names)
            if script is not None:
                inner = []
                walk(syntax_tree(script.encode(), f"line {line}"), inner, functions)
                calls.extend((name, line) for name, _ in inner)
        for value in node.values():
            walk(value, calls, functions)
    elif isinstance(node, list):
        for value in node:
            walk(value, calls, functions)


def shell_calls(top, found, functions):
    for path in files(top, is_shell):
        with open(path, "rb") as f:
            tree = syntax_tree(f.read(), path)
        calls = []
        walk(tree, calls, functions)
        for name, line in calls:
            found.setdefault(name, f"{os.path.relpath(path, top)}:{line}")


SUBPROCESS = re.compile(
    r"(?:subprocess\.(?:run|Popen|check_output|check_call|call)|shutil\.which)\(\s*\[?\s*[\"']([\w.+-]+)[\"']")
FIND_PROGRAM = re.compile(r"find_program\(\s*\w+\s+([\w.+-]+)")


def pattern_calls(top, found, pattern, ext_test):
    for path in files(top, ext_test):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in pattern.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            found.setdefault(match.group(1), f"{os.path.relpath(path, top)}:{line}")


def programs(top):
    found, functions = {}, set()
    shell_calls(top, found, functions)
    pattern_calls(top, found, SUBPROCESS, lambda p: p.endswith(".py") or
                  (not p.endswith(".sh") and open(p, "rb").read(100).startswith(b"#!/usr/bin/env python")))
    pattern_calls(top, found, FIND_PROGRAM,
                  lambda p: p.endswith("CMakeLists.txt") or p.endswith(".cmake"))
    for cmake_dir in ("cmake",):
        for name in sorted(os.listdir(os.path.join(top, cmake_dir))):
            path = os.path.join(top, cmake_dir, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for match in FIND_PROGRAM.finditer(text):
                found.setdefault(match.group(1), f"{cmake_dir}/{name}")
    skip = shell_words() | functions
    return {name: where for name, where in found.items()
            if name not in skip and "/" not in name and "=" not in name and re.fullmatch(r"[\w.+-]+", name)}


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) != 1:
        sys.exit(__doc__)
    found = programs(os.path.abspath(args[0]))
    path = os.environ.get("PATH", "") + ":/usr/local/sbin:/usr/sbin:/sbin"
    missing = []
    for name in sorted(found):
        here = shutil.which(name, path=path)
        if check and here is None:
            missing.append(name)
        elif not check:
            print(f"{name}\t{found[name]}")
    for name in missing:
        print(f"missing: {name} (called at {found[name]})")
    if check:
        print(f"{len(found)} programs that the tests call, {len(missing)} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
