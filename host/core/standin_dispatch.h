// What the generated entry points of the stand-in core call: readers that take the UI's argument
// buffers over, and one dispatcher per call kind.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>

#include "kestrine_core_abi.h"

#define KESTRINE_CORE_EXPORT __attribute__((visibility("default")))

namespace kestrine::standin {

using Json = nlohmann::ordered_json;

enum class CallKind { Async, Sync, Stream };

struct CallInfo {
  const char* name;
  CallKind kind;
  const char* result;  // the catalogue's result type, e.g. "String?"
};

// Each reader frees the buffer it is given (the core owns it from the call on).
Json takeText(wire_uint_8_list* list);     // null pointer: null
Json takeOptText(wire_uint_8_list* list);  // null pointer (absent): null
Json takeSessionId(wire_uint_8_list* list);  // 16 bytes -> lower-case UUID text
Json takeTextList(wire_StringList* list);
Json takeIntList(wire_int_32_list* list);

void dispatchAsync(const CallInfo& call, int64_t port, Json args);
WireSyncReturn dispatchSync(const CallInfo& call, Json args);
void dispatchStream(const CallInfo& call, int64_t port, Json args);

}  // namespace kestrine::standin
