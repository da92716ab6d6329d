#pragma once
// The application's name, version and window sizes (96-DPI units).
namespace beaconry {

inline constexpr const char* APP_NAME = "Orvane Beaconry";
inline constexpr const char* APP_VERSION = ORVANE_VERSION;

struct WindowSize {
  int width;
  int height;
};
inline constexpr WindowSize DEFAULT_WINDOW = {1360, 880};
inline constexpr WindowSize MIN_WINDOW = {820, 560};

}  // namespace beaconry
