// Draws a badge with Cairo, in the desktop's sans-serif font (found through
// fontconfig), so the headless program draws the same images as the desktop.
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/badges.h"
#include "foundation/text_utils.h"

namespace beaconry {

namespace {

constexpr const char* kBadgeEllipsis = "\xE2\x80\xA6";  // U+2026

struct BadgeCairoDeleter {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};

void badge_set_color(cairo_t* cr, const BadgeColor& color, double alpha = 1.0) {
  cairo_set_source_rgba(cr, color.red / 255.0, color.green / 255.0, color.blue / 255.0, alpha);
}

double badge_text_width(cairo_t* cr, const std::string& text) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  return extents.x_advance;
}

// Byte length of the UTF-8 character starting at text[at] (valid text).
std::size_t badge_char_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0)
    length = 4;
  else if (lead >= 0xE0)
    length = 3;
  else if (lead >= 0xC0)
    length = 2;
  return std::min(length, text.size() - at);
}

// The longest start of `text` that fits `width` with an ellipsis after it.
std::string badge_shorten(cairo_t* cr, const std::string& text, double width) {
  if (badge_text_width(cr, text) <= width)
    return text;
  std::vector<std::size_t> ends;
  for (std::size_t at = 0; at < text.size(); at += badge_char_length(text, at))
    ends.push_back(at);
  // Binary search over character boundaries: the widths grow with the length.
  std::size_t low = 0;
  std::size_t high = ends.size();
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    const std::string candidate = trim(
        std::string_view(text).substr(0, ends[mid - 1] + badge_char_length(text, ends[mid - 1])));
    if (badge_text_width(cr, candidate + kBadgeEllipsis) <= width)
      low = mid;
    else
      high = mid - 1;
  }
  if (low == 0)
    return kBadgeEllipsis;
  return trim(std::string_view(text).substr(
             0, ends[low - 1] + badge_char_length(text, ends[low - 1]))) +
         kBadgeEllipsis;
}

// Splits `text` into lines no wider than `width`, word by word; a word wider
// than a line is broken between characters.
std::vector<std::string> badge_wrap(cairo_t* cr, const std::string& text, double width) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty())
        words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty())
    words.push_back(std::move(word));

  std::vector<std::string> lines;
  std::string line;
  for (const std::string& next : words) {
    std::string joined = line.empty() ? next : line + " " + next;
    if (badge_text_width(cr, joined) <= width) {
      line = std::move(joined);
      continue;
    }
    if (!line.empty())
      lines.push_back(std::move(line));
    line.clear();
    // A word alone too wide for a line: as many characters as fit per line.
    std::string rest = next;
    while (badge_text_width(cr, rest) > width) {
      std::size_t cut = 0;
      std::size_t at = 0;
      while (at < rest.size()) {
        const std::size_t end = at + badge_char_length(rest, at);
        if (badge_text_width(cr, rest.substr(0, end)) > width)
          break;
        cut = end;
        at = end;
      }
      if (cut == 0)
        cut = badge_char_length(rest, 0);
      lines.push_back(rest.substr(0, cut));
      rest = rest.substr(cut);
    }
    line = std::move(rest);
  }
  if (!line.empty())
    lines.push_back(std::move(line));
  return lines;
}

void badge_show_centered(cairo_t* cr, const std::string& text, double center_x, double baseline) {
  cairo_move_to(cr, center_x - badge_text_width(cr, text) / 2, baseline);
  cairo_show_text(cr, text.c_str());
}

cairo_status_t badge_append_png(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string draw_badge_png(const BadgeLook& look, int size) {
  // Cairo's Windows font backend measures and draws text through one
  // device context for the whole process: one badge at a time. Drawn badges
  // are kept, so the wait is only ever for a change of look.
  static std::mutex one_at_a_time;
  const std::lock_guard lock(one_at_a_time);
  size = std::clamp(size, BADGE_MIN_SIZE, BADGE_MAX_SIZE);
  std::unique_ptr<cairo_surface_t, BadgeCairoDeleter> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, size, size));
  std::unique_ptr<cairo_t, BadgeCairoDeleter> context(cairo_create(surface.get()));
  cairo_t* cr = context.get();
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
    return {};

  const double side = size;
  badge_set_color(cr, look.background);
  cairo_paint(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);

  const double margin = side * 0.08;
  const double width = side - 2 * margin;
  double top = margin;
  if (!look.caption.empty()) {
    cairo_set_font_size(cr, side * 0.15);
    cairo_font_extents_t font;
    cairo_font_extents(cr, &font);
    badge_set_color(cr, look.foreground, 0.8);
    badge_show_centered(cr, badge_shorten(cr, to_valid_utf8(look.caption), width), side / 2,
                        top + font.ascent);
    top += font.height + side * 0.02;
  }
  const double height = side - margin - top;
  const std::string text = to_valid_utf8(look.text);
  badge_set_color(cr, look.foreground);

  // The largest font size at which the text fits; the smallest one shortens
  // (or, wrapped, cuts the last line) what still does not.
  const double largest = side * (look.wrap ? 0.2 : 0.3);
  const double smallest = side * 0.12;
  std::vector<std::string> lines;
  cairo_font_extents_t font;
  for (double font_size = largest;; font_size = std::max(smallest, font_size * 0.9)) {
    cairo_set_font_size(cr, font_size);
    cairo_font_extents(cr, &font);
    const std::size_t fit_lines =
        std::max<std::size_t>(1, static_cast<std::size_t>(height / font.height));
    lines = look.wrap ? badge_wrap(cr, text, width) : std::vector<std::string>{text};
    const bool fits = lines.size() <= fit_lines &&
                      std::all_of(lines.begin(), lines.end(), [&](const std::string& line) {
                        return badge_text_width(cr, line) <= width;
                      });
    if (fits)
      break;
    if (font_size <= smallest) {
      if (lines.size() > fit_lines) {
        lines.resize(fit_lines);
        lines.back() += kBadgeEllipsis;
      }
      for (auto& line : lines)
        line = badge_shorten(cr, line, width);
      break;
    }
  }
  const double block = font.height * static_cast<double>(lines.size());
  double baseline = top + (height - block) / 2 + font.ascent;
  for (const auto& line : lines) {
    badge_show_centered(cr, line, side / 2, baseline);
    baseline += font.height;
  }

  cairo_surface_flush(surface.get());
  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), badge_append_png, &png) !=
      CAIRO_STATUS_SUCCESS)
    return {};
  return png;
}

}  // namespace beaconry
