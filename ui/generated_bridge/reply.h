// What a message on a reply port means: [0, value], [1, code, message, details] or [2].
#pragma once

#include <exception>

#include "generated_bridge/core_value.h"
#include "generated_bridge/reply_ports.h"

namespace kestrine::bridge {

struct Reply {
  enum class Kind { Value, Failure, Closed };
  Kind kind;
  CoreValue value;           // Value
  std::exception_ptr error;  // Failure: CoreCallError, or ReplyFormatError for a malformed message
};

Reply interpretReply(const PortMessage& message);

}  // namespace kestrine::bridge
