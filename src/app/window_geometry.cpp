#include "app/window_geometry.h"

#include <algorithm>
#include <cmath>

#include "app/app_info.h"

namespace beaconry {

WindowGeometry initial_window_geometry_for(std::optional<WorkArea> work_area, double scale) {
  const WindowGeometry fallback{DEFAULT_WINDOW.width, DEFAULT_WINDOW.height, false};
  if (!work_area || work_area->width <= 0 || work_area->height <= 0 || !std::isfinite(scale))
    return fallback;
  if (scale <= 0)
    scale = 1.0;
  const double work_width = work_area->width / scale;
  const double work_height = work_area->height / scale;
  const bool fits = DEFAULT_WINDOW.width <= work_width && DEFAULT_WINDOW.height <= work_height;
  const int width = std::max(MIN_WINDOW.width,
                             static_cast<int>(std::min<double>(DEFAULT_WINDOW.width, work_width)));
  const int height = std::max(
      MIN_WINDOW.height, static_cast<int>(std::min<double>(DEFAULT_WINDOW.height, work_height)));
  return {width, height, !fits};
}

WindowGeometry _initial_window_geometry() {
  return initial_window_geometry_for(std::nullopt, 1.0);
}

}  // namespace beaconry
