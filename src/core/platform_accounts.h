#pragma once
// The operator's platform accounts: the YouTube (main and guest), Facebook,
// TikTok and Instagram clients and the Facebook browser assistant, their
// connection and setup operations, the title, description and thumbnail
// pushes, and the short-lived copy of their status the dashboard polls.
// The working copy is read through the profile reader it is handed; no lock
// of this component is held while a client or the browser works.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/profile_access.h"
#include "foundation/action_result.h"
#include "stores/credential_manager.h"
#include "stream_services/facebook_browser_assist.h"
#include "stream_services/facebook_oauth.h"
#include "stream_services/instagram_integration.h"
#include "stream_services/tiktok_integration.h"
#include "stream_services/youtube_oauth.h"

namespace beaconry {

class PlatformAccounts {
 public:
  struct Options {
    YouTubeEndpoints youtube_endpoints;
    std::filesystem::path identity_file;
    FacebookEndpoints facebook_endpoints;
    std::function<std::string()> machine_id;
    BrowserAssistOptions browser_assist;
  };
  struct Hooks {
    ProfileReader profile;
    std::function<void(const std::string&)> log;
    // Refreshes the user interfaces (the facade also marks the status copy stale).
    std::function<void()> notify_ui;
    // The status copy changed behind the user interfaces' back (a refresh
    // in the background found something new); no lock is held.
    std::function<void()> status_changed = {};
  };

  PlatformAccounts(CredentialManager& credentials, Options options, Hooks hooks);
  ~PlatformAccounts();
  PlatformAccounts(const PlatformAccounts&) = delete;
  PlatformAccounts& operator=(const PlatformAccounts&) = delete;

  // The clients, each serialising its own calls.
  YouTubeOAuthManager& youtube() { return *youtube_; }
  YouTubeOAuthManager& youtube_guest() { return *youtube_guest_; }
  FacebookOAuthManager& facebook() { return *facebook_; }
  TikTokIntegrationManager& tiktok() { return *tiktok_; }
  InstagramIntegrationManager& instagram() { return *instagram_; }
  FacebookBrowserAssist& browser_assist() { return *browser_assist_; }

  // Sign-ins still waiting for the browser end; then, at the end, the browser closes.
  void cancel_sign_ins();
  void close_browser();

  // Connection and setup: each logs the client's message and refreshes the
  // user interface (the pasted redirect excepted).
  ActionResult save_youtube_oauth_credentials(const std::string& client_id,
                                              const std::string& client_secret);
  ActionResult connect_youtube();
  ActionResult disconnect_youtube();
  ActionResult connect_youtube_guest();
  ActionResult disconnect_youtube_guest();
  ActionResult save_facebook_setup(const std::string& app_id, const std::string& app_secret,
                                   const std::string& page_id, const std::string& redirect_uri,
                                   const std::string& config_id);
  ActionResult clear_facebook_login_config();
  ActionResult connect_facebook();
  ActionResult disconnect_facebook();
  ActionResult submit_facebook_manual_redirect(const std::string& pasted_url);
  ActionResult test_facebook_connection();
  ActionResult lookup_facebook_page_id();
  ActionResult clear_facebook_live_video();
  ActionResult connect_facebook_with_page_token(const std::string& token,
                                                const std::string& page_id);
  ActionResult save_tiktok_setup(const std::string& client_key, const std::string& client_secret);
  ActionResult save_instagram_setup(const std::string& app_id, const std::string& app_secret,
                                    const std::string& account_id);

  // The Facebook browser assistant, started at the working copy's `facebook_url`.
  ActionResult connect_facebook_browser_assist();
  ActionResult capture_facebook_browser_diagnostics();
  ActionResult push_facebook_browser_metadata();
  ActionResult open_facebook_metadata_area();
  ActionResult click_facebook_go_live();

  // Titles, descriptions and the thumbnail, from the working copy.
  ActionResult push_facebook_metadata();
  ActionResult push_platform_metadata();
  ActionResult push_youtube_thumbnail();

  // The status objects as the dashboard shows them. YouTube (both channels),
  // Facebook, TikTok and Instagram read about a dozen secrets, so readers get
  // a copy and never read the store themselves (but for the very first
  // copy): a copy older than two seconds, or marked stale by
  // forget_status_copy(), is read again on a thread of this component while
  // readers keep getting the last one. The operations here refresh it on
  // their own thread before they return, so their result shows at once.
  Json youtube_status_for_ui() const;
  Json youtube_guest_status_for_ui() const;
  Json facebook_status_for_ui() const;
  Json browser_assist_status_for_ui() const;
  Json tiktok_status_for_ui() const;
  Json instagram_status_for_ui() const;
  void forget_status_copy();
  // Reads the statuses now, on the caller's thread and outside every lock,
  // and keeps them as the copy.
  void refresh_status_copy();

 private:
  struct StatusCopy {
    Json youtube;
    Json youtube_guest;
    Json facebook;
    Json tiktok;
    Json instagram;
  };
  StatusCopy statuses_for_ui() const;
  StatusCopy read_statuses() const;
  // Keeps `fresh` unless the copy was marked stale since `generation` was
  // taken; true when it differs from the copy it replaced. Under status_mutex_.
  bool keep_locked(StatusCopy fresh, std::uint64_t generation) const;
  // Wakes the background refresh, starting its thread on first use; false
  // when no thread could be started. Under status_mutex_.
  bool request_refresh_locked() const;
  void refresh_loop() const;
  ActionResult logged(ActionResult result, bool refresh_ui = true,
                      const std::string& default_message = "");
  ActionResult browser_assist_outcome(const ActionResult& assist,
                                      const std::string& default_message, const Json& extra);

  Hooks hooks_;
  std::unique_ptr<YouTubeOAuthManager> youtube_;
  std::unique_ptr<YouTubeOAuthManager> youtube_guest_;
  std::unique_ptr<FacebookOAuthManager> facebook_;
  std::unique_ptr<TikTokIntegrationManager> tiktok_;
  std::unique_ptr<InstagramIntegrationManager> instagram_;
  // Its own worker and locks.
  std::unique_ptr<FacebookBrowserAssist> browser_assist_;

  // The status copy: its own lock, never held while the store is read.
  mutable std::mutex status_mutex_;
  mutable std::shared_ptr<const StatusCopy> status_copy_;
  mutable std::chrono::steady_clock::time_point status_taken_{};
  mutable std::uint64_t status_generation_ = 0;
  mutable std::uint64_t status_kept_generation_ = 0;
  // The background refresh: asked for by readers, ended by the destructor.
  mutable std::condition_variable refresh_wake_;
  mutable bool refresh_asked_ = false;
  mutable bool refresh_stop_ = false;
  mutable std::thread refresher_;
};

}  // namespace beaconry
