#include "generated_bridge/frame_pull.h"

#include <QByteArray>

#include <limits>

namespace kestrine::bridge {

namespace {

FramePull decodeFrame(const FrameCalls& core, const SessionId& session, uint64_t display, uint64_t size, int width,
                      int height, const std::function<bool(const FrameView&)>& decode) {
  // A frame that does not cover the display (resized between the events) is never read.
  if (width <= 0 || height <= 0 || size < static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4)
    return FramePull::SizeMismatch;
  if (display > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return FramePull::NoBuffer;
  const QByteArray sessionText = session.text().toUtf8();  // NUL-terminated, freed right after the call
  const uint8_t* data = core.getRgba(sessionText.constData(), static_cast<int32_t>(display));
  if (data == nullptr) return FramePull::NoBuffer;
  try {
    return decode(FrameView{data, size, width, height}) ? FramePull::Decoded : FramePull::DecodeFailed;
  } catch (...) {
    return FramePull::DecodeFailed;
  }
}

}  // namespace

FramePull pullFrame(const FrameCalls& core, const SessionId& session, uint64_t display, int width, int height,
                    const std::function<bool(const FrameView&)>& decode) {
  uint64_t size = 0;
  try {
    size = core.getRgbaSize(session, display);
  } catch (...) {
    // The item still announced a frame: acknowledging it is the core's signal to go on.
    core.nextRgba(session, display);
    throw;
  }
  const FramePull result =
      size == 0 ? FramePull::NoFrame : decodeFrame(core, session, display, size, width, height, decode);
  core.nextRgba(session, display);
  return result;
}

}  // namespace kestrine::bridge
