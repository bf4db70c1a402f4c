#!/usr/bin/env python3
"""Sets of every channel sent at the same moment, through a real web server.

    sets_at_once.py URL WRITERS ROUNDS

Each round, WRITERS clients wait at a barrier, then each POSTs one set of
every channel ("quad") with values of its own for all seven settings. Every
set must answer the general success. After the round the status of every
channel must hold one and the same set's values: the values of one of the
sets of that round, on every channel, never some channels with one set's
values and others with another's, nor one channel mixing two sets.
"""
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ET

from concurrent_sets import fetch  # the same plain request, beside this file

NS = "{http://www.tamsel.com/lumeq/http_cgi/brenvo1}"
# The status elements, in the order of the parameters below.
ELEMENTS = ["Strength", "GopMode", "MaxGopLength", "FpsMode", "MinFps", "Profile",
            "ProfileLevel"]
STRENGTHS = ["off", "10", "20", "30", "40", "50"]
MODES = ["fixed", "dynamic"]
PROFILES = ["classic", "networkloadbalancing"]


def values_of(round_, writer):
    """The set of one writer in one round: a tuple in the order of ELEMENTS,
    its maximum GOP length and minimum FPS different from every other
    writer's in the round."""
    k = round_ + writer
    return (STRENGTHS[k % len(STRENGTHS)], MODES[k % 2], str(100 + writer),
            MODES[(k + 1) % 2], str(1000 + 7 * round_ + writer), PROFILES[writer % 2],
            str(round_ * 100 + writer))


def body_of(values):
    params = ["strength", "gopmode", "maxgoplength", "fpsmode", "minfps", "profile",
              "profilelevel"]
    return "channel=quad&" + "&".join(f"{p}={urllib.parse.quote(v)}"
                                      for p, v in zip(params, values))


def channel_values(data):
    """Each channel's values, a tuple in the order of ELEMENTS, or None when
    the answer is no status document."""
    try:
        root = ET.fromstring(data)
    except ET.ParseError:
        return None
    statuses = root.findall(f"{NS}Success/{NS}GetStatusSuccess/{NS}Status")
    return [tuple(s.findtext(f"{NS}{e}") for e in ELEMENTS) for s in statuses] or None


def run_round(url, round_, writers, success):
    """The problems of one round, a list of texts."""
    sent = [values_of(round_, w) for w in range(writers)]
    answers = [None] * writers
    barrier = threading.Barrier(writers)

    def writer(index):
        barrier.wait()
        answers[index] = fetch(url, "/setbrenvo.cgi", body_of(sent[index]))

    threads = [threading.Thread(target=writer, args=(w,)) for w in range(writers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    problems = [f"set {w}: {s} {d[:200]!r}" for w, (s, d) in enumerate(answers)
                if s != 200 or d != success]
    status, data = fetch(url, "/getstatus.cgi?channel=quad")
    found = channel_values(data)
    if status != 200 or found is None:
        return problems + [f"status: {status} {data[:300]!r}"]
    if len(set(found)) != 1 or found[0] not in sent:
        problems.append("channels hold values no single set wrote: " +
                        "; ".join(f"channel {c + 1} {v}" for c, v in enumerate(found)))
    return problems


def main():
    url, writers, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    status, success = fetch(url, "/setbrenvo.cgi", "channel=1&strength=off")
    if status != 200 or b"<GeneralSuccess" not in success:
        print(f"FAIL the first set: {status} {success[:300]!r}")
        sys.exit(1)
    failed = 0
    for r in range(rounds):
        problems = run_round(url, r, writers, success)
        for problem in problems[:5]:
            print(f"FAIL round {r + 1}: {problem}")
        failed += bool(problems)
    print(f"{rounds - failed} of {rounds} rounds of {writers} sets of every channel at once "
          "left every channel with one set's values")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
