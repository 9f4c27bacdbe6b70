// Building native message objects and session-id texts, for cores written in C++ (the stand-in core and the bridge's
// test core). Each core releases what it posted with its own destroy, which knows its allocations.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_core_abi.h"

namespace kestrine::core_objects {

inline DrelmCObject* make(int32_t kind) {
  auto* o = new DrelmCObject;
  std::memset(o, 0, sizeof(*o));
  o->kind = kind;
  return o;
}

inline DrelmCObject* mkNull() { return make(DrelmCObject_kNull); }

inline DrelmCObject* mkBool(bool v) {
  auto* o = make(DrelmCObject_kBool);
  o->value.as_bool = v;
  return o;
}

inline DrelmCObject* mkInt(int64_t v) {
  auto* o = make(DrelmCObject_kInt64);
  o->value.as_int64 = v;
  return o;
}

// The text is copied with strdup, so destroy releases it with free.
inline DrelmCObject* mkText(const std::string& s) {
  auto* o = make(DrelmCObject_kString);
  o->value.as_string = strdup(s.c_str());
  return o;
}

// The array owns its items; its value table is allocated with new[].
inline DrelmCObject* mkArray(std::vector<DrelmCObject*> items) {
  auto* o = make(DrelmCObject_kArray);
  o->value.as_array.length = static_cast<int64_t>(items.size());
  o->value.as_array.values = new DrelmCObject*[items.size() + 1];
  std::copy(items.begin(), items.end(), o->value.as_array.values);
  return o;
}

// A session id's 16 bytes as the lower-case 8-4-4-4-12 text cores key their sessions by.
inline std::string sessionIdText(std::string_view bytes) {
  std::string out;
  char hex[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[i]));
    out += hex;
  }
  return out;
}

}  // namespace kestrine::core_objects
