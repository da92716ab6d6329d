// BeaconryState: which encoders are in use, for the status snapshot and every encoder workflow.
#include "config/profile_record.h"
#include "core/beaconry_state.h"

namespace beaconry {

Json BeaconryState::_obs_settings() const {
  return settings_manager_->get_obs_settings();
}

bool BeaconryState::obs_is_enabled() const {
  const Json obs = _obs_settings();
  // A hand-edited file may hold any type here; only a truthy value counts.
  return obs.is_object() && obs.contains("enabled") && is_truthy(obs["enabled"]);
}

}  // namespace beaconry
