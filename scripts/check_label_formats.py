#!/usr/bin/env python3
"""Checks that every label of the UI says how its text is read.

A QLabel left on Qt's automatic text format takes any text that looks like markup for rich text: a
name a peer chose, "client <b>2</b>", would show in bold, and a rich-text label takes the pointer's
presses for itself. So each label made in the UI's sources gets an explicit setTextFormat:

  - a label made with `new QLabel` is held by a name (a variable, a member, a member initialiser)
    whose setTextFormat call follows within a few lines;
  - a label on the stack (`QLabel name(...)`) likewise;
  - a class derived from QLabel sets its format in its own file.

A `new QLabel` handed straight to a layout (or returned) has no name to set the format on and is
reported too. Tests are left out: they read labels, they do not show a peer's text.

Usage: check_label_formats.py [--ui DIR]
Prints each label without a format as "file:line: why" and exits 1 when there is one.
"""

import argparse
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
# How far below its construction a label's format may be set.
WINDOW_LINES = 30

NEW_LABEL = re.compile(r"\bnew\s+QLabel\b")
# `auto* x = new QLabel`, `QLabel* x = new QLabel`, `x_ = new QLabel`, `row.name = new QLabel`
ASSIGNED = re.compile(r"([A-Za-z_][\w.]*(?:->[A-Za-z_]\w*)*)\s*=\s*new\s+QLabel\b")
# A member initialiser: `image_(new QLabel)` or `label_{new QLabel}`.
INITIALISED = re.compile(r"(?:^|[:,])\s*([A-Za-z_]\w*)\s*[({]\s*new\s+QLabel\b")
STACK_LABEL = re.compile(r"(?<![\w:<*&])QLabel\s+([A-Za-z_]\w*)\s*[({;]")
DERIVED = re.compile(r"\bclass\s+(\w+)[^;{]*:\s*(?:public|protected|private)?\s*QLabel\b")


def strip_comments(line):
    # Enough for this code base: no "//" inside the string literals that matter here.
    at = line.find("//")
    return line if at < 0 else line[:at]


def sources(ui):
    for folder, dirs, files in os.walk(ui):
        dirs[:] = sorted(d for d in dirs if d != "tests")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def format_set(lines, start, target):
    """Whether `target` gets setTextFormat within the window below line `start`."""
    name = re.escape(target)
    call = re.compile(r"(?<![\w.>])" + name + r"\s*(?:->|\.)\s*setTextFormat\s*\(")
    for line in lines[start:start + WINDOW_LINES]:
        if call.search(line):
            return True
    return False


def braced(text, start):
    """The text from the first "{" at or after `start` to its matching "}"."""
    open_at = text.find("{", start)
    if open_at < 0:
        return ""
    depth = 0
    for at in range(open_at, len(text)):
        if text[at] == "{":
            depth += 1
        elif text[at] == "}":
            depth -= 1
            if depth == 0:
                return text[open_at:at + 1]
    return text[open_at:]


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return [strip_comments(l) for l in f.read().split("\n")]


def check_file(path, rel):
    lines = read_lines(path)
    text = "\n".join(lines)
    # A class declared in a header sets its format in its source, or the other way round.
    stem, _ = os.path.splitext(path)
    both = text
    for suffix in SOURCE_SUFFIXES:
        if stem + suffix != path and os.path.exists(stem + suffix):
            both += "\n" + "\n".join(read_lines(stem + suffix))
    found = []
    for number, line in enumerate(lines):
        for match in NEW_LABEL.finditer(line):
            head = line[:match.end()]
            assigned = None
            for a in ASSIGNED.finditer(head):
                if a.end() == match.end():
                    assigned = a.group(1)
            if assigned is None:
                for i in INITIALISED.finditer(head):
                    if i.end() == match.end():
                        assigned = i.group(1)
            if assigned is None:
                found.append(f"{rel}:{number + 1}: a new QLabel without a name to set its text format on")
            elif not format_set(lines, number, assigned):
                found.append(f"{rel}:{number + 1}: label '{assigned}' has no setTextFormat")
        for match in STACK_LABEL.finditer(line):
            if not format_set(lines, number, match.group(1)):
                found.append(f"{rel}:{number + 1}: label '{match.group(1)}' has no setTextFormat")
    for match in DERIVED.finditer(text):
        name = match.group(1)
        spans = [braced(text, match.end())]
        for ctor in re.finditer(r"\b" + name + r"::" + name + r"\s*\(", both):
            spans.append(braced(both, ctor.end()))
        if not any("setTextFormat" in span for span in spans):
            number = text.count("\n", 0, match.start()) + 1
            found.append(f"{rel}:{number}: class '{match.group(1)}' derives from QLabel and sets no text format")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--ui", default=os.path.join(here, "..", "ui"))
    args = parser.parse_args()
    ui = os.path.abspath(args.ui)
    found = []
    for path in sources(ui):
        found += check_file(path, os.path.relpath(path, ui))
    for line in found:
        print(line)
    if found:
        print(f"check_label_formats: {len(found)} label(s) without a fixed text format", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
