/*
 * Paints one frame into a caller's BGRA buffer, back to front: bars and ramp first, then the dark
 * label box with its text, the moving square and last the pointer cross, so later shapes cover
 * earlier ones. Rows are packed without padding, so a pixel sits at (y * width + x) * 4, and alpha
 * is written as 255. Shapes and glyph dots go through a clipped rectangle fill, while the bands
 * are written pixel by pixel and copied row by row. Nothing is kept between calls: the same size,
 * counter and pointer give the same picture.
 */
#include "test_pattern.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kestrine::standin {

namespace {

struct Colour {
  uint8_t b, g, r;
};

// 5x7 glyphs, one byte per row, the low five bits from left (bit 4) to right (bit 0).
const uint8_t* glyph(char c) {
  // In '1' the row 12 is binary 01100, which lights the second and third columns; 31 lights all
  // five.
  static const uint8_t digits[10][7] = {
      {14, 17, 19, 21, 25, 17, 14}, {4, 12, 4, 4, 4, 4, 14},     {14, 17, 1, 2, 4, 8, 31},
      {31, 2, 4, 2, 1, 17, 14},     {2, 6, 10, 18, 31, 2, 2},    {31, 16, 30, 1, 1, 17, 14},
      {6, 8, 16, 30, 17, 17, 14},   {31, 1, 2, 4, 8, 8, 8},      {14, 17, 17, 14, 17, 17, 14},
      {14, 17, 17, 15, 1, 2, 12}};
  static const uint8_t S[7] = {15, 16, 16, 14, 1, 1, 30}, T[7] = {31, 4, 4, 4, 4, 4, 4},
                       A[7] = {14, 17, 17, 31, 17, 17, 17}, N[7] = {17, 25, 21, 19, 17, 17, 17},
                       D[7] = {28, 18, 17, 17, 17, 18, 28}, I[7] = {14, 4, 4, 4, 4, 4, 14},
                       dash[7] = {0, 0, 0, 31, 0, 0, 0}, blank[7] = {};
  if (c >= '0' && c <= '9') return digits[c - '0'];
  switch (c) {
    case 'S': return S;
    case 'T': return T;
    case 'A': return A;
    case 'N': return N;
    case 'D': return D;
    case 'I': return I;
    case '-': return dash;
    default: return blank;
  }
}

class Canvas {
 public:
  Canvas(std::vector<uint8_t>& bgra, int width, int height) : p_(bgra.data()), w_(width), h_(height) {}

  void fill(int x0, int y0, int x1, int y1, Colour c) {
    // Clipping here lets callers pass rectangles that hang over an edge; put() itself checks no
    // bounds. An empty or inverted range draws nothing.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w_), y1 = std::min(y1, h_);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) put(x, y, c);
  }

  void text(const std::string& s, int x, int y, int scale, Colour c) {
    for (char ch : s) {
      const uint8_t* rows = glyph(ch);
      for (int gy = 0; gy < 7; ++gy)
        for (int gx = 0; gx < 5; ++gx)
          if (rows[gy] & (16 >> gx)) fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, c);
      // Five columns and one blank one make a cell. A character without a glyph still takes its
      // cell.
      x += 6 * scale;
    }
  }

  void put(int x, int y, Colour c) {
    uint8_t* px = p_ + (static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)) * 4;
    px[0] = c.b, px[1] = c.g, px[2] = c.r, px[3] = 255;
  }

 private:
  uint8_t* p_;
  int w_, h_;
};

}  // namespace

void renderTestPattern(std::vector<uint8_t>& bgra, int width, int height, uint64_t counter, int pointerX,
                       int pointerY) {
  const size_t stride = static_cast<size_t>(width) * 4;
  bgra.resize(stride * static_cast<size_t>(height));
  if (width <= 0 || height <= 0) return;
  Canvas canvas(bgra, width, height);

  // Bars and ramp: draw one row of each band, copy it down the band.
  static const Colour bars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                 {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
  // At height 1080 the bars fill rows 0 to 719 and the ramp starts at row 720.
  const int barsEnd = height * 2 / 3;
  // At width 1920 each bar is 240 pixels wide: x = 239 gives bar 0, x = 240 gives bar 1.
  for (int x = 0; x < width; ++x) canvas.put(x, 0, bars[x * 8 / width]);
  for (int x = 0; x < width; ++x) {
    const auto v = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
    canvas.put(x, barsEnd < height ? barsEnd : 0, {v, v, v});
  }
  for (int y = 1; y < height; ++y) {
    // This row is already the ramp's source, and memcpy must not copy a row onto itself.
    if (y == barsEnd) continue;
    const int source = y < barsEnd ? 0 : barsEnd;
    std::memcpy(bgra.data() + static_cast<size_t>(y) * stride, bgra.data() + static_cast<size_t>(source) * stride, stride);
  }

  const int scale = std::max(1, height / 90);
  // Twelve character cells wide, with two text lines of 7 * scale rows starting at scale and 11 *
  // scale.
  canvas.fill(0, 0, 6 * scale * 12 + 2 * scale, 20 * scale, {40, 40, 40});
  canvas.text("STAND-IN", scale, scale, scale, {255, 255, 255});
  canvas.text(std::to_string(counter), scale, 11 * scale, scale, {0, 255, 255});

  // A square that crosses the ramp, one step per frame, so consecutive frames differ.
  const int side = std::max(4, height / 12);
  const int travel = std::max(1, width - side);
  // For 1920x1080 the side is 90, the travel 1830 and the step 19, so counter 100 gives 1900 %
  // 1830 = 70. The modulo keeps the square inside the width whenever the picture is wider than the
  // square.
  const int sx = static_cast<int>((counter * static_cast<uint64_t>(std::max(1, width / 100))) % static_cast<uint64_t>(travel));
  canvas.fill(sx, height - side - scale, sx + side, height - scale, {0, 128, 255});

  if (pointerX >= 0 && pointerY >= 0 && pointerX < width && pointerY < height) {
    const int arm = std::max(6, height / 40);
    const int thick = std::max(1, scale / 2);
    // The + 1 makes both arms symmetrical about the pointer: at height 1080 they are 55 pixels
    // long and 13 thick.
    canvas.fill(pointerX - arm, pointerY - thick, pointerX + arm + 1, pointerY + thick + 1, {0, 0, 255});
    canvas.fill(pointerX - thick, pointerY - arm, pointerX + thick + 1, pointerY + arm + 1, {0, 0, 255});
  }
}

}  // namespace kestrine::standin
