#pragma once
// One picture in memory: straight (not premultiplied) RGBA, one byte per
// channel, rows from the top, pixels from the left, no row padding.
#include <cstdint>
#include <vector>

namespace kavio {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes
};

}  // namespace kavio
