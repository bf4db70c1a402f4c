#!/usr/bin/env python3
"""The contract with the video service, as the client and the simulated
service are compiled with it, against what is written elsewhere by hand:
the D-Bus policy of the simulated service, and every bus name, object
path, property and property type that the tests name.

    check_contract.py POLICY TESTS_DIR NAMES_COMMAND...

NAMES_COMMAND prints the contract (contract_names). Each finding is one
line naming the file; the exit status is 1 when there is any.
"""
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# Bus names and object paths of the service's own namespace; a policy file
# is named after the service ("com.tamsel.Video1.conf").
BUS_NAME = re.compile(r"(?<![\w.])com\.tamsel(?:\.\w+)*")
OBJECT_PATH = re.compile(r"/com/tamsel(?:/\w+)*/?")
# A setting's property: B, then upper camel case ("BStrength"); followed by
# a type where a test writes the simulator's record of a Set.
PROPERTY = re.compile(r"\bB[A-Z][a-z]\w*")
TYPED_PROPERTY = re.compile(r"\b(B[A-Z][a-z]\w*)\W{1,4}(string|int32|uint32)\b")
RECORD_TYPES = {"s": "string", "i": "int32", "u": "uint32"}
# Test data that is not code: documents, fuzz inputs.
SKIPPED_FOLDERS = {"corpus", "regressions", "expected", "invalid", "__pycache__"}
# A test may name a property that does not exist, to see it refused.
WRONG_BY_DESIGN = {"BNoSuchSetting"}


def read_contract(command):
    contract = {"settings": {}}
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    for line in output.splitlines():
        key, *values = line.split()
        if key == "setting":
            _, prop, typ = values
            contract["settings"][prop] = typ
        elif key == "num_channels":
            contract["num_channels"], contract["num_channels_type"] = values
        else:
            contract[key] = values[0]
    return contract


def check_policy(path, contract, findings):
    service = contract["service"]
    if os.path.basename(path) != service + ".conf":
        findings.append(f"{path}: not named after the service {service}")
    owned, reached = set(), set()
    for element in ElementTree.parse(path).iter():
        owned.update(v for k, v in element.attrib.items() if k == "own")
        reached.update(v for k, v in element.attrib.items() if k == "send_destination")
    for name in sorted(owned | reached):
        if name != service:
            findings.append(f"{path}: names {name}, not the service {service}")
    if service not in owned:
        findings.append(f"{path}: no user may own {service}")
    if service not in reached:
        findings.append(f"{path}: no one may call {service}")


def check_bus_names(path, text, contract, findings):
    names = {contract["service"], contract["root_interface"], contract["channel_interface"]}
    for match in BUS_NAME.finditer(text):
        name = match.group(0)
        if name.endswith(".conf") and text[match.start() - 1:match.start()] == "/":
            name = name[: -len(".conf")]
        if name not in names:
            findings.append(f"{path}: bus name {name} is not in the contract")
    prefix = contract["channel_path_prefix"]
    for match in OBJECT_PATH.finditer(text):
        object_path = match.group(0)
        rest = object_path[len(prefix):] if object_path.startswith(prefix) else None
        if object_path != contract["root_path"] and (rest is None or "/" in rest):
            findings.append(f"{path}: object path {object_path} is not in the contract")


def check_properties(path, text, contract, findings):
    settings = contract["settings"]
    known = set(settings) | {contract["num_channels"]} | WRONG_BY_DESIGN
    for name in sorted(set(PROPERTY.findall(text)) - known):
        findings.append(f"{path}: property {name} is not in the contract")
    types = dict(settings, **{contract["num_channels"]: contract["num_channels_type"]})
    for name, written in TYPED_PROPERTY.findall(text):
        wanted = RECORD_TYPES.get(types.get(name, ""))
        if wanted is not None and written != wanted:
            findings.append(f"{path}: {name} written as {written}, the contract says {wanted}")
    named = set(PROPERTY.findall(text)) & set(settings)
    # A table of the settings (three or more) holds every one of them.
    if len(named) >= 3 and named != set(settings):
        missing = ", ".join(sorted(set(settings) - named))
        findings.append(f"{path}: names some settings' properties but not {missing}")


def test_files(folder):
    """The tests' code under folder, this check aside."""
    itself = os.path.realpath(__file__)
    for top, folders, files in os.walk(folder):
        folders[:] = sorted(f for f in folders if f not in SKIPPED_FOLDERS)
        for name in sorted(files):
            path = os.path.join(top, name)
            if name.endswith((".py", ".sh", ".cpp", ".h", ".txt")) and \
                    os.path.realpath(path) != itself:
                yield path


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    policy, tests = sys.argv[1], sys.argv[2]
    contract = read_contract(sys.argv[3:])
    findings = []
    check_policy(policy, contract, findings)
    checked = 0
    for path in test_files(tests):
        with open(path, encoding="utf-8", errors="replace") as source:
            text = source.read()
        name = os.path.relpath(path, tests)
        check_bus_names(name, text, contract, findings)
        if path.endswith((".py", ".sh")):
            check_properties(name, text, contract, findings)
        checked += 1
    for finding in findings:
        print(finding)
    print(f"{policy} and {checked} test files against the contract: {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
