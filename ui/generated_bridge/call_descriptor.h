// The constant description of one core call: its name (the core symbol without "wire_"), the
// symbol itself and its argument names in order. Descriptors are constants with static storage:
// a stream keeps a reference to its descriptor until it is listened to.
#pragma once

#include <span>

namespace kestrine::bridge {

struct CallDescriptor {
  const char* callName;
  const char* symbol;
  std::span<const char* const> argNames;
};

}  // namespace kestrine::bridge
