#pragma once
// The first window's size: never so large that its bottom controls hide
// behind the taskbar of a small screen.
#include <optional>

namespace beaconry {

struct WindowGeometry {
  int width;
  int height;
  bool maximized;
  bool operator==(const WindowGeometry&) const = default;
};

struct WorkArea {
  int width;   // physical pixels
  int height;  // physical pixels
};

// `work_area` is the screen minus the taskbar in physical pixels (nothing
// when it could not be read); `scale` is the display scale (1.0 = 96 DPI).
WindowGeometry initial_window_geometry_for(std::optional<WorkArea> work_area, double scale);

// For this system's primary screen. Without a screen query (a system whose
// window front end sizes the window itself) the default size, not maximized.
WindowGeometry _initial_window_geometry();

}  // namespace beaconry
