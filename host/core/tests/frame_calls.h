// The frame pull's three core calls over a UI instance's binding, as a session page makes them.
#pragma once

#include <dlfcn.h>

#include "generated_bridge/frame_pull.h"
#include "generated_bridge/kestrine_impl.h"

namespace kestrine::standin::testing {

inline bridge::FrameCalls frameCalls(bridge::KestrineImpl& impl) {
  auto getRgba = reinterpret_cast<SessionGetRgbaFn>(dlsym(RTLD_DEFAULT, "session_get_rgba"));
  return bridge::FrameCalls{
      [&impl](const bridge::SessionId& s, uint64_t d) { return impl.sessionGetRgbaSize(s, d); },
      [getRgba](const char* s, int32_t d) { return getRgba(s, d); },
      [&impl](const bridge::SessionId& s, uint64_t d) { impl.sessionNextRgba(s, d); }};
}

}  // namespace kestrine::standin::testing
