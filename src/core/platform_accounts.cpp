// The platform accounts: their clients, connecting and disconnecting them,
// saving the platforms' app setup, and the status copy the dashboard polls.
// Each operation calls one client outside every lock of this component,
// logs its message and refreshes the user interface.
#include "core/platform_accounts.h"

namespace beaconry {

namespace {

// Long enough that a 1-second poll mostly reads memory, short enough that a
// change made outside this program (another copy, the keyring's own tool)
// shows within a couple of polls.
constexpr std::chrono::milliseconds kPlatformStatusMaxAge{2000};

// The client's ok and message first, then every other key it gave.
ActionResult connections_rebuilt(const ActionResult& result) {
  return _result(flag_of(result, "ok"), text_of(result, "message"), result);
}

}  // namespace

PlatformAccounts::PlatformAccounts(CredentialManager& credentials, Options options, Hooks hooks)
    : hooks_(std::move(hooks)) {
  youtube_ =
      std::make_unique<YouTubeOAuthManager>(credentials, YOUTUBE_TOKEN_SECRET, "YouTube",
                                            options.youtube_endpoints, options.identity_file);
  youtube_guest_ = std::make_unique<YouTubeOAuthManager>(credentials, YOUTUBE_GUEST_TOKEN_SECRET,
                                                         "Guest YouTube", options.youtube_endpoints,
                                                         options.identity_file);
  browser_assist_ = std::make_unique<FacebookBrowserAssist>(std::move(options.browser_assist));
  facebook_ = std::make_unique<FacebookOAuthManager>(credentials, std::move(options.machine_id),
                                                     std::move(options.facebook_endpoints),
                                                     options.identity_file);
  tiktok_ = std::make_unique<TikTokIntegrationManager>(credentials);
  instagram_ = std::make_unique<InstagramIntegrationManager>(credentials);
}

void PlatformAccounts::cancel_sign_ins() {
  // A sign-in still waiting for the browser must not outlive the program.
  youtube_->cancel_connect();
  youtube_guest_->cancel_connect();
  // The Facebook login closes its callback listener within one poll.
  facebook_->cancel_connect();
}

void PlatformAccounts::close_browser() {
  browser_assist_->close();
}

ActionResult PlatformAccounts::logged(ActionResult result, bool refresh_ui,
                                      const std::string& default_message) {
  std::string message = text_of(result, "message");
  if (message.empty())
    message = default_message;
  if (!message.empty())
    hooks_.log(message);
  if (refresh_ui)
    hooks_.notify_ui();
  return result;
}

ActionResult PlatformAccounts::save_youtube_oauth_credentials(const std::string& client_id,
                                                              const std::string& client_secret) {
  return logged(youtube_->save_client_credentials(client_id, client_secret));
}

ActionResult PlatformAccounts::connect_youtube() {
  return logged(youtube_->connect());
}

ActionResult PlatformAccounts::disconnect_youtube() {
  return logged(youtube_->disconnect());
}

ActionResult PlatformAccounts::connect_youtube_guest() {
  return logged(youtube_guest_->connect());
}

ActionResult PlatformAccounts::disconnect_youtube_guest() {
  return logged(youtube_guest_->disconnect());
}

ActionResult PlatformAccounts::save_facebook_setup(const std::string& app_id,
                                                   const std::string& app_secret,
                                                   const std::string& page_id,
                                                   const std::string& redirect_uri,
                                                   const std::string& config_id) {
  return logged(facebook_->save_setup(app_id, app_secret, page_id, redirect_uri, config_id));
}

ActionResult PlatformAccounts::clear_facebook_login_config() {
  return logged(facebook_->clear_login_config());
}

ActionResult PlatformAccounts::connect_facebook() {
  hooks_.log("Starting Facebook sign-in. If a browser window opens, complete the approval there.");
  return logged(facebook_->connect());
}

ActionResult PlatformAccounts::disconnect_facebook() {
  return logged(facebook_->disconnect());
}

ActionResult PlatformAccounts::submit_facebook_manual_redirect(const std::string& pasted_url) {
  return logged(facebook_->submit_manual_redirect(pasted_url), false);
}

ActionResult PlatformAccounts::test_facebook_connection() {
  return logged(facebook_->test_connection(), true, "Facebook connection test finished.");
}

ActionResult PlatformAccounts::lookup_facebook_page_id() {
  return logged(connections_rebuilt(facebook_->lookup_page_id()));
}

ActionResult PlatformAccounts::clear_facebook_live_video() {
  const ActionResult cleared = facebook_->clear_live_video();
  return logged(_result(flag_of(cleared, "ok"), text_of(cleared, "message")));
}

ActionResult PlatformAccounts::connect_facebook_with_page_token(const std::string& token,
                                                                const std::string& page_id) {
  return logged(connections_rebuilt(facebook_->connect_with_page_token(token, page_id)));
}

ActionResult PlatformAccounts::save_tiktok_setup(const std::string& client_key,
                                                 const std::string& client_secret) {
  return logged(tiktok_->save_setup(client_key, client_secret));
}

ActionResult PlatformAccounts::save_instagram_setup(const std::string& app_id,
                                                    const std::string& app_secret,
                                                    const std::string& account_id) {
  return logged(instagram_->save_setup(app_id, app_secret, account_id));
}

PlatformAccounts::StatusCopy PlatformAccounts::statuses_for_ui() const {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(status_mutex_);
    if (status_copy_ && std::chrono::steady_clock::now() - status_taken_ < kPlatformStatusMaxAge)
      return *status_copy_;
    generation = status_generation_;
  }
  // Read outside every lock: a keyring may take seconds to answer.
  StatusCopy fresh{youtube_->get_status(), youtube_guest_->get_status(), facebook_->get_status(),
                   tiktok_->get_status(), instagram_->get_status()};
  std::lock_guard lock(status_mutex_);
  // A refresh while the store was read may have changed what it holds: the
  // copy is then not kept, so the next poll reads again.
  if (generation == status_generation_) {
    status_copy_ = fresh;
    status_taken_ = std::chrono::steady_clock::now();
  }
  return fresh;
}

void PlatformAccounts::forget_status_copy() {
  std::lock_guard lock(status_mutex_);
  status_copy_.reset();
  ++status_generation_;
}

Json PlatformAccounts::youtube_status_for_ui() const {
  return statuses_for_ui().youtube;
}

Json PlatformAccounts::youtube_guest_status_for_ui() const {
  return statuses_for_ui().youtube_guest;
}

Json PlatformAccounts::facebook_status_for_ui() const {
  return statuses_for_ui().facebook;
}

Json PlatformAccounts::browser_assist_status_for_ui() const {
  return browser_assist_->get_status();
}

Json PlatformAccounts::tiktok_status_for_ui() const {
  return statuses_for_ui().tiktok;
}

Json PlatformAccounts::instagram_status_for_ui() const {
  return statuses_for_ui().instagram;
}

}  // namespace beaconry
