#!/usr/bin/env python3
"""The conformance kit against the programs served by a web server
configured from the snippet the package ships, as a device with HTTPS and
a password: in a network namespace of its own, plain HTTP on port 80 and
HTTPS on 443 (so that the kit's plain-HTTP cases run too), the simulated
video service on a private bus behind them.

    snippets_kit.py KIT DEPLOY_DIR CGI_DIR WWW_DIR SIM SERVER

SERVER: lighttpd or apache. The kit must pass every case and skip none, read-only
(no Set reaches the service) and with --writes (every channel's status the
same after the run, byte for byte).
"""
import os
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "lib"))
from private_bus import PrivateBus  # noqa: E402
from simulator import Simulator  # noqa: E402
from web_server import Apache, Lighttpd  # noqa: E402

SERVERS = {"lighttpd": Lighttpd, "apache": Apache}


def own_network():
    """Runs this script again in a network namespace of its own, with its
    loopback up (as the root of a user namespace when not root)."""
    if os.environ.get("CONFORMANCE_NETNS"):
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        return
    own = ["--net"]
    if subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode != 0:
        own.append("--map-root-user")
    env = dict(os.environ, CONFORMANCE_NETNS="1")
    sys.exit(subprocess.run(["unshare", *own, sys.executable, *sys.argv], env=env).returncode)


def status():
    with urllib.request.urlopen("http://127.0.0.1/cgi-bin/brenvo/getstatus.cgi?channel=quad",
                                timeout=30) as answer:
        return answer.read()


def run_kit(kit, work, *extra):
    command = [kit, "https://127.0.0.1/", "--user", "admin", "--password-file",
               os.path.join(work, "password"), "--cacert", os.path.join(work, "cert.pem"), *extra]
    run = subprocess.run(command, capture_output=True, text=True, timeout=600)
    return run.returncode, run.stdout + run.stderr


def check(name, problems):
    print(f"{'FAIL' if problems else 'ok  '} {name}" + "".join(f"\n    {p}" for p in problems))
    return not problems


def main():
    own_network()
    kit, deploy_dir, cgi_dir, www_dir, sim, server = sys.argv[1:7]
    ok = True
    with tempfile.TemporaryDirectory(prefix="brenvo-kit-") as work:
        os.chmod(work, 0o755)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", os.path.join(work, "key.pem"),
                        "-out", os.path.join(work, "cert.pem")],
                       check=True, capture_output=True)
        with open(os.path.join(work, "password"), "w") as f:
            f.write("secret\n")
        with PrivateBus(work) as bus:
            simulator = Simulator(sim, bus.address)
            try:
                with SERVERS[server](deploy_dir, cgi_dir, www_dir, work,
                                     os.path.join(work, "cert.pem"), os.path.join(work, "key.pem"),
                                     {"admin": "secret"},
                                     {"DBUS_SYSTEM_BUS_ADDRESS": bus.address}):
                    before = status()
                    code, out = run_kit(kit, work)
                    last = out.strip().splitlines()[-1] if out.strip() else ""
                    ok &= check(f"{server} as shipped, read-only: {last}", [
                        *([f"exit {code}: " + "; ".join(
                            line for line in out.splitlines()
                            if line.startswith(("FAIL", "brenvo")))] if code else []),
                        *([f"Set calls: {simulator.sets()[:3]}"] if simulator.sets() else []),
                        *([] if [line for line in out.splitlines() if line.startswith("SKIP")
                                 and not line.endswith("changes settings: run with --writes")]
                          == [] else ["skipped other than writes"]),
                    ])
                    code, out = run_kit(kit, work, "--writes")
                    last = out.strip().splitlines()[-1] if out.strip() else ""
                    ok &= check(f"{server} as shipped, --writes: {last}", [
                        *([f"exit {code}: " + "; ".join(
                            line for line in out.splitlines()
                            if line.startswith(("FAIL", "brenvo")))] if code else []),
                        *([] if last.endswith(" 0 failed, 0 skipped") else ["a case skipped"]),
                        *([] if len(simulator.sets()) > 100 else
                          [f"only {len(simulator.sets())} Set calls"]),
                        *([] if status() == before else ["the status differs after the run"]),
                    ])
            finally:
                simulator.stop()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
