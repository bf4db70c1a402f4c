"""A private dbus-daemon standing in for the device's system bus, for the
Python tests: any local user may connect (the web servers' CGIs may run as
www-data), its socket is abstract. Stopped on every path (a context
manager).

    with PrivateBus(workdir) as bus:
        bus.address    # for DBUS_SYSTEM_BUS_ADDRESS and the simulator
"""
import os
import subprocess
import time

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
  </policy>
</busconfig>
"""


class Started:
    """A started process: stop() ends it, the context manager too."""

    process = None

    def stop(self):
        stop_process(self.process)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class PrivateBus(Started):
    def __init__(self, workdir):
        config = os.path.join(workdir, "bus.conf")
        with open(config, "w", encoding="utf-8") as f:
            f.write(CONFIG)
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", f"--print-address={write}"],
            pass_fds=(write,), stderr=subprocess.DEVNULL, process_group=0)
        os.close(write)
        with os.fdopen(read) as addresses:
            self.address = addresses.readline().strip()
        if not self.address:
            self.stop()
            raise RuntimeError("dbus-daemon did not start")


def stop_process(process):
    """Ends a started process that still runs: SIGTERM, SIGKILL after 10 s."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def wait_for(predicate, seconds=10):
    """True once predicate() is; False after the seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False
