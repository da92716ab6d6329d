#include "support/png_read.h"

// Fontconfig, which Cairo asks for the badges' font, keeps its configuration
// for the life of the process and never frees it; that is not a leak of ours.
// Defined here, beside the reader every badge test uses, so that each suite
// that draws a badge links it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace beaconry::test_png {

std::optional<PngImage> read_png(std::string_view png) {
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
