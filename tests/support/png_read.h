#pragma once
// Reads a PNG image back (with Cairo's own reader), for tests of the images
// the program draws.
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace beaconry::test_png {

struct PngPixel {
  int red = 0;
  int green = 0;
  int blue = 0;
};

struct PngImage {
  int width = 0;
  int height = 0;
  std::string pixels;  // rows of 32-bit native-endian pixels, `stride` bytes each
  int stride = 0;

  PngPixel at(int x, int y) const {
    std::uint32_t value = 0;
    std::memcpy(&value, pixels.data() + static_cast<std::size_t>(y) * stride + x * 4, 4);
    return {static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
            static_cast<int>(value & 0xFF)};
  }
};

// The decoded image, or nothing when `png` is not a readable PNG.
std::optional<PngImage> read_png(std::string_view png);

}  // namespace beaconry::test_png
