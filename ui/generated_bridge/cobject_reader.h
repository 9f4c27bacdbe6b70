// Reads a native message object into a CoreValue, copying everything except external typed
// data, which is wrapped in place.
#pragma once

#include "generated_bridge/core_value.h"
#include "kestrine_core_abi.h"

namespace kestrine::bridge {

enum class ExternalData {
  Adopt,     // the reader's caller owns it from now on: dropping the list releases it
  Borrow,    // not yet: the caller adopts it later (see adoptExternalData) or leaves it to the core
};

// The deepest nesting of arrays a reader follows; no core value nests more than a few levels, and a
// deeper (or cyclic) object would otherwise run the reader out of stack.
inline constexpr int kMaxCObjectDepth = 128;
// What one read copies at most: values, and bytes of texts and typed lists. Arrays may share
// elements, so a small object can stand for a huge tree; no answer of a core comes near these.
inline constexpr int64_t kMaxCObjectValues = int64_t{1} << 18;
inline constexpr int64_t kMaxCObjectBytes = int64_t{64} << 20;

// Throws ReplyFormatError for an unknown kind or element type, a malformed object, one nested
// deeper than kMaxCObjectDepth or one that would copy more than the limits above.
CoreValue readCObject(const DrelmCObject* object, ExternalData external);

// Marks every external list inside the value as the UI's.
void adoptExternalData(const CoreValue& value);

}  // namespace kestrine::bridge
