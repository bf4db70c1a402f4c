#!/usr/bin/env python3
"""The interface's requests through a real web server, with the conformance
kit's client (Python's http.client) and the simulated video service behind
them.

    requests.py --url URL --scenario NAME --record FILE --expected DIR
                --documents DIR --schema XSD --error-log FILE --server KIND
                [--monitor FILE]

Runs the rows of one scenario in order (the driver starts the simulated
service the scenario names). Each row: the request, the document expected
byte for byte, and the Set calls the service must have received for it,
in order and with their D-Bus types. Every document must also validate
against the schema, and the server's error log must hold the row's log
line, or no new line at all. With --monitor (the bus's NameOwnerChanged
signals as dbus-monitor writes them) a row's program makes at most one
connection to the bus, and exactly one when it writes, reads a status or
answers error 10. Prints one line per row and exits non-zero on any
failure.
"""
import argparse
import copy
import difflib
import itertools
import os
import re
import subprocess
import sys
import time
import types
import urllib.parse

CHANNEL = "/com/tamsel/Video1/Channel/"
INTERFACE = "com.tamsel.Video1.Channel"


def sets(*calls):
    """Expected Set lines: (channel, property, type, value) tuples."""
    return [f"Set {CHANNEL}{c} {INTERFACE} {p} {t} {v}" for c, p, t, v in calls]


def each_channel(prop, typ, value, channels=(1, 2, 3, 4)):
    return [(c, prop, typ, value) for c in channels]


class Row:
    """log: a text that one new line of the server's error log must hold
    (None: no new line at all). headers: extra request headers, a dict, or
    a list of (name, value) pairs sent in that order, repeated names
    included; "{origin}" in a value is the server's own origin, "{host}"
    its host and port, "{port}" its port, "{other}" its origin with the
    other scheme. status: the HTTP statuses that
    may answer; a row refused before any document expects none (expected
    None). servers: what differs under a server, by its kind: a dict of
    the keyword arguments above (expected, set_calls, log, status)."""

    def __init__(self, name, program, expected, query="", body=None, method=None, set_calls=(),
                 log=None, headers=None, status=(200,), content_type=None, servers=None):
        self.name = name
        self.program = program
        self.expected = expected
        self.query = query
        self.body = body
        self.method = method or ("POST" if body is not None else "GET")
        self.set_calls = list(set_calls)
        self.log = log
        self.headers = headers or {}
        self.status = status
        self.content_type = content_type or "application/x-www-form-urlencoded"
        self.servers = servers or {}

    def under(self, server):
        """The row as it stands under the server of that kind: KIND, or
        KIND+VARIANT for a configuration of that server other than the
        tests' own (what the row says for KIND+VARIANT, else for KIND)."""
        row = copy.copy(self)
        kind = server.split("+")[0]
        for key, value in self.servers.get(server, self.servers.get(kind, {})).items():
            setattr(row, key, list(value) if key == "set_calls" else value)
        return row


FAILED = "error 10: the video service failed while"
ABSENT = "error 10: the video service is not on the bus while"
CROSS_SITE = "error 30: cross-site set refused"

def load_kit():
    """The conformance kit's module (tools/conformance/brenvo-conformance):
    its cases, the one table of what every device answers."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                        "conformance", "brenvo-conformance")
    module = types.ModuleType("brenvo_conformance")
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


KIT = load_kit()

# The simulator's properties of the status fields, with their D-Bus types.
PROPERTIES = {"Strength": ("BStrength", "string"), "GopMode": ("BGopMode", "string"),
              "MaxGopLength": ("BMaxGopLength", "int32"), "FpsMode": ("BFpsMode", "string"),
              "MinFps": ("BMinFps", "string"), "Profile": ("BProfile", "string"),
              "ProfileLevel": ("BProfileLevel", "int32")}
# The expected document of each success the kit names.
DOCUMENTS = {"GetSchemaVersionsSuccess": "schema_versions.xml",
             "ListStrengthsSuccess": "strengths.xml", "ListGopModesSuccess": "gop_modes.xml",
             "ListFpsModesSuccess": "fps_modes.xml", "ListProfilesSuccess": "profiles.xml",
             "GeneralSuccess": "general_success.xml"}


class FourChannels:
    """The device of the kit's cases here: the simulator with 4 channels."""

    def channels(self):
        return 4


def gvariant(typ, value):
    """A value as the simulator's record writes it (GVariant text)."""
    if typ != "string":
        return value
    return "'" + value.replace("\\", "\\\\").replace("'", "\\'").replace("\t", "\\t") + "'"


def expected_document(check):
    if hasattr(check, "code"):
        return f"error_{check.code}.xml"
    if hasattr(check, "element"):
        return DOCUMENTS[check.element]
    channels = check.channels(4)
    return "status_all.xml" if channels == [1, 2, 3, 4] else f"status_{channels[0]}.xml"


def from_kit(case):
    """The kit's case as a row: its request, the document this service's
    values give, the Set calls its settings make, its log line."""
    device = FourChannels()
    query = case.query(device) if callable(case.query) else case.query
    body = case.body(device) if callable(case.body) else case.body
    calls = []
    if callable(case.after):
        for channel, fields in sorted(case.after(4).items()):
            for field, value in fields.items():
                prop, typ = PROPERTIES[field]
                calls.append((channel, prop, typ, gvariant(typ, value)))
    return Row(case.name, case.program, expected_document(case.check), query or "", body,
               case.method, sets(*calls), log=case.log, headers=case.headers,
               content_type=case.content_type)


def kit_rows(cases):
    return [from_kit(case) for case in cases]


# Every device's reads (HEAD has no document: getschemaversions_e2e.sh).
KIT_READS = kit_rows(c for c in KIT.VERSION_CASES + KIT.LIST_CASES + KIT.STATUS_CASES
                     if c.method != "HEAD")

# Sets from browsers as each server passes their headers, beside the
# kit's cross-site cases (KIT.CROSS_SITE_CASES).
CROSS_SITE_ROWS = [
    # The device's own names (BRENVO_HOSTS, "127.0.0.1 dev" in these
    # tests): a page of a name that an attacker's DNS points at the device
    # sends its own name as Host and Origin.
    Row("DNS rebinding: Host and Origin of another name", "setbrenvo", "error_30.xml",
        body="channel=1&strength=50",
        headers={"Host": "evil.example", "Origin": "http://evil.example"},
        log=CROSS_SITE + ', Host: "evil.example'),
    Row("another name as Host, no other header", "setbrenvo", "error_30.xml",
        body="channel=1&strength=50", headers={"Host": "evil.example:{port}"},
        log=CROSS_SITE + ', Host: "evil.example'),
    # A port forwarded to the server's (Host: dev:8080 reaching it): the
    # page's origin is the port written in Host. nginx's stock
    # fastcgi_params pass HTTP_HOST without its port ($host), so there the
    # server's own port stands for it; with the parameters of
    # deploy/web-servers.md ("nginx+own-host": the stock file without its
    # HTTP_HOST line) nginx passes the Host header as sent, like the others.
    Row("forwarded port: Origin of the page", "setbrenvo", "general_success.xml",
        body="channel=2&strength=50",
        headers={"Host": "dev:8080", "Origin": "http://dev:8080"},
        set_calls=sets((2, "BStrength", "string", "'50'")),
        servers={"nginx": dict(expected="error_30.xml", set_calls=[],
                               log=CROSS_SITE + ', Origin: "http://dev:8080"'),
                 "nginx+own-host": {}}),
    Row("forwarded port: Origin of the server's own port", "setbrenvo", "error_30.xml",
        body="channel=3&strength=50",
        headers={"Host": "dev:8080", "Origin": "http://dev:{port}"},
        log=CROSS_SITE + ', Origin: "http://dev:',
        servers={"nginx": dict(expected="general_success.xml", log=None,
                               set_calls=sets((3, "BStrength", "string", "'50'"))),
                 "nginx+own-host": {}}),
    Row("forwarded port: a foreign Origin", "setbrenvo", "error_30.xml",
        body="channel=3&strength=50",
        headers={"Host": "dev:8080", "Origin": "http://evil.example:8080"},
        log=CROSS_SITE + ', Origin: "http://evil.example:8080"'),
    # Headers no browser sends, as each server passes them: two Origin
    # headers are joined (lighttpd, Apache), only the last is passed
    # (busybox httpd), or both are, as two entries of the environment, of
    # which the program reads the first (nginx with fcgiwrap); Sec_Fetch_Site
    # is passed as HTTP_SEC_FETCH_SITE (lighttpd, busybox httpd) or dropped
    # (Apache, nginx).
    Row("two Origin headers, the own one first", "setbrenvo", "error_30.xml",
        body="channel=1&strength=50",
        headers=[("Origin", "{origin}"), ("Origin", "http://evil.example")],
        log=CROSS_SITE + ', Origin: "http://127.0.0.1:',
        servers={"busybox": dict(log=CROSS_SITE + ', Origin: "http://evil.example"'),
                 "nginx": dict(expected="general_success.xml", log=None,
                               set_calls=sets((1, "BStrength", "string", "'50'")))}),
    Row("two Origin headers, the own one last", "setbrenvo", "error_30.xml",
        body="channel=4&strength=50",
        headers=[("Origin", "http://evil.example"), ("Origin", "{origin}")],
        log=CROSS_SITE + ', Origin: "http://evil.example, http://127...',
        servers={"busybox": dict(expected="general_success.xml", log=None,
                                 set_calls=sets((4, "BStrength", "string", "'50'"))),
                 "nginx": dict(log=CROSS_SITE + ', Origin: "http://evil.example"')}),
    Row("Sec_Fetch_Site: cross-site", "setbrenvo", "error_30.xml",
        body="channel=1&strength=10", headers={"Sec_Fetch_Site": "cross-site"},
        log=CROSS_SITE + ', Sec-Fetch-Site: "cross-site"',
        servers={k: dict(expected="general_success.xml", log=None,
                         set_calls=sets((1, "BStrength", "string", "'10'")))
                 for k in ("apache", "nginx")}),
    Row("Sec_Fetch_Site: same-origin, foreign Origin", "setbrenvo", "error_30.xml",
        body="channel=1&strength=50",
        headers={"Sec_Fetch_Site": "same-origin", "Origin": "http://evil.example"},
        log=CROSS_SITE + ', Origin: "http://evil.example"'),
]

# Requests the request library cannot read: no document, a server error,
# and one line in the server's error log naming the reason.
UNREADABLE = [
    Row("PUT", "setbrenvo", None, body="channel=1&strength=30", method="PUT",
        status=(500, 502), log="result 2, method: \"PUT\""),
    Row("DELETE", "getstatus", None, "channel=1", method="DELETE", status=(500, 502),
        log="result 2, method: \"DELETE\""),
    Row("multipart body", "setbrenvo", None, body="--x\r\n\r\nchannel=1\r\n--x--",
        status=(500, 502), content_type="multipart/form-data; boundary=x",
        log="result 3, body not form-urlencoded: \"multipart/form-data; boundary=x\""),
    Row("JSON body", "setbrenvo", None, body='{"channel": 1}', status=(500, 502),
        content_type="application/json" + "x" * 100,
        log="result 3, body not form-urlencoded: \"application/jsonxxxxxxxxxxxxxxxx...\""),
    Row("bad escape", "setbrenvo", None, body="channel=1&strength=%zz", status=(500, 502),
        log="result 9"),
]


SCENARIOS = {
    # Four channels with the simulator's initial values.
    # Every device's reads and refused sets (the kit's), then the sets
    # whose Set calls only the simulator's record shows.
    "service": [row for row in KIT_READS if row.program != "getschemaversions"
                or row.name.startswith("getschemaversions, ")] + kit_rows(KIT.ORDER_CASES) + [
        Row("set strength of channel 2", "setbrenvo", "general_success.xml",
            body="channel=2&strength=30", set_calls=sets((2, "BStrength", "string", "'30'"))),
        Row("set of 2x writes channel 2", "setbrenvo", "general_success.xml",
            body="channel=2x&gopmode=dynamic",
            set_calls=sets((2, "BGopMode", "string", "'dynamic'"))),
        Row("set several settings on quad, in table order", "setbrenvo",
            "general_success.xml",
            body="profile=storage&channel=quad&maxgoplength=120&minfps=25%2F2&strength=40",
            set_calls=sets(*each_channel("BStrength", "string", "'40'"),
                           *each_channel("BMaxGopLength", "int32", "120"),
                           *each_channel("BMinFps", "string", "'25/2'"),
                           *each_channel("BProfile", "string", "'storage'"))),
        Row("set of every setting of channel 3", "setbrenvo", "general_success.xml",
            body="channel=3&strength=off&gopmode=dynamic&maxgoplength=12abc&fpsmode=dynamic"
                 "&minfps=30&profile=networkloadbalancing&profilelevel=7abc",
            set_calls=sets((3, "BStrength", "string", "'off'"),
                           (3, "BGopMode", "string", "'dynamic'"),
                           (3, "BMaxGopLength", "int32", "12"),
                           (3, "BFpsMode", "string", "'dynamic'"),
                           (3, "BMinFps", "string", "'30'"),
                           (3, "BProfile", "string", "'networkloadbalancing'"),
                           (3, "BProfileLevel", "int32", "7"))),
        Row("status after the sets, in a new request", "getstatus", "status_after_sets.xml",
            "channel=quad"),
    ] + UNREADABLE,
    # Sets from browsers.
    "cross-site": kit_rows(KIT.CROSS_SITE_CASES) + CROSS_SITE_ROWS,
    # nginx with a fastcgi_param HTTP_HOST of its own after the stock file's
    # ($http_host after $host): two HTTP_HOST entries. When they differ
    # (a Host with a port) the set is refused, whatever Origin says; when
    # they are the same it is served.
    "two-hosts": [
        Row("two Host values: the page's Origin", "setbrenvo", "error_30.xml",
            body="channel=2&strength=50",
            headers={"Host": "dev:8080", "Origin": "http://dev:8080"},
            log=CROSS_SITE + ', two differing Host values, the second: "dev:8080"'),
        Row("two Host values: the server's own port", "setbrenvo", "error_30.xml",
            body="channel=2&strength=50",
            headers={"Host": "dev:8080", "Origin": "http://dev:{port}"},
            log=CROSS_SITE + ', two differing Host values, the second: "dev:8080"'),
        Row("the same Host twice (no port)", "setbrenvo", "general_success.xml",
            body="channel=2&strength=50", headers={"Host": "dev", "Origin": "http://dev:{port}"},
            set_calls=sets((2, "BStrength", "string", "'50'"))),
    ],
    # The kit's GetSchemaVersions rows, the program alone behind the server
    # (getschemaversions_e2e.sh; "service" runs only its version row).
    "schema-versions": [row for row in KIT_READS if row.program == "getschemaversions"],
    # Every setting's limits, on one channel and on every channel, the
    # leading-number forms and the frame rates as sent (the kit's).
    "writes": kit_rows(KIT.SETTINGS_CASES) + [
        Row("status after the refused frame rates: no break in a document", "getstatus",
            "status_after_frame_rates.xml", "channel=1"),
    ],
    # A device without channels.
    "no-channels": [
        Row("status on quad", "getstatus", "status_empty.xml", "channel=quad"),
        Row("status, no channel", "getstatus", "status_empty.xml"),
        Row("status of channel 1", "getstatus", "error_20.xml", "channel=1"),
        Row("set on quad writes nothing", "setbrenvo", "general_success.xml",
            body="channel=quad&strength=30"),
        Row("set of channel 1", "setbrenvo", "error_20.xml", body="channel=1&strength=30"),
    ],
    # Every read of channel 3 fails: an error, and nothing of the others.
    "failing-reads": [
        Row("status of channel 3", "getstatus", "error_10.xml", "channel=3",
            log=FAILED + " reading channel 3"),
        Row("status on quad", "getstatus", "error_10.xml", "channel=quad",
            log=FAILED + " reading channel 3"),
        Row("status of channel 2", "getstatus", "status_2.xml", "channel=2"),
        Row("set of channel 3 still written", "setbrenvo", "general_success.xml",
            body="channel=3&strength=10", set_calls=sets((3, "BStrength", "string", "'10'"))),
    ],
    # The service gives up its name between the reads of channels 1 and 2
    # of a status of every channel (after its second answer).
    "leaving": [
        Row("status on quad, the service gone after channel 1", "getstatus", "error_10.xml",
            "channel=quad", log=ABSENT + " reading channel 2"),
        Row("status of channel 1 afterwards", "getstatus", "error_10.xml", "channel=1",
            log=ABSENT + " checking the channel"),
    ],
    # No video service on the bus.
    "absent": kit_rows(KIT.LIST_CASES[:1]) + [
        Row("status of channel 1", "getstatus", "error_10.xml", "channel=1",
            log=ABSENT + " checking the channel"),
        Row("status of every channel", "getstatus", "error_10.xml", "channel=quad",
            log=ABSENT + " reading the channel count"),
        Row("status, no channel", "getstatus", "error_10.xml",
            log=ABSENT + " reading the channel count"),
        Row("status of x is still a bad channel", "getstatus", "error_20.xml", "channel=x"),
        Row("set of channel 1", "setbrenvo", "error_10.xml", body="channel=1&strength=30",
            log=ABSENT + " checking the channel"),
        Row("set on quad", "setbrenvo", "error_10.xml", body="channel=quad&strength=30",
            log=ABSENT + " reading the channel count"),
        Row("set on quad checks values first", "setbrenvo", "error_50.xml",
            body="channel=quad&strength=15"),
        # The channel check comes before the settings: its unreadable count
        # answers before a missing or refused setting.
        Row("set of channel 1 naming no setting", "setbrenvo", "error_10.xml",
            body="channel=1&other=2", log=ABSENT + " checking the channel"),
        Row("set of channel 1, invalid strength", "setbrenvo", "error_10.xml",
            body="channel=1&strength=15", log=ABSENT + " checking the channel"),
    ],
    # BMaxGopLength is served as a string.
    "wrong-type": [
        Row("status of channel 1", "getstatus", "error_10.xml", "channel=1",
            log=FAILED + " reading channel 1"),
        Row("status of every channel", "getstatus", "error_10.xml", "channel=quad",
            log=FAILED + " reading channel 1"),
    ],
    # A service with more channels than the client once had room for.
    "many-channels": [
        Row("status of channel 33", "getstatus", "status_33.xml", "channel=33"),
        Row("status of channel 40", "getstatus", "status_40.xml", "channel=40"),
        Row("status of channel 41", "getstatus", "error_20.xml", "channel=41"),
        Row("status of every channel, 40 of them", "getstatus", "status_all_40.xml",
            "channel=quad"),
        Row("set of channel 40", "setbrenvo", "general_success.xml",
            body="channel=40&strength=30", set_calls=sets((40, "BStrength", "string", "'30'"))),
        Row("set of channel 41", "setbrenvo", "error_20.xml", body="channel=41&strength=30"),
        Row("set on quad writes all 40 channels", "setbrenvo", "general_success.xml",
            body="channel=quad&profilelevel=7",
            set_calls=sets(*each_channel("BProfileLevel", "int32", "7", range(1, 41)))),
        Row("status of channel 40 after the sets", "getstatus", "status_40_after_sets.xml",
            "channel=40"),
    ],
    # NumChannels is served as a signed integer.
    "wrong-count-type": [
        Row("status of channel 1", "getstatus", "error_10.xml", "channel=1"),
        Row("status of every channel", "getstatus", "error_10.xml"),
        Row("set on quad", "setbrenvo", "error_10.xml", body="channel=quad&strength=30"),
    ],
    # Every Set on channel 3 is refused.
    "refusing": [
        Row("refused write on quad", "setbrenvo", "error_10.xml",
            body="channel=quad&strength=20&gopmode=dynamic",
            set_calls=sets(*each_channel("BStrength", "string", "'20'", (1, 2, 3))),
            log=FAILED + " writing strength to every channel, at channel 3"),
        Row("refused write of channel 3", "setbrenvo", "error_10.xml",
            body="channel=3&strength=20", set_calls=sets((3, "BStrength", "string", "'20'")),
            log=FAILED + " writing strength to channel 3"),
        Row("writes of channel 2 still accepted", "setbrenvo", "general_success.xml",
            body="channel=2&strength=20", set_calls=sets((2, "BStrength", "string", "'20'"))),
        Row("what was written before the refusal stays", "getstatus",
            "status_after_refusal.xml", "channel=quad"),
    ],
}


def read_record(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def request(url, row):
    """The row's request through the kit's client (the same requests as the
    kit sends): (status, Content-Type, body); status 0 when the server
    closed the connection without an answer."""
    parts = urllib.parse.urlsplit(url)
    prefix = parts.path[:-len("/cgi-bin/brenvo")] if parts.path.endswith("/cgi-bin/brenvo") \
        else parts.path
    # Longer than the longest deadline the table's programs get (120 s under
    # qemu-arm or memcheck, programs_e2e.sh): a slow answer is judged, not
    # given up on.
    client = KIT.Client(f"http://{parts.hostname}:{parts.port}{prefix}/", timeout=150)
    headers = row.headers.items() if isinstance(row.headers, dict) else row.headers
    answer = client.program(row.program, row.query, row.body, row.method, headers,
                            row.content_type)
    return answer.status, answer.header("Content-Type"), answer.body


def log_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def new_log_lines(path, offset, wanted):
    """The lines added to the log after offset; waits a little for one that
    holds wanted (servers pass a CGI's standard error on by themselves)."""
    deadline = time.monotonic() + 3
    while True:
        with open(path, "rb") as f:
            f.seek(offset)
            lines = f.read().decode(errors="replace").splitlines()
        if wanted is None or any(wanted in line for line in lines) or time.monotonic() > deadline:
            return lines
        time.sleep(0.05)

def expected_body(dirs, name):
    for d in dirs:
        path = os.path.join(d, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                # The files hold the CGI header; the client sees the body.
                return f.read().split(b"\n\n", 1)[1]
    raise FileNotFoundError(name)


def short_diff(want, got, lines=12):
    """The first lines of a unified diff of two bodies, indented."""
    diff = difflib.unified_diff(want.decode(errors="replace").splitlines(),
                                got.decode(errors="replace").splitlines(),
                                "expected", "got", lineterm="")
    return "\n".join("    " + line for line in itertools.islice(diff, lines))


SCHEMA_CHECKED = {}


def schema_problem(schema, data):
    """xmllint's complaint about the document, or None; each distinct
    document is checked once."""
    if data not in SCHEMA_CHECKED:
        SCHEMA_CHECKED[data] = schema_check(schema, data)
    return SCHEMA_CHECKED[data]


def schema_check(schema, data):
    check = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", schema, "-"],
                           input=data, capture_output=True)
    return None if check.returncode == 0 else check.stderr.decode(errors="replace")[:300]


def check_document(args, dirs, row, content_type, data):
    problems = []
    if content_type != "text/xml; charset=utf-8":
        problems.append(f"Content-Type {content_type!r}")
    want = expected_body(dirs, row.expected)
    if data != want:
        problems.append(f"body differs from {row.expected}:\n{short_diff(want, data)}")
    elif (problem := schema_problem(args.schema, data)) is not None:
        problems.append(f"not valid against the schema: {problem}")
    return problems


def check_log(lines, row):
    # Every error 10 names its cause in the server's error log.
    wanted = row.log or (FAILED if row.expected == "error_10.xml" else None)
    if wanted is None:
        return [f"unexpected log lines {lines[:3]}"] if lines else []
    if not any(wanted in line for line in lines):
        return [f"no log line with {wanted!r} in {lines[:3]}"]
    return []


NEW_CONNECTION = re.compile(r'member=NameOwnerChanged\n\s+string "(:[^"]*)"\n\s+string ""\n')
BUS_PROGRAMS = ("getstatus", "setbrenvo")


def connections(monitor):
    """The connections the bus has accepted since the monitor started."""
    with open(monitor, encoding="utf-8", errors="replace") as f:
        return len(NEW_CONNECTION.findall(f.read()))


def needs_one_connection(row):
    expected = row.expected or ""
    return bool(row.set_calls) or expected.startswith("status") or expected == "error_10.xml"


def check_connections(args, row, before):
    """A row's program connects to the bus at most once, and once when it
    talks to the service. The monitor may show a connection a moment after
    the answer: waits for the one expected, then a little for any more."""
    if args.monitor is None:
        return []
    wanted = 1 if needs_one_connection(row) else 0
    deadline = time.monotonic() + 3
    while connections(args.monitor) - before < wanted and time.monotonic() < deadline:
        time.sleep(0.02)
    if row.program in BUS_PROGRAMS:
        time.sleep(0.05)
    made = connections(args.monitor) - before
    if made > 1 or (wanted and made != wanted):
        return [f"{made} bus connections, expected {'1' if wanted else 'at most 1'}"]
    return []


def run_row(args, dirs, row):
    before = read_record(args.record)
    offset = log_size(args.error_log)
    connected = connections(args.monitor) if args.monitor else 0
    status, content_type, data = request(args.url, row)
    after = read_record(args.record)
    new_sets = [line for line in after[len(before):] if line.startswith("Set ")]
    wanted = row.log or (FAILED if row.expected == "error_10.xml" else None)
    problems = []
    # busybox httpd closes the connection without an answer when the
    # program wrote none.
    allowed = row.status + ((0,) if args.server == "busybox" and row.expected is None else ())
    if status not in allowed:
        problems.append(f"status {status}")
    if row.expected is not None:
        problems += check_document(args, dirs, row, content_type, data)
    elif status == 200 or b"<BrenvoResponse" in data:
        problems.append(f"a document for an unreadable request: {data[:80]!r}")
    if new_sets != row.set_calls:
        problems.append(f"Set calls {new_sets}, expected {row.set_calls}")
    problems += check_log(new_log_lines(args.error_log, offset, wanted), row)
    problems += check_connections(args, row, connected)
    return problems


def run_flaky_count(args, dirs):
    """One read of the channel count in three fails: status of channel 1 is
    its status or error 10 with its log line, never error 20. Returns the
    number of failed checks."""
    row = Row("status of channel 1, count read failing now and then", "getstatus", None,
              "channel=1")
    failed = 0
    answers = {"status_1.xml": 0, "error_10.xml": 0}
    for _ in range(30):
        offset = log_size(args.error_log)
        status, content_type, data = request(args.url, row)
        for name in answers:
            if data == expected_body(dirs, name):
                answers[name] += 1
                row.expected = name
                break
        else:
            failed += 1
            print(f"FAIL flaky-count: status {status}: {data.decode(errors='replace')[:400]}")
            continue
        row.log = None
        wanted = FAILED if row.expected == "error_10.xml" else None
        problems = check_log(new_log_lines(args.error_log, offset, wanted), row)
        if problems:
            failed += 1
            print("FAIL flaky-count: " + "; ".join(problems))
    if answers["error_10.xml"] == 0 or answers["status_1.xml"] == 0:
        failed += 1
        print(f"FAIL flaky-count: the fault did not show: {answers}")
    print(f"{'ok  ' if not failed else 'FAIL'} flaky-count: {answers}")
    return failed


def main():
    parser = argparse.ArgumentParser()
    for option in ("--url", "--scenario", "--record", "--expected", "--documents", "--schema",
                   "--error-log", "--server"):
        parser.add_argument(option, required=True)
    parser.add_argument("--monitor")
    args = parser.parse_args()
    dirs = [args.expected, args.documents]
    if args.scenario == "flaky-count":
        sys.exit(1 if run_flaky_count(args, dirs) else 0)
    failed = 0
    for row in SCENARIOS[args.scenario]:
        row = row.under(args.server)
        problems = run_row(args, dirs, row)
        if problems:
            failed += 1
            print(f"FAIL {args.scenario}: {row.name}: " + "; ".join(problems))
        else:
            print(f"ok   {args.scenario}: {row.name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
