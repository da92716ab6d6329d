// BeaconryState: the Facebook browser assistant's operations. The browser
// runs on the assistant's worker; no state lock is held while it works.
#include "core/beaconry_state.h"

namespace beaconry {

namespace {

// The assistant's `ok` and message (or the default when it gave none),
// logged, with `extra` after them.
ActionResult browser_assist_outcome(BeaconryState& state, const ActionResult& assist,
                                    const std::string& default_message, const Json& extra) {
  std::string message = text_of(assist, "message");
  if (message.empty())
    message = default_message;
  if (!message.empty())
    state.log(message);
  state._notify_ui();
  return _result(flag_of(assist, "ok"), message, extra);
}

Json browser_assist_other_keys(const ActionResult& assist) {
  Json extra = Json::object();
  for (const auto& [key, value] : assist.items()) {
    if (key != "ok" && key != "message")
      extra[key] = value;
  }
  return extra;
}

Json browser_assist_platform_entry(ActionResult assist) {
  assist["platform"] = "facebook";
  Json extra = Json::object();
  extra["platform"] = std::move(assist);
  return extra;
}

}  // namespace

ActionResult BeaconryState::connect_facebook_browser_assist() {
  const std::string start = working_copy().facebook_url;
  const ActionResult assist = facebook_browser_assist_->open_session(start);
  return browser_assist_outcome(*this, assist, "Facebook Browser Assist opened.",
                                browser_assist_other_keys(assist));
}

ActionResult BeaconryState::capture_facebook_browser_diagnostics() {
  const ActionResult assist = facebook_browser_assist_->capture_diagnostics();
  return browser_assist_outcome(*this, assist, "", browser_assist_other_keys(assist));
}

ActionResult BeaconryState::push_facebook_browser_metadata() {
  FacebookMetadata wording;
  std::string start;
  {
    std::lock_guard lock(state_mutex_);
    wording = _facebook_metadata_locked();
    start = working_.facebook_url;
  }
  const std::string& title = wording.title;
  const ActionResult assist =
      facebook_browser_assist_->push_metadata(title, wording.description, start);
  Json extra = Json::object();
  extra["title"] = title;
  extra.update(browser_assist_platform_entry(assist));
  return browser_assist_outcome(*this, assist, "Facebook Browser Assist finished.", extra);
}

ActionResult BeaconryState::open_facebook_metadata_area() {
  const std::string start = working_copy().facebook_url;
  const ActionResult assist = facebook_browser_assist_->open_metadata_surface(start);
  Json extra = Json::object();
  extra["platform"] = assist;
  return browser_assist_outcome(*this, assist, "Facebook metadata area action finished.", extra);
}

ActionResult BeaconryState::click_facebook_go_live() {
  const std::string start = working_copy().facebook_url;
  const ActionResult assist = facebook_browser_assist_->click_go_live(start);
  return browser_assist_outcome(*this, assist, "Facebook Go Live automation finished.",
                                browser_assist_platform_entry(assist));
}

}  // namespace beaconry
