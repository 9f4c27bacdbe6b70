#!/usr/bin/env python3
"""Lists every `co_await` whose operand is not a named object.

GCC 12 may destroy a temporary operand of `co_await` twice (a task, a `qCoro(...)` wrapper, an
awaitable made by a call), so the code names each task before it awaits it:

    auto read = core->sessionGetKeyboardMode(id);
    const auto mode = co_await std::move(read);

An operand counts as named when it is a name, a member chain (`a.b`, `p->b`, `ns::x`), an element
of one (`tasks[i]`), `*name`, or `std::move(<named>)`. Any other operand (a call, a lambda called
in place, a cast, a braced temporary) is reported, unless its text is built in place from a type in
ALLOWED_TYPES: awaiters known to be trivially destructible.

    python3 scripts/check-await-operands.py ui host launcher bench fuzz
    python3 scripts/check-await-operands.py --self-test

Prints "file:line: operand" for each one found and exits 1 when there is any.
"""
import os
import re
import sys

# Awaiter types, built in place as `Type{...}`, that hold only pointers, references and plain values,
# so they are trivially destructible (their braces must hold no temporary of another kind either).
ALLOWED_TYPES = {
    "Wait",  # ui/desktop/pages/connection_page/connection_page.cpp, ui/utils/tests/manual_clock.h
    "Awaiter",  # ui/desktop/widgets/remote_toolbar/tests/toolbar_dock_test.cpp
    "ReplyAwaiter",  # ui/generated_bridge/kestrine_platform.h
    "Gate::Await",  # ui/utils/tests/ui_timeout_test.cpp
    "Call::Awaiter",  # host/app/multi_window_hub.cpp
    "Race::Await",  # ui/desktop/widgets/update_progress/update_flow.h
    "detail::TimeoutRace<T>::Await",  # ui/utils/ui_clock.h
}

SUFFIXES = (".cpp", ".cc", ".cxx", ".h", ".hpp", ".hh", ".ipp")
SKIP_DIRS = {"build", ".git", "third_party"}

IDENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
CLOSERS = {"(": ")", "[": "]", "{": "}"}


def blank_comments_and_literals(text):
    """The text with comments, string and character literals turned into spaces (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == 'R' and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")
                                                        or text[i - 1] in "u8LU"):
            k = text.find("(", i + 2)
            delim = ")" + text[i + 2:k] + '"'
            j = text.find(delim, k)
            j = n if j < 0 else j + len(delim)
            out.append('"' + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + '"')
            i = j
        elif c in "\"'":
            # A digit separator (1'000) is no literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum() \
                    and re.match(r"[0-9A-Fa-fxXbB']", text[i - 1]) and _in_number(text, i):
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                if text[j] == "\\":
                    j += 1
                elif text[j] == "\n":
                    break
                j += 1
            j = min(j + 1, n)
            out.append(c + re.sub(r"[^\n]", " ", text[i + 1:j - 1]) + (c if j - 1 > i else ""))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def _in_number(text, i):
    j = i - 1
    while j >= 0 and (text[j].isalnum() or text[j] in "'."):
        j -= 1
    return text[j + 1].isdigit()


def skip_space(s, i):
    while i < len(s) and s[i].isspace():
        i += 1
    return i


def match_group(s, i):
    """Index just past the bracket group opening at s[i]."""
    stack = [CLOSERS[s[i]]]
    j = i + 1
    while j < len(s) and stack:
        c = s[j]
        if c in CLOSERS:
            stack.append(CLOSERS[c])
        elif c in ")]}":
            if c != stack[-1]:
                return len(s)
            stack.pop()
        j += 1
    return j


def match_template(s, i):
    """Index just past a template argument list opening at s[i] == '<', or None."""
    depth = 0
    j = i
    while j < len(s):
        c = s[j]
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
            if depth == 0:
                k = skip_space(s, j + 1)
                return j + 1 if k < len(s) and (s[k] in "({" or s.startswith("::", k)) else None
        elif c in CLOSERS:
            j = match_group(s, j) - 1
        elif c in ";)]}" or s.startswith("&&", j) or s.startswith("||", j):
            return None
        j += 1
    return None


def parse_operand(s, i):
    """End index of the unary operand of co_await starting at s[i]."""
    i = skip_space(s, i)
    if i >= len(s):
        return i
    if s.startswith("typename", i) and i + 8 < len(s) and s[i + 8].isspace():
        return parse_operand(s, i + 8)
    if s.startswith("co_await", i) and not (i + 8 < len(s) and (s[i + 8].isalnum() or s[i + 8] == "_")):
        return parse_operand(s, i + 8)
    c = s[i]
    if c in "*&!~" or (c == "-" and not s.startswith("->", i)):
        return parse_operand(s, i + 1)
    if c == "(":
        j = match_group(s, i)
    elif c == "[":
        # A lambda: [captures] (params) specifiers -> type { body }
        j = match_group(s, i)
        j = skip_space(s, j)
        if j < len(s) and s[j] == "(":
            j = match_group(s, j)
        while True:
            j = skip_space(s, j)
            if j < len(s) and s[j] == "{":
                j = match_group(s, j)
                break
            if j >= len(s) or s[j] in ";)":
                return j
            if s[j] in "([<":
                j = match_group(s, j) if s[j] != "<" else (match_template(s, j) or j + 1)
            else:
                j += 1
    else:
        m = IDENT.match(s, i)
        if s.startswith("::", i):
            j = i + 2
            m = IDENT.match(s, j)
            if not m:
                return j
        if not m:
            return i
        j = m.end()
        while True:
            k = skip_space(s, j)
            if s.startswith("::", k):
                m = IDENT.match(s, skip_space(s, k + 2))
                if not m:
                    break
                j = m.end()
            elif k < len(s) and s[k] == "<":
                t = match_template(s, k)
                if t is None:
                    break
                j = t
            else:
                break
    # Postfix: calls, subscripts, members, braced temporaries.
    while True:
        k = skip_space(s, j)
        if k >= len(s):
            return j
        if s[k] in "([":
            j = match_group(s, k)
        elif s[k] == "{" and k == j:
            j = match_group(s, k)
        elif s[k] == "." and not s.startswith("...", k):
            m = IDENT.match(s, skip_space(s, k + 1))
            if not m:
                return j
            j = m.end()
        elif s.startswith("->", k):
            m = IDENT.match(s, skip_space(s, k + 2))
            if not m:
                return j
            j = m.end()
        else:
            return j


NAME = r"(?:::)?[A-Za-z_]\w*(?:(?:::|\.|->)[A-Za-z_]\w*|\[[^\[\]();]*\])*"
NAMED = re.compile(r"^(?:\*?" + NAME + r"|\(\*?" + NAME + r"\)|std::move\(\*?" + NAME + r"\))$")


def is_named(operand):
    return bool(NAMED.match(operand))


def allowed(operand):
    m = re.match(r"^(?:typename)?(.+?)\{.*\}$", operand)
    return bool(m) and m.group(1) in ALLOWED_TYPES


def scan_text(text):
    """(line, operand) of each co_await in the text whose operand is a temporary."""
    if "co_await" not in text:
        return []
    code = blank_comments_and_literals(text)
    found = []
    for m in re.finditer(r"\bco_await\b", code):
        if re.search(r"\boperator\s*$", code[max(0, m.start() - 40):m.start()]):
            continue  # the declaration of an operator co_await
        start = m.end()
        end = parse_operand(code, start)
        operand = re.sub(r"\s+", "", code[start:end])
        if is_named(operand) or allowed(operand):
            continue
        line = code.count("\n", 0, m.start()) + 1
        found.append((line, re.sub(r"\s+", " ", text[start:end].strip())))
    return found


def scan_file(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return [(path, line, operand) for line, operand in scan_text(f.read())]


# (code, operands reported): the checker's own cases, run by --self-test.
SELF_TEST = [
    ("auto t = core->read(id);\nconst auto v = co_await std::move(t);", []),
    ("co_await task;", []),
    ("co_await self->pending_;", []),
    ("co_await tasks[i];", []),
    ("co_await *next;", []),
    ("for (auto& t : running) co_await std::move(t);", []),
    ("co_await net::this_coro::executor;", []),
    ("co_await typename Race::Await{race};", []),
    ("co_await Wait{this, duration};", []),
    ("Awaiter operator co_await() const { return Awaiter{s_}; }", []),
    ("// co_await core->read(id);\nconst char* s = \"co_await f()\";", []),
    ("const auto v = co_await core->read(id);", ["core->read(id)"]),
    ("co_return co_await f();", ["f()"]),
    ("if (!co_await send(c, **m)) co_return;", ["send(c, **m)"]),
    ("co_await qCoro(dialog.get(), &Dialog::finished);", ["qCoro(dialog.get(), &Dialog::finished)"]),
    ("co_await QCoro::sleepFor(std::chrono::milliseconds(5));", ["QCoro::sleepFor(std::chrono::milliseconds(5))"]),
    ("co_await utils::withTimeout<int>(clock, std::move(t), 3s);", ["utils::withTimeout<int>(clock, std::move(t), 3s)"]),
    ("x = (co_await env.option(kKey)).value_or(QString());", ["env.option(kKey)"]),
    ("co_await [&]() -> QCoro::Task<> { co_return; }();", ["[&]() -> QCoro::Task<> { co_return; }()"]),
    ("co_await std::move(t).then(f);", ["std::move(t).then(f)"]),
    ("co_await Other{make()};", ["Other{make()}"]),
    ("out(co_await\n    impl->get(\n        arg(2)));", ["impl->get( arg(2))"]),
]


def self_test():
    failed = 0
    for code, expected in SELF_TEST:
        got = [operand for _, operand in scan_text(code)]
        if got != expected:
            failed += 1
            print(f"self-test: {code!r}: reported {got}, expected {expected}", file=sys.stderr)
    print(f"{len(SELF_TEST) - failed} of {len(SELF_TEST)} self-test cases pass")
    return 1 if failed else 0


def walk(paths):
    for root in paths:
        if os.path.isfile(root):
            yield root
            continue
        for folder, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith("build"))
            for name in sorted(files):
                if name.endswith(SUFFIXES):
                    yield os.path.join(folder, name)


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    paths = argv[1:] or ["."]
    missing = [p for p in paths if not os.path.exists(p)]
    if missing:
        print("no such file or folder: " + ", ".join(missing), file=sys.stderr)
        return 2
    found = []
    for path in walk(paths):
        found.extend(scan_file(path))
    for path, line, operand in found:
        print(f"{path}:{line}: co_await {operand}")
    if found:
        print(f"{len(found)} co_await operand(s) are temporaries; name each task first "
              "(auto t = f(); co_await std::move(t);)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
