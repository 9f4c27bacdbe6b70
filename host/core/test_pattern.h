// The stand-in session's picture: colour bars, a grey ramp, the words "STAND-IN", the frame
// counter, a square that moves with the counter, and the last pointer position as a cross.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrine::standin {

// `bgra` holds width * height * 4 bytes: blue, green, red, alpha per pixel. A pointer outside
// the picture (e.g. -1, -1) is not drawn.
void renderTestPattern(std::vector<uint8_t>& bgra, int width, int height, uint64_t counter, int pointerX,
                       int pointerY);

}  // namespace kestrine::standin
