#!/usr/bin/python3
"""The settings page (/brenvo/) in headless Chromium, driven as a person
reads it: by the legends of the channel groups, the labels of the controls
and the words on the buttons. Results are checked at the simulated video
service (its record of every Set), not only on the page.

  page_test.py --base URL --bus ADDRESS --sim PATH --access-log FILE --output DIR [CASE...]
      every case (or the CASEs named, as Class or Class.test_name) against the programs behind URL (the page's address), each
      with a fresh simulated service on the private bus ADDRESS; FILE is the
      server's access log, one "STATUS REQUEST-LINE" per request

The page driver, the DevTools helper and the simulator wrapper are in
tests/lib (settings_page.py, devtools.py, simulator.py); scripts/page-device
drives the page of any device with them. Chromium is `chromium` on PATH, or
BRENVO_CHROMIUM; its driver `chromedriver`, or BRENVO_CHROMEDRIVER.
Screenshots go to DIR.
"""

import argparse
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request
import xml.etree.ElementTree as ET

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "lib"))
from devtools import DevTools  # noqa: E402
from settings_page import (LABELS, Page, fetch, fetch_status, interface_url,  # noqa: E402
                           items, start_browser)
from simulator import PROPERTIES, Simulator  # noqa: E402

# The element of each setting in a status.
STATUS_ELEMENTS = {
    "strength": "Strength",
    "gopmode": "GopMode",
    "maxgoplength": "MaxGopLength",
    "fpsmode": "FpsMode",
    "minfps": "MinFps",
    "profile": "Profile",
    "profilelevel": "ProfileLevel",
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
# The page reads the status again every 10 s; after a failed status of every
# channel it waits up to 1 s for the reads of each channel before its banner.
REREAD = 10
GRACE = 1
OPTIONS = None  # the command line, for the suite's cases
# The rules of WCAG 2.2 at levels A and AA, as axe-core tags them.
AXE_TAGS = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22a", "wcag22aa"]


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

    def wait_for(self, what, limit, why):
        """Until what() is true; the seconds it took."""
        started = time.monotonic()
        try:
            WebDriverWait(self.driver, limit, poll_frequency=0.1).until(lambda _: what())
        except TimeoutException:
            self.fail(f"not within {limit} s: {why}")
        return time.monotonic() - started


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
                self.assertEqual(self.page.control(channel, setting).accessible_name,
                                 f"{label} Channel {channel}")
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
        for _ in range(len(LABELS) + 3):
            self.driver.switch_to.active_element.send_keys(Keys.TAB)
            walked.append(self.driver.switch_to.active_element)
        self.assertEqual([e.accessible_name for e in walked],
                         [f"{label} Channel 1" for label in list(LABELS.values())[1:]] +
                         ["Apply channel 1", "Apply to every channel from channel 1",
                          "Revert channel 1's changes", "Strength Channel 2"])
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
        before = time.time()
        self.apply(2)
        after = time.time()
        self.page.shot("applied-strength")
        self.assertEqual(self.sim.sets()[-1:], [("2", PROPERTIES["strength"], "'30'")])
        self.assertEqual(len(self.sim.sets()), 2)  # with the one put behind the page
        self.assertEqual(self.page.value(2, "strength"), "30")
        self.assertEqual(self.page.value(4, "strength"), "50")
        self.assertEqual(self.page.value(1, "strength"), "off")
        # What went where, and when: the clock time of the device's answer.
        message = self.page.message(2)
        self.assertEqual(timeless(message), "Applied Strength 30 to channel 2 at HH:MM:SS.")
        self.assertIn(clock_time(message), {time.strftime("%H:%M:%S", time.localtime(t))
                                            for t in range(int(before), int(after) + 1)})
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
        # An unsent change in another group survives the re-read; an unsent
        # change of a setting that is written to every channel gives way to
        # what the device then holds.
        self.page.type(1, "maxgoplength", "120")
        self.page.choose(1, "profile", "networkloadbalancing")
        self.page.choose(3, "profile", "storage")
        self.page.type(3, "profilelevel", "0")
        # Changed behind the page: every group reads the device again.
        self.sim.put(4, "fpsmode", "<'dynamic'>")
        puts = len(self.sim.sets())
        self.page.press(3, "Apply to every channel")
        self.assertIn("The unsent changes of these settings in channel 1 are replaced",
                      self.driver.find_element(By.ID, "confirm-every").text)
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.page.shot("applied-every-channel")
        self.assertEqual(self.sim.sets()[puts:],
                         [(str(n), PROPERTIES["profile"], "'storage'") for n in range(1, 5)] +
                         [(str(n), PROPERTIES["profilelevel"], "0") for n in range(1, 5)])
        for channel in range(1, 5):
            self.assertEqual(self.page.value(channel, "profile"), "storage")
            self.assertEqual(self.page.value(channel, "profilelevel"), "0")
            self.assertNotIn("changed", self.page.description(channel, "profile"))
        self.assertEqual(self.page.value(4, "fpsmode"), "dynamic")
        self.assertEqual(self.page.value(1, "maxgoplength"), "120")
        self.assertEqual(self.page.unsent(1), "1 unsent change")
        self.assertEqual(timeless(self.page.message(3)),
                         "Applied Profile storage and Profile level 0 to every channel at HH:MM:SS.")
        for channel in (1, 2, 4):
            self.assertEqual(timeless(self.page.message(channel)), "Applied Profile storage and "
                             f"Profile level 0 to channel {channel} at HH:MM:SS.")

    def test_values_the_interface_would_refuse_are_not_sent(self):
        self.page.load()
        gop = "must be a whole number from 1 to 1023"
        fps = "must be a whole number or a fraction such as 25/2, at most 10 characters"
        level = "must be a whole number from 0 to 2147483647"
        nines = "9" * 1000
        cases = [  # setting, text typed, sent as (None: refused, with these words)
            ("maxgoplength", "0", None, gop),
            ("maxgoplength", "1024", None, gop),
            ("maxgoplength", "-5", None, gop),
            ("maxgoplength", "abc", None, gop),
            ("maxgoplength", "1023", "1023", None),
            ("maxgoplength", "1", "1", None),
            # Blanks the device would skip or refuse: named, never dropped.
            ("maxgoplength", " 60", None, f"begins with a space: it {gop}, with nothing before it"),
            ("maxgoplength", "60 ", None, f"ends with a space: it {gop}, with nothing after it"),
            ("minfps", "\t25", None, f"begins with a tab: it {fps}, with nothing before it"),
            ("minfps", "25/0", None, fps),
            ("minfps", "25.5", None, fps),
            ("minfps", "/25", None, fps),
            ("minfps", "25/", None, fps),
            # Too long: kept as typed and refused, not cut to a value that
            # would be sent.
            ("minfps", nines, None, f"has 1000 characters: it {fps}"),
            ("minfps", "12345678901", None, f"has 11 characters: it {fps}"),
            ("minfps", "30000/1001", "'30000/1001'", None),
            ("minfps", "15", "'15'", None),
            ("profilelevel", "-1", None, level),
            ("profilelevel", "x", None, level),
            ("profilelevel", "2147483648", None, level),
            ("profilelevel", "4294967296", None, level),
            ("profilelevel", "", None, f"is empty: it {level}"),
            ("maxgoplength", "", None, f"is empty: it {gop}"),
            ("minfps", "", None, f"is empty: it {fps}"),
            ("profilelevel", "2147483647", "2147483647", None),
            ("profilelevel", "7", "7", None),
        ]
        shot = False
        for setting, text, sent, why in cases:
            with self.subTest(setting=setting, text=text[:20]):
                before = len(self.sim.sets())
                held = self.page.value(2, setting)
                if len(text) > 20 or "\t" in text:
                    self.page.paste(2, setting, text)
                else:
                    self.page.type(2, setting, text)
                try:
                    self.apply(2)
                    control = self.page.control(2, setting)
                    if sent is None:
                        if not shot:
                            self.page.shot("refused-by-page")
                            shot = True
                        self.assertEqual(len(self.sim.sets()), before, "an invalid value was sent")
                        self.assertEqual(self.page.value(2, setting), text, "the text was changed")
                        self.assertEqual(self.page.message(2), f"Not sent: {LABELS[setting]} {why}.")
                        self.assertEqual(control.get_attribute("aria-invalid"), "true")
                        self.assertTrue(self.page.description(2, setting).startswith(
                            f"{why[0].upper()}{why[1:]}. changed; the device holds "))
                        self.assertEqual(self.driver.switch_to.active_element, control)
                    else:
                        self.assertEqual(self.sim.sets()[before:], [("2", PROPERTIES[setting], sent)])
                        self.assertIsNone(control.get_attribute("aria-invalid"))
                finally:
                    if sent is None:
                        self.page.type(2, setting, held)  # back to unchanged

    def test_failures_are_told_in_words(self):
        old_device = document("1.2", "<Success>", "<GetSchemaVersionsSuccess>", "<SchemaVersion>",
                              "<VersionNumber>1.2</VersionNumber>", "<Deprecated>false</Deprecated>",
                              "</SchemaVersion>", "</GetSchemaVersionsSuccess>", "</Success>")
        status_error = document("1.3", "<Error>", "<GeneralError>", "<ErrorCode>10</ErrorCode>",
                                "<Description>An internal error occured while processing the "
                                "request.</Description>", "</GeneralError>", "</Error>")
        # name, what the browser gets instead, channel applied (None: a read),
        # words, and the link they hold
        cases = [
            ("old-schema", {"getschemaversions.cgi": (200, old_device)}, None,
             "does not speak schema version 1.3 of the Brenvo interface (it offers 1.2)", None),
            ("list-404", {"listprofiles.cgi": (404, "")}, None, "404 Not Found", None),
            ("status-500", {"getstatus.cgi": (500, "")}, None, "500 Internal Server Error", None),
            ("status-unreachable", {"getstatus.cgi": None}, None, "could not be reached", None),
            ("status-not-a-document", {"getstatus.cgi": (200, "<html><p>busy</p></html>")}, None,
             "not a document of the interface", None),
            ("status-cut-short", {"getstatus.cgi": (200, status_error[:-40])}, None,
             "not a document of the interface", None),
            ("status-error", {"getstatus.cgi": (200, status_error)}, None,
             "Error 10: An internal error occured while processing the request.", None),
            ("set-500", {"setbrenvo.cgi": (500, "")}, 1, "500 Internal Server Error", None),
            ("set-401", {"setbrenvo.cgi": (401, "")}, 1,
             "did not accept the user name and password (401", None),
            # The page is served over plain HTTP here: the way to HTTPS is a link.
            ("set-403", {"setbrenvo.cgi": (403, "")}, 2,
             "changes are accepted only over HTTPS", "https://127.0.0.1/brenvo/"),
            ("set-unreachable", {"setbrenvo.cgi": None}, 1, "could not be reached", None),
        ]
        for name, answers, channel, words, link in cases:
            with self.subTest(name):
                with DevTools(self.driver, answers=answers):
                    self.page.load()
                    if channel is None:
                        header = self.driver.find_element(By.TAG_NAME, "header").text
                        self.assertIn(words, header)
                        self.assertEqual(self.page.groups(), [])
                    else:
                        self.page.choose(channel, "strength", "10")
                        self.apply(channel)
                        self.assertIn(f"Not applied to channel {channel} (Strength 10, sent at ",
                                      self.page.message(channel))
                        self.assertIn(words, self.page.message(channel))
                        links = self.page.group(channel).find_elements(By.CSS_SELECTOR,
                                                                        ".message a")
                        self.assertEqual([a.get_attribute("href") for a in links],
                                         [link] if link else [])
                    self.page.shot(f"failure-{name}")
                if name.startswith("status-"):
                    # The device answers again: "Try again" shows it at once.
                    self.assertIn("The device has not answered since", self.page.banner())
                    self.page.button("Try again").click()
                    self.page.wait_idle()
                    self.assertEqual(self.page.banner(), "")
                    self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        self.assertEqual(self.sim.sets(), [])

    def test_names_hints_and_the_secondary_action(self):
        self.page.load()
        names = []
        for channel in range(1, 5):
            group = self.page.group(channel)
            for setting in LABELS:
                names.append(self.page.control(channel, setting).accessible_name)
            buttons = group.find_elements(By.TAG_NAME, "button")
            # The visible words stay; the names say which channel.
            self.assertEqual([b.text for b in buttons], ["Apply", "Apply to every channel", "Revert"])
            self.assertEqual([b.accessible_name for b in buttons],
                             [f"Apply channel {channel}",
                              f"Apply to every channel from channel {channel}",
                              f"Revert channel {channel}'s changes"])
            names += [b.accessible_name for b in buttons]
        self.assertEqual(len(names), len(set(names)), f"names repeat: {names}")
        # Each text field's allowed values and unit, before any mistake.
        hints = {"maxgoplength": "1–1023 frames",
                 "minfps": "a whole number or a fraction, frames per second",
                 "profilelevel": "from 0 to 2147483647; the device's profile list gives "
                                 "classic a MaxLevel of 1"}
        for setting, hint in hints.items():
            self.assertEqual(self.page.description(2, setting), hint)
            hint_element = self.page.group(2).find_element(
                By.XPATH, f'.//*[normalize-space()="{hint}"]')
            self.assertTrue(hint_element.is_displayed())
        # The hint follows the profile chosen (its MaxLevel from the list).
        profiles = fetch(interface_url(OPTIONS.base, "listprofiles.cgi"))
        levels = {p[0].text: p[1].text for p in profiles.iter() if p.tag.endswith("}Profile")}
        self.page.choose(2, "profile", "storage")
        self.assertEqual(self.page.description(2, "profilelevel"),
                         "from 0 to 2147483647; the device's profile list gives storage a "
                         f"MaxLevel of {levels['storage']}")
        # "Apply to every channel" does not look like "Apply".
        style = "return getComputedStyle(arguments[0]).backgroundColor"
        apply, every = (self.page.button(w, 2) for w in ("Apply", "Apply to every channel"))
        self.assertNotEqual(self.driver.execute_script(style, apply),
                            self.driver.execute_script(style, every))

    def test_unsent_changes_are_marked_counted_and_kept_until_reverted(self):
        self.page.load()
        self.assertFalse(leave_page_warned(self.driver), "a warning with nothing unsent")
        self.assertEqual(self.page.unsent(2), "")
        self.page.choose(2, "strength", "30")
        self.assertEqual(self.page.description(2, "strength"), "changed; the device holds off")
        # The mark beside the label is seen, not heard in the name.
        self.assertEqual(self.page.control(2, "strength").accessible_name, "Strength Channel 2")
        self.assertEqual(self.page.unsent(2), "1 unsent change")
        self.page.type(2, "maxgoplength", "200")
        self.assertEqual(self.page.description(2, "maxgoplength"),
                         "changed; the device holds 60 1–1023 frames")
        self.assertEqual(self.page.unsent(2), "2 unsent changes")
        self.assertEqual(self.page.unsent(1), "")
        self.page.shot("unsent-changes")
        # Back to the device's value by hand: no longer a change.
        self.page.type(2, "maxgoplength", "60")
        self.assertEqual(self.page.description(2, "maxgoplength"), "1–1023 frames")
        self.assertEqual(self.page.unsent(2), "1 unsent change")
        self.assertTrue(leave_page_warned(self.driver), "no warning before the work is lost")
        self.page.button("Revert", 2).click()
        self.assertEqual(self.page.values(2), INITIAL)
        self.assertEqual(self.page.unsent(2), "")
        self.assertEqual(self.page.description(2, "strength"), "")
        self.assertIn("Reverted 1 change", self.page.message(2))
        self.assertFalse(leave_page_warned(self.driver), "a warning after Revert")
        # Applied: nothing is unsent any more.
        self.page.choose(4, "profile", "storage")
        self.assertTrue(leave_page_warned(self.driver))
        self.apply(4)
        self.assertEqual(self.page.unsent(4), "")
        self.assertFalse(leave_page_warned(self.driver), "a warning after the set")
        self.assertEqual(self.sim.sets(), [("4", PROPERTIES["profile"], "'storage'")])
        # The browser's own prompt, on a real reload.
        self.assertEqual(prompts_on_reload(self.driver), [])
        self.page.wait_idle()
        self.page.type(1, "minfps", "30")
        self.assertEqual(prompts_on_reload(self.driver), ["beforeunload"])

    def test_every_channel_is_written_only_when_confirmed(self):
        self.page.load()
        self.page.choose(2, "strength", "40")
        self.page.type(2, "maxgoplength", "90")
        dialog = self.driver.find_element(By.ID, "confirm-every")
        # Cancel, and Escape, write nothing and keep the changes.
        for how in ("Cancel", Keys.ESCAPE):
            with self.subTest(how=how):
                self.page.press(2, "Apply to every channel")
                self.assertTrue(dialog.is_displayed())
                self.assertEqual(dialog.get_attribute("open"), "true")
                text = dialog.text
                self.assertIn("From channel 2, these settings will be written to every channel "
                              "(channels 1, 2, 3 and 4)", text)
                self.assertIn("Strength: 40\nMaximum GOP length: 90", text)
                # A screen reader hears all of it: the list is part of the description.
                described = self.driver.execute_script(
                    "return arguments[0].getAttribute('aria-describedby').split(' ')"
                    ".map(id => document.getElementById(id).innerText).join(' ')", dialog)
                self.assertIn("(channels 1, 2, 3 and 4)", described)
                self.assertIn("Strength: 40\nMaximum GOP length: 90", described)
                if how == "Cancel":
                    self.page.shot("confirm-every-channel")
                    self.page.confirm("Cancel")
                else:
                    self.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
                self.page.wait_idle()
                self.assertFalse(dialog.is_displayed())
                self.assertEqual(self.sim.sets(), [])
                self.assertEqual(self.page.value(2, "strength"), "40")
                self.assertEqual(self.page.unsent(2), "2 unsent changes")
                self.assertEqual(self.driver.switch_to.active_element.accessible_name,
                                 "Apply to every channel from channel 2")
        self.page.press(2, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.assertEqual(self.sim.sets(),
                         [(str(n), PROPERTIES["strength"], "'40'") for n in range(1, 5)] +
                         [(str(n), PROPERTIES["maxgoplength"], "90") for n in range(1, 5)])
        self.assertEqual(timeless(self.page.message(2)), "Applied Strength 40 and Maximum GOP "
                         "length 90 to every channel at HH:MM:SS.")
        # "Apply" itself writes at once, without asking.
        self.page.choose(1, "strength", "off")
        self.page.press(1, "Apply")
        self.assertFalse(dialog.is_displayed())
        self.page.wait_idle()
        self.assertEqual(self.sim.sets()[-1], ("1", PROPERTIES["strength"], "'off'"))

    def test_edits_survive_a_change_of_the_channel_count(self):
        def status(*channels):
            blocks = [line for n in channels for line in (
                "<Status>", f"<Channel>{n}</Channel>",
                *[f"<{e}>{INITIAL[s]}</{e}>" for s, e in STATUS_ELEMENTS.items()], "</Status>")]
            return (200, document("1.3", "<Success>", "<GetStatusSuccess>", *blocks,
                                  "</GetStatusSuccess>", "</Success>"))
        self.page.load()
        self.page.type(4, "profilelevel", "0")
        self.page.type(2, "maxgoplength", "120")
        edited = self.page.control(2, "maxgoplength")
        with DevTools(self.driver, answers={"getstatus.cgi": status(1, 2, 3, 4, 5)}):
            # The periodic read: the person's focus and typing stay.
            self.wait_for(lambda: "Channel 5" in self.page.groups(), REREAD + 3,
                          "a fifth channel was not shown")
            self.assertEqual(self.driver.switch_to.active_element, edited)
            self.assertEqual(self.page.value(2, "maxgoplength"), "120")
            self.assertEqual(self.page.device_message(), "5 channels.")
        with DevTools(self.driver, answers={"getstatus.cgi": status(1, 2)}):
            self.page.button("Read again").click()
            self.page.wait_idle()
            # Channel 4 holds unsent work: it stays, marked; 3 and 5 go.
            self.assertEqual(self.page.groups(), ["Channel 1", "Channel 2", "Channel 4"])
            self.assertIn("The device no longer reports channel 4", self.page.note(4))
            self.assertFalse(self.page.button("Apply", 4).is_enabled())
            # The ones that went are said, not only left out.
            self.assertEqual(self.page.device_message(),
                             "2 channels. The device no longer reports channels 3, 4 and 5.")
            self.page.shot("channel-count-changed")
        self.page.button("Read again").click()
        self.page.wait_idle()
        self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        self.assertEqual(self.page.device_message(), "4 channels. The device no longer reports channel 5.")
        self.assertEqual(self.page.note(4), "")
        self.assertTrue(self.page.button("Apply", 4).is_enabled())
        self.assertEqual(self.page.value(4, "profilelevel"), "0")
        self.assertEqual(self.page.value(2, "maxgoplength"), "120")
        self.assertEqual(self.page.unsent(2), "1 unsent change")
        self.assertEqual(self.sim.sets(), [])

    def test_a_value_changed_on_the_device_is_pointed_out(self):
        self.page.load()
        self.page.type(2, "maxgoplength", "120")
        self.sim.put(4, "strength", "<'50'>")
        self.sim.put(2, "maxgoplength", "<int32 90>")
        # No action of the person: the periodic read finds both.
        self.wait_for(lambda: self.page.value(4, "strength") == "50", REREAD + 3,
                      "the page did not read the device again")
        self.page.shot("changed-on-the-device")
        self.assertEqual(self.page.description(4, "strength"), "changed on the device from off to 50")
        self.assertEqual(self.page.value(2, "maxgoplength"), "120")
        self.assertEqual(self.page.description(2, "maxgoplength"),
                         "changed; the device holds 90 (it changed on the device from 60) "
                         "1–1023 frames")
        self.assertEqual(self.page.description(1, "strength"), "")
        self.assertEqual(self.page.unsent(4), "")
        # Taken in hand, the note goes.
        self.page.choose(4, "strength", "off")
        self.assertEqual(self.page.description(4, "strength"), "changed; the device holds 50")
        self.assertEqual(len(self.sim.sets()), 2, "reading wrote to the service")

    def test_a_value_the_device_refuses_marks_its_field(self):
        # A device whose list names a profile that its set then refuses.
        profiles = document("1.3", "<Success>", "<ListProfilesSuccess>",
                            *[line for name in ("classic", "storage", "custom") for line in (
                                "<Profile>", f"<Name>{name}</Name>", "<MaxLevel>1</MaxLevel>",
                                "</Profile>")],
                            "</ListProfilesSuccess>", "</Success>")
        with DevTools(self.driver, answers={"listprofiles.cgi": (200, profiles)}):
            self.page.load()
        sent = "Strength 20 and Profile custom, sent at HH:MM:SS"
        for words, message in (("Apply", f"Not applied to channel 2 ({sent}). "
                                "Error 100: Invalid Profile"),
                               ("Apply to every channel",
                                f"Not applied to any channel ({sent}). Error 100: Invalid Profile")):
            with self.subTest(words):
                self.page.choose(2, "strength", "20")
                self.page.choose(2, "profile", "custom")
                self.page.press(2, words)
                if words != "Apply":
                    self.page.confirm("Write to every channel")
                self.page.wait_idle()
                control = self.page.control(2, "profile")
                self.assertEqual(timeless(self.page.message(2)), message)
                self.assertEqual(control.get_attribute("aria-invalid"), "true")
                self.assertEqual(self.page.description(2, "profile"),
                                 "Refused by the device: Error 100: Invalid Profile "
                                 "changed; the device holds classic")
                self.assertEqual(self.driver.switch_to.active_element, control)
                self.assertIsNone(self.page.control(2, "strength").get_attribute("aria-invalid"))
                self.assertEqual(self.page.value(2, "profile"), "custom")
                self.page.shot(f"refused-field-{words.replace(' ', '-').lower()}")
        self.assertEqual(self.sim.sets(), [])
        # A new value clears the mark.
        self.page.choose(2, "profile", "storage")
        self.assertIsNone(self.page.control(2, "profile").get_attribute("aria-invalid"))

    def test_response_headers(self):
        page = {"Content-Security-Policy": "default-src 'self'; frame-ancestors 'none'",
                "X-Frame-Options": "DENY", "X-Content-Type-Options": "nosniff",
                "Referrer-Policy": "no-referrer", "Cache-Control": "no-cache"}
        answer = {"Content-Security-Policy": "frame-ancestors 'none'", "X-Frame-Options": "DENY",
                  "X-Content-Type-Options": "nosniff", "Referrer-Policy": "no-referrer",
                  "Cache-Control": "no-store"}
        cases = [  # path, body of a POST, headers that must be there
            ("/brenvo/", None, page),
            ("/brenvo/brenvo.js", None, page),
            ("/brenvo/favicon.svg", None, page),
            ("/cgi-bin/brenvo/getstatus.cgi?channel=quad", None, answer),
            ("/cgi-bin/brenvo/liststrengths.cgi", None, answer),
            ("/cgi-bin/brenvo/getstatus.cgi?channel=9", None, answer),  # an error document
            ("/cgi-bin/brenvo/setbrenvo.cgi", b"channel=1", answer),  # error 30: no setting
        ]
        origin = OPTIONS.base.split("/brenvo/")[0]
        for path, body, expected in cases:
            with self.subTest(path):
                with urllib.request.urlopen(origin + path, data=body, timeout=10) as reply:
                    got = {name: reply.headers.get_all(name) for name in expected}
                self.assertEqual(got, {name: [value] for name, value in expected.items()})
        self.assertEqual(self.sim.sets(), [])

    def test_another_site_cannot_frame_the_page_or_the_programs(self):
        origin = OPTIONS.base.split("/brenvo/")[0]
        frames = {"page": OPTIONS.base, "program": origin + "/cgi-bin/brenvo/getstatus.cgi",
                  # The server's own file without the headers: a frame that loads.
                  "unguarded": origin + "/server-token.txt"}
        html = "".join(f'<iframe id="{name}" src="{url}"></iframe>' for name, url in frames.items())
        with OtherSite(html) as other:
            self.driver.get(other.url)
            self.assertNotEqual(other.url.split("/")[2], origin.split("/")[2])
            for name, url in frames.items():
                frame = self.driver.find_element(By.ID, name)
                self.wait_for(lambda: self.driver.execute_script(
                    "return arguments[0].contentWindow.length === 0 && "
                    "document.readyState === 'complete'", frame), 10, "the frames did not end")
                self.driver.switch_to.frame(frame)
                try:
                    where = self.driver.execute_script("return location.href")
                    text = self.driver.find_element(By.TAG_NAME, "body").text
                finally:
                    self.driver.switch_to.default_content()
                with self.subTest(name):
                    if name == "unguarded":
                        self.assertEqual((where, text.split()[0]), (url, "lighttpd"))
                    else:
                        self.assertEqual((where, text), ("chrome-error://chromewebdata/", ""))
            self.page.shot("framed-by-another-site")
        self.assertEqual(self.sim.sets(), [])

    def test_a_load_asks_for_nothing_the_server_lacks(self):
        with open(OPTIONS.access_log) as log:
            log.seek(0, os.SEEK_END)
            self.page.load()
            # The icon is fetched after the page's own requests; lighttpd
            # writes its log in bursts.
            time.sleep(1)
            lines = []
            # The page itself: 200, or 304 when an earlier case left it in
            # the browser's cache.
            self.wait_for(lambda: lines.extend(log.read().splitlines()) or
                          any(line.endswith(" GET /brenvo/ HTTP/1.1") for line in lines),
                          10, "no load in the access log")
            time.sleep(1)
            lines.extend(log.read().splitlines())
        requests = [line.split(" ", 1) for line in lines]
        self.assertEqual([r for r in requests if not r[0].startswith(("2", "3"))], [])
        icon = self.driver.execute_script("return document.querySelector('link[rel=icon]').href")
        with urllib.request.urlopen(icon, timeout=10) as reply:
            self.assertEqual(reply.headers["Content-Type"], "image/svg+xml")
        self.assertIn("<svg", self.driver.execute_script(
            "return fetch(arguments[0]).then(r => r.text())", icon))

    def test_a_new_visit_asks_whether_each_file_is_current(self):
        # After an upgrade the browser must run the new page: on a second
        # visit it asks again for every file it kept (304: unchanged)
        # rather than run any unasked.
        files = {"/brenvo/", "/brenvo/brenvo.js", "/brenvo/interface.js", "/brenvo/group.js",
                 "/brenvo/outcomes.js", "/brenvo/brenvo.css"}
        self.page.load()
        with open(OPTIONS.access_log) as log:
            # Only the second visit's lines count: lighttpd writes its log
            # in bursts, so the first visit's get time to land first.
            time.sleep(1.5)
            log.seek(0, os.SEEK_END)
            self.driver.get("about:blank")
            self.page.load()
            asked, deadline = set(), time.monotonic() + 10
            while asked < files and time.monotonic() < deadline:
                time.sleep(0.2)
                asked |= {line.split()[2] for line in log.read().splitlines()
                          if line.startswith("304 ")}
        self.assertEqual(files - asked, set())

    def test_the_requests_of_a_load_start_together(self):
        # 200 ms more per request: requests made one after another would
        # start at least that far apart.
        self.driver.execute_cdp_cmd("Network.enable", {})
        self.addCleanup(self.driver.execute_cdp_cmd, "Network.disable", {})
        self.driver.execute_cdp_cmd("Network.emulateNetworkConditions", {
            "offline": False, "latency": 200, "downloadThroughput": -1, "uploadThroughput": -1})
        self.addCleanup(self.driver.execute_cdp_cmd, "Network.emulateNetworkConditions", {
            "offline": False, "latency": 0, "downloadThroughput": -1, "uploadThroughput": -1})
        self.page.load()
        entries = self.driver.execute_script(
            "return performance.getEntriesByType('resource').filter(e => "
            "e.name.includes('/cgi-bin/')).map(e => [e.name.split('/').pop(), e.startTime, "
            "e.responseEnd])")
        self.assertEqual(sorted(e[0].split("?")[0] for e in entries),
                         ["getschemaversions.cgi", "getstatus.cgi", "listfpsmodes.cgi",
                          "listgopmodes.cgi", "listprofiles.cgi", "liststrengths.cgi"])
        first_end = min(e[2] for e in entries)
        self.assertLess(max(e[1] for e in entries), first_end,
                        f"a request started after another had ended: {entries}")

    def test_no_script_dark_scheme_and_small_things(self):
        self.page.load()
        self.assertEqual(self.page.device_message(), "4 channels.")
        self.assertEqual(self.driver.execute_script(
            "return getComputedStyle(document.documentElement).colorScheme"), "light dark")
        contrast = """
            const rgb = (c) => c.match(/[0-9.]+/g).slice(0, 3).map(Number).map((v) => {
              v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
            const lum = (c) => { const [r, g, b] = rgb(c); return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
            const group = getComputedStyle(document.querySelector('fieldset'));
            const [a, b] = [lum(group.color), lum(group.backgroundColor)].sort((x, y) => y - x);
            return [(a + 0.05) / (b + 0.05), lum(group.backgroundColor)];"""
        light = self.driver.execute_script(contrast)
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": "dark"}]})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.setEmulatedMedia", {"features": []})
        self.page.choose(2, "strength", "30")
        self.page.shot("dark-scheme")
        dark = self.driver.execute_script(contrast)
        self.assertGreater(light[1], 0.5, "the light scheme's groups are not light")
        self.assertLess(dark[1], 0.1, "the dark scheme's groups are not dark")
        for scheme, (ratio, _) in (("light", light), ("dark", dark)):
            self.assertGreaterEqual(ratio, 4.5, f"text on the groups in the {scheme} scheme")
        # Without scripts only the no-script message speaks.
        self.driver.execute_cdp_cmd("Emulation.setScriptExecutionDisabled", {"value": True})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.setScriptExecutionDisabled",
                        {"value": False})
        self.driver.get(OPTIONS.base)
        self.page.shot("no-script")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "body").text,
                         "Brenvo encoder settings\n"
                         "This page needs JavaScript to read and change the settings.")

    def test_service_stopped_then_resumed(self):
        banner = re.compile(r"^The device has not answered since \d\d:\d\d:\d\d\. Error 10: "
                            r"An internal error occured while processing the request\.\nTry again$")
        # No status since this page opened: the banner says so, not a time
        # of an answer that never came.
        never = re.compile(r"^The device has not answered since the page opened at "
                           r"\d\d:\d\d:\d\d\. Error 10: An internal error occured while "
                           r"processing the request\.\nTry again$")
        # Stopped before the page loads: the status program answers error 10
        # at its deadline, before the page would give up by itself; the
        # banner waits up to a second for the reads of each channel, which
        # fail at the same deadline. Margin: one second for a loaded machine.
        self.page.load()
        self.sim.pause()
        self.driver.refresh()
        self.wait_for(lambda: self.page.banner(), DEADLINE + GRACE + 1, "no banner after a load")
        self.assertRegex(self.page.banner(), never)
        self.page.wait_idle(2 * DEADLINE + 2)
        self.page.shot("service-stopped")
        self.assertEqual(self.page.groups(), [])
        self.sim.resume()
        self.page.load()
        self.page.shot("service-resumed")
        self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        self.assertEqual(self.page.values(4), INITIAL)
        self.assertEqual(self.page.banner(), "")

        # Stopped while the page shows the device, with an unsent change:
        # the next periodic read (at most 10 s away) fails at the deadline.
        self.page.type(2, "maxgoplength", "120")
        self.sim.pause()
        self.wait_for(lambda: self.page.banner(), REREAD + DEADLINE + GRACE + 2,
                      "the page did not notice the stopped service")
        self.assertRegex(self.page.banner(), banner)
        self.page.shot("service-stopped-while-shown")
        for channel in range(1, 5):
            self.assertRegex(self.page.note(channel),
                             r"^Out of date: read at \d\d:\d\d:\d\d; the device does not answer\.$")
        self.assertEqual(self.page.value(2, "maxgoplength"), "120")
        self.assertEqual(self.page.values(1), INITIAL)
        self.assertTrue(self.page.control(3, "strength").is_enabled(), "edits are kept possible")
        # Resumed: a periodic read that was under way may still fail at its
        # deadline; the one after it answers.
        self.sim.resume()
        self.wait_for(lambda: not self.page.banner(), DEADLINE + REREAD + 2,
                      "the banner stayed after the service resumed")
        self.page.shot("service-answers-again")
        self.assertEqual([self.page.note(n) for n in range(1, 5)], [""] * 4)
        self.assertIn("The device answers again.", self.page.device_message())
        self.assertEqual(self.page.value(2, "maxgoplength"), "120")
        self.assertEqual(self.page.description(2, "maxgoplength"),
                         "changed; the device holds 60 1–1023 frames")
        self.assertEqual(self.sim.sets(), [])

    def test_an_outage_after_an_outage_and_what_was_not_known(self):
        # The device unreachable, back, unreachable again; between them a
        # write whose outcome could not be known at first.
        outage = {"getstatus.cgi": None}
        unreachable = "The device could not be reached: check the network connection."
        self.page.load()
        read_time = self.driver.find_element(By.ID, "read-time")
        self.assertTrue(read_time.is_displayed())
        self.assertRegex(read_time.text, r"^Read at \d\d:\d\d:\d\d; read again every 10 seconds "
                         r"while this page is visible\.$")
        last_read = clock_time(read_time.text)
        for round in (1, 2):
            with self.subTest(round=round):
                with DevTools(self.driver, answers=outage):
                    self.page.button("Read again").click()
                    self.page.wait_idle()
                    # Dated from the last status that came, as the page shows it.
                    self.assertEqual(self.page.banner(), f"The device has not answered since "
                                     f"{last_read}. {unreachable}\nTry again")
                    self.assertEqual(self.page.device_message(),
                                     "4 channels shown as last read; the device does not answer.")
                    self.page.shot(f"outage-{round}")
                    self.page.button("Try again").click()
                    self.page.wait_idle()
                    self.assertIn("has not answered since", self.page.banner())
                    self.assertEqual(self.driver.switch_to.active_element.text, "Try again")
                self.page.button("Try again").click()
                self.page.wait_idle()
                self.assertEqual(self.page.banner(), "")
                self.assertEqual(self.page.device_message(), "4 channels. The device answers again.")
                # "Try again" went with the banner: focus is on what took its place.
                self.assertEqual(self.driver.switch_to.active_element.text, "Read again")
                last_read = clock_time(read_time.text)
        # A write that may or may not have reached the device: not known,
        # until a read shows what the device holds.
        self.page.choose(2, "strength", "30")
        with DevTools(self.driver, answers={"setbrenvo.cgi": None, **outage}):
            self.apply(2)
            self.assertEqual(timeless(self.page.message(2)),
                             "Not known whether Strength 30 reached channel 2 (sent at HH:MM:SS): "
                             f"{unreachable} Reading it back failed: {unreachable}")
        sent_at = clock_time(self.page.message(2))
        self.page.button("Try again").click()
        self.page.wait_idle()
        self.assertEqual(self.page.message(2), f"Not applied to channel 2 (Strength 30, sent at "
                         f"{sent_at}). {unreachable}")
        self.assertEqual(self.page.value(2, "strength"), "30")
        self.assertEqual(self.page.description(2, "strength"), "changed; the device holds off")
        # Sent again with the device there, but not read back: the device
        # said success, and the page says so; the next read tells the rest.
        with DevTools(self.driver, answers=outage):
            self.apply(2)
            self.assertEqual(timeless(self.page.message(2)),
                             "Applied Strength 30 to channel 2 at HH:MM:SS: the device answered "
                             f"success. Reading it back failed: {unreachable}")
        self.assertEqual(self.sim.sets(), [("2", PROPERTIES["strength"], "'30'")])
        self.page.button("Try again").click()
        self.page.wait_idle()
        self.assertEqual(timeless(self.page.message(2)), "Applied Strength 30 to channel 2 at HH:MM:SS.")
        self.assertEqual(self.page.unsent(2), "")

    def test_accessibility_of_every_state(self):
        # axe-core (scripts/test --install puts the pinned one in build/axe)
        # over every state, in both schemes and both widths: no violation of
        # WCAG 2.2 at levels A and AA.
        path = os.environ.get("BRENVO_AXE", "")
        if not os.path.isfile(path):
            if os.environ.get("BRENVO_AXE_REQUIRED") != "1":
                self.skipTest(f"no axe-core at {path!r} (scripts/test --install puts it there)")
            self.fail(f"no axe-core at {path!r}: scripts/test --install")
        with open(path) as source:
            axe = source.read()
        self.driver.set_script_timeout(60)

        def check(state):
            self.driver.execute_script(axe)
            found = self.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "axe.run(document, {runOnly: {type: 'tag', values: arguments[0]},"
                " resultTypes: ['violations']}).then("
                " r => done([r.passes.length, r.violations.map(v => [v.id, v.impact,"
                " v.nodes.map(n => n.target.join(' ')).slice(0, 5)])]), e => done([0, String(e)]))",
                AXE_TAGS)
            self.assertGreater(found[0], 10, f"{state}: axe checked nothing: {found[1]}")
            self.assertEqual(found[1], [], state)

        self.driver.execute_cdp_cmd("Network.enable", {})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.setEmulatedMedia", {"features": []})
        self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
        for scheme in ("light", "dark"):
            for width in (1280, 360):
                where = f"{scheme} {width} px"
                with self.subTest(where):
                    self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": 900, "deviceScaleFactor": 1,
                        "mobile": width < 400})
                    self.page.load()
                    check(f"{where}: as read")
                    self.page.choose(2, "strength", "30")
                    self.page.type(2, "maxgoplength", "120")
                    check(f"{where}: with edits")
                    self.page.type(2, "minfps", "25/0")
                    self.apply(2)
                    check(f"{where}: a refusal")
                    self.page.press(2, "Revert")
                    self.page.choose(1, "gopmode", "dynamic")
                    self.page.press(1, "Apply to every channel")
                    check(f"{where}: the dialog")
                    self.page.confirm("Cancel")
                    with DevTools(self.driver, answers={"getstatus.cgi": None}):
                        self.page.button("Read again").click()
                        self.page.wait_idle()
                        self.assertNotEqual(self.page.banner(), "")
                        check(f"{where}: an outage")
        self.assertEqual(self.sim.sets(), [])

    def test_every_write_is_recorded_newest_first(self):
        self.page.load()
        self.assertEqual(self.page.record(), [])
        self.page.choose(2, "strength", "30")
        self.apply(2)
        self.page.choose(1, "gopmode", "dynamic")
        self.page.press(1, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.page.type(3, "minfps", "25/0")  # refused by the page: no write, no entry
        self.apply(3)
        self.assertEqual([timeless(entry) for entry in self.page.record()], [
            "Applied GOP mode dynamic to every channel at HH:MM:SS.",
            "Applied Strength 30 to channel 2 at HH:MM:SS.",
        ])
        self.assertEqual(self.page.record()[0], self.page.message(1))

    def test_save_and_load_settings(self):
        downloads = tempfile.mkdtemp(prefix="page-downloads-")
        self.addCleanup(shutil.rmtree, downloads, True)
        self.driver.execute_cdp_cmd("Page.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": downloads})
        self.page.load()
        # Save: the status document as the device writes it, which the
        # schema takes.
        self.page.button("Save settings").click()
        self.wait_for(lambda: [f for f in os.listdir(downloads) if f.endswith(".xml")], 10,
                      "no file saved")
        [name] = os.listdir(downloads)
        host = OPTIONS.base.split("/")[2].split(":")[0]
        self.assertRegex(name, rf"^brenvo-{re.escape(host)}-\d{{4}}-\d\d-\d\d-\d{{6}}\.xml$")
        saved = os.path.join(downloads, name)
        with open(saved, "rb") as file:
            text = file.read()
        with urllib.request.urlopen(interface_url(OPTIONS.base, "getstatus.cgi?channel=quad"),
                                    timeout=10) as answer:
            self.assertEqual(text, answer.read())
        schema = os.path.join(os.path.dirname(os.path.realpath(__file__)), "..", "..", "schema",
                              "brenvo1.xsd")
        valid = subprocess.run(["xmllint", "--noout", "--schema", schema, saved],
                               capture_output=True, text=True)
        self.assertEqual(valid.returncode, 0, valid.stderr)
        self.assertRegex(self.page.file_message(), rf"^Saved the settings of 4 channels, as read at "
                         rf"\d\d:\d\d:\d\d, as {re.escape(name)}\.$")

        def changed(path, changes):
            """The saved file with changes: {(channel, element): text}."""
            tree = ET.parse(saved)
            for status in tree.getroot().iter(f"{{{NAMESPACE}}}Status"):
                channel = status.find(f"{{{NAMESPACE}}}Channel").text
                for (where, element), value in changes.items():
                    if where == channel:
                        node = status.find(f"{{{NAMESPACE}}}{element}")
                        if value is None:
                            status.remove(node)
                        else:
                            node.text = value
            ET.register_namespace("", NAMESPACE)
            tree.write(path, xml_declaration=True, encoding="utf-8")
            return path

        def load(path):
            self.page.load_file(path)

        # Refused with what and where; nothing written.
        error_document = document("1.3", "<Error>", "<GeneralError>", "<ErrorCode>10</ErrorCode>",
                                  "<Description>x</Description>", "</GeneralError>", "</Error>")
        bad = os.path.join(downloads, "bad.xml")
        cases = [  # what the file holds, the words of the refusal
            ("not XML", "it is not a status document of the interface (as Save settings writes one)"),
            (error_document, "it is not a status document of the interface"),
            ({("2", "Strength"): "60"}, 'channel 2, Strength: "60" is not in the device\'s list'),
            ({("3", "MinFps"): "25/0"}, 'channel 3, Minimum FPS: "25/0" must be a whole number or a '
             "fraction such as 25/2, at most 10 characters"),
            ({("1", "MaxGopLength"): " 60"}, 'channel 1, Maximum GOP length: " 60" begins with a '
             "space"),
            ({("4", "Channel"): "9"}, "channel 9: the device has no such channel (it has channels "
             "1, 2, 3 and 4)"),
            ({("2", "ProfileLevel"): None}, "channel 2, Profile level: missing"),
        ]
        for holds, words in cases:
            with self.subTest(words[:40]):
                if isinstance(holds, dict):
                    changed(bad, holds)
                else:
                    with open(bad, "w") as file:
                        file.write(holds)
                load(bad)
                message = self.page.file_message()
                self.assertTrue(message.startswith("Not loaded: bad.xml: "), message)
                self.assertIn(words, message)
                self.assertTrue(message.endswith(" Nothing was written."), message)
                self.assertFalse(self.driver.find_element(By.ID, "confirm-every").is_displayed())
        self.assertEqual(self.sim.sets(), [])
        # The same settings as the device's: nothing to write.
        load(saved)
        self.assertEqual(self.page.file_message(),
                         f"Nothing to load: the device holds the settings of {name} already.")
        # Two channels differ: shown per channel, written only when confirmed.
        other = changed(os.path.join(downloads, "other.xml"),
                        {("2", "Strength"): "30", ("3", "MinFps"): "25/2", ("3", "GopMode"): "dynamic"})
        dialog = self.driver.find_element(By.ID, "confirm-every")
        load(other)
        self.assertTrue(dialog.is_displayed())
        self.assertIn("Channel 2: Strength 30\nChannel 3: GOP mode dynamic, Minimum FPS 25/2",
                      dialog.text)
        self.page.shot("load-settings")
        self.page.confirm("Cancel")
        self.assertEqual(self.page.file_message(), "Not loaded: other.xml was not written.")
        self.assertEqual(self.sim.sets(), [])
        load(other)
        self.page.confirm("Write the loaded settings")
        self.wait_for(lambda: self.page.file_message().startswith("Loaded"), 15, "no outcome")
        self.page.wait_idle()
        self.assertEqual(self.sim.sets(), [("2", PROPERTIES["strength"], "'30'"),
                                           ("3", PROPERTIES["gopmode"], "'dynamic'"),
                                           ("3", PROPERTIES["minfps"], "'25/2'")])
        self.assertEqual(self.page.file_message(), "Loaded other.xml: written to channels 2 and 3; "
                         "each group tells what its channel holds.")
        self.assertEqual(timeless(self.page.message(3)),
                         "Applied GOP mode dynamic and Minimum FPS 25/2 to channel 3 at HH:MM:SS.")
        self.assertEqual([timeless(e) for e in self.page.record()], [
            "From other.xml: Applied GOP mode dynamic and Minimum FPS 25/2 to channel 3 at HH:MM:SS.",
            "From other.xml: Applied Strength 30 to channel 2 at HH:MM:SS."])
        self.assertEqual(self.page.value(2, "strength"), "30")

    def test_which_device_this_is(self):
        self.page.load()
        host = OPTIONS.base.split("/")[2]
        self.assertEqual(self.driver.title, f"{host} – Brenvo encoder settings")
        self.assertEqual(self.driver.find_element(By.TAG_NAME, "h1").text,
                         f"Brenvo encoder settings on {host}")

    def test_targets_are_large_enough_to_hit(self):
        sizes = ("return Array.from(document.querySelectorAll('main button:not([hidden]), "
                 "main select, main input, header button:not([hidden])'), "
                 "e => [e.getAttribute('aria-label') || e.id, e.getBoundingClientRect().width, "
                 "e.getBoundingClientRect().height, e.checkVisibility()])")
        for width, least in ((1280, 24), (360, 44)):
            with self.subTest(width=width):
                self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                    "width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 400})
                self.addCleanup(self.driver.execute_cdp_cmd, "Emulation.clearDeviceMetricsOverride", {})
                self.page.load()
                found = self.driver.execute_script(sizes)
                self.assertGreater(len(found), 40)
                small = [f for f in found if f[3] and (f[1] < least or f[2] < least)]
                self.assertEqual(small, [], f"targets under {least} px")
                if width == 360:
                    self.page.shot("narrow")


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
        self.page.press(3, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.assertEqual(self.sim.sets()[1:], [(str(n), PROPERTIES["strength"], "'20'") for n in (1, 2, 3)])
        self.assertEqual([self.page.value(n, "strength") for n in (1, 2, 4)], ["20", "20", "off"])

    def test_a_write_to_every_channel_refused_at_channel_3(self):
        self.page.load()
        error = "Error 10: An internal error occured while processing the request."
        stopped = f"The device stopped at Strength of channel 3, before it wrote this. {error}"
        self.page.choose(2, "strength", "40")
        self.page.choose(2, "gopmode", "dynamic")
        self.page.press(2, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.page.shot("partly-applied")
        # The record: the strength goes to 1 and 2, 3 refuses, then nothing.
        self.assertEqual(self.sim.sets(), [(str(n), PROPERTIES["strength"], "'40'") for n in (1, 2, 3)])
        sent = "Strength 40 and GOP mode dynamic, sent at HH:MM:SS"
        self.assertEqual(timeless(self.page.message(2)),
                         "Partly applied to every channel at HH:MM:SS: Strength 40 to channels 1 "
                         "and 2, not to channels 3 and 4; GOP mode dynamic to no channel. The "
                         f"device stopped at Strength of channel 3: {error}")
        self.assertEqual(timeless(self.page.message(1)),
                         "Applied Strength 40 to channel 1 at HH:MM:SS; not applied: GOP mode "
                         f"dynamic. {stopped}")
        self.assertEqual(timeless(self.page.message(3)), f"Not applied to channel 3 ({sent}). {error}")
        self.assertEqual(timeless(self.page.message(4)), f"Not applied to channel 4 ({sent}). {stopped}")
        # Each group shows what its channel holds; the person's GOP mode
        # stays in the group it came from, for another try.
        held = {n: fetch_status(OPTIONS.base)[str(n)]["strength"] for n in range(1, 5)}
        self.assertEqual(held, {1: "40", 2: "40", 3: "off", 4: "off"})
        for channel in range(1, 5):
            self.assertEqual(self.page.value(channel, "strength"), held[channel])
        self.assertEqual([self.page.value(n, "gopmode") for n in range(1, 5)],
                         ["fixed", "dynamic", "fixed", "fixed"])
        self.assertEqual(self.page.unsent(2), "1 unsent change")
        self.assertEqual(self.page.description(2, "gopmode"), "changed; the device holds fixed")


class SlowServiceTest(PageCase):
    """Every reply of the service comes 100 ms late."""

    sim_options = ("--delay-ms", "100")

    def test_a_groups_controls_are_disabled_while_its_apply_runs(self):
        self.page.load()
        self.page.choose(2, "strength", "10")
        # Every control of a group, seen at one moment: disabled or not.
        disabled = ("return Array.from(arguments, g => Array.from("
                    "g.querySelectorAll('select, input, button'), c => c.matches(':disabled')))")
        groups = [self.page.group(n) for n in range(1, 5)]
        self.page.press(2, "Apply")
        running = self.driver.execute_script(
            "const message = arguments[0].querySelector('.message');"
            "return [message.className, getComputedStyle(message, '::before').content,"
            " message.textContent]", groups[1])
        states = self.driver.execute_script(disabled, *groups[:2])
        self.page.shot("applying")
        self.assertEqual(running[:2], ["message busy", '""'], "the busy sign is not drawn")
        self.assertNotIn("⏳", running[2])
        self.assertEqual(states, [[False] * 10, [True] * 10])
        self.page.wait_idle()
        self.assertTrue(self.page.control(2, "maxgoplength").is_enabled())
        self.assertEqual(self.driver.switch_to.active_element.accessible_name, "Apply channel 2")
        self.assertEqual(self.sim.sets(), [("2", PROPERTIES["strength"], "'10'")])
        # A write to every channel holds every group until it is done.
        self.page.choose(3, "strength", "20")
        self.page.press(3, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.assertEqual(self.driver.execute_script(disabled, *groups), [[True] * 10] * 4)
        self.page.wait_idle()
        self.assertEqual([self.page.value(n, "strength") for n in range(1, 5)], ["20"] * 4)


class UnreadableChannelTest(PageCase):
    """Every read of channel 3's settings fails."""

    sim_options = ("--fail-reads", "3")

    def test_the_readable_channels_are_shown(self):
        self.page.load()
        self.page.shot("one-channel-unreadable")
        self.assertEqual(self.page.groups(), [f"Channel {n}" for n in range(1, 5)])
        self.assertEqual(self.page.device_message(), "4 channels. Channel 3 could not be read.")
        for channel in (1, 2, 4):
            self.assertEqual(self.page.values(channel), INITIAL)
            self.assertEqual(self.page.note(channel), "")
        self.assertEqual(self.page.note(3), "Out of date: channel 3 could not be read (Error 10: "
                         "An internal error occured while processing the request.). "
                         "No values to show.")
        # No value that looks like a setting: every control empty, and said
        # to be not read; nothing in the group can be pressed.
        self.assertEqual(self.page.values(3), {setting: "" for setting in LABELS})
        for setting in LABELS:
            control = self.page.control(3, setting)
            self.assertFalse(control.is_enabled())
            self.assertEqual(self.page.description(3, setting).split(" ")[:2], ["not", "read"])
        for words in ("Apply", "Apply to every channel", "Revert"):
            self.assertFalse(self.page.button(words, 3).is_enabled(), words)
        # Not the device as a whole: no banner, and the others can be set.
        time.sleep(GRACE + 0.5)
        self.assertEqual(self.page.banner(), "")
        self.page.choose(4, "strength", "30")
        self.apply(4)
        self.assertEqual(timeless(self.page.message(4)), "Applied Strength 30 to channel 4 at HH:MM:SS.")
        self.assertEqual(self.sim.sets(), [("4", PROPERTIES["strength"], "'30'")])
        # A write to every channel that the device confirms is told as
        # applied, with the channel it could not read back, in whole sentences.
        error = "Error 10: An internal error occured while processing the request."
        self.page.choose(1, "gopmode", "dynamic")
        self.page.press(1, "Apply to every channel")
        self.page.confirm("Write to every channel")
        self.page.wait_idle()
        self.page.shot("every-channel-one-unreadable")
        self.assertEqual(self.sim.sets()[1:], [(str(n), PROPERTIES["gopmode"], "'dynamic'")
                                               for n in range(1, 5)])
        self.assertEqual(timeless(self.page.message(1)),
                         "Applied GOP mode dynamic to every channel at HH:MM:SS. Channel 3 could "
                         f"not be read back: {error}")
        self.assertEqual(timeless(self.page.message(3)),
                         "Applied GOP mode dynamic to channel 3 at HH:MM:SS: the device answered "
                         f"success. Reading it back failed: {error}")
        self.assertEqual(self.page.values(3), {setting: "" for setting in LABELS})


class OneChannelTest(PageCase):
    """A device with one channel."""

    sim_options = ("--channels", "1")

    def test_one_channel(self):
        self.page.load()
        self.page.shot("one-channel")
        self.assertEqual(self.page.groups(), ["Channel 1"])
        self.assertEqual(self.page.device_message(), "1 channel.")
        self.assertFalse(self.page.button("Apply to every channel", 1).is_displayed())
        self.page.choose(1, "gopmode", "dynamic")
        self.apply(1)
        self.assertEqual(timeless(self.page.message(1)), "Applied GOP mode dynamic to channel 1 at HH:MM:SS.")
        self.assertEqual(self.sim.sets(), [("1", PROPERTIES["gopmode"], "'dynamic'")])


class OtherSite:
    """A page of another origin (another port of 127.0.0.1), served from a
    thread for the `with` block."""

    def __init__(self, html):
        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.end_headers()
                self.wfile.write(html.encode())

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def leave_page_warned(driver):
    """Whether the page would raise the browser's leave-page warning now:
    its beforeunload handler cancels the unload. Asked with the event
    itself, so that the page and its unsent work stay."""
    return driver.execute_script(
        "const event = new Event('beforeunload', {cancelable: true});"
        "window.dispatchEvent(event); return event.defaultPrevented")


def prompts_on_reload(driver):
    """The types of the browser's prompts while the page reloads, watched
    through the DevTools protocol (Page domain); the driver accepts a
    leave-page prompt by itself."""
    import trio  # python3-trio-websocket
    from trio_websocket import open_websocket_url

    address = driver.capabilities["goog:chromeOptions"]["debuggerAddress"]
    with urllib.request.urlopen(f"http://{address}/json/list", timeout=5) as answer:
        url = [t for t in json.load(answer)
               if t["id"] == driver.current_window_handle][0]["webSocketDebuggerUrl"]
    seen, armed = [], threading.Event()

    async def watch():
        async with open_websocket_url(url, disconnect_timeout=2) as socket:
            await socket.send_message(json.dumps({"id": 1, "method": "Page.enable", "params": {}}))
            with trio.move_on_after(10):
                while True:
                    message = json.loads(await socket.get_message())
                    if message.get("id") == 1:
                        armed.set()
                    elif message.get("method") == "Page.javascriptDialogOpening":
                        seen.append(message["params"]["type"])
                    elif message.get("method") == "Page.loadEventFired":
                        return

    watcher = threading.Thread(target=lambda: trio.run(watch), daemon=True)
    watcher.start()
    if not armed.wait(10):
        raise RuntimeError("no DevTools connection for the prompts")
    driver.execute_script("setTimeout(() => location.reload(), 0)")
    watcher.join(15)
    return seen


def timeless(text):
    """text with every clock time (HH:MM:SS) as the letters HH:MM:SS."""
    return re.sub(r"\b\d\d:\d\d:\d\d\b", "HH:MM:SS", text)


def clock_time(text):
    """The one clock time in text."""
    times = re.findall(r"\b\d\d:\d\d:\d\d\b", text)
    if len(times) != 1:
        raise AssertionError(f"not one clock time in {text!r}")
    return times[0]


NAMESPACE = "http://www.tamsel.com/lumeq/http_cgi/brenvo1"


def document(version, *lines):
    """A document of the interface, as a device of that schema version writes it."""
    namespace = NAMESPACE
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
    parser.add_argument("--access-log", required=True, help="the server's log of every request")
    parser.add_argument("cases", nargs="*", help="only these cases (Class or Class.test_name)")
    OPTIONS = parser.parse_args()
    os.makedirs(OPTIONS.output, exist_ok=True)
    loader = unittest.defaultTestLoader
    module = sys.modules[__name__]
    suite = (loader.loadTestsFromNames(OPTIONS.cases, module) if OPTIONS.cases
             else loader.loadTestsFromModule(module))
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
