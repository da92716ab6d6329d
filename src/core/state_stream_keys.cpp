// BeaconryState: which platforms have a stream key stored for the active profile.
#include "config/platform_ids.h"
#include "core/beaconry_state.h"

namespace beaconry {

void BeaconryState::_refresh_credential_flags(const std::string& profile_name) {
  std::map<std::string, bool> flags;
  for (const auto& platform : PLATFORMS) {
    flags[std::string(platform.id)] =
        credential_manager_->has_stream_credentials(profile_name, platform.id);
  }
  std::lock_guard lock(state_mutex_);
  if (active_profile_name_ == profile_name)
    credential_flags_ = std::move(flags);
}

}  // namespace beaconry
