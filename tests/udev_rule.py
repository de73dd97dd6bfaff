#!/usr/bin/env python3
"""The package's udev rule, checked two ways.

    udev_rule.py matches RULES   what the rule does to the tty of each board
                                 in a table of cases, by a small reading of
                                 udev's rule syntax (the keys the file uses)
    udev_rule.py verify RULES    udevadm verify, where the release has it

Prints what is wrong and exits 1; "SKIP:" and a reason when it cannot check.
"""
import fnmatch
import os
import re
import shutil
import subprocess
import sys

# KEY or KEY{attr}, an operator, a quoted value.
TOKEN = re.compile(r'\s*([A-Z_]+)(?:\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"([^"]*)"\s*(?:,|$)')


def parse(path):
    """The rule lines of a rules file, each a list of (key, attr, op, value)."""
    rules = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pairs, at = [], 0
            while at < len(line):
                m = TOKEN.match(line, at)
                if not m:
                    sys.exit(f"FAIL: {path}:{number}: cannot read {line[at:]!r}")
                pairs.append(m.groups())
                at = m.end()
            rules.append(pairs)
    return rules


def value_matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def apply(rules, device):
    """The tags and properties the rules give `device`: its ACTION, its
    SUBSYSTEM and the attributes of its USB parent, as udev walks them."""
    tags, env = [], {}
    skip_to = None
    for pairs in rules:
        if skip_to:
            if pairs[0][0] == "LABEL" and pairs[0][3] == skip_to:
                skip_to = None
            continue
        matched = True
        for key, attr, op, value in pairs:
            if op not in ("==", "!="):
                continue
            have = device["attrs"].get(attr, "") if key == "ATTRS" else device.get(key, "")
            if value_matches(value, have) != (op == "=="):
                matched = False
        if not matched:
            continue
        for key, attr, op, value in pairs:
            if key == "TAG" and op == "+=":
                tags.append(value)
            elif key == "ENV" and op in ("=", ":="):
                env[attr] = value
            elif key == "GOTO":
                skip_to = value
    return tags, env


BOARDS = [
    ("2341", "0043", "Uno R3"), ("2341", "0001", "Uno"), ("2341", "0243", "Genuino Uno"),
    ("2341", "006a", "Uno (the core's fifth id)"), ("2a03", "0043", "Uno of arduino.org"),
    ("1a86", "7523", "CH340 (Nano clones)"), ("0403", "6001", "FTDI FT232R (Pro Mini's adapter)"),
    ("10c4", "ea60", "CP210x"),
]
OTHERS = [
    ("0403", "6010", "FTDI FT2232, not a reference adapter"),
    ("2341", "8036", "Leonardo, another chip"), ("1a86", "55d4", "CH9102"),
    ("2341", "7523", "one maker's vendor, another's product"),
]


def matches(path):
    failures = []
    name = os.path.basename(path)
    if not name < "73-seat-late.rules":
        failures.append(f"{name} sorts after 73-seat-late.rules, which applies uaccess")
    rules = parse(path)
    cases = []
    for vid, pid, what in BOARDS:
        for action in ("add", "change"):
            cases.append((what + " " + action, action, "tty", vid, pid, True))
        cases.append((what + " removed", "remove", "tty", vid, pid, False))
        cases.append((what + ", its USB device", "add", "usb", vid, pid, False))
    cases += [(what, "add", "tty", vid, pid, False) for vid, pid, what in OTHERS]
    for what, action, subsystem, vid, pid, ours in cases:
        device = {"ACTION": action, "SUBSYSTEM": subsystem,
                  "attrs": {"idVendor": vid, "idProduct": pid}}
        tags, env = apply(rules, device)
        want = (["uaccess"], {"ID_MM_DEVICE_IGNORE": "1"}) if ours else ([], {})
        if (tags, env) != want:
            failures.append(f"{what} ({vid}:{pid}): tags {tags} and {env}, expected {want[0]} and {want[1]}")
    for f in failures:
        print("FAIL:", f)
    print(f"matches: {len(cases) - len(failures)} of {len(cases)} cases as expected")
    return 1 if failures else 0


def verify(path):
    udevadm = shutil.which("udevadm")
    if not udevadm:
        print("SKIP: udevadm is not installed (setup.sh installs udev)")
        return 0
    probe = subprocess.run([udevadm, "verify", "--help"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: udevadm has no verify (Debian 12's udev)")
        return 0
    run = subprocess.run([udevadm, "verify", "--resolve-names=never", path],
                         capture_output=True, text=True)
    print(run.stdout + run.stderr, end="")
    return 1 if run.returncode != 0 or "warning" in (run.stdout + run.stderr).lower() else 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("matches", "verify"):
        sys.exit(__doc__)
    sys.exit((matches if sys.argv[1] == "matches" else verify)(sys.argv[2]))
