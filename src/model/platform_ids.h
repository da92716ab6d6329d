#pragma once
// The five streaming platforms and how the operator sees them. The web
// dashboard and the Companion module repeat the list in TypeScript; a unit
// test holds them to this one.
#include <array>
#include <string>
#include <string_view>

namespace beaconry {

struct PlatformId {
  std::string_view id;
  std::string_view label;
};

inline constexpr std::array<PlatformId, 5> PLATFORMS = {{
    {"facebook", "Facebook"},
    {"youtube", "YouTube"},
    {"tiktok", "TikTok"},
    {"instagram", "Instagram"},
    {"youtube2", "Guest YouTube"},
}};

// The answer to a platform identifier that is none of the five.
inline constexpr const char* kBadPlatform =
    "Platform must be facebook, youtube, youtube2, tiktok or instagram.";

// The label of a platform identifier, or the identifier itself when unknown.
constexpr std::string_view platform_label(std::string_view id) {
  for (const auto& platform : PLATFORMS) {
    if (platform.id == id)
      return platform.label;
  }
  return id;
}

// The operator's name for a platform however its identifier is written
// ("youtube2", " YouTube "), for every sentence built from one; a text that
// names none of the five is kept as it is.
inline std::string platform_display_name(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  if (first == std::string_view::npos)
    return std::string(text);
  std::string id(text.substr(first, last - first + 1));
  for (char& c : id) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& platform : PLATFORMS) {
    if (platform.id == id)
      return std::string(platform.label);
  }
  return std::string(text);
}

}  // namespace beaconry
