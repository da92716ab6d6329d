// BeaconryState: OBS as the encoder of new profiles.
#include "core/beaconry_state.h"

namespace beaconry {

// An installation whose profiles all use OBS creates OBS profiles.
bool BeaconryState::_vmix_default_for_new_profile() {
  if (!obs_is_enabled())
    return true;
  std::lock_guard lock(state_mutex_);
  const ProfileList profiles = profile_manager_->get_profiles();
  if (profiles.empty())
    return true;
  for (const auto& entry : profiles) {
    if (entry.second.vmix_enabled)
      return true;
  }
  return false;
}

}  // namespace beaconry
