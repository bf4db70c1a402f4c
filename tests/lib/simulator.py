"""The simulated video service (video-service-sim) on a bus given by its
address, with its own record of every Set, for the tests of the settings
page."""

import os
import signal
import subprocess
import tempfile

# The settings' properties on the service's channel objects.
PROPERTIES = {
    "strength": "BStrength",
    "gopmode": "BGopMode",
    "maxgoplength": "BMaxGopLength",
    "fpsmode": "BFpsMode",
    "minfps": "BMinFps",
    "profile": "BProfile",
    "profilelevel": "BProfileLevel",
}
CHANNEL_PATH = "/com/tamsel/Video1/Channel/"


class Simulator:
    """The simulated video service on the private bus, with its own record
    of every Set; stopped (and resumed first, when stopped with SIGSTOP)
    on every path."""

    def __init__(self, sim, bus, *options):
        self.record = tempfile.NamedTemporaryFile(prefix="page-record-", delete=False).name
        self.bus = bus
        self.process = subprocess.Popen(
            [sim, "--address", bus, "--record", self.record, "--channels", "4", *options],
            stdout=subprocess.PIPE, text=True,
            # A group of its own, whose parent is this process: when stopped
            # (pause), it gets no SIGHUP and SIGCONT from the kernel should
            # this process's group lose its session's parent.
            process_group=0)
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the simulated video service did not start")

    def sets(self):
        """Each Set so far: (channel, property, value as GVariant text)."""
        with open(self.record) as record:
            lines = [line.split() for line in record if line.startswith("Set ")]
        return [(line[1][len(CHANNEL_PATH):], line[3], line[5]) for line in lines]

    def put(self, channel, setting, variant):
        """Writes a value behind the page's back, straight on the bus."""
        subprocess.run(["gdbus", "call", "--address", self.bus, "--dest", "com.tamsel.Video1",
                        "--object-path", f"{CHANNEL_PATH}{channel}", "--method",
                        "org.freedesktop.DBus.Properties.Set", "com.tamsel.Video1.Channel",
                        PROPERTIES[setting], variant], check=True, stdout=subprocess.DEVNULL)

    def pause(self):
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def stop(self):
        self.resume()
        self.process.terminate()
        self.process.wait(10)
        os.unlink(self.record)
