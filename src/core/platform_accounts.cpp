// The platform accounts: their clients, connecting and disconnecting them,
// saving the platforms' app setup, and the status copy the dashboard polls.
// Each operation calls one client outside every lock of this component,
// logs its message and refreshes the user interface.
#include "core/platform_accounts.h"

#include "platform/thread_start.h"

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

PlatformAccounts::~PlatformAccounts() {
  std::thread refresher;
  {
    std::lock_guard lock(status_mutex_);
    refresh_stop_ = true;
    refresher = std::move(refresher_);
  }
  refresh_wake_.notify_all();
  // A read in progress ends within the credential store's own time-out.
  if (refresher.joinable())
    refresher.join();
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
  if (refresh_ui) {
    refresh_status_copy();
    hooks_.notify_ui();
  }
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

PlatformAccounts::StatusCopy PlatformAccounts::read_statuses() const {
  // Outside every lock: a keyring may take seconds to answer.
  return {youtube_->get_status(), youtube_guest_->get_status(), facebook_->get_status(),
          tiktok_->get_status(), instagram_->get_status()};
}

bool PlatformAccounts::keep_locked(StatusCopy fresh, std::uint64_t generation) const {
  // A change while the store was read may not be in `fresh`: it stays
  // stale, so the next reader asks again.
  if (status_copy_ && generation < status_kept_generation_)
    return false;
  const bool changed = !status_copy_ || status_copy_->youtube != fresh.youtube ||
                       status_copy_->youtube_guest != fresh.youtube_guest ||
                       status_copy_->facebook != fresh.facebook ||
                       status_copy_->tiktok != fresh.tiktok ||
                       status_copy_->instagram != fresh.instagram;
  status_copy_ = std::make_shared<const StatusCopy>(std::move(fresh));
  status_taken_ = std::chrono::steady_clock::now();
  status_kept_generation_ = generation;
  return changed;
}

bool PlatformAccounts::request_refresh_locked() const {
  if (refresh_stop_)
    return true;
  if (!refresher_.joinable() && !start_thread(refresher_, [this] { refresh_loop(); }))
    return false;
  refresh_asked_ = true;
  refresh_wake_.notify_all();
  return true;
}

void PlatformAccounts::refresh_loop() const {
  std::unique_lock lock(status_mutex_);
  for (;;) {
    refresh_wake_.wait(lock, [this] { return refresh_asked_ || refresh_stop_; });
    if (refresh_stop_)
      return;
    refresh_asked_ = false;
    const std::uint64_t generation = status_generation_;
    lock.unlock();
    StatusCopy fresh = read_statuses();
    lock.lock();
    if (refresh_stop_)
      return;
    if (keep_locked(std::move(fresh), generation) && hooks_.status_changed) {
      lock.unlock();
      hooks_.status_changed();
      lock.lock();
    }
  }
}

PlatformAccounts::StatusCopy PlatformAccounts::statuses_for_ui() const {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(status_mutex_);
    if (status_copy_) {
      const bool stale = status_kept_generation_ != status_generation_ ||
                         std::chrono::steady_clock::now() - status_taken_ >= kPlatformStatusMaxAge;
      // Without a thread for the refresh, this reader reads the store itself.
      if (!stale || request_refresh_locked())
        return *status_copy_;
    }
    generation = status_generation_;
  }
  StatusCopy fresh = read_statuses();
  std::lock_guard lock(status_mutex_);
  keep_locked(fresh, generation);
  return fresh;
}

void PlatformAccounts::refresh_status_copy() {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(status_mutex_);
    generation = ++status_generation_;
  }
  StatusCopy fresh = read_statuses();
  std::lock_guard lock(status_mutex_);
  keep_locked(std::move(fresh), generation);
}

void PlatformAccounts::forget_status_copy() {
  std::lock_guard lock(status_mutex_);
  ++status_generation_;
  if (status_copy_)
    request_refresh_locked();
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
