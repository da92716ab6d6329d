// BeaconryState: connecting and disconnecting platform accounts and saving
// the platforms' app setup. Each calls one client operation outside the
// state lock, logs its message and refreshes the user interface.
#include "core/beaconry_state.h"

namespace beaconry {

// The client call is an argument of this call, so it has already finished when the logging starts.
// The result goes back unchanged whatever its ok value is, so a failed operation is logged and
// refreshed like a successful one.
ActionResult BeaconryState::_logged(ActionResult result, bool refresh_ui,
                                    const std::string& default_message) {
  std::string message = text_of(result, "message");
  // The default only fills in for an empty message. If both are empty, nothing is logged, but the
  // refresh below still happens.
  if (message.empty())
    message = default_message;
  if (!message.empty())
    log(message);
  if (refresh_ui)
    _notify_ui();
  return result;
}

namespace {

// The client's ok and message first, then every other key it gave.
ActionResult connections_rebuilt(const ActionResult& result) {
  return _result(flag_of(result, "ok"), text_of(result, "message"), result);
}

}  // namespace

ActionResult BeaconryState::save_youtube_oauth_credentials(const std::string& client_id,
                                                           const std::string& client_secret) {
  return _logged(youtube_oauth_->save_client_credentials(client_id, client_secret));
}

ActionResult BeaconryState::connect_youtube() {
  return _logged(youtube_oauth_->connect());
}

ActionResult BeaconryState::disconnect_youtube() {
  return _logged(youtube_oauth_->disconnect());
}

ActionResult BeaconryState::connect_youtube_guest() {
  // The guest account has its own client, which the constructor builds with
  // YOUTUBE_GUEST_TOKEN_SECRET and the label "Guest YouTube". Using youtube_oauth_ here would act
  // on the main account instead.
  return _logged(youtube2_oauth_->connect());
}

ActionResult BeaconryState::disconnect_youtube_guest() {
  return _logged(youtube2_oauth_->disconnect());
}

ActionResult BeaconryState::save_facebook_setup(const std::string& app_id,
                                                const std::string& app_secret,
                                                const std::string& page_id,
                                                const std::string& redirect_uri,
                                                const std::string& config_id) {
  return _logged(facebook_oauth_->save_setup(app_id, app_secret, page_id, redirect_uri, config_id));
}

ActionResult BeaconryState::clear_facebook_login_config() {
  return _logged(facebook_oauth_->clear_login_config());
}

ActionResult BeaconryState::connect_facebook() {
  // _logged() can only speak once connect() has returned, so the hint about the browser window has
  // to be logged before the call.
  log("Starting Facebook sign-in. If a browser window opens, complete the approval there.");
  return _logged(facebook_oauth_->connect());
}

ActionResult BeaconryState::disconnect_facebook() {
  return _logged(facebook_oauth_->disconnect());
}

ActionResult BeaconryState::submit_facebook_manual_redirect(const std::string& pasted_url) {
  // The false leaves out the interface refresh for a pasted address; the client's message is still
  // logged.
  return _logged(facebook_oauth_->submit_manual_redirect(pasted_url), false);
}

ActionResult BeaconryState::test_facebook_connection() {
  // The third argument guarantees a log line for a test whose result carries no message.
  return _logged(facebook_oauth_->test_connection(), true, "Facebook connection test finished.");
}

ActionResult BeaconryState::lookup_facebook_page_id() {
  return _logged(connections_rebuilt(facebook_oauth_->lookup_page_id()));
}

ActionResult BeaconryState::clear_facebook_live_video() {
  // Only ok and message are passed on. Other keys of the client's result are dropped here, unlike
  // in the two calls that use connections_rebuilt().
  const ActionResult cleared = facebook_oauth_->clear_live_video();
  return _logged(_result(flag_of(cleared, "ok"), text_of(cleared, "message")));
}

ActionResult BeaconryState::connect_facebook_with_page_token(const std::string& token,
                                                             const std::string& page_id) {
  return _logged(connections_rebuilt(facebook_oauth_->connect_with_page_token(token, page_id)));
}

ActionResult BeaconryState::save_tiktok_setup(const std::string& client_key,
                                              const std::string& client_secret) {
  return _logged(tiktok_->save_setup(client_key, client_secret));
}

ActionResult BeaconryState::save_instagram_setup(const std::string& app_id,
                                                 const std::string& app_secret,
                                                 const std::string& account_id) {
  return _logged(instagram_->save_setup(app_id, app_secret, account_id));
}

}  // namespace beaconry
