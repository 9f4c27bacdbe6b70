// Native message objects the stand-in core makes, and their release after posting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestrine_core_objects.h"
#include "standin_dispatch.h"

namespace kestrine::standin {

using core_objects::mkArray;
using core_objects::mkBool;
using core_objects::mkInt;
using core_objects::mkNull;
using core_objects::mkText;
// Typed data (copied): element type DrelmTypedData_k*, `count` elements of `elementSize` bytes.
DrelmCObject* mkTypedData(int32_t type, const void* data, int64_t count, size_t elementSize);
// A JSON value as the result type of a call wants it: "f64" as a double, "Int32List?" as typed
// data, "CursorShape?" as [hotx, hoty, width, height, RGBA bytes]; anything else by its JSON kind.
DrelmCObject* fromJson(const Json& value, std::string_view resultType = {});
void destroy(DrelmCObject* o);

}  // namespace kestrine::standin
