#!/usr/bin/env python3
"""Writes the code of the core calls from catalogue.tsv, so that no call is typed by hand twice.

  generate_bridge.py <catalogue.tsv> <output dir> ui     -> generated_bridge/kestrine_impl.{h,cpp},
                                                           generated_bridge/kestrine_catalogue.{h,cpp},
                                                           kestrine_core_calls.h
  generate_bridge.py <catalogue.tsv> <output dir> core   -> kestrine_core_calls.h, standin_wire_calls.cpp
  generate_bridge.py <catalogue.tsv> <output dir> smoke  -> smoke_calls.inc (one invocation per call)
"""
import json
import os
import re
import sys

KINDS = ("async", "sync", "stream")

# type: (C++ parameter, encoder, native argument, smoke-test value, stand-in reader)
ARG_TYPES = {
    "String": ("const QString&", "p.encodeString({})", "wire_uint_8_list*", 'QStringLiteral("a")', "takeText"),
    "String?": ("const std::optional<QString>&", "p.encodeOptString({})", "wire_uint_8_list*",
                'std::optional<QString>(QStringLiteral("a"))', "takeOptText"),
    "SessionId": ("const SessionId&", "p.encodeSessionId({})", "wire_uint_8_list*", "r.session()", "takeSessionId"),
    "StringList": ("const QStringList&", "p.encodeStringList({})", "wire_StringList*",
                   'QStringList{QStringLiteral("a"), QStringLiteral("b")}', "takeTextList"),
    "Int32List": ("const QList<int32_t>&", "p.encodeInt32List({})", "wire_int_32_list*", "QList<int32_t>{0}",
                  "takeIntList"),
    "bool": ("bool", "KestrinePlatform::encodeBool({})", "bool", "true", "json"),
    "i32": ("int32_t", "KestrinePlatform::encodeI32({})", "int32_t", "1", "json"),
    "u32": ("uint32_t", "KestrinePlatform::encodeU32({})", "uint32_t", "2u", "json"),
    "u64": ("uint64_t", "KestrinePlatform::encodeU64({})", "uint64_t", "3u", "json"),
    "usize": ("uint64_t", "KestrinePlatform::encodeUsize({})", "uintptr_t", "0u", "json"),
}

# type: (C++ result, decoder)
RESULT_TYPES = {
    "void": ("void", "decodeVoid"),
    "String": ("QString", "decodeString"),
    "String?": ("std::optional<QString>", "decodeOptString"),
    "bool": ("bool", "decodeBool"),
    "bool?": ("std::optional<bool>", "decodeOptBool"),
    "i32": ("int32_t", "decodeI32"),
    "i32?": ("std::optional<int32_t>", "decodeOptI32"),
    "i64": ("int64_t", "decodeI64"),
    "usize": ("uint64_t", "decodeUsize"),
    "f64": ("double", "decodeF64"),
    "StringList": ("QStringList", "decodeStringList"),
    "Int32List?": ("std::optional<TypedList>", "decodeOptInt32List"),
    "CursorShape?": ("std::optional<CursorShape>", "decodeOptCursorShape"),
    "EventToUI": ("EventToUI", "decodeEventToUI"),
}


class Arg:
    def __init__(self, text):
        m = re.fullmatch(r"(\w+):([\w?]+)(?:=(.+))?", text)
        if not m:
            raise ValueError(f"bad argument {text!r}")
        self.name, self.type, fixed = m.groups()
        if self.type not in ARG_TYPES:
            raise ValueError(f"unknown argument type {self.type!r}")
        self.fixed = None if fixed is None else json.loads(fixed)
        self.fixed_json = fixed

    @property
    def c_name(self):
        return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), self.name)


class Call:
    def __init__(self, name, kind, topic, args, result):
        if kind not in KINDS:
            raise ValueError(f"{name}: unknown kind {kind!r}")
        if result not in RESULT_TYPES:
            raise ValueError(f"{name}: unknown result type {result!r}")
        self.name, self.kind, self.topic, self.result = name, kind, topic, result
        self.args = [] if args == "-" else [Arg(a) for a in args.split(";")]
        self.method = method_name(name)
        self.meta = "k" + self.method[0].upper() + self.method[1:] + "Meta"

    @property
    def params(self):
        return [a for a in self.args if a.fixed is None]


def method_name(call):
    """Lower camel case; a letter after a digit is capitalised ("session_send2fa" -> "sessionSend2Fa")."""
    out = ""
    word_start = False
    for c in call:
        if c == "_":
            word_start = bool(out)
            continue
        after_digit = bool(out) and out[-1].isdigit()
        out += c.upper() if (word_start or after_digit) else c
        word_start = False
    return out


def read_catalogue(path):
    calls = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            cols = line.split("\t")
            if len(cols) != 5:
                raise ValueError(f"{path}:{number}: expected 5 columns, got {len(cols)}")
            calls.append(Call(*cols))
    names = [c.name for c in calls]
    if len(set(names)) != len(names):
        raise ValueError("duplicate call names in the catalogue")
    return calls


def cpp_literal(arg):
    v = arg.fixed
    if arg.type in ("String", "String?"):
        return "QStringLiteral(" + json.dumps(v) + ")"
    if isinstance(v, bool):
        return "true" if v else "false"
    return str(v) + ("u" if arg.type in ("u32", "u64", "usize") else "")


def c_string(text):
    return json.dumps(text)


def cpp_result(call):
    r = RESULT_TYPES[call.result][0]
    return {"async": f"QCoro::Task<{r}>", "sync": r, "stream": f"CoreStream<{r}>"}[call.kind]


def signature(call, qualified=False):
    params = ", ".join(f"{ARG_TYPES[a.type][0]} {a.name}" for a in call.params)
    owner = "KestrineImpl::" if qualified else ""
    return f"{cpp_result(call)} {owner}{call.method}({params})"


HEADER_NOTE = "// Generated by ui/generated_bridge/generate_bridge.py from catalogue.tsv; do not edit.\n"


def gen_impl_h(calls):
    out = [HEADER_NOTE, "#pragma once\n\n#include <memory>\n\n#include \"generated_bridge/kestrine_impl_base.h\"\n\n",
           "namespace kestrine::bridge {\n\n",
           "// One method per core call; created once per UI instance with create().\n",
           "class KestrineImpl final : public KestrineImplBase {\n public:\n",
           "  static std::unique_ptr<KestrineImpl> create(BindingRecord& record,\n"
           "                                              SymbolLookup lookup = processSymbolLookup()) {\n"
           "    return bind<KestrineImpl>(record, std::move(lookup), \"KestrineImpl\");\n  }\n"]
    topic = None
    for c in calls:
        if c.topic != topic:
            topic = c.topic
            out.append(f"\n  // {topic}\n")
        out.append(f"  {signature(c)};\n")
    out.append("\n private:\n  friend class KestrineImplBase;\n  using KestrineImplBase::KestrineImplBase;\n};\n\n")
    out.append("}  // namespace kestrine::bridge\n")
    return "".join(out)


def gen_impl_cpp(calls):
    out = [HEADER_NOTE, "#include \"generated_bridge/kestrine_impl.h\"\n\n#include <array>\n\n",
           "namespace kestrine::bridge {\n\nnamespace {\n\n"]
    for c in calls:
        names = ", ".join(c_string(a.name) for a in c.args)
        arr = c.meta.replace("Meta", "Args")
        out.append(f"constexpr std::array<const char*, {len(c.args)}> {arr}{{{names}}};\n")
        out.append(f"constexpr CallDescriptor {c.meta}{{{c_string(c.name)}, {c_string('wire_' + c.name)}, {arr}}};\n")
    out.append("\n}  // namespace\n")
    runner = {"async": "executeAsync", "sync": "executeSync", "stream": "executeStream"}
    for c in calls:
        out.append(f"\n{signature(c, qualified=True)} {{\n")
        if c.args:
            out.append("  auto& p = platform();\n")
            if c.kind == "async":
                out.append(f"  if (p.ending()) return p.abandonedCall(&{RESULT_TYPES[c.result][1]});\n")
        locals_ = []
        for i, a in enumerate(c.args):
            value = cpp_literal(a) if a.fixed is not None else a.name
            out.append(f"  auto arg{i} = {ARG_TYPES[a.type][1].format(value)};\n")
            locals_.append(f"arg{i}")
        platform = "p" if c.args else "platform()"
        args = "".join(", " + l for l in locals_)
        out.append(f"  return {platform}.{runner[c.kind]}({c.meta}, &{RESULT_TYPES[c.result][1]}{args});\n}}\n")
    out.append("\n}  // namespace kestrine::bridge\n")
    return "".join(out)


def gen_catalogue_h():
    return HEADER_NOTE + """#pragma once

#include <span>

namespace kestrine::bridge {

// The catalogue as data, for tests and tools: one entry per core call, in catalogue order.
struct CatalogueArg {
  const char* name;
  const char* type;
  const char* fixedJson;  // the constant the UI always sends, as JSON; null for a parameter
};

struct CatalogueEntry {
  const char* name;
  const char* kind;  // "async", "sync" or "stream"
  const char* method;
  const char* result;
  std::span<const CatalogueArg> args;
};

std::span<const CatalogueEntry> catalogue();

}  // namespace kestrine::bridge
"""


def gen_catalogue_cpp(calls):
    out = [HEADER_NOTE, "#include \"generated_bridge/kestrine_catalogue.h\"\n\n#include <array>\n\n",
           "namespace kestrine::bridge {\n\nnamespace {\n\n"]
    for i, c in enumerate(calls):
        items = ", ".join(
            "{%s, %s, %s}" % (c_string(a.name), c_string(a.type),
                              "nullptr" if a.fixed is None else c_string(a.fixed_json)) for a in c.args)
        out.append(f"constexpr std::array<CatalogueArg, {len(c.args)}> kArgs{i}{{{{{items}}}}};\n")
    out.append(f"\nconstexpr std::array<CatalogueEntry, {len(calls)}> kCatalogue{{{{\n")
    for i, c in enumerate(calls):
        out.append(f"    {{{c_string(c.name)}, {c_string(c.kind)}, {c_string(c.method)}, {c_string(c.result)}, kArgs{i}}},\n")
    out.append("}};\n\n}  // namespace\n\nstd::span<const CatalogueEntry> catalogue() { return kCatalogue; }\n\n")
    out.append("}  // namespace kestrine::bridge\n")
    return "".join(out)


def c_params(call):
    params = [f"{ARG_TYPES[a.type][2]} {a.c_name}" for a in call.args]
    if call.kind != "sync":
        params.insert(0, "int64_t port_")
    return ", ".join(params) or "void"


def c_return(call):
    return "WireSyncReturn" if call.kind == "sync" else "void"


def gen_core_calls_h(calls):
    out = ["/* Generated by ui/generated_bridge/generate_bridge.py from catalogue.tsv; do not edit.\n",
           " * The core's call entry points: asynchronous and stream calls take the reply port first. */\n",
           "#ifndef KESTRINE_CORE_CALLS_H\n#define KESTRINE_CORE_CALLS_H\n\n#include \"kestrine_core_abi.h\"\n\n",
           "#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"]
    for c in calls:
        out.append(f"{c_return(c)} wire_{c.name}({c_params(c)});\n")
    out.append("\n#ifdef __cplusplus\n}\n#endif\n\n#endif /* KESTRINE_CORE_CALLS_H */\n")
    return "".join(out)


def gen_standin_wire(calls):
    out = [HEADER_NOTE, "// Every entry point takes its arguments over (the core owns them from the call on), reads them\n",
           "// into JSON values in catalogue order and hands them to the stand-in's dispatcher.\n",
           "#include \"kestrine_core_calls.h\"\n#include \"standin_dispatch.h\"\n\n",
           "using namespace kestrine::standin;\n\n"]
    kind_enum = {"async": "CallKind::Async", "sync": "CallKind::Sync", "stream": "CallKind::Stream"}
    for c in calls:
        out.append(f"static const CallInfo kInfo_{c.name}{{{c_string(c.name)}, {kind_enum[c.kind]}, "
                   f"{c_string(c.result)}}};\n")
        out.append(f"extern \"C\" KESTRINE_CORE_EXPORT {c_return(c)} wire_{c.name}({c_params(c)}) {{\n")
        out.append("  Json args = Json::object();\n")
        for a in c.args:
            reader = ARG_TYPES[a.type][4]
            value = f"Json({a.c_name})" if reader == "json" else f"{reader}({a.c_name})"
            out.append(f"  args[{c_string(a.name)}] = {value};\n")
        call = {"async": f"dispatchAsync(kInfo_{c.name}, port_, std::move(args))",
                "sync": f"return dispatchSync(kInfo_{c.name}, std::move(args))",
                "stream": f"dispatchStream(kInfo_{c.name}, port_, std::move(args))"}[c.kind]
        out.append(f"  {call};\n}}\n\n")
    return "".join(out)


def gen_smoke(calls):
    out = [HEADER_NOTE, "// One invocation per call with sample arguments; `r` runs it and records the outcome.\n"]
    invoke = {"async": "awaitCall", "sync": "syncCall", "stream": "streamCall"}
    for c in calls:
        values = ", ".join(ARG_TYPES[a.type][3] for a in c.params)
        out.append(f"{{{c_string(c.name)}, [](SmokeRunner& r) {{ r.{invoke[c.kind]}([&] {{ return r.impl().{c.method}({values}); }}); }}}},\n")
    return "".join(out)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv):
    if len(argv) != 4 or argv[3] not in ("ui", "core", "smoke"):
        print(__doc__, file=sys.stderr)
        return 2
    calls = read_catalogue(argv[1])
    out = argv[2]
    if argv[3] == "ui":
        write(os.path.join(out, "generated_bridge", "kestrine_impl.h"), gen_impl_h(calls))
        write(os.path.join(out, "generated_bridge", "kestrine_impl.cpp"), gen_impl_cpp(calls))
        write(os.path.join(out, "generated_bridge", "kestrine_catalogue.h"), gen_catalogue_h())
        write(os.path.join(out, "generated_bridge", "kestrine_catalogue.cpp"), gen_catalogue_cpp(calls))
        write(os.path.join(out, "kestrine_core_calls.h"), gen_core_calls_h(calls))
    elif argv[3] == "core":
        write(os.path.join(out, "kestrine_core_calls.h"), gen_core_calls_h(calls))
        write(os.path.join(out, "standin_wire_calls.cpp"), gen_standin_wire(calls))
    else:
        write(os.path.join(out, "smoke_calls.inc"), gen_smoke(calls))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
