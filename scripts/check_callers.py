#!/usr/bin/env python3
"""Lists the functions and classes of a program's sources that no path of the program reaches.

The program's objects are compiled with one section per function (-ffunction-sections
-fdata-sections) and linked once more as one executable with --gc-sections, its roots being main,
the static initialisers and the symbols the build names (kestrine_caller_check in
cmake/KestrineCallers.cmake does both). What the linker kept is what some path from a root
reaches, through calls, address-taken functions, vtables and meta-object tables alike; a function
of the inputs that the linked program lacks is reached by none, even when its name is written in
another function that is itself unreached.

Only functions whose source (from the objects' line tables) lies under one of the --layer folders
of --root count: system headers, moc output and generated code are someone else's. Excepted by rule:
functions compiled only for tests (inside an #if/#ifdef of a --test-only-macro), and with
--reader-layer, a widget layer's const members (accessors that let a test read what a widget
shows). A class whose every function is unreached is named once as the class; a function's
variants (a constructor's or destructor's, a coroutine's parts) count as one.

Usage: check_callers.py --program BIN --inputs FILE --root DIR --layer DIR... [--allowed FILE]
  --inputs names the objects and static libraries linked into BIN, one a line.
  --allowed lists exceptions in blocks: a line "== reason" opens a block, each name after it
  (a qualified or trailing part of a function's or class's name) is excepted for that reason.
  An exception that matches nothing fails the check too, so the list cannot go stale.
Prints each one as "file:line: function NAME" or "file:line: class NAME" and exits 1 when any.
"""

import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

FUNCTION_TYPES = {"T", "t", "W", "w"}
BATCH = 200


def run_nm(args, paths):
    """nm's lines over the paths, in batches (an object list can be longer than a command line)."""
    lines = []
    for i in range(0, len(paths), BATCH):
        out = subprocess.run(["nm", *args, *paths[i:i + BATCH]], check=True, capture_output=True, text=True)
        lines.extend(out.stdout.splitlines())
    return lines


NM_LINE = re.compile(r"^(?:(.*?):)?([0-9a-f]{8,16}) ([A-Za-z]) ([^\t]+)(?:\t(.*))?$")


def parse_nm_line(line):
    """(object, type, name, location) of one nm line; None for lines naming no symbol."""
    m = NM_LINE.match(line)
    return (m.group(1) or "", m.group(3), m.group(4), m.group(5) or "") if m else None


DIE = re.compile(r"^\s*<(\d+)><([0-9a-f]+)>: Abbrev Number: \d+(?: \((\w+)\))?")
ATTR = re.compile(r"^\s*<[0-9a-f]+>\s+(DW_AT_\w+)\s*:\s*(.*)$")
REF = re.compile(r"<0x([0-9a-f]+)>")


def readelf(args, path):
    out = subprocess.run(["readelf", "--wide", *args, path], capture_output=True, text=True, errors="replace")
    return out.stdout.split("\n")


def split_members(lines):
    """An archive's dump, member by member ("File: lib.a(x.o)" heads each); an object is one."""
    members, current = [], []
    for line in lines:
        if line.startswith("File: ") and current:
            members.append(current)
            current = []
        current.append(line)
    members.append(current)
    return members


# The build folder the objects were compiled in, when given: an object a compiler cache brought
# from another checkout names that checkout's build folder, while its relative paths hold here.
BUILD_DIR = None


def rebased(directory, dirs):
    if BUILD_DIR and dirs and (directory == dirs[0] or directory.startswith(dirs[0] + "/")):
        return BUILD_DIR + directory[len(dirs[0]):]
    return directory


def file_tables(lines):
    """For each line table (by its offset), its file names as full paths."""
    tables, offset, dirs, files, section = {}, None, [], [], None
    for line in lines:
        m = re.match(r"^\s*Offset:\s+(?:0x)?([0-9a-f]+)$", line.rstrip())
        if m:
            if offset is not None:
                tables[offset] = files
            offset, dirs, files, section = int(m.group(1), 16), [], [], None
            continue
        if "The Directory Table" in line:
            section = "dirs"
        elif "The File Name Table" in line:
            section = "files"
        elif not line.strip() or line.strip().startswith("Entry"):
            if not line.strip():
                section = None
        elif section == "dirs":
            dirs.append(line.split("\t")[-1].split("): ")[-1].strip())
        elif section == "files":
            parts = [p for p in line.strip().split("\t") if not re.match(r"^\(\w+\)$", p)]
            if len(parts) >= 3 and parts[1].isdigit() and int(parts[1]) < len(dirs):
                name = parts[-1].split("): ")[-1].strip()
                base = dirs[int(parts[1])]
                files.append(os.path.normpath(os.path.join(rebased(dirs[0], dirs), rebased(base, dirs), name)))
    if offset is not None:
        tables[offset] = files
    return tables


def definitions(path):
    """({mangled name: (source file, line)}, {plain name: (source file, line)}) of the functions
    defined in the object or archive, from its debug information (the definition's line, the
    declaration's where it gives none); the second for functions without a linkage name."""
    found, by_name = {}, {}
    info_members = split_members(readelf(["--debug-dump=info"], path))
    line_members = split_members(readelf(["--debug-dump=rawline"], path))
    for info, lines in zip(info_members, line_members):
        tables = file_tables(lines)
        dies, order, unit_table = {}, [], {}
        unit = None
        current = None
        for line in info:
            m = DIE.match(line)
            if m:
                current = {"tag": m.group(3), "unit": unit}
                dies[int(m.group(2), 16)] = current
                order.append(current)
                continue
            if line.lstrip().startswith("Compilation Unit @ offset"):
                unit = line
                current = None
                continue
            a = ATTR.match(line) if current is not None else None
            if not a:
                continue
            key, value = a.groups()
            value = re.sub(r"^\(\w+\)\s*", "", value)  # the form, where readelf names it
            if key == "DW_AT_stmt_list":
                unit_table[unit] = int(value.split()[-1], 16)
            elif key == "DW_AT_name":
                current["name"] = value.split(": ")[-1].strip()
            elif key in ("DW_AT_linkage_name", "DW_AT_MIPS_linkage_name"):
                current["linkage"] = value.split(": ")[-1].strip()
            elif key in ("DW_AT_decl_file", "DW_AT_decl_line"):
                current[key] = int(value.split()[0])
            elif key in ("DW_AT_specification", "DW_AT_abstract_origin"):
                r = REF.search(value)
                if r:
                    current.setdefault("refs", []).append(int(r.group(1), 16))
            elif key == "DW_AT_low_pc":
                current["defined"] = True

        def chain(die):
            seen = []
            while die is not None and len(seen) < 8:
                seen.append(die)
                refs = die.get("refs")
                die = dies.get(refs[0]) if refs else None
            return seen

        for die in order:
            if die.get("tag") != "DW_TAG_subprogram" or not die.get("defined"):
                continue
            links = chain(die)
            linkage = next((d["linkage"] for d in links if "linkage" in d), None)
            name = next((d["name"] for d in links if "name" in d), None)
            where = next((d for d in links if "DW_AT_decl_file" in d and "DW_AT_decl_line" in d), None)
            files = tables.get(unit_table.get(die["unit"]), [])
            if where is None or where["DW_AT_decl_file"] >= len(files):
                continue
            place = (files[where["DW_AT_decl_file"]], where["DW_AT_decl_line"])
            if linkage:
                found.setdefault(linkage, place)
            elif name:
                # Functions of an anonymous namespace carry no linkage name: found by their own name.
                by_name.setdefault(name, place)
    return found, by_name


def demangle(names):
    if not names:
        return {}
    out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True, capture_output=True, text=True)
    return dict(zip(names, out.stdout.splitlines()))


ANON = "(anonymous namespace)"


def matching_open(text, close):
    """The index of the bracket that opens the one at `close`."""
    pairs = {")": "(", ">": "<", "]": "["}
    want = pairs[text[close]]
    depth = 0
    for i in range(close, -1, -1):
        if text[i] == text[close]:
            depth += 1
        elif text[i] == want:
            depth -= 1
            if depth == 0:
                return i
    return 0


def qualified_name(demangled):
    """The function's qualified name without its parameters, return type and template arguments; a
    lambda, a local class or a coroutine's parts stand for the function that holds them."""
    text = demangled.replace(ANON, "{anon}")
    text = re.sub(r" \[clone [^\]]*\]", "", text)
    for marker in ("::{lambda", "::{unnamed type", "::{default arg"):
        if marker in text:
            text = text[:text.index(marker)]
    text = re.sub(r"(?:\s+(?:const|volatile|&&|&|noexcept))+$", "", text.strip())
    if text.endswith(")"):
        text = text[:matching_open(text, len(text) - 1)]
    # A local class's function "f()::Local::g": the function f holds it.
    text = re.sub(r"\(.*?\)::.*$", "", text) if re.search(r"\)::", text) else text
    while text.endswith(">") and not text.endswith("operator>") and not text.endswith("->"):
        text = text[:matching_open(text, len(text) - 1)]
    # A template's return type stands before the name, separated by a space at bracket depth 0.
    depth = 0
    start = 0
    for i, c in enumerate(text):
        if c in "<([":
            depth += 1
        elif c in ">)]":
            depth -= 1
        elif c == " " and depth == 0 and not text[:i].endswith("operator"):
            start = i + 1
    return text[start:].replace("{anon}", ANON)


def is_constructor(name):
    parts = split_scope(name)
    return len(parts) >= 2 and (parts[-1] == parts[-2] or parts[-1] == "~" + parts[-2])


def split_scope(name):
    parts, depth, current = [], 0, ""
    i = 0
    while i < len(name):
        c = name[i]
        if c in "<(":
            depth += 1
        elif c in ">)":
            depth -= 1
        if depth == 0 and name.startswith("::", i):
            parts.append(current)
            current = ""
            i += 2
            continue
        current += c
        i += 1
    parts.append(current)
    return parts


def test_only_lines(path, macros, cache):
    """The line numbers of `path` that only a build with one of `macros` defined compiles."""
    if path in cache:
        return cache[path]
    lines = set()
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
    except OSError:
        cache[path] = lines
        return lines
    stack = []  # per open #if: True while in a branch that needs a test macro
    pattern = re.compile(r"\b(?:" + "|".join(re.escape(m) for m in macros) + r")\b") if macros else None
    for number, line in enumerate(text, 1):
        directive = re.match(r"\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b(.*)", line)
        if directive:
            kind, rest = directive.groups()
            if kind in ("if", "ifdef"):
                stack.append(bool(pattern and pattern.search(rest) and "!" not in rest))
            elif kind == "ifndef":
                stack.append(False)
            elif kind in ("elif", "else") and stack:
                stack[-1] = False
            elif kind == "endif" and stack:
                stack.pop()
        elif any(stack):
            lines.add(number)
    cache[path] = lines
    return lines


def read_allowed(path):
    """[(name, reason)] in the file's order."""
    entries, reason = [], None
    if not path:
        return entries
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("=="):
                reason = line[2:].strip()
                continue
            if reason is None:
                sys.exit(f"{path}: '{line}' stands before any '== reason' line")
            entries.append((line, reason))
    return entries


def name_matches(entry, name):
    return name == entry or name.endswith("::" + entry) or name.startswith(entry + "::") or \
        ("::" + entry + "::") in name


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--inputs", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--layer", action="append", default=[])
    parser.add_argument("--reader-layer", action="append", default=[])
    parser.add_argument("--test-only-macro", action="append", default=[])
    parser.add_argument("--allowed")
    parser.add_argument("--build-dir", help="the folder the objects were compiled in")
    args = parser.parse_args()
    global BUILD_DIR
    BUILD_DIR = os.path.realpath(args.build_dir) if args.build_dir else None

    root = os.path.realpath(args.root)
    with open(args.inputs, encoding="utf-8") as f:
        inputs = [line.strip() for line in f if line.strip()]
    kept = {p[2] for p in (parse_nm_line(l) for l in run_nm(["--defined-only"], [args.program])) if p}

    functions = {}  # mangled -> objects defining it
    for line in run_nm(["--defined-only", "-A"], inputs):
        parsed = parse_nm_line(line)
        if parsed and parsed[1] in FUNCTION_TYPES and not parsed[2].startswith(("_GLOBAL__", "__", ".")):
            functions.setdefault(parsed[2], set()).add(parsed[0])
    names = demangle(sorted(functions))

    # One function is all its symbols (a constructor's or destructor's variants, a coroutine's
    # parts): it is unreached when none of them is kept.
    signatures = {}
    for mangled in functions:
        signatures.setdefault(re.sub(r" \[clone [^\]]*\]", "", names.get(mangled, mangled)), []).append(mangled)
    dead = {sig: symbols for sig, symbols in signatures.items() if not any(m in kept for m in symbols)}

    # Where each is defined, from the debug information of the objects that hold one.
    holders = sorted({obj.split(".a:")[0] + ".a" if ".a:" in obj else obj
                      for symbols in dead.values() for m in symbols for obj in functions[m]})
    located, local = {}, {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for holder, (found, by_name) in zip(holders, pool.map(definitions, holders)):
            for linkage, where in found.items():
                located.setdefault(linkage, where)
            local[holder] = by_name

    def place(sig, symbols):
        where = next((located[m] for m in symbols if m in located), None)
        if where or ANON not in sig:
            return where
        plain = split_scope(qualified_name(sig))[-1]
        for m in symbols:
            for obj in functions[m]:
                holder = obj.split(".a:")[0] + ".a" if ".a:" in obj else obj
                if plain in local.get(holder, {}):
                    return local[holder][plain]
        return None

    def in_layers(path, layers):
        rel = os.path.relpath(os.path.realpath(path), root)
        return rel if any(rel == l or rel.startswith(l.rstrip("/") + "/") for l in layers) else None

    test_lines = {}
    unreached = {}  # qualified name -> (relative file, line, signature)
    for sig in sorted(dead):
        where = place(sig, dead[sig])
        rel = where and in_layers(where[0], args.layer)
        if not rel:
            continue
        number = where[1]
        if number in test_only_lines(os.path.join(root, rel), args.test_only_macro, test_lines):
            continue
        if in_layers(where[0], args.reader_layer) and re.search(r"\) const$", sig):
            continue
        unreached.setdefault(qualified_name(sig), (rel, number, sig))

    # A class none of whose functions is reached is named as the class.
    reached_scopes = set()
    for mangled in functions:
        if mangled in kept:
            parts = split_scope(qualified_name(names.get(mangled, mangled)))
            for i in range(1, len(parts)):
                reached_scopes.add("::".join(parts[:i]))
    dead_classes = {}
    for qualified, where in unreached.items():
        if is_constructor(qualified):
            cls = "::".join(split_scope(qualified)[:-1])
            if cls not in reached_scopes:
                dead_classes.setdefault(cls, where)
    # Only the outermost of nested dead classes.
    dead_classes = {c: w for c, w in dead_classes.items()
                    if not any(c.startswith(o + "::") for o in dead_classes if o != c)}
    findings = [(w[0], w[1], "class", c) for c, w in dead_classes.items()]
    findings += [(w[0], w[1], "function", q) for q, w in unreached.items()
                 if not any(q.startswith(c + "::") for c in dead_classes)]

    allowed = read_allowed(args.allowed)
    used = set()
    reported = []
    for rel, number, kind, name in sorted(findings):
        entry = next((e for e in allowed if name_matches(e[0], name)), None)
        if entry:
            used.add(entry[0])
            continue
        reported.append(f"{rel}:{number}: {kind} {name}")
    stale = [e for e, _ in allowed if e not in used]
    for line in reported:
        print(line)
    for entry in stale:
        print(f"{args.allowed}: the exception '{entry}' matches nothing unreached any more")
    if reported or stale:
        program = os.path.basename(args.program)
        print(f"{len(reported)} function(s) or class(es) that no path of {program} reaches, "
              f"{len(stale)} stale exception(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
