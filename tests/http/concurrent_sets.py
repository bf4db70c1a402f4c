#!/usr/bin/env python3
"""Settings and status requests at once, through a real web server.

    concurrent_sets.py URL WRITERS READERS SETS

WRITERS clients each POST strength on quad SETS times, with changing
values, while READERS clients read the status of every channel until the
writers are done. Every answer must be a whole document: the general
success for a set, and for a status one Status block per channel whose
strength is the initial one or one that was written. At the end every
channel's strength must be one of the values written.
"""
import http.client
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET

NS = "{http://www.tamsel.com/lumeq/http_cgi/brenvo1}"
VALUES = ["10", "20", "30", "40", "50", "off"]
INITIAL = "off"


def fetch(url, path, body=None):
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=120)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
    conn.request("POST" if body else "GET", parts.path + path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, data


def strengths(data):
    """The strength of each channel of a whole status document, or None."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    statuses = root.findall(f"{NS}Success/{NS}GetStatusSuccess/{NS}Status")
    return [s.findtext(f"{NS}Strength") for s in statuses]


class Run:
    def __init__(self, url, channels):
        self.url = url
        self.channels = channels
        self.lock = threading.Lock()
        self.failures = []
        self.counts = {"set": 0, "status": 0}
        self.writing = True

    def fail(self, message):
        with self.lock:
            if len(self.failures) < 10:
                self.failures.append(message)

    def count(self, kind):
        with self.lock:
            self.counts[kind] += 1

    def writer(self, index, sets, success):
        for k in range(sets):
            value = VALUES[(index + k) % len(VALUES)]
            status, data = fetch(self.url, "/setbrenvo.cgi", f"channel=quad&strength={value}")
            if status != 200 or data != success:
                self.fail(f"set {value}: {status} {data[:200]!r}")
            self.count("set")

    def reader(self):
        allowed = set(VALUES) | {INITIAL}
        while self.writing:
            status, data = fetch(self.url, "/getstatus.cgi?channel=quad")
            found = strengths(data)
            if status != 200 or found is None or len(found) != self.channels \
                    or not set(found) <= allowed:
                self.fail(f"status: {status} {data[:300]!r}")
            self.count("status")


def main():
    url, writers, readers, sets = sys.argv[1], *map(int, sys.argv[2:5])
    status, success = fetch(url, "/setbrenvo.cgi", "channel=1&strength=off")
    first = strengths(fetch(url, "/getstatus.cgi?channel=quad")[1]) or []
    run = Run(url, len(first))
    write = [threading.Thread(target=run.writer, args=(i, sets, success)) for i in range(writers)]
    read = [threading.Thread(target=run.reader) for _ in range(readers)]
    for t in write + read:
        t.start()
    for t in write:
        t.join()
    run.writing = False
    for t in read:
        t.join()
    final = strengths(fetch(url, "/getstatus.cgi?channel=quad")[1])
    if not final or any(s not in VALUES for s in final):
        run.fail(f"final strengths {final}")
    print(f"{run.counts['set']} sets and {run.counts['status']} status reads of "
          f"{run.channels} channels; final strengths {final}")
    for failure in run.failures:
        print("FAIL", failure)
    ok = not run.failures and run.channels > 0 and status == 200 \
        and run.counts["set"] == writers * sets
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
