"""The settings page (/brenvo/) in headless Chromium, found by what a person
reads: the legends of the channel groups, the labels of the controls and the
words on the buttons; and the interface's own answers beside it.

Chromium is `chromium` on PATH, or BRENVO_CHROMIUM; its driver
`chromedriver`, or BRENVO_CHROMEDRIVER."""

import base64
import os
import shutil
import ssl
import sys
import urllib.request
import xml.etree.ElementTree as ET

from selenium import webdriver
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


def program(setting, name):
    path = os.environ.get(setting) or shutil.which(name)
    if not path:
        sys.exit(f"{name} not found (install it, or name it in {setting})")
    return path


def start_browser(profile_dir, network_log=False, arguments=()):
    """Headless Chromium, with the command-line ARGUMENTS; with
    network_log, its DevTools network events are kept for
    driver.get_log("performance")."""
    options = webdriver.ChromeOptions()
    options.binary_location = program("BRENVO_CHROMIUM", "chromium")
    for argument in ("--headless", "--disable-gpu", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1280,900",
                     f"--user-data-dir={profile_dir}", *arguments):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The test devices answer HTTPS with a self-signed certificate.
    options.set_capability("acceptInsecureCerts", True)
    if network_log:
        options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    service = Service(executable_path=program("BRENVO_CHROMEDRIVER", "chromedriver"))
    return webdriver.Chrome(service=service, options=options)


class Page:
    """The page in the browser, found by what a person reads."""

    def __init__(self, driver, base, output):
        self.driver, self.base, self.output = driver, base, output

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

    def paste(self, channel, setting, text):
        """Puts text in place of a field's text as a paste does: through the
        browser's editing (which a maxlength would cut), with its input
        event."""
        self.driver.execute_script(
            "arguments[0].focus(); arguments[0].select();"
            "document.execCommand('insertText', false, arguments[1])",
            self.control(channel, setting), text)

    def record(self):
        """The record of this visit's writes, newest first."""
        return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, "#record li")]

    def file_message(self):
        """What the page says of the last Save settings or Load settings."""
        return self.driver.find_element(By.ID, "file-message").text

    def load_file(self, path):
        """Chooses a file for Load settings, and waits until the page has
        answered: a message, or its question."""
        self.driver.execute_script("document.getElementById('file-message').textContent = ''")
        self.driver.find_element(By.ID, "load").send_keys(os.path.abspath(path))
        WebDriverWait(self.driver, 10, poll_frequency=0.05).until(
            lambda d: d.execute_script(
                "return document.getElementById('file-message').textContent !== ''"
                " || document.querySelector('dialog[open]') !== null"))

    def press(self, channel, words):
        self.group(channel).find_element(By.XPATH, f".//button[normalize-space()='{words}']").click()

    def message(self, channel):
        return self.group(channel).find_element(By.CSS_SELECTOR, "[aria-live]").text

    def device_message(self):
        return self.driver.find_element(By.ID, "device-message").text

    def banner(self):
        """The banner's words while it shows, else ''."""
        banner = self.driver.find_element(By.ID, "banner")
        return banner.text if banner.is_displayed() else ""

    def button(self, words, channel=None):
        """A button by its words: in a group, or outside the groups."""
        scope = self.group(channel) if channel is not None else self.driver
        where = "." if channel is not None else ""
        return scope.find_element(By.XPATH, f"{where}//button[normalize-space()='{words}']")

    def confirm(self, words):
        """Presses a button of the open dialog, and returns once the page has
        taken the answer: the dialog's close event comes in a task of its own
        after the click, and a write starts (and marks its groups busy) only
        then, so wait_idle() right after the click could see the page idle
        before the write."""
        self.driver.execute_script(
            "window.dialogAnswered = false;"
            "document.querySelector('dialog[open]').addEventListener('close',"
            " () => setTimeout(() => { window.dialogAnswered = true; }), { once: true });")
        self.driver.find_element(
            By.XPATH, f"//dialog[@open]//button[normalize-space()='{words}']").click()
        WebDriverWait(self.driver, 10, poll_frequency=0.02).until(
            lambda d: d.execute_script("return window.dialogAnswered === true"))

    def description(self, channel, setting):
        """What a screen reader hears after the control's name."""
        return self.driver.execute_script(
            "return (arguments[0].getAttribute('aria-describedby') || '').split(' ')"
            ".map(id => document.getElementById(id)?.textContent || '').join(' ').trim()",
            self.control(channel, setting))

    def note(self, channel):
        """A group's note on its values (out of date, unreadable), or ''."""
        notes = self.group(channel).find_elements(By.CSS_SELECTOR, "p.stale")
        return notes[0].text if notes and notes[0].is_displayed() else ""

    def unsent(self, channel):
        return self.group(channel).find_element(By.CSS_SELECTOR, ".unsent").text

    def shot(self, name):
        """The page's content as it stands, into the output folder: all of
        it, also where it runs beyond the window."""
        box = self.driver.execute_script(
            "const r = document.body.getBoundingClientRect();"
            "return {x: r.x + scrollX, y: r.y + scrollY, width: r.width,"
            " height: Math.max(r.height, document.documentElement.scrollHeight - r.y - scrollY),"
            " scale: 1}")
        image = self.driver.execute_cdp_cmd("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True, "clip": box})
        with open(os.path.join(self.output, f"{name}.png"), "wb") as out:
            out.write(base64.b64decode(image["data"]))


def fetch(url):
    context = ssl._create_unverified_context()  # the test devices' own certificate
    with urllib.request.urlopen(url, timeout=10, context=context) as answer:
        return ET.fromstring(answer.read())


def items(document, element):
    return [e.text for e in document.iter() if e.tag.endswith("}" + element)]


def interface_url(base, request):
    return base.split("/brenvo/")[0] + "/cgi-bin/brenvo/" + request


def fetch_status(base):
    document = fetch(interface_url(base, "getstatus.cgi?channel=quad"))
    statuses = {}
    for status in (e for e in document.iter() if e.tag.endswith("}Status")):
        fields = {child.tag.split("}")[1]: child.text for child in status}
        statuses[fields["Channel"]] = {
            "strength": fields["Strength"], "maxgoplength": fields["MaxGopLength"]}
    return statuses
