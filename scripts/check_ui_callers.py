#!/usr/bin/env python3
"""Lists the functions of the UI's libraries that no product file calls.

A function of a library is one declared at namespace scope in the library's headers (see
LIBRARY_HEADERS). It is called when its name appears in a product file (ui/ and host/, tests left
out) that includes the header, directly or through others, other than where it is declared or
defined. Benchmarks, fuzz targets and tests are no callers:
they test and measure what the program runs, and keep nothing alive of their own.

Usage: check_ui_callers.py [--root DIR]
Prints each uncalled function as "header: name" and exits 1 when there is one.
"""

import argparse
import os
from collections import Counter
import re
import sys

# The headers checked, relative to ui/ (a folder takes every header in it and its subfolders, tests
# left out): the static libraries (kestrine_ui_models, kestrine_session_calls, the terminal
# emulator's model side) and the rest of the layers below the widgets, which App holds.
LIBRARY_HEADERS = [
    "utils",
    "models",
]
# Where callers live: the program's sources.
PRODUCT_ROOTS = ["ui", "host"]
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp")
# Known exceptions, each with its reason: (header under ui/, name) -> why it may stay uncalled.
ALLOWED = {
    ("models/input_key_tables.h", "legacyUsageTableSize"): "the tests' measure of the table the program reads",
    ("models/input_key_tables.h", "legacyLogicalTableSize"): "the tests' measure of the table the program reads",
}

COMMENT = re.compile(r"//[^\n]*|/\*.*?\*/", re.S)
STRING = re.compile(r'R"(\w*)\((?:.|\n)*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])\'')
NOT_FUNCTIONS = re.compile(r"^(?:struct|class|enum|union|using|typedef|namespace|friend|return|static_assert)\b")
FUNCTION = re.compile(
    r"^(?:template\s*<[^;{]*?>\s*)?(?:(?:inline|static|constexpr|extern|\[\[\w+\]\])\s+)*"
    r"[\w:<>,\s\*&]*?[\w>\*&]\s+[\*&]*\s*(?:\w+::)*(\w+)\s*\(")


def strip(text):
    """The text without comments and string literals (their places kept as blanks)."""
    text = COMMENT.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)
    return STRING.sub('""', text)


def namespace_statements(text):
    """The statements at namespace scope: each up to its ';' or its '{...}' block."""
    statements = []
    depth_kinds = []  # for each open brace: True for a namespace
    current = []
    i = 0
    while i < len(text):
        c = text[i]
        in_namespace = all(depth_kinds)
        if c == "{":
            head = "".join(current).strip()
            is_namespace = bool(re.match(r"^(?:inline\s+)?namespace\b", head)) or head.startswith('extern ""')
            if in_namespace and not is_namespace:
                statements.append(head)
                current = []
            elif is_namespace:
                current = []
            depth_kinds.append(is_namespace)
        elif c == "}":
            if depth_kinds:
                depth_kinds.pop()
            current = []
        elif c == ";":
            if in_namespace:
                statements.append("".join(current).strip())
            current = []
        elif c == "#" and (i == 0 or text[i - 1] == "\n"):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
            continue
        elif in_namespace:
            current.append(c)
        i += 1
    return statements


def declared_functions(text):
    """The names of the functions declared or defined at namespace scope, with their counts."""
    names = {}
    for statement in namespace_statements(strip(text)):
        statement = " ".join(statement.split())
        if not statement or NOT_FUNCTIONS.match(statement) or "=" in statement.split("(")[0]:
            continue
        m = FUNCTION.match(statement)
        if m and not m.group(1).startswith("operator"):
            names[m.group(1)] = names.get(m.group(1), 0) + 1
    return names


def library_headers(ui_dir):
    for entry in LIBRARY_HEADERS:
        path = os.path.join(ui_dir, entry)
        if os.path.isfile(path):
            yield path
        for directory, subdirs, files in os.walk(path):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if name.endswith((".h", ".hpp")):
                    yield os.path.join(directory, name)


def product_files(root):
    for top in PRODUCT_ROOTS:
        for directory, subdirs, files in os.walk(os.path.join(root, top)):
            subdirs[:] = sorted(d for d in subdirs if d != "tests")
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(directory, name)


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_closure(texts, raw, search):
    """For each file, every file it includes, directly or through others (quoted includes found
    beside the file or under one of `search`)."""
    direct = {}
    for path in texts:
        found = set()
        for target in INCLUDE.findall(raw[path]):
            for base in [os.path.dirname(path)] + search:
                candidate = os.path.normpath(os.path.join(base, target))
                if candidate in texts:
                    found.add(candidate)
                    break
        direct[path] = found
    closure = {}

    def reach(path, visiting):
        if path in closure:
            return closure[path]
        visiting.add(path)
        out = set(direct[path])
        for other in direct[path]:
            if other not in visiting:
                out |= reach(other, visiting)
        visiting.discard(path)
        closure[path] = out
        return out

    for path in texts:
        reach(path, set())
    return closure


def uncalled(root):
    ui_dir = os.path.join(root, "ui")
    raw = {}
    for path in product_files(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            raw[path] = f.read()
    texts = {path: strip(text) for path, text in raw.items()}
    words = {path: Counter(re.findall(r"\w+", text)) for path, text in texts.items()}
    closure = include_closure(texts, raw, [ui_dir, os.path.join(root, "host")])
    found = []
    for header in library_headers(ui_dir):
        header = os.path.normpath(header)
        declared = declared_functions(raw[header])
        # Only a file that sees the header calls its functions; its definitions file declares them.
        source = os.path.splitext(header)[0] + ".cpp"
        defined = declared_functions(raw[source]) if source in raw else {}
        seeing = [p for p in texts if p == header or header in closure[p]]
        for name in sorted(declared):
            uses = sum(words[p][name] for p in seeing)
            uses -= declared[name] + (defined.get(name, 0) if source in seeing else 0)
            rel = os.path.relpath(header, ui_dir)
            if uses <= 0 and (rel, name) not in ALLOWED:
                found.append(f"ui/{rel}: {name}")
    return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(here, ".."))
    args = parser.parse_args()
    found = uncalled(os.path.abspath(args.root))
    for line in found:
        print(line)
    if found:
        print(f"check_ui_callers: {len(found)} function(s) of the UI's libraries have no caller in the program",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
