#!/usr/bin/env python3
"""The interface's requests through a real web server, with Python's
http.client as the client and the simulated video service behind them.

    requests.py --url URL --scenario NAME --record FILE --expected DIR
                --documents DIR --schema XSD

Runs the rows of one scenario in order (the driver starts the simulated
service the scenario names). Each row: the request, the document expected
byte for byte, and the Set calls the service must have received for it,
in order and with their D-Bus types. Every document must also validate
against the schema. Prints one line per row and exits non-zero on any
failure.
"""
import argparse
import difflib
import http.client
import itertools
import os
import subprocess
import sys
import urllib.parse

CHANNEL = "/com/tamsel/Video1/Channel/"
INTERFACE = "com.tamsel.Video1.Channel"


def sets(*calls):
    """Expected Set lines: (channel, property, type, value) tuples."""
    return [f"Set {CHANNEL}{c} {INTERFACE} {p} {t} {v}" for c, p, t, v in calls]


def each_channel(prop, typ, value, channels=(1, 2, 3, 4)):
    return [(c, prop, typ, value) for c in channels]


class Row:
    def __init__(self, name, program, expected, query="", body=None, method=None, set_calls=()):
        self.name = name
        self.program = program
        self.expected = expected
        self.query = query
        self.body = body
        self.method = method or ("POST" if body is not None else "GET")
        self.set_calls = list(set_calls)


PROGRAMS = ["getschemaversions", "liststrengths", "listgopmodes", "listfpsmodes",
            "listprofiles", "getstatus", "setbrenvo"]

LISTS = [
    Row("strength list", "liststrengths", "strengths.xml"),
    Row("GOP mode list", "listgopmodes", "gop_modes.xml"),
    Row("FPS mode list", "listfpsmodes", "fps_modes.xml"),
    Row("profile list", "listprofiles", "profiles.xml"),
    Row("profile list, accepted version", "listprofiles", "profiles.xml", "schemaversion=1"),
    Row("strength list, POST", "liststrengths", "strengths.xml", body="schemaversion=1.3"),
]

INVALID_SETTINGS = [
    ("strength", "15", 50), ("strength", "Off", 50),
    ("gopmode", "Fixed", 60), ("maxgoplength", "1024", 70), ("maxgoplength", "0", 70),
    ("fpsmode", "steady", 80), ("minfps", "25/0", 90), ("minfps", "12345678901", 90),
    ("profile", "main", 100), ("profilelevel", "-1", 110), ("profilelevel", "", 110),
]

SCENARIOS = {
    # Four channels with the simulator's initial values.
    "service": LISTS + [
        Row("status of channel 1", "getstatus", "status_1.xml", "channel=1"),
        Row("status of every channel, quad", "getstatus", "status_all.xml", "channel=quad"),
        Row("status of every channel, no channel", "getstatus", "status_all.xml"),
        Row("status of every channel, POST", "getstatus", "status_all.xml", body="channel=quad"),
        Row("status of 2x is channel 2", "getstatus", "status_2.xml", "channel=2x"),
    ] + [
        Row(f"status of channel {c!r}", "getstatus", "error_20.xml", "channel=" + q)
        for c, q in [("0", "0"), ("5", "5"), ("x", "x"), ("-1", "-1"), ("", ""), (" 1", "+1")]
    ] + [
        Row(f"{p}, version 1.2", p, "error_40.xml", "schemaversion=1.2") for p in PROGRAMS
    ] + [
        Row("setbrenvo, version 1.2 before anything else", "setbrenvo", "error_40.xml",
            "schemaversion=1.2", method="GET"),
        Row("set by GET", "setbrenvo", "error_30.xml", "channel=1&strength=30"),
        Row("set on quad by GET", "setbrenvo", "error_30.xml",
            "channel=quad&strength=30&schemaversion=1"),
        Row("set without a channel", "setbrenvo", "error_20.xml", body="strength=30"),
        Row("set of channel 5", "setbrenvo", "error_20.xml", body="channel=5&strength=30"),
        Row("set of channel 0, invalid strength too", "setbrenvo", "error_20.xml",
            body="channel=0&strength=15"),
        Row("set naming no setting", "setbrenvo", "error_30.xml", body="channel=1&other=2"),
        Row("set with upper-case names only", "setbrenvo", "error_30.xml",
            body="channel=1&Strength=30"),
    ] + [
        Row(f"invalid {p}={v!r}", "setbrenvo", f"error_{code}.xml",
            body=f"channel=1&{p}={urllib.parse.quote(v)}")
        for p, v, code in INVALID_SETTINGS
    ] + [
        Row("first invalid setting in table order answers", "setbrenvo", "error_50.xml",
            body="channel=1&profilelevel=-1&strength=15"),
        Row("a valid setting is not written when a later one fails", "setbrenvo",
            "error_100.xml", body="channel=quad&strength=30&profile=main"),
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
    ],
    # No video service on the bus.
    "absent": LISTS[:1] + [
        Row("status of channel 1", "getstatus", "error_10.xml", "channel=1"),
        Row("status of every channel", "getstatus", "error_10.xml", "channel=quad"),
        Row("status, no channel", "getstatus", "error_10.xml"),
        Row("status of x is still a bad channel", "getstatus", "error_20.xml", "channel=x"),
        Row("set of channel 1", "setbrenvo", "error_10.xml", body="channel=1&strength=30"),
        Row("set on quad", "setbrenvo", "error_10.xml", body="channel=quad&strength=30"),
        Row("set on quad checks values first", "setbrenvo", "error_50.xml",
            body="channel=quad&strength=15"),
    ],
    # BMaxGopLength is served as a string.
    "wrong-type": [
        Row("status of channel 1", "getstatus", "error_10.xml", "channel=1"),
        Row("status of every channel", "getstatus", "error_10.xml", "channel=quad"),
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
            set_calls=sets(*each_channel("BStrength", "string", "'20'", (1, 2, 3)))),
        Row("refused write of channel 3", "setbrenvo", "error_10.xml",
            body="channel=3&strength=20", set_calls=sets((3, "BStrength", "string", "'20'"))),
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
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    path = f"{parts.path}/{row.program}.cgi" + (f"?{row.query}" if row.query else "")
    headers = {}
    body = None
    if row.body is not None:
        body = row.body.encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn.request(row.method, path, body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, response.getheader("Content-Type"), data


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


def schema_problem(schema, data):
    check = subprocess.run(["xmllint", "--noout", "--nonet", "--schema", schema, "-"],
                           input=data, capture_output=True)
    return None if check.returncode == 0 else check.stderr.decode(errors="replace")[:300]


def run_row(args, dirs, row):
    before = read_record(args.record)
    status, content_type, data = request(args.url, row)
    after = read_record(args.record)
    new_sets = [line for line in after[len(before):] if line.startswith("Set ")]
    problems = []
    if status != 200:
        problems.append(f"status {status}")
    if content_type != "text/xml; charset=utf-8":
        problems.append(f"Content-Type {content_type!r}")
    want = expected_body(dirs, row.expected)
    if data != want:
        problems.append(f"body differs from {row.expected}:\n{short_diff(want, data)}")
    elif (problem := schema_problem(args.schema, data)) is not None:
        problems.append(f"not valid against the schema: {problem}")
    if new_sets != row.set_calls:
        problems.append(f"Set calls {new_sets}, expected {row.set_calls}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    for option in ("--url", "--scenario", "--record", "--expected", "--documents", "--schema"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    dirs = [args.expected, args.documents]
    failed = 0
    for row in SCENARIOS[args.scenario]:
        problems = run_row(args, dirs, row)
        if problems:
            failed += 1
            print(f"FAIL {args.scenario}: {row.name}: " + "; ".join(problems))
        else:
            print(f"ok   {args.scenario}: {row.name}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
