#!/usr/bin/env python3
"""The tests that skipped in ctest runs, each with its reason, read from
the JUnit files that `ctest --output-junit` wrote.

    skips.py [--strict] JUNIT...

Prints one line per skipped test. With --strict (CI), exits 1 when a test
skipped for a reason that is not known by design: on a machine set up by
setup.sh, anything else is a missing tool or a broken part.
"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# Reasons to skip that are a property of the machine, not a fault: each a
# regular expression matched at the start of the reason.
KNOWN = [
    # Running a program as another user needs root.
    r"needs root",
    # A private /dev needs a mount namespace, root's or one inside an
    # unprivileged user namespace; a container may allow neither. (Not any
    # other reason for no private /dev: a root that is not a mount point,
    # say, is a machine set up wrong.)
    r"no private /dev: (not root; )?unshare\(",
    # Another user's own user namespace: the kernel makes none inside a
    # chroot (CI's Debian 13 root), nor where the system switches them off.
    r"no user namespaces for ",
    # Xvfb alone in an IPC namespace of its own needs root.
    r"no IPC namespace of its own",
    # valgrind cannot run a program built with AddressSanitizer.
    r"built with AddressSanitizer, which valgrind cannot run",
    # Debian 12's udevadm has no verify command (Debian 13's has).
    r"udevadm has no verify",
    # Palette cases that hold at one kind of depth only, of the three the
    # tests run each case at.
    r"only an 8-bit colormap fills up",
    r"at depth 8 the GC holds the index",
]

GTEST_MARK = re.compile(r": Skipped$")
GTEST_END = re.compile(r"^\[  SKIPPED \]")
SCRIPT_MARK = re.compile(r"SKIP: *(.*)")


def reason(output):
    """The reason a test gave: GoogleTest's message after its "Skipped"
    line, or the text after a script's "SKIP:"."""
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if GTEST_MARK.search(line):
            message = []
            for rest in lines[i + 1:]:
                if GTEST_END.match(rest):
                    break
                message.append(rest.strip())
            text = " ".join(m for m in message if m)
            match = SCRIPT_MARK.match(text)
            return match.group(1) if match else text
    for line in lines:
        match = SCRIPT_MARK.search(line)
        if match:
            return match.group(1).strip()
    return ""


def skipped(path):
    """(name, reason) of every test in the JUnit file PATH that skipped."""
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        if case.find("skipped") is None:
            continue
        out = case.find("system-out")
        yield case.get("name"), reason(out.text if out is not None and out.text else "")


def known(why):
    return any(re.match(pattern, why) for pattern in KNOWN)


def main(args):
    strict = bool(args) and args[0] == "--strict"
    unexpected = 0
    for path in args[1:] if strict else args:
        by_reason = {}
        for name, why in skipped(path):
            by_reason.setdefault(why or "(no reason given)", []).append(name)
        count = sum(len(names) for names in by_reason.values())
        print(f"skipped in {path}: {count} tests")
        for why, names in sorted(by_reason.items()):
            flag = strict and not known(why)
            unexpected += len(names) if flag else 0
            print(f"  {why}{' [not known by design]' if flag else ''}:")
            for name in names:
                print(f"    {name}")
    if unexpected:
        print(f"FAIL: {unexpected} tests skipped for reasons not known by design (tests/skips.py)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
