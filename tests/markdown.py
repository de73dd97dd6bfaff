#!/usr/bin/env python3
"""Every Markdown file of the tree, rendered as a viewer renders it (by
cmark-gfm, CommonMark with GitHub's tables), keeps the headings and tables
its source shows: a fence closed wrongly, a table broken by a stray line or
a text line that turns into a heading shows up as a difference.

    markdown.py SOURCE_DIR

The source is read as a person reads it: a line beginning with ``` or ~~~
opens or closes a code block, whatever follows it on the line. The renderer
is strict where the reader is not (a fence with text after it closes
nothing), which is the difference this check is for.
"""
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

FENCE = re.compile(r"^ {0,3}(```|~~~)")
HEADING = re.compile(r"^ {0,3}#{1,6}(\s|$)")
# A table's delimiter row: cells of dashes, each perhaps with colons.
DELIMITER = re.compile(r"^ {0,3}\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$")
NAMESPACE = "{http://commonmark.org/xml/1.0}"


def tracked(src):
    """The Markdown files git tracks, or every one outside build folders
    where the tree is no checkout (an unpacked release, say)."""
    try:
        out = subprocess.run(["git", "-C", src, "ls-files", "-z", "*.md"], check=True,
                             capture_output=True, text=True).stdout
        return sorted(name for name in out.split("\0") if name)
    except (OSError, subprocess.CalledProcessError):
        out = subprocess.run(["find", ".", "-name", "*.md", "-not", "-path", "./build*"], cwd=src,
                             check=True, capture_output=True, text=True).stdout
        return sorted(name[2:] for name in out.split())


def as_read(lines):
    """The line numbers (from 1) of the headings and of the tables' first
    rows that a reader of the source sees."""
    headings, tables, code = set(), set(), False
    for number, line in enumerate(lines, 1):
        if FENCE.match(line):
            code = not code
        elif code:
            continue
        elif HEADING.match(line):
            headings.add(number)
        elif ("|" in line and number < len(lines) and DELIMITER.match(lines[number])
              and "-" in lines[number]):
            tables.add(number)
    return headings, tables


def as_rendered(path):
    """The same line numbers, from what cmark-gfm makes of the file."""
    xml = subprocess.run(["cmark-gfm", "--extension", "table", "--to", "xml", "--sourcepos", path],
                         check=True, capture_output=True, text=True).stdout
    found = {"heading": set(), "table": set()}
    for node in ElementTree.fromstring(xml).iter():
        kind = node.tag.removeprefix(NAMESPACE)
        if kind in found:
            found[kind].add(int(node.get("sourcepos").split(":")[0]))
    return found["heading"], found["table"]


def differences(name, what, read, rendered):
    """One line for each line of the source that a reader and the renderer
    take differently."""
    lines = [f"{name}:{n}: the source shows a {what}; rendered, it is none" for n in sorted(read - rendered)]
    lines += [f"{name}:{n}: rendered as a {what}; the source shows none" for n in sorted(rendered - read)]
    return lines


def main():
    src = sys.argv[1]
    if not shutil.which("cmark-gfm"):
        print("FAIL: no cmark-gfm (apt-get install --no-install-recommends cmark-gfm)")
        return 1
    names = tracked(src)
    if not names:
        print(f"FAIL: no Markdown files found in {src}")
        return 1
    faults, counts = [], [0, 0]
    for name in names:
        path = f"{src}/{name}"
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        headings, tables = as_read(lines)
        shown_headings, shown_tables = as_rendered(path)
        faults += differences(name, "heading", headings, shown_headings)
        faults += differences(name, "table", tables, shown_tables)
        counts[0] += len(headings)
        counts[1] += len(tables)
    for fault in faults:
        print(f"FAIL: {fault}")
    if not faults:
        print(f"{len(names)} Markdown files render with their {counts[0]} headings and {counts[1]} tables")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
