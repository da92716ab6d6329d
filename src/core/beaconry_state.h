#pragma once
// The one workflow state every front end works through: a facade over
// components that each own their state, lock and threads (the profile
// session, the platform accounts, the user interface state, the updates).
// Its operations return action results and never throw for expected
// failures; no component lock is held across an encoder, platform, browser
// or central-server call.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "central_link/remote_control.h"
#include "central_link/updater.h"
#include "core/aitum_watcher.h"
#include "core/badges.h"
#include "core/encoder_probe.h"
#include "core/go_live_workflow.h"
#include "core/live_check_watch.h"
#include "core/network_monitor.h"
#include "core/obs_destination_push.h"
#include "core/platform_accounts.h"
#include "core/profile_access.h"
#include "core/profile_session.h"
#include "core/ui_state.h"
#include "core/update_service.h"
#include "core/vmix_destination_push.h"
#include "encoders/aitum_config.h"
#include "encoders/obs_controller.h"
#include "encoders/vmix_controller.h"
#include "encoders/vmix_launcher.h"
#include "foundation/action_result.h"
#include "foundation/desktop.h"
#include "foundation/logger.h"
#include "stores/central_server_settings.h"
#include "stores/credential_manager.h"
#include "stores/profile_manager.h"
#include "stores/settings_manager.h"
#include "stream_services/facebook_browser_assist.h"
#include "stream_services/facebook_oauth.h"
#include "stream_services/instagram_integration.h"
#include "stream_services/platform_launcher.h"
#include "stream_services/tiktok_integration.h"
#include "stream_services/youtube_oauth.h"

namespace beaconry {

struct StateOptions {
  std::filesystem::path data_dir;                         // empty: the program's data folder
  AppLogger* logger = nullptr;                            // null: the application log
  std::shared_ptr<CredentialBackend> credential_backend;  // null: the system's store
  std::optional<YouTubeEndpoints> youtube_endpoints = std::nullopt;  // none: the environment's
  std::filesystem::path youtube_identity_file = {};  // empty: the installed identity file
  std::optional<FacebookEndpoints> facebook_endpoints = std::nullopt;  // none: the environment's
  std::filesystem::path obs_base_dir = {};  // empty: OBS's own configuration folder
  std::optional<AitumDesktop> aitum_desktop = std::nullopt;  // none: this desktop's
  ProbeTiming probe = {};
  AitumWatchTiming aitum_watch = {};
  // The Facebook browser assistant's browser (none: ORVANE_BROWSER, else the
  // installed ones) and profile folder (empty: the profile folder rule).
  std::optional<std::string> browser_path = std::nullopt;
  std::filesystem::path browser_profile_dir = {};
  // Platform metadata and go-live workflows: the wall clock of the
  // pages-opened window (none: the system clock) and the encoder wait.
  std::function<std::chrono::system_clock::time_point()> wall_clock = {};
  EncoderWaitTiming encoder_wait = {};
  LiveCheckTiming live_check = {};  // measured on wall_clock
  // Dashboard state, preflight, problem reports and updates.
  std::optional<CentralServerSettings> central_server = std::nullopt;  // none: the deployment's
  NetworkSpeedMonitor::CounterSource network_counters = {};  // empty: the system's counters
  std::vector<std::string> internet_probes =
      {};  // host:port; empty: ORVANE_INTERNET_PROBES or the defaults
  std::optional<UpdaterOptions> updater = std::nullopt;  // none: this installation's
  // Brings the start-at-log-on entry in line; empty: nothing is registered.
  std::function<OkMessage(bool)> start_at_logon = {};
  // Remote control channel: its intervals and back-off.
  RemoteControlTiming remote_control = {};
  // How many profiles profiles.json may hold (the benches raise it).
  std::size_t max_profiles = kProfilesMaxCount;
  // Test seam: runs inside every write of profiles.json, under the profile
  // session's lock, so a suite can hold a save half-way or count writes.
  std::function<void()> profiles_write_hook = {};
};

inline constexpr int PLATFORM_PAGE_REOPEN_SECONDS = 600;

class BeaconryState {
 public:
  explicit BeaconryState(StateOptions options = {});
  ~BeaconryState();
  BeaconryState(const BeaconryState&) = delete;
  BeaconryState& operator=(const BeaconryState&) = delete;

  // ---- What the dashboards show has changed ----
  // Every change of the dashboard state ends in publish(): it bumps the
  // state version and calls each subscriber with the new version, on the
  // thread that made the change, with no component lock held. Readers
  // (get_status, snapshot_for_ui, get_ui_state, badges) read only published
  // copies, so a subscriber may read them at once. A subscriber must return
  // quickly (queue the version, wake its writer) and must not subscribe,
  // unsubscribe or publish from inside the call. Once unsubscribe(id)
  // returns, that subscriber is not running and is never called again.
  using StateSubscriber = std::function<void(std::uint64_t version)>;
  std::uint64_t subscribe(StateSubscriber subscriber);
  void unsubscribe(std::uint64_t id);
  std::uint64_t state_version() const { return state_version_.load(); }
  void publish();

  using UiSyncCallback = UiState::UiSyncCallback;
  using LogCallback = UiState::LogCallback;
  void set_callbacks(UiSyncCallback ui_sync_callback, LogCallback log_callback);
  void set_window_show_callback(std::function<void()> callback);
  std::function<void()> window_show_callback() const;

  // Profiles and titles.
  void load_active_profile();
  ActionResult list_profiles();
  // list_profiles() as GET /profiles sends it, encoded from kept parts.
  std::string list_profiles_text();
  ActionResult select_profile(const std::string& name);
  ActionResult create_profile(const std::string& name);
  void update_current_values(const Json& values);
  ActionResult apply_current_values(const Json& values = Json::object());
  ActionResult save_current_profile(const Json& values = Json::object());
  ActionResult set_title(const std::optional<std::string>& title);
  ActionResult set_description(const std::optional<std::string>& description);
  ActionResult copy_title();
  ActionResult copy_description();
  ActionResult _copy_title_and_description();
  std::string _format(const std::string& text);

  // Log.
  void log(const std::string& message);
  // Changes of the dashboard state and new log lines, as they happen.
  UiEventHub& ui_events() { return ui_->events(); }
  ActionResult get_recent_logs() const;

  void set_companion_api_running(bool running);
  bool companion_api_running() const;
  std::string get_machine_id() const;
  void shutdown();

  // Remote control: commands from the central server's administrator.
  // start_remote_control() opens the channel (the entry calls it once the
  // local API runs); shutdown() ends it.
  void start_remote_control();
  RemoteControlClient& remote_control() { return *remote_control_; }
  ActionResult apply_remote_command(const std::string& command, const Json& args);
  Json remote_state_summary();
  std::string get_client_name() const;
  ActionResult set_client_name(const std::optional<std::string>& name);
  ActionResult _remote_set_destination(const Json& args);
  ActionResult _remote_set_thumbnail(const Json& args);

  std::string active_profile_name() const;
  // A consistent copy of the working copy, for callers outside the lock.
  ProfileRecord working_copy() const;
  std::map<std::string, bool> credential_flags() const;
  // What the components are handed as their ProfileReader and ProfileEditor.
  ProfileView _profile_view() const;
  bool _edit_profile_if_active(const std::string& profile_name,
                               const std::function<void(ProfileRecord&)>& edit);

  SettingsManager& settings_manager() { return *settings_manager_; }
  const CredentialManager& credential_manager() const { return *credential_manager_; }

  // Encoders in use: the settings' "obs" group, read fresh on every call.
  Json _obs_settings() const;
  bool obs_is_enabled() const;
  // The shared OBS client, pointed at the current OBS settings.
  OBSController& _obs_controller();

  // The status snapshot: memory only, never waits for an encoder.
  Json get_status();
  // The status keys about stored data: `data_folder_problem` (a sentence, or
  // null while the data folder can be written) and `profiles_recovered_from`
  // (the file an unreadable profiles.json was kept as, until the next save).
  Json _storage_status() const;
  Json _storage_status(const ProfileSession::StorageState& profiles) const;
  using EncoderSnapshot = beaconry::EncoderSnapshot;
  // The probe's last answers; the first call starts the probe.
  EncoderSnapshot _encoder_snapshot(const std::string& vmix_api_url);

  // OBS: its own stream and the Aitum outputs.
  ActionResult set_obs_settings(const Json& values);
  Json get_obs_status();
  ActionResult push_obs_destinations();
  ActionResult close_obs_and_push_destinations(bool reopen = false);
  ActionResult push_encoder_destinations();
  ActionResult _launch_obs();
  void _start_aitum_watcher(std::vector<AitumWrite> triples);
  ActionResult cancel_aitum_watch();
  ActionResult aitum_watch_status();
  ActionResult obs_start_streaming();
  ActionResult obs_stop_streaming();
  ActionResult obs_start_recording();
  ActionResult obs_stop_recording();
  const AitumConfig& aitum() const { return *aitum_; }

  void _notify_ui();
  // The same after a change of profiles only: the platform status copy,
  // which costs a dozen keyring reads to refill, stays.
  void _notify_profile_change();
  static std::optional<std::string> _clean_platform(const std::string& platform);

  // vMix commands on the shared controller, pointed at the working copy's URL.
  // `_call_vmix` names one for callers outside the core.
  Json _call_vmix(const std::string& command);
  ActionResult vmix_start_streaming();
  ActionResult vmix_stop_streaming();
  ActionResult vmix_start_recording();
  ActionResult vmix_stop_recording();
  // The settings block "vmix": `preset_path`, the church preset as a path on
  // the vMix computer (used where vMix runs on another computer), and
  // `runs_here` (read only).
  Json get_vmix_settings() const;
  ActionResult set_vmix_settings(const Json& values);

  // Stream keys (kept in the credential store, never returned) and presets.
  ActionResult set_stream_preset(const std::string& name);
  ActionResult set_stream_key(const std::string& platform, const std::string& key);
  ActionResult clear_stream_credentials(const std::string& platform);

  // Writing each enabled platform's server URL and key into its vMix destination.
  std::vector<int> enabled_vmix_destinations() const;
  ActionResult push_vmix_destinations();
  ActionResult push_vmix_destination(const std::string& platform);
  static std::string _describe_push(const std::string& encoder, const Json& results);
  YouTubeOAuthManager& _youtube_manager(const std::string& platform);
  // On success carries `stream_key`, which is for the caller alone.
  Json _fetch_youtube_key_for_push(const std::string& profile_name,
                                   const std::string& platform = "youtube");

  VMixController& vmix() { return vmix_; }
  YouTubeOAuthManager& youtube_oauth() { return accounts_->youtube(); }
  YouTubeOAuthManager& youtube2_oauth() { return accounts_->youtube_guest(); }

  // Facebook browser assistant: each reads `facebook_url` from the working
  // copy and drives the browser with no lock held.
  ActionResult connect_facebook_browser_assist();
  ActionResult capture_facebook_browser_diagnostics();
  ActionResult push_facebook_browser_metadata();
  ActionResult open_facebook_metadata_area();
  ActionResult click_facebook_go_live();
  FacebookBrowserAssist& facebook_browser_assist() { return accounts_->browser_assist(); }

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& obs_base_dir() const { return obs_base_; }

  // Facebook, TikTok, Instagram and platform pages.
  // Connection and setup: each logs the client's message and refreshes the
  // user interface (the pasted redirect excepted).
  ActionResult save_youtube_oauth_credentials(const std::string& client_id,
                                              const std::string& client_secret);
  ActionResult connect_youtube();
  ActionResult disconnect_youtube();
  ActionResult connect_youtube_guest();
  ActionResult disconnect_youtube_guest();
  ActionResult save_facebook_setup(const std::string& app_id, const std::string& app_secret,
                                   const std::string& page_id = "",
                                   const std::string& redirect_uri = "",
                                   const std::string& config_id = "");
  ActionResult clear_facebook_login_config();
  // Blocks while the Facebook login waits for the browser.
  ActionResult connect_facebook();
  ActionResult disconnect_facebook();
  ActionResult submit_facebook_manual_redirect(const std::string& pasted_url);
  ActionResult test_facebook_connection();
  ActionResult lookup_facebook_page_id();
  ActionResult clear_facebook_live_video();
  ActionResult connect_facebook_with_page_token(const std::string& token,
                                                const std::string& page_id = "");
  ActionResult save_tiktok_setup(const std::string& client_key, const std::string& client_secret);
  ActionResult save_instagram_setup(const std::string& app_id, const std::string& app_secret,
                                    const std::string& account_id = "");
  FacebookOAuthManager& facebook_oauth() { return accounts_->facebook(); }
  TikTokIntegrationManager& tiktok() { return accounts_->tiktok(); }
  InstagramIntegrationManager& instagram() { return accounts_->instagram(); }
  const PlatformLauncher& platform_launcher() const { return platform_launcher_; }
  // Stream Deck badges.
  // Set by the go-live workflow while START LIVE or STOP LIVE runs; the live
  // badge shows it.
  void set_live_workflow_running(bool running) { go_live_->set_running(running); }
  bool live_workflow_running() const { return go_live_->running(); }
  // The PNG of the badge `name` (BADGE_NAMES), `size` pixels square, from
  // memory unless what it shows changed; null for another name, or when it
  // could not be drawn.
  std::shared_ptr<const std::string> get_badge(const std::string& name,
                                               int size = BADGE_DEFAULT_SIZE);
  // ---- Dashboard state, preflight, problem reports and updates ----
  // Everything the dashboards draw, from memory and local stores only.
  Json snapshot_for_ui();
  Json get_ui_state();
  ActionResult get_appearance();
  ActionResult set_appearance(const Json& values);
  // Readiness before a service: disk, internet and the ingest servers are probed.
  ActionResult get_preflight();
  ActionResult submit_bug_report(const std::string& description,
                                 const std::optional<std::string>& contact = std::nullopt);
  ActionResult get_update_status();
  ActionResult check_for_update();
  ActionResult install_update();
  // Checks at once, then every UPDATE_CHECK_INTERVAL, on a thread that never
  // keeps the process alive; shutdown() ends it.
  void start_update_loop();
  // The owner name, trimmed; empty when not set.
  std::string _owner_name() const;
  const CentralServerSettings& central_server() const { return central_; }
  NetworkSpeedMonitor& network_monitor() { return *network_monitor_; }
  Updater& updater() { return updates_->updater(); }

  // Platform metadata and go-live workflows.
  ActionResult get_facebook_metadata();
  ActionResult set_facebook_metadata(const std::optional<std::string>& title,
                                     const std::optional<std::string>& description,
                                     const std::optional<bool>& use_custom);
  ActionResult push_facebook_metadata();
  ActionResult push_platform_metadata();
  ActionResult push_youtube_thumbnail();
  ActionResult pull_youtube_stream_key();
  ActionResult create_facebook_live_video();
  void _auto_push_facebook_from_live_video(const std::string& secure_stream_url);

  ActionResult prepare_stream();
  using ObsLaunch = beaconry::ObsLaunch;
  ObsLaunch launch_obs_for_live();
  bool _wait_for_encoder(const std::string& key, std::optional<double> seconds = std::nullopt);
  std::optional<ActionResult> _check_encoder_ready();
  ActionResult start_live();
  ActionResult stop_live();
  ActionResult encoder_start_streaming(bool vmix_enabled);
  ActionResult encoder_start_streaming_all();
  ActionResult encoder_stop_streaming();
  ActionResult run_vmix();
  ActionResult open_facebook();
  ActionResult open_youtube();
  ActionResult open_facebook_browser_assist();
  void note_platform_pages_opened();
  bool platform_pages_opened_recently() const;
  std::string encoder_label() const;
  // Title and description to the clipboard; skipped where there is none.
  ActionResult _workflow_clipboard_copy();
  // Saves the working copy; a failed write is logged and the workflow goes on.
  bool _workflow_save_profile(const char* workflow);

  // Live check: is every enabled platform really receiving the stream.
  // Starts watching on its own thread and returns at once.
  void start_live_check();
  // One round now, answered when it ends.
  ActionResult run_live_check();
  // The last result, from memory; null before the first round.
  Json get_live_check() const;
  void stop_live_check();

 private:
  bool _vmix_default_for_new_profile();
  // The stored preset path on the vMix computer, or empty.
  std::string _vmix_computer_preset() const;
  // Logs what the stores found or could not do while loading.
  void _report_storage_at_start();
  // The profile session's, for the encoder files: a push that reads the keys
  // anyway clears a stale keyring error once it answers.
  void _refresh_credential_flags(const std::string& profile_name);
  void _recheck_unreadable_credential_flags();

  // The dashboard state's version and who is told when it changes.
  std::atomic<std::uint64_t> state_version_{0};
  mutable std::mutex subscribers_mutex_;  // the list only
  std::uint64_t next_subscriber_id_ = 1;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<const StateSubscriber>>> subscribers_;
  std::mutex delivery_mutex_;  // held while subscribers run; unsubscribe waits on it

  std::string data_folder_notice_;  // the folder's access was tightened at start
  std::filesystem::path data_dir_;
  // Built in this order: the credential store before the profile session
  // that reads it, profiles.json before settings.json. The stores serialise
  // their own calls; the components are handed them.
  std::unique_ptr<CredentialManager> credential_manager_;
  std::unique_ptr<ProfileSession> profile_;  // its own re-entrant lock
  std::unique_ptr<SettingsManager> settings_manager_;
  std::unique_ptr<UiState> ui_;  // callbacks, the operator log, badges, appearance
  // Re-pointed under the profile session's lock whenever the working copy's
  // values change; its requests run outside it.
  VMixController vmix_;

  std::filesystem::path obs_base_;
  std::unique_ptr<AitumConfig> aitum_;
  OBSController obs_;  // serialises its own exchanges
  VMixLauncher vmix_launcher_;

  // What the components are handed to reach the shared encoder clients.
  EncoderAccess _encoder_access();
  StreamKeyReader _stream_key_reader() const;
  std::unique_ptr<EncoderProbe> probe_;
  std::unique_ptr<VMixDestinationPush> vmix_push_;
  std::unique_ptr<ObsDestinationPush> obs_push_;

  // Dashboard state, preflight, problem reports and updates.
  CentralServerSettings central_;
  std::unique_ptr<PlatformAccounts> accounts_;
  // Remote control.
  std::unique_ptr<RemoteControlClient> remote_control_;
  std::unique_ptr<NetworkSpeedMonitor> network_monitor_;
  std::vector<std::string> internet_probes_;
  std::unique_ptr<UpdateService> updates_;

  PlatformLauncher platform_launcher_;
  // Stream Deck badges.
  // Platform metadata and go-live workflows.
  std::chrono::system_clock::time_point _wall_now() const;
  std::function<std::chrono::system_clock::time_point()> wall_clock_;
  std::unique_ptr<GoLiveWorkflow> go_live_;
  std::unique_ptr<LiveCheck> live_check_;
};

}  // namespace beaconry
