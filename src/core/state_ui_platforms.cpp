// The Facebook, browser-assistant, TikTok and Instagram status objects the
// dashboard state and the preflight read. Until those clients are part of
// the state, each answers "not connected / not set up" in its own shape.
#include "core/beaconry_state.h"

namespace beaconry {

Json BeaconryState::_facebook_status_for_ui() const {
  Json status = Json::object();
  status["configured"] = false;
  status["identity_source"] = "";
  status["page_id_saved"] = false;
  status["page_name_saved"] = false;
  status["page_name"] = "";
  status["token_saved"] = false;
  status["connected"] = false;
  status["last_live_video_id"] = "";
  status["redirect_uri"] = "";
  status["config_id_saved"] = false;
  status["implemented"] = true;
  return status;
}

Json BeaconryState::_browser_assist_status_for_ui() const {
  Json status = Json::object();
  status["dependencies_available"] = false;
  status["profile_dir"] = "";
  status["running"] = false;
  status["worker_running"] = false;
  return status;
}

Json BeaconryState::_tiktok_status_for_ui() const {
  return {{"configured", false}, {"connected", false}, {"implemented", false}};
}

Json BeaconryState::_instagram_status_for_ui() const {
  return {{"configured", false},
          {"account_id_saved", false},
          {"connected", false},
          {"implemented", false}};
}

}  // namespace beaconry
