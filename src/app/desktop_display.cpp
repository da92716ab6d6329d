// Whether a window can be shown at all: a display that does not answer
// would end the toolkit at start instead of falling back to the browser.
#include "app/desktop_display.h"
#include "foundation/paths.h"
#include "platform/display.h"

namespace beaconry {

bool desktop_display_available() {
  if (const auto platform = env_value("QT_QPA_PLATFORM"); platform && !platform->empty())
    return true;
  return graphical_display_available();
}

}  // namespace beaconry
