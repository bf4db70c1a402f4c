#!/usr/bin/env python3
"""scripts/demo stops on the first signal and leaves nothing behind.

    demo_stop.py DEMO BUILD_DIR [ROUNDS]

Runs the demo ROUNDS times (default 10) in each of two ways, each time until
it serves, then stops it:
  - terminal: under a pseudo-terminal, as a person runs it, and one Ctrl-C
    typed on that terminal (the terminal sends SIGINT to its foreground
    process group);
  - background: in a process group of its own without a terminal, as a
    service manager runs it, and one SIGTERM to that process group.
Each time the demo must end within 15 s with status 0, say "stopped", print
no GLib warning or critical, and leave no process (server, simulator, bus)
and no folder: every run gets a TMPDIR of its own, which must be empty after.
"""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time

READY = "Ctrl-C stops the server, the service and the bus."
START_TIMEOUT = 120
STOP_TIMEOUT = 15


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def processes_naming(text):
    """Processes whose command line names text (the run's TMPDIR)."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        if text in args:
            found.append(f"{pid}: {args.strip()}")
    return found


def kill_naming(text):
    """Ends what a failed round left (only processes that name its TMPDIR)."""
    for line in processes_naming(text):
        try:
            os.kill(int(line.split(":")[0]), signal.SIGKILL)
        except OSError:
            pass


def environment(tmpdir, build):
    env = dict(os.environ)
    env.update(TMPDIR=tmpdir, BRENVO_DEMO_BUILD=build, LC_ALL="C.UTF-8")
    env.pop("G_DEBUG", None)
    return env


def read_until(fd, output, done, deadline):
    """Reads fd into output (a list of str) until done(text) or the deadline;
    returns whether done. End of file ends the wait too."""
    while time.monotonic() < deadline:
        if done("".join(output)):
            return True
        ready, _, _ = select.select([fd], [], [], 0.2)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            return done("".join(output))
        output.append(data.decode(errors="replace"))
    return done("".join(output))


def wait_exit(pid, deadline):
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        time.sleep(0.05)
    return None


def run_terminal(demo, build, tmpdir, port):
    pid, fd = pty.fork()
    if pid == 0:
        os.execve(demo, [demo, str(port)], environment(tmpdir, build))
    output, status = [], None
    try:
        if not read_until(fd, output, lambda t: READY in t, time.monotonic() + START_TIMEOUT):
            return None, "".join(output), "did not serve"
        # Ctrl-C as typed: the terminal's interrupt character.
        os.write(fd, b"\x03")
        deadline = time.monotonic() + STOP_TIMEOUT
        read_until(fd, output, lambda t: False, deadline)
        status = wait_exit(pid, deadline)
        return status, "".join(output), None
    finally:
        if status is None:
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
            os.waitpid(pid, 0)
        os.close(fd)


def run_background(demo, build, tmpdir, port):
    log = os.path.join(os.path.dirname(tmpdir), "background.log")
    with open(log, "w") as out:
        process = subprocess.Popen([demo, str(port)], stdin=subprocess.DEVNULL, stdout=out,
                                   stderr=subprocess.STDOUT, env=environment(tmpdir, build),
                                   start_new_session=True)
    text = lambda: open(log, errors="replace").read()
    try:
        deadline = time.monotonic() + START_TIMEOUT
        while READY not in text():
            if process.poll() is not None or time.monotonic() > deadline:
                return None, text(), "did not serve"
            time.sleep(0.1)
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(STOP_TIMEOUT)
        except subprocess.TimeoutExpired:
            return None, text(), None
        return process.returncode << 8 if process.returncode >= 0 else -process.returncode, text(), None
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def check_round(how, run, demo, build, work):
    tmpdir = os.path.join(work, "tmp")
    os.mkdir(tmpdir)
    try:
        status, output, why = run(demo, build, tmpdir, free_port())
        if why:
            return f"{why}:\n{output[-2000:]}"
        problems = []
        if status is None:
            problems.append(f"still running {STOP_TIMEOUT} s after the signal")
        elif not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            problems.append(f"wait status {status}, not exit 0")
        after = output.split(READY, 1)[-1]
        if not re.search(r"stopped\r?$", after, re.M):
            problems.append("it did not say stopped")
        for word in ("WARNING", "CRITICAL", "GLib"):
            if word in output:
                problems.append(f"{word} in its output")
        time.sleep(0.2)
        left = processes_naming(tmpdir)
        if left:
            problems.append("left running: " + "; ".join(left))
        files = os.listdir(tmpdir)
        if files:
            problems.append(f"left in TMPDIR: {files}")
        return "; ".join(problems) + (f"\n{after[-1500:]}" if problems else "")
    finally:
        kill_naming(tmpdir)
        subprocess.run(["rm", "-rf", tmpdir])


def main():
    demo, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    failed = 0
    with tempfile.TemporaryDirectory(prefix="demo-stop-") as work:
        for how, run in (("Ctrl-C on a terminal", run_terminal),
                         ("SIGTERM to its process group", run_background)):
            for round_ in range(1, rounds + 1):
                started = time.monotonic()
                problem = check_round(how, run, demo, build, work)
                took = time.monotonic() - started
                if problem:
                    failed += 1
                    print(f"FAIL {how}, round {round_} ({took:.1f}s): {problem}")
                else:
                    print(f"ok   {how}, round {round_} ({took:.1f}s)")
                sys.stdout.flush()
    print(f"{2 * rounds - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
