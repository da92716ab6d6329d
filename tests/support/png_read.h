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
inline std::optional<PngImage> read_png(std::string_view png) {
  struct Source {
    std::string_view data;
    std::size_t offset = 0;
  } source{png};
  cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* out, unsigned int length) {
        auto* from = static_cast<Source*>(closure);
        if (from->data.size() - from->offset < length)
          return CAIRO_STATUS_READ_ERROR;
        std::memcpy(out, from->data.data() + from->offset, length);
        from->offset += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &source);
  std::optional<PngImage> image;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    image.emplace();
    image->width = cairo_image_surface_get_width(surface);
    image->height = cairo_image_surface_get_height(surface);
    image->stride = cairo_image_surface_get_stride(surface);
    image->pixels.assign(reinterpret_cast<const char*>(cairo_image_surface_get_data(surface)),
                         static_cast<std::size_t>(image->stride) * image->height);
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace beaconry::test_png
