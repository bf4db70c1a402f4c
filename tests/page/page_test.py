#!/usr/bin/python3
"""The settings page (/brenvo/) in headless Chromium, driven as a person
reads it: by the legends of the channel groups, the labels of the controls
and the words on the buttons. Results are checked at the simulated video
service (its record of every Set), not only on the page.

  page_test.py suite --base URL --bus ADDRESS --sim PATH --output DIR
      every case against the programs behind URL (the page's address), each
      with a fresh simulated service on the private bus ADDRESS
  page_test.py set --base URL [--user NAME --password WORD] [--channel N]
                   [--strength VALUE] [--expect WHAT] --output DIR
      against any device: changes Strength of one channel (default 1, to 40)
      with the page and presses Apply (--sets N: N times, back and forth
      between VALUE and off, in one browser session), answering the browser's HTTP
      authentication prompt once with the credentials (and cancelling any
      further prompt, as a person would). WHAT is
        applied       (default) the browser was asked for credentials when
                      they are given; the page reports the set and shows the
                      new value, and a new status read agrees
        https-only    the server refused the set (403, plain HTTP) and the
                      page says that changes are accepted only over HTTPS
        unauthorized  the credentials were refused (401) and the page says so
      Exit status 0 when it is so.

  page_test.py measure --base URL [--runs N] [--latency MS --kbit RATE] --output DIR
      loads the page N times (default 20), each without the browser's
      cache, and prints, from the browser's resource timing, the requests
      it made, their bytes and start times, and the median time from
      navigation until the last one ended and until the page was usable
      (every channel shown, nothing busy); with --latency and --kbit over a
      link that DevTools' network emulation slows to that latency per
      request and that rate both ways

Chromium is `chromium` on PATH, or BRENVO_CHROMIUM; its driver
`chromedriver`, or BRENVO_CHROMEDRIVER. Screenshots go to DIR.
"""

import argparse
import base64
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

LABELS = {  # in the interface's order
    "strength": "Strength",
    "gopmode": "GOP mode",
    "maxgoplength": "Maximum GOP length",
    "fpsmode": "FPS mode",
    "minfps": "Minimum FPS",
    "profile": "Profile",
    "profilelevel": "Profile level",
}
PROPERTIES = {
    "strength": "BStrength",
    "gopmode": "BGopMode",
    "maxgoplength": "BMaxGopLength",
    "fpsmode": "BFpsMode",
    "minfps": "BMinFps",
    "profile": "BProfile",
    "profilelevel": "BProfileLevel",
}
# What the simulated service holds at start, in every channel.
INITIAL = {
    "strength": "off",
    "gopmode": "fixed",
    "maxgoplength": "60",
    "fpsmode": "fixed",
    "minfps": "25",
    "profile": "classic",
    "profilelevel": "1",
}
# The page gives up on a read after 7 s; the programs' own bound, the
# request deadline that the snippets and the tests pass, is 5 s.
READ_LIMIT = 7
DEADLINE = 5
CHANNEL_PATH = "/com/tamsel/Video1/Channel/"
OPTIONS = None  # the command line, for the suite's cases


def program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        sys.exit(f"{name} not found (install it, or name it in {setting})")
    return path


def start_browser(profile_dir):
    options = webdriver.ChromeOptions()
    options.binary_location = program("BRENVO_CHROMIUM", "chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,900",
                     f"--user-data-dir={profile_dir}"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The test devices answer HTTPS with a self-signed certificate.
    options.set_capability("acceptInsecureCerts", True)
    service = Service(executable_path=program("BRENVO_CHROMEDRIVER", "chromedriver"))
    return webdriver.Chrome(service=service, options=options)


class DevTools(threading.Thread):
    """The browser's own automation of its network, through the DevTools
    protocol (Fetch domain), for as long as the `with` block runs.

    With a user, it answers the browser's HTTP authentication prompts for
    setbrenvo.cgi as a person would in the browser's dialog: Fetch.enable
    with handleAuthRequests pauses each set; Fetch.authRequired is the
    prompt, answered with Fetch.continueWithAuth: the credentials the first
    time, a cancel after that (the browser asks again when they were wrong).
    Every prompt's challenge is kept in `challenges`.

    answers maps a program's name to what the browser gets instead of the
    device's answer: (HTTP status, body), or None for a connection that
    fails."""

    def __init__(self, driver, user=None, password="", answers=None):
        super().__init__(daemon=True)
        address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
        with urllib.request.urlopen(f"http://{address}/json/list", timeout=5) as answer:
            targets = json.load(answer)
        # The page the driver works in: chromedriver's window handle is its
        # DevTools target id. Another page target (one the browser opened
        # itself) would take the interception away from the page under test.
        pages = [t for t in targets if t["type"] == "page"]
        mine = [t for t in pages if t["id"] == driver.current_window_handle]
        self.url = (mine or pages)[0]["webSocketDebuggerUrl"]
        self.user, self.password = user, password
        self.answers = answers or {}
        self.challenges = []
        self.armed = threading.Event()
        self.done = threading.Event()
        self.failure = None

    def __enter__(self):
        self.start()
        if not self.armed.wait(10):
            raise RuntimeError(f"no DevTools connection: {self.failure}")
        return self

    def __exit__(self, *_):
        self.done.set()
        self.join(10)
        if self.is_alive():
            raise RuntimeError("DevTools: the browser did not confirm the end of interception")
        if self.failure:
            raise RuntimeError(f"DevTools: {self.failure}")

    def run(self):
        import trio  # python3-trio-websocket

        try:
            trio.run(self._serve, trio)
        except Exception as error:  # reported by __enter__ or the checks
            self.failure = error

    def _reply(self, url, request_id):
        """The command that lets a paused request go on."""
        for name, answer in self.answers.items():
            if f"/cgi-bin/brenvo/{name}" not in url:
                continue
            if answer is None:
                return "Fetch.failRequest", {"requestId": request_id,
                                             "errorReason": "ConnectionRefused"}
            status, body = answer
            return "Fetch.fulfillRequest", {
                "requestId": request_id, "responseCode": status,
                "responseHeaders": [{"name": "Content-Type", "value": "text/xml; charset=utf-8"}],
                "body": base64.b64encode(body.encode()).decode()}
        return "Fetch.continueRequest", {"requestId": request_id}

    async def _serve(self, trio):
        from trio_websocket import open_websocket_url

        programs = list(self.answers) + (["setbrenvo.cgi"] if self.user is not None else [])
        async with open_websocket_url(self.url, disconnect_timeout=2) as socket:
            ids = iter(range(1, 1 << 30))

            async def send(method, **params):
                number = next(ids)
                await socket.send_message(
                    json.dumps({"id": number, "method": method, "params": params}))
                return number

            await send("Fetch.enable", handleAuthRequests=self.user is not None,
                       patterns=[{"urlPattern": f"*/cgi-bin/brenvo/{p}*"} for p in programs])
            # Until the browser has confirmed Fetch.disable: a request that
            # this connection paused never hangs on it.
            disabled = None
            while True:
                if self.done.is_set() and disabled is None:
                    disabled = await send("Fetch.disable")
                # Only the wait for a message is bounded: a reply cut short
                # by the bound would leave its request paused for good.
                text = None
                with trio.move_on_after(0.2):
                    text = await socket.get_message()
                if text is None:
                    continue
                message = json.loads(text)
                method, params = message.get("method"), message.get("params", {})
                if message.get("id") == 1:
                    self.armed.set()
                elif disabled is not None and message.get("id") == disabled:
                    return
                elif method == "Fetch.requestPaused":
                    command, arguments = self._reply(params["request"]["url"],
                                                     params["requestId"])
                    await send(command, **arguments)
                elif method == "Fetch.authRequired":
                    self.challenges.append(params["authChallenge"])
                    reply = {"response": "CancelAuth"}
                    if len(self.challenges) == 1:
                        reply = {"response": "ProvideCredentials", "username": self.user,
                                 "password": self.password}
                    await send("Fetch.continueWithAuth", requestId=params["requestId"],
                               authChallengeResponse=reply)


class Simulator:
    """The simulated video service on the private bus, with its own record
    of every Set; stopped (and resumed first, when stopped with SIGSTOP)
    on every path."""

    def __init__(self, sim, bus, *options):
        self.record = tempfile.NamedTemporaryFile(prefix="page-record-", delete=False).name
        self.bus = bus
        self.process = subprocess.Popen(
            [sim, "--address", bus, "--record", self.record, "--channels", "4", *options],
            stdout=subprocess.PIPE, text=True)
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


class Page:
    """The page in the browser, found by what a person reads."""

    def __init__(self, driver, base):
        self.driver, self.base = driver, base

    def load(self):
        self.driver.get(self.base)
        self.wait_idle()

    def wait_idle(self, limit=15):
        """Until no request of the page runs."""
        WebDriverWait(self.driver, limit, poll_frequency=0.05).until(
            lambda d: d.execute_script(
                "return document.getElementById('channels').getAttribute('aria-busy') === 'false'"
                " && !document.querySelector('[aria-busy=\"true\"]')"))

    def group(self, channel):
        return self.driver.find_element(
            By.XPATH, f"//fieldset[legend[normalize-space()='Channel {channel}']]")

    def groups(self):
        return [g.text for g in self.driver.find_elements(By.XPATH, "//fieldset/legend")]

    def control(self, channel, setting):
        label = self.group(channel).find_element(
            By.XPATH, f".//label[normalize-space()='{LABELS[setting]}']")
        return self.driver.find_element(By.ID, label.get_attribute("for"))

    def value(self, channel, setting):
        return self.control(channel, setting).get_attribute("value")

    def values(self, channel):
        return {setting: self.value(channel, setting) for setting in LABELS}

    def choose(self, channel, setting, value):
        Select(self.control(channel, setting)).select_by_value(value)

    def type(self, channel, setting, text):
        control = self.control(channel, setting)
        control.send_keys(Keys.CONTROL, "a")
        control.send_keys(Keys.DELETE)
        control.send_keys(text)

    def press(self, channel, words):
        self.group(channel).find_element(By.XPATH, f".//button[normalize-space()='{words}']").click()

    def message(self, channel):
        return self.group(channel).find_element(By.CSS_SELECTOR, "[aria-live]").text

    def device_message(self):
        return self.driver.find_element(By.ID, "device-message").text

    def shot(self, name):
        """The page's content as it stands, into the output folder."""
        body = self.driver.find_element(By.TAG_NAME, "body")
        body.screenshot(os.path.join(OPTIONS.output, f"{name}.png"))


def fetch(url):
    context = ssl._create_unverified_context()  # the test devices' own certificate
    with urllib.request.urlopen(url, timeout=10, context=context) as answer:
        return ET.fromstring(answer.read())


def items(document, element):
    return [e.text for e in document.iter() if e.tag.endswith("}" + element)]


def interface_url(base, request):
    return base.split("/brenvo/")[0] + "/cgi-bin/brenvo/" + request


class PageCase(unittest.TestCase):
    """Each case with a fresh simulated service and a fresh page load."""

    sim_options = ()

    @classmethod
    def setUpClass(cls):
        cls.profile = tempfile.mkdtemp(prefix="page-chromium-")
        cls.driver = start_browser(cls.profile)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.profile, ignore_errors=True)

    def setUp(self):
        self.sim = Simulator(OPTIONS.sim, OPTIONS.bus, *self.sim_options)
        self.addCleanup(self.sim.stop)
        self.page = Page(self.driver, OPTIONS.base)

    def apply(self, channel, words="Apply"):
        self.page.press(channel, words)
        self.page.wait_idle()


class PageTest(PageCase):

    def test_every_channel_shows_the_service_values_and_choices_from_the_lists(self):
        # Values that differ by channel, and one that no list holds.
        self.sim.put(2, "maxgoplength", "<int32 90>")
        self.sim.put(3, "strength", "<'60'>")
        self.sim.put(4, "profile", "<'storage'>")
        puts = len(self.sim.sets())
        self.page.load()
        self.page.shot("values")
        self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        expected = {n: dict(INITIAL) for n in range(1, 5)}
        expected[2]["maxgoplength"] = "90"
        expected[3]["strength"] = "60"
        expected[4]["profile"] = "storage"
        for channel in range(1, 5):
            self.assertEqual(self.page.values(channel), expected[channel], f"channel {channel}")
            for setting, label in LABELS.items():
                self.assertEqual(self.page.control(channel, setting).accessible_name, label)
        lists = {
            "strength": items(fetch(interface_url(OPTIONS.base, "liststrengths.cgi")), "Strength"),
            "gopmode": items(fetch(interface_url(OPTIONS.base, "listgopmodes.cgi")), "GopMode"),
            "fpsmode": items(fetch(interface_url(OPTIONS.base, "listfpsmodes.cgi")), "FpsMode"),
            "profile": items(fetch(interface_url(OPTIONS.base, "listprofiles.cgi")), "Name"),
        }
        for channel in (1, 2, 4):
            for setting, values in lists.items():
                choices = [o.get_attribute("value")
                           for o in Select(self.page.control(channel, setting)).options]
                self.assertEqual(choices, values, f"channel {channel} {setting}")
        # The value outside the list is shown as it is, and marked.
        strength = Select(self.page.control(3, "strength"))
        self.assertEqual([o.get_attribute("value") for o in strength.options],
                         lists["strength"] + ["60"])
        self.assertIn("not in the device's list", strength.first_selected_option.text)
        self.assertEqual(self.sim.sets()[puts:], [], "reading the page wrote to the service")
        # The keyboard walks the page in reading order: a group's controls,
        # its buttons, then the next group.
        self.driver.execute_script("arguments[0].focus()", self.page.control(1, "strength"))
        walked = []
        for _ in range(len(LABELS) + 2):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            walked.append(self.driver.switch_to.active_element)
        self.assertEqual([e.accessible_name for e in walked],
                         list(LABELS.values())[1:] + ["Apply", "Apply to every channel", "Strength"])
        self.assertEqual(walked[-1], self.page.control(2, "strength"))

    def test_choices_are_those_the_device_lists(self):
        # A device whose lists are not this build's: the page offers them,
        # and nothing of its own.
        def listing(success, element, values):
            return document("1.3", "<Success>", f"<{success}>",
                            *[f"<{element}>{v}</{element}>" for v in values],
                            f"</{success}>", "</Success>")
        profiles = document("1.3", "<Success>", "<ListProfilesSuccess>",
                            *[line for name in ("custom", "classic") for line in (
                                "<Profile>", f"<Name>{name}</Name>", "<MaxLevel>3</MaxLevel>",
                                "</Profile>")],
                            "</ListProfilesSuccess>", "</Success>")
        answers = {
            "liststrengths.cgi": (200, listing("ListStrengthsSuccess", "Strength",
                                               ["off", "15", "25"])),
            "listgopmodes.cgi": (200, listing("ListGopModesSuccess", "GopMode", ["fixed"])),
            "listfpsmodes.cgi": (200, listing("ListFpsModesSuccess", "FpsMode",
                                              ["variable", "fixed", "dynamic"])),
            "listprofiles.cgi": (200, profiles),
        }
        expected = {"strength": ["off", "15", "25"], "gopmode": ["fixed"],
                    "fpsmode": ["variable", "fixed", "dynamic"], "profile": ["custom", "classic"]}
        with DevTools(self.driver, answers=answers):
            self.page.load()
        for channel in range(1, 5):
            for setting, values in expected.items():
                choices = [o.get_attribute("value")
                           for o in Select(self.page.control(channel, setting)).options]
                self.assertEqual(choices, values, f"channel {channel} {setting}")
        self.assertEqual(self.page.values(1), INITIAL)

    def test_apply_sends_only_the_changed_setting_and_shows_the_new_state(self):
        self.page.load()
        self.page.choose(2, "strength", "30")
        # Changed behind the page: seen only when the page reads the status again.
        self.sim.put(4, "strength", "<'50'>")
        self.apply(2)
        self.page.shot("applied-strength")
        self.assertEqual(self.sim.sets()[-1:], [("2", "BStrength", "'30'")])
        self.assertEqual(len(self.sim.sets()), 2)  # with the one put behind the page
        self.assertEqual(self.page.value(2, "strength"), "30")
        self.assertEqual(self.page.value(4, "strength"), "50")
        self.assertEqual(self.page.value(1, "strength"), "off")
        self.assertIn("Applied Strength to channel 2", self.page.message(2))
        # Nothing changed any more: nothing is sent.
        self.apply(2)
        self.assertIn("Nothing to apply", self.page.message(2))
        self.assertEqual(len(self.sim.sets()), 2)

    def test_two_settings_are_sent_in_the_interface_order(self):
        self.page.load()
        # Changed in the reverse of the interface's order, one by keyboard.
        self.page.type(1, "minfps", "25/2")
        self.page.control(1, "gopmode").send_keys("dynamic")
        self.page.control(1, "maxgoplength").send_keys(Keys.ENTER)  # submits the form: Apply
        self.page.wait_idle()
        self.page.shot("applied-two-settings")
        self.assertEqual(self.sim.sets(), [("1", "BGopMode", "'dynamic'"),
                                           ("1", "BMinFps", "'25/2'")])
        self.assertEqual(self.page.value(1, "gopmode"), "dynamic")
        self.assertEqual(self.page.value(1, "minfps"), "25/2")
        self.assertEqual(self.page.value(2, "gopmode"), "fixed")

    def test_apply_to_every_channel_writes_every_channel(self):
        self.page.load()
        # An unsent change in another group survives the re-read.
        self.page.type(1, "maxgoplength", "120")
        self.page.choose(3, "profile", "storage")
        self.page.type(3, "profilelevel", "0")
        self.apply(3, "Apply to every channel")
        self.page.shot("applied-every-channel")
        self.assertEqual(self.sim.sets(),
                         [(str(n), "BProfile", "'storage'") for n in range(1, 5)] +
                         [(str(n), "BProfileLevel", "0") for n in range(1, 5)])
        for channel in range(1, 5):
            self.assertEqual(self.page.value(channel, "profile"), "storage")
            self.assertEqual(self.page.value(channel, "profilelevel"), "0")
        self.assertEqual(self.page.value(1, "maxgoplength"), "120")
        self.assertIn("to every channel", self.page.message(3))

    def test_values_the_interface_would_refuse_are_not_sent(self):
        self.page.load()
        cases = [  # setting, text typed, sent as
            ("maxgoplength", "0", None),
            ("maxgoplength", "1024", None),
            ("maxgoplength", "-5", None),
            ("maxgoplength", "abc", None),
            ("maxgoplength", "1023", "1023"),
            ("maxgoplength", "1", "1"),
            ("minfps", "25/0", None),
            ("minfps", "25.5", None),
            ("minfps", "/25", None),
            ("minfps", "25/", None),
            ("minfps", "30000/1001", "'30000/1001'"),
            ("minfps", "15", "'15'"),
            ("profilelevel", "-1", None),
            ("profilelevel", "x", None),
            ("profilelevel", "7", "7"),
        ]
        shot = False
        for setting, text, sent in cases:
            with self.subTest(setting=setting, text=text):
                before = len(self.sim.sets())
                self.page.type(2, setting, text)
                self.apply(2)
                control = self.page.control(2, setting)
                if sent is None:
                    if not shot:
                        self.page.shot("refused-by-page")
                        shot = True
                    self.assertEqual(len(self.sim.sets()), before, "an invalid value was sent")
                    self.assertIn(f"Not sent: {LABELS[setting]} must be", self.page.message(2))
                    self.assertEqual(control.get_attribute("aria-invalid"), "true")
                    self.assertEqual(self.driver.switch_to.active_element, control)
                    self.page.type(2, setting, INITIAL[setting])  # back to unchanged
                else:
                    self.assertEqual(self.sim.sets()[before:], [("2", PROPERTIES[setting], sent)])
                    self.assertIsNone(control.get_attribute("aria-invalid"))

    def test_failures_are_told_in_words(self):
        old_device = document("1.2", "<Success>", "<GetSchemaVersionsSuccess>", "<SchemaVersion>",
                              "<VersionNumber>1.2</VersionNumber>", "<Deprecated>false</Deprecated>",
                              "</SchemaVersion>", "</GetSchemaVersionsSuccess>", "</Success>")
        status_error = document("1.3", "<Error>", "<GeneralError>", "<ErrorCode>10</ErrorCode>",
                                "<Description>An internal error occured while processing the "
                                "request.</Description>", "</GeneralError>", "</Error>")
        cases = [  # name, what the browser gets instead, channel applied (None: a read), words
            ("old-schema", {"getschemaversions.cgi": (200, old_device)}, None,
             "does not speak schema version 1.3 of the Brenvo interface (it offers 1.2)"),
            ("list-404", {"listprofiles.cgi": (404, "")}, None, "404 Not Found"),
            ("status-500", {"getstatus.cgi": (500, "")}, None, "500 Internal Server Error"),
            ("status-unreachable", {"getstatus.cgi": None}, None, "could not be reached"),
            ("status-not-a-document", {"getstatus.cgi": (200, "<html><p>busy</p></html>")}, None,
             "not a document of the interface"),
            ("status-cut-short", {"getstatus.cgi": (200, status_error[:-40])}, None,
             "not a document of the interface"),
            ("status-error", {"getstatus.cgi": (200, status_error)}, None,
             "Error 10: An internal error occured while processing the request."),
            ("set-500", {"setbrenvo.cgi": (500, "")}, 1, "500 Internal Server Error"),
            ("set-401", {"setbrenvo.cgi": (401, "")}, 1,
             "did not accept the user name and password (401"),
            ("set-unreachable", {"setbrenvo.cgi": None}, 1, "could not be reached"),
        ]
        for name, answers, channel, words in cases:
            with self.subTest(name), DevTools(self.driver, answers=answers):
                self.page.load()
                if channel is None:
                    self.assertIn(words, self.page.device_message())
                    self.assertEqual(self.page.groups(), [])
                else:
                    self.page.choose(channel, "strength", "10")
                    self.apply(channel)
                    self.assertIn(f"Not applied to channel {channel}. ", self.page.message(channel))
                    self.assertIn(words, self.page.message(channel))
                self.page.shot(f"failure-{name}")
        self.assertEqual(self.sim.sets(), [])

    def test_service_stopped_then_resumed(self):
        self.page.load()
        self.sim.pause()
        started = time.monotonic()
        self.driver.refresh()
        self.page.wait_idle(READ_LIMIT + 5)
        waited = time.monotonic() - started
        self.page.shot("service-stopped")
        # The status program answers error 10 at its deadline, before the
        # page would give up by itself.
        self.assertIn("Error 10: An internal error occured while processing the request.",
                      self.page.device_message())
        self.assertLessEqual(waited, DEADLINE + 1)
        self.assertEqual(self.page.groups(), [])
        self.sim.resume()
        self.page.load()
        self.page.shot("service-resumed")
        self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        self.assertEqual(self.page.values(4), INITIAL)


class RefusedWriteTest(PageCase):
    """The service refuses every write to channel 3."""

    sim_options = ("--fail-writes", "3")

    def test_refused_write_shows_the_error_description(self):
        self.page.load()
        self.page.choose(3, "strength", "20")
        self.apply(3)
        self.page.shot("refused-by-service")
        message = self.page.message(3)
        self.assertIn("Not applied to channel 3", message)
        self.assertIn("Error 10: An internal error occured while processing the request.", message)
        self.assertEqual(self.sim.sets(), [("3", "BStrength", "'20'")])
        # The person's choice stays for another try; the device still holds off.
        self.assertEqual(self.page.value(3, "strength"), "20")
        self.assertEqual(fetch_status(OPTIONS.base)["3"]["strength"], "off")
        # Every channel: channels 1 and 2 are written before 3 refuses.
        self.apply(3, "Apply to every channel")
        self.assertEqual(self.sim.sets()[1:], [(str(n), "BStrength", "'20'") for n in (1, 2, 3)])
        self.assertEqual([self.page.value(n, "strength") for n in (1, 2, 4)], ["20", "20", "off"])


def document(version, *lines):
    """A document of the interface, as a device of that schema version writes it."""
    namespace = "http://www.tamsel.com/lumeq/http_cgi/brenvo1"
    return "\n".join(['<?xml version="1.0" encoding="utf-8"?>',
                      f'<BrenvoResponse xmlns="{namespace}" SchemaVersion="{version}">', *lines,
                      "</BrenvoResponse>", ""])


def fetch_status(base):
    document = fetch(interface_url(base, "getstatus.cgi?channel=quad"))
    statuses = {}
    for status in (e for e in document.iter() if e.tag.endswith("}Status")):
        fields = {child.tag.split("}")[1]: child.text for child in status}
        statuses[fields["Channel"]] = {
            "strength": fields["Strength"], "maxgoplength": fields["MaxGopLength"]}
    return statuses


def run_set(options):
    """One set with the page against any device; 0 when it went through."""
    profile = tempfile.mkdtemp(prefix="page-chromium-")
    driver = start_browser(profile)
    try:
        return check_set(driver, options)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def check_set(driver, options):
    page = Page(driver, options.base)
    page.load()
    channel = options.channel
    if f"Channel {channel}" not in page.groups():
        return fail(f"the page shows no Channel {channel}: {page.device_message()}")
    answerer = None
    if options.user is not None:
        answerer = DevTools(driver, options.user, options.password).__enter__()
    # Back and forth: later sets of the session go with the browser's
    # cached credentials.
    values = [options.strength if n % 2 == 0 else "off" for n in range(options.sets)]
    try:
        for value in values:
            page.choose(channel, "strength", value)
            page.press(channel, "Apply")
            page.wait_idle(70)
            message = page.message(channel)
            print(f"page: {message}")
            if options.expect != "applied" or f"Applied Strength to channel {channel}" not in message:
                break
    except TimeoutException:
        return fail(f"the set did not end: {page.message(channel)}")
    finally:
        if answerer:
            answerer.done.set()
            answerer.join(5)
    page.shot(f"set-{options.expect}")
    if answerer:
        print(f"browser asked for credentials {len(answerer.challenges)} time(s): "
              f"{answerer.challenges}")
        if answerer.failure:
            return fail(f"DevTools: {answerer.failure}")
        if not answerer.challenges:
            return fail("the browser was never asked for credentials")
    if options.expect == "https-only":
        return verdict("changes are accepted only over HTTPS" in message, "no HTTPS hint")
    if options.expect == "unauthorized":
        return verdict("did not accept the user name and password (401" in message,
                       "no word of refused credentials")
    if f"Applied Strength to channel {channel}" not in message:
        return fail("the page does not report the set")
    if page.value(channel, "strength") != value:
        return fail("the page does not show the new value")
    if fetch_status(options.base)[str(channel)]["strength"] != value:
        return fail("a new status read does not hold the new value")
    print("PASS")
    return 0


# Set on a new document before its own scripts run: the time from
# navigation until the page is usable (every channel shown, nothing busy).
USABLE_PROBE = """
new MutationObserver((_, observer) => {
  const main = document.getElementById('channels');
  if (main && main.getAttribute('aria-busy') === 'false' && main.querySelector('fieldset')
      && !document.querySelector('[aria-busy="true"]')) {
    window.brenvoUsable = performance.now();
    observer.disconnect();
  }
}).observe(document, {subtree: true, childList: true, attributes: true});
"""


def run_measure(options):
    profile = tempfile.mkdtemp(prefix="page-chromium-")
    driver = start_browser(profile)
    page = Page(driver, options.base)
    try:
        # Every load as a first visit: nothing from the browser's cache.
        driver.execute_cdp_cmd("Network.enable", {})
        driver.execute_cdp_cmd("Network.setCacheDisabled", {"cacheDisabled": True})
        if options.latency or options.kbit:
            rate = options.kbit * 1000 / 8 if options.kbit else -1  # bytes per second
            driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
                "offline": False, "latency": options.latency,
                "downloadThroughput": rate, "uploadThroughput": rate})
        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": USABLE_PROBE})
        ends, loads, usable = [], [], []
        for _ in range(options.runs):
            page.load()
            if not page.groups():
                return fail(f"the page shows no channel: {page.device_message()}")
            entries = driver.execute_script(
                "return performance.getEntriesByType('resource').map(e => "
                "[e.name, e.responseEnd, e.transferSize, e.encodedBodySize, e.startTime])")
            loads.append(driver.execute_script(
                "return performance.getEntriesByType('navigation')[0].responseEnd"))
            ends.append(max(e[1] for e in entries))
            usable.append(driver.execute_script("return window.brenvoUsable"))
        files = [e for e in entries if "/cgi-bin/" not in e[0]]
        requests = [e for e in entries if "/cgi-bin/" in e[0]]
        print(f"{len(files)} files of the page ({sum(e[3] for e in files)} bytes of body) "
              f"and {len(requests)} requests of the interface "
              f"({sum(e[3] for e in requests)} bytes of body):")
        for name, end, _, size, start in entries:
            print(f"  {name.split('/', 3)[3]}  {size} bytes, started at {start:.1f} ms, "
                  f"ended at {end:.1f} ms")
        median = lambda values: sorted(values)[len(values) // 2]
        print(f"median over {options.runs} loads: index.html at {median(loads):.1f} ms, "
              f"last request ended at {median(ends):.1f} ms, "
              f"usable at {median(usable):.1f} ms after navigation "
              f"(fastest {min(usable):.1f}, slowest {max(usable):.1f})")
        return 0
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def fail(why):
    print(f"FAIL: {why}")
    return 1


def verdict(good, why):
    if not good:
        return fail(why)
    print("PASS")
    return 0


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=("suite", "set", "measure"))
    parser.add_argument("--base", required=True, help="the page's address, ending in /brenvo/")
    parser.add_argument("--output", required=True)
    parser.add_argument("--bus")
    parser.add_argument("--sim")
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    parser.add_argument("--channel", type=int, default=1)
    parser.add_argument("--strength", default="40")
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--sets", type=int, default=1)
    parser.add_argument("--latency", type=int, default=0, help="measure: added latency, ms")
    parser.add_argument("--kbit", type=int, default=0, help="measure: link rate, kbit/s")
    parser.add_argument("--expect", choices=("applied", "https-only", "unauthorized"),
                        default="applied")
    OPTIONS = parser.parse_args()
    os.makedirs(OPTIONS.output, exist_ok=True)
    if OPTIONS.mode == "set":
        return run_set(OPTIONS)
    if OPTIONS.mode == "measure":
        return run_measure(OPTIONS)
    if not (OPTIONS.bus and OPTIONS.sim):
        parser.error("suite needs --bus and --sim")
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
