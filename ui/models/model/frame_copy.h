// Copies a whole frame out of the core's buffer.
//
// A 4K frame is far larger than the caches and is read again only when it is painted, so the
// copy writes around the caches: the stores do not first read the destination in. That cuts the
// memory traffic of the copy by about a third, and the frame budget is memory bound. Frames of
// 1080p and larger are copied by a few threads at once: the caller and
// helpers kept from the first such frame on.
#pragma once

#include <cstddef>

namespace kestrine::ui::model {

void copyFrameBytes(void* dst, const void* src, std::size_t bytes);

}  // namespace kestrine::ui::model
