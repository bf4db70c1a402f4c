#!/usr/bin/python3
"""The settings page (/brenvo/) in headless Chromium, driven as a person
reads it: by the legends of the channel groups, the labels of the controls
and the words on the buttons. Results are checked at the simulated video
service (its record of every Set), not only on the page.

  page_test.py --base URL --bus ADDRESS --sim PATH --output DIR
      every case against the programs behind URL (the page's address), each
      with a fresh simulated service on the private bus ADDRESS

The page driver, the DevTools helper and the simulator wrapper are in
tests/lib (settings_page.py, devtools.py, simulator.py); scripts/page-device
drives the page of any device with them. Chromium is `chromium` on PATH, or
BRENVO_CHROMIUM; its driver `chromedriver`, or BRENVO_CHROMEDRIVER.
Screenshots go to DIR.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "lib"))
from devtools import DevTools  # noqa: E402
from settings_page import (LABELS, Page, fetch, fetch_status, interface_url,  # noqa: E402
                           items, start_browser)
from simulator import PROPERTIES, Simulator  # noqa: E402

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
OPTIONS = None  # the command line, for the suite's cases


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
        self.page = Page(self.driver, OPTIONS.base, OPTIONS.output)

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
        self.assertEqual(self.sim.sets()[-1:], [("2", PROPERTIES["strength"], "'30'")])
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
        self.assertEqual(self.sim.sets(), [("1", PROPERTIES["gopmode"], "'dynamic'"),
                                           ("1", PROPERTIES["minfps"], "'25/2'")])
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
                         [(str(n), PROPERTIES["profile"], "'storage'") for n in range(1, 5)] +
                         [(str(n), PROPERTIES["profilelevel"], "0") for n in range(1, 5)])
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
        self.assertEqual(self.sim.sets(), [("3", PROPERTIES["strength"], "'20'")])
        # The person's choice stays for another try; the device still holds off.
        self.assertEqual(self.page.value(3, "strength"), "20")
        self.assertEqual(fetch_status(OPTIONS.base)["3"]["strength"], "off")
        # Every channel: channels 1 and 2 are written before 3 refuses.
        self.apply(3, "Apply to every channel")
        self.assertEqual(self.sim.sets()[1:],
                         [(str(n), PROPERTIES["strength"], "'20'") for n in (1, 2, 3)])
        self.assertEqual([self.page.value(n, "strength") for n in (1, 2, 4)], ["20", "20", "off"])


def document(version, *lines):
    """A document of the interface, as a device of that schema version writes it."""
    namespace = "http://www.tamsel.com/lumeq/http_cgi/brenvo1"
    return "\n".join(['<?xml version="1.0" encoding="utf-8"?>',
                      f'<BrenvoResponse xmlns="{namespace}" SchemaVersion="{version}">', *lines,
                      "</BrenvoResponse>", ""])


def main():
    global OPTIONS
    parser = argparse.ArgumentParser(description="The settings page's suite in headless Chromium.")
    parser.add_argument("--base", required=True, help="the page's address, ending in /brenvo/")
    parser.add_argument("--output", required=True, help="the folder for screenshots")
    parser.add_argument("--bus", required=True, help="the private bus's address")
    parser.add_argument("--sim", required=True, help="video-service-sim")
    OPTIONS = parser.parse_args()
    os.makedirs(OPTIONS.output, exist_ok=True)
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
