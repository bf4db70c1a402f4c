#!/usr/bin/env python3
"""Answers of a web server laid into frames of another page in headless
Chromium: which ones the browser refused to show.

    framing.py --control URL NAME=URL...

A page of its own (a file, another origin than every URL) holds one
<iframe> for each URL and one for the control, an answer without framing
headers that the browser must show (so that a refusal is the answers' own
doing). Once every frame has loaded or failed, the browser's driver reads where
each frame ended: a refused answer leaves its frame on the browser's error
page. Prints one JSON object per frame: name, url, refused. Needs chromium,
chromium-driver and python3-selenium, as the settings page's tests do.
"""
import argparse
import html
import json
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from settings_page import start_browser  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("targets", nargs="+")
    args = parser.parse_args()
    targets = [("control", args.control)] + [tuple(t.split("=", 1)) for t in args.targets]
    with tempfile.TemporaryDirectory(prefix="brenvo-framing-") as folder:
        page = os.path.join(folder, "frames.html")
        with open(page, "w") as f:
            f.write("<!DOCTYPE html><title>frames</title>\n")
            for index, (_, url) in enumerate(targets):
                f.write(f'<iframe name="f{index}" src="{html.escape(url)}"></iframe>\n')
        driver = start_browser(os.path.join(folder, "profile"))
        try:
            driver.set_page_load_timeout(20)
            driver.get("file://" + page)
            # Each frame's navigation has ended (loaded, or on the error
            # page) once the page's load event came; the browser's driver
            # then reads where each frame ended.
            time.sleep(1)
            shown = []
            for element in driver.find_elements("tag name", "iframe"):
                driver.switch_to.frame(element)
                shown.append(driver.execute_script("return location.href"))
                driver.switch_to.default_content()
        finally:
            driver.quit()
    for (name, url), where in zip(targets, shown):
        print(json.dumps({"name": name, "url": url, "refused": where.startswith("chrome-error:"), "shown": where}))

if __name__ == "__main__":
    main()
