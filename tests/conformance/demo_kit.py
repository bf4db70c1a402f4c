#!/usr/bin/env python3
"""scripts/demo under one web server, checked by the conformance kit as the
demo tells a person to run it.

    demo_kit.py DEMO BUILD_DIR SERVER

Starts the demo on a free port with that server, takes the kit's command
line that the demo prints, and runs it read-only (without --writes) and as
printed (with --writes), each with a JUnit report. Each run must say that
the device is plain HTTP without a password, skip exactly the HTTPS and
password cases for that reason and pass every other case, the writes'
restore included: the status of every channel is the same before and
after. busybox httpd sends no headers of its own, so under it exactly the
two header cases fail, as docs/http-interface.md says. Stops the demo.
"""
import os
import shlex
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
import xml.etree.ElementTree as ET

READY = "Ctrl-C stops the server, the service and the bus."
DEMO_SKIPS = {"the page over plain HTTP is sent to HTTPS", "a set over plain HTTP is refused",
              "a set without credentials is refused", "a set with a wrong password is refused"}
NO_HEADERS = {"headers of the programs' answers: framing, sniffing, referrer, caching",
              "the settings page at /brenvo/ with its headers"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_demo(demo, build, server):
    port = free_port()
    env = dict(os.environ, BRENVO_DEMO_BUILD=build)
    process = subprocess.Popen([demo, str(port), server], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, env=env,
                               process_group=0)
    lines = []
    deadline = time.monotonic() + 180
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if line.strip() == READY:
            return process, port, lines
    stop_demo(process)
    sys.exit("the demo did not serve:\n" + "\n".join(lines[-20:]))


def stop_demo(process):
    try:
        os.killpg(process.pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.wait()


def results(report):
    cases = {}
    for case in ET.parse(report).getroot():
        failure, skipped = case.find("failure"), case.find("skipped")
        cases[case.get("name")] = (("FAIL", failure.get("message")) if failure is not None else
                                   ("SKIP", skipped.get("message")) if skipped is not None else
                                   ("PASS", ""))
    return cases


def status(port):
    url = f"http://127.0.0.1:{port}/cgi-bin/brenvo/getstatus.cgi?channel=quad"
    with urllib.request.urlopen(url, timeout=30) as answer:
        return answer.read()


def check_run(name, command, port, server, writes, work):
    report = os.path.join(work, f"{name}.xml")
    before = status(port)
    run = subprocess.run(command + ["--junit", report], capture_output=True, text=True,
                         timeout=600)
    problems = []
    cases = results(report) if os.path.exists(report) else {}
    if not cases:
        problems.append(f"no report; exit {run.returncode}: {run.stderr[-500:]}")
    expected_failures = NO_HEADERS if server == "busybox" else set()
    failed = {n for n, (r, _) in cases.items() if r == "FAIL"}
    skipped = {n for n, (r, _) in cases.items() if r == "SKIP"}
    if failed != expected_failures:
        problems.append(f"failed: {sorted(failed)}, expected {sorted(expected_failures)}: " +
                        "; ".join(cases[n][1][:200] for n in sorted(failed - expected_failures)))
    if run.returncode != (1 if expected_failures else 0):
        problems.append(f"exit {run.returncode}")
    write_skips = {n for n in skipped if cases[n][1] == "changes settings: run with --writes"}
    if skipped - write_skips != DEMO_SKIPS:
        problems.append(f"skipped {sorted(skipped - write_skips)}, expected {sorted(DEMO_SKIPS)}")
    if writes == bool(write_skips):
        problems.append(f"{len(write_skips)} cases skipped as writes")
    if "note: " not in run.stdout or "plain HTTP without a password" not in run.stdout:
        problems.append("no note that the device is plain HTTP without a password")
    if writes and "PASS the saved settings restored" not in run.stdout:
        problems.append("no restore: " + run.stdout[-300:])
    if status(port) != before:
        problems.append("the status of every channel differs after the run")
    print(f"{'FAIL' if problems else 'ok  '} {server}: {name}: {len(cases)} cases"
          + ("".join(f"\n    {p}" for p in problems)))
    return not problems


def main():
    demo, build, server = sys.argv[1:4]
    process, port, lines = start_demo(demo, build, server)
    try:
        printed = [line.strip() for line in lines if "brenvo-conformance http" in line]
        if len(printed) != 1:
            print(f"FAIL {server}: the demo prints no kit command line:\n" + "\n".join(lines))
            return 1
        command = shlex.split(printed[0])
        url = f"http://127.0.0.1:{port}/"
        if url not in command or "--writes" not in command:
            print(f"FAIL {server}: the printed command {printed[0]!r} is not for {url}, --writes")
            return 1
        with tempfile.TemporaryDirectory() as work:
            read_only = [word for word in command if word != "--writes"]
            ok = check_run("read-only", read_only, port, server, False, work)
            ok = check_run("as printed, with --writes", command, port, server, True, work) and ok
        return 0 if ok else 1
    finally:
        stop_demo(process)


if __name__ == "__main__":
    sys.exit(main())
