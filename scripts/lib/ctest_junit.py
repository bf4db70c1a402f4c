#!/usr/bin/env python3
"""What a ctest run and the rerun of its failed tests came to, from the
JUnit reports that ctest writes (--output-junit).

    ctest_junit.py rerun FIRST.xml TESTS.json
    ctest_junit.py summary NAME FIRST.xml [RERUN.xml] [--counts FILE]

rerun prints a ctest -R expression that selects the tests that failed in
FIRST and may run once more: those that TESTS.json (ctest
--show-only=json-v1) does not label no-rerun; nothing when there are none.
(ctest --rerun-failed does not heed -LE.)

summary:
A test that passed in FIRST passed. A test that failed there failed, unless
it passed in RERUN: then it is flaky, except when its first output holds a
sanitizer's report, which no rerun makes good (it failed). A failed test
that RERUN does not hold was not rerun (a test labelled no-rerun, or no
rerun at all): it failed. Prints each failed and flaky test with its
outputs, then the closing line "NAME: P passed, F failed, K flaky" (and S
skipped when some were); with --counts, writes "P F K" to FILE, then
"flaky NAME" for each flaky test. Exits 0
when the reports could be read.
"""
import argparse
import json
import re
import sys
import xml.etree.ElementTree as ET

SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error: ",
                     "ERROR: libFuzzer")


class Case:
    def __init__(self, element):
        self.name = element.get("name")
        self.skipped = element.find("skipped") is not None or element.get("status") in (
            "notrun", "disabled")
        self.failed = not self.skipped and (
            element.find("failure") is not None or element.find("error") is not None
            or element.get("status") == "fail")
        self.output = element.findtext("system-out") or ""


def read_report(path):
    """The test cases of a report, by name, in their order."""
    root = ET.parse(path).getroot()
    cases = {}
    for element in root.iter("testcase"):
        case = Case(element)
        cases[case.name] = case
    return cases


def indented(text):
    lines = text.rstrip("\n").splitlines() or ["(no output)"]
    return "\n".join("    " + line for line in lines)


def outcomes(first, rerun):
    """(passed, failed, flaky, skipped): lists of names, and the report of
    each failed and flaky test, in the first report's order."""
    passed, failed, flaky, skipped, lines = [], [], [], [], []
    for name, case in first.items():
        if case.skipped:
            skipped.append(name)
            continue
        if not case.failed:
            passed.append(name)
            continue
        again = rerun.get(name)
        report = next((r for r in SANITIZER_REPORTS if r in case.output), None)
        if again is None:
            failed.append(name)
            lines += [f"FAILED (not rerun): {name}", indented(case.output)]
        elif again.failed or again.skipped:
            failed.append(name)
            lines += [f"FAILED twice: {name}", indented(again.output)]
        elif report is not None:
            failed.append(name)
            lines += [f"FAILED: {name}: its first run reported {report!r}, which a pass on "
                      "its rerun does not make good", indented(case.output)]
        else:
            flaky.append(name)
            lines += [f"FLAKY {name}: failed, then passed on its rerun",
                      f"--- {name}, first run:", indented(case.output),
                      f"--- {name}, rerun:", indented(again.output)]
    return passed, failed, flaky, skipped, lines


def never_rerun(path):
    """The names of the tests labelled no-rerun in a json-v1 listing."""
    with open(path, encoding="utf-8") as f:
        listing = json.load(f)
    names = set()
    for test in listing.get("tests", []):
        for prop in test.get("properties", []):
            if prop.get("name") == "LABELS" and "no-rerun" in prop.get("value", []):
                names.add(test["name"])
    return names


def rerun_expression(args):
    try:
        first = read_report(args.first)
        excluded = never_rerun(args.tests)
    except (OSError, ET.ParseError, ValueError) as error:
        print(f"the reports could not be read: {error}", file=sys.stderr)
        return 1
    names = [n for n, c in first.items() if c.failed and n not in excluded]
    if names:
        print("^(" + "|".join(re.escape(n) for n in names) + ")$")
    return 0


def main():
    parser = argparse.ArgumentParser()
    commands = parser.add_subparsers(dest="command", required=True)
    rerun = commands.add_parser("rerun")
    rerun.add_argument("first")
    rerun.add_argument("tests")
    summary = commands.add_parser("summary")
    summary.add_argument("name")
    summary.add_argument("first")
    summary.add_argument("rerun", nargs="?")
    summary.add_argument("--counts")
    args = parser.parse_args()
    if args.command == "rerun":
        return rerun_expression(args)
    try:
        first = read_report(args.first)
        rerun = read_report(args.rerun) if args.rerun else {}
    except (OSError, ET.ParseError) as error:
        print(f"{args.name}: the JUnit report could not be read: {error}")
        return 1
    passed, failed, flaky, skipped, lines = outcomes(first, rerun)
    for line in lines:
        print(line)
    closing = f"{args.name}: {len(passed)} passed, {len(failed)} failed, {len(flaky)} flaky"
    if skipped:
        closing += f", {len(skipped)} skipped"
    print(closing)
    if args.counts:
        with open(args.counts, "w", encoding="utf-8") as f:
            f.write(f"{len(passed)} {len(failed)} {len(flaky)}\n")
            f.writelines(f"flaky {name}\n" for name in flaky)
    return 0


if __name__ == "__main__":
    sys.exit(main())
