#!/usr/bin/env python3
"""The command blocks of the project's Markdown documents, and where each
one is run.

    doc_blocks.py --check FILE...
    doc_blocks.py --list KIND FILE...

Every indented block (four spaces, after a blank line) of FILE must stand
right below a line <!-- check: KIND --> (other comment lines, such as the
markers of a block that a test extracts by name, may stand between). KIND
says where the block runs as written:

    root      in a fresh Debian 12 root after scripts/test --install, from
              the clone, as one script that stops at its first failing
              command (tests/packaging/quickstart.sh)
    demo      there too, against scripts/demo's server, printing one of
              the interface's documents: //HOST/ is its address
              (quickstart.sh)
    deploy    in a copy of the install test's root, without systemd, in a
              network namespace of its own, the packages of this build in
              place of the armhf ones; each "# or, without systemd: B"
              line runs B (tests/packaging/deploy_steps.sh)
    snippets  against lighttpd and Apache with the shipped snippets, HTTPS
              and a password in an installed root, printing the general
              success: //HOST/ and //DEVICE/ are the server's name and
              port, PASSWORD the password
              (tests/packaging/secure_sets.sh)
    text      not a command: a request's form, log lines, a configuration
              excerpt
    not here: REASON
              a command that cannot run in these tests, and why

--check fails on a block without such a line, an unknown KIND, or a "not
here" without a reason. --list prints the blocks of KIND, each as
"FILE:LINE" and its lines, NUL-terminated.
"""
import re
import sys

KINDS = ("root", "demo", "deploy", "snippets", "text")
MARK = re.compile(r"^<!-- check: (.*?) -->$")


def blocks(path):
    """(line number, kind or None, the block's lines) of each indented
    block of the file; fenced blocks are skipped."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    fenced = False
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            fenced = not fenced
            i += 1
            continue
        if fenced or not line.startswith("    ") or (i > 0 and lines[i - 1].strip() != ""
                                                    and not lines[i - 1].startswith("<!--")):
            i += 1
            continue
        start = i
        body = []
        while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
            body.append(lines[i][4:])
            i += 1
        while body and body[-1].strip() == "":
            body.pop()
        kind = None
        j = start - 1
        while j >= 0 and lines[j].startswith("<!--"):
            match = MARK.match(lines[j])
            if match:
                kind = match.group(1)
                break
            j -= 1
        found.append((start + 1, kind, body))
    return found


def problem(kind):
    if kind is None:
        return "no <!-- check: KIND --> line above it"
    if kind in KINDS:
        return None
    if kind.startswith("not here: ") and len(kind) > len("not here: ") + 10:
        return None
    return f"unknown check {kind!r} (one of {', '.join(KINDS)}, or 'not here: REASON')"


def main(argv):
    if len(argv) >= 2 and argv[0] == "--check":
        failed = 0
        counts = {}
        for path in argv[1:]:
            for line, kind, body in blocks(path):
                why = problem(kind)
                if why:
                    failed += 1
                    print(f"FAIL {path}:{line}: {why}: {body[0][:60]!r}")
                else:
                    counts[kind.split(":")[0]] = counts.get(kind.split(":")[0], 0) + 1
        print("blocks: " + ", ".join(f"{n} {k}" for k, n in sorted(counts.items())))
        return 1 if failed else 0
    if len(argv) >= 3 and argv[0] == "--list":
        for path in argv[2:]:
            for line, kind, body in blocks(path):
                if kind == argv[1]:
                    sys.stdout.write(f"{path}:{line}\n" + "\n".join(body) + "\0")
        return 0
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
