// The pull of one decoded frame after an rgba item of a session's stream.
//
// The frame is the core's buffer, read in place: blue, green, red, alpha per pixel, rows of the
// display's width. It stays the core's and unchanged until session_next_rgba, which this always
// calls once per rgba item, whatever happened: so the decoder must copy what it keeps.
#pragma once

#include <cstdint>
#include <functional>

#include "generated_bridge/session_id.h"

namespace kestrine::bridge {

struct FrameCalls {
  std::function<uint64_t(const SessionId&, uint64_t display)> getRgbaSize;  // session_get_rgba_size
  std::function<const uint8_t*(const char* sessionIdText, int32_t display)> getRgba;  // session_get_rgba
  std::function<void(const SessionId&, uint64_t display)> nextRgba;  // session_next_rgba
};

struct FrameView {
  const uint8_t* data;
  uint64_t size;  // at least width * height * 4
  int width;
  int height;
};

enum class FramePull {
  Decoded,
  NoFrame,       // size 0
  NoBuffer,      // the core gave no buffer
  SizeMismatch,  // the size does not cover the display's width x height x 4: not read
  DecodeFailed,
};

// `decode` copies the frame out of the view and returns whether it could; it must not keep the
// view. An error of the size query propagates once the frame is acknowledged.
FramePull pullFrame(const FrameCalls& core, const SessionId& session, uint64_t display, int width, int height,
                    const std::function<bool(const FrameView&)>& decode);

}  // namespace kestrine::bridge
