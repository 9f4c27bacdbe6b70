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

// Throws ReplyFormatError for an unknown kind or element type, or a malformed object.
CoreValue readCObject(const DrelmCObject* object, ExternalData external);

// Marks every external list inside the value as the UI's.
void adoptExternalData(const CoreValue& value);

}  // namespace kestrine::bridge
