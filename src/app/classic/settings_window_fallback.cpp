// Built only while the settings window's own file is missing from the tree.
#include "app/classic/beaconry_app.h"
#include "core/beaconry_state.h"

namespace beaconry {

void BeaconryApp::open_settings_window(const std::string& /*tab*/) {
  state().log("The settings window is not part of this build.");
}

}  // namespace beaconry
