// BeaconryState: construction, callbacks, the operator log and small shared operations.
#include <openssl/evp.h>

#include <cstdio>

#include "core/beaconry_state.h"
#include "core/preflight_checks.h"
#include "encoders/obs_files.h"
#include "foundation/json_file.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "platform/machine_info.h"
#include "platform/system_credentials.h"

namespace beaconry {

namespace {

// Before the stores read their files: a save killed half-way leaves its
// temporary file behind, and nothing else would ever remove it. Nothing in
// the folder is for other users (a screenshot of a signed-in page, reports).
std::filesystem::path cleaned_data_dir(const StateOptions& options, std::string& notice) {
  const std::filesystem::path dir = options.data_dir.empty() ? get_data_dir() : options.data_dir;
  notice = make_data_folder_private(dir);
  remove_stale_temp_files(dir, {"profiles.json", "settings.json"});
  return dir;
}

}  // namespace

BeaconryState::BeaconryState(StateOptions options)
    : data_dir_(cleaned_data_dir(options, data_folder_notice_)),
      credential_manager_(std::make_unique<CredentialManager>(
          options.credential_backend ? options.credential_backend
                                     : make_system_credential_backend())),
      profile_(std::make_unique<ProfileSession>(
          data_dir_ / "profiles.json", *credential_manager_,
          ProfileSession::Hooks{
              [this](const std::string& message) { log(message); },
              [this](const ProfileRecord& record) { vmix_.set_api_url(record.vmix_api_url); }},
          options.max_profiles, std::move(options.profiles_write_hook))),
      settings_manager_(std::make_unique<SettingsManager>(data_dir_ / "settings.json")),
      ui_(std::make_unique<UiState>(options.logger != nullptr ? *options.logger : get_app_logger(),
                                    *settings_manager_, std::move(options.start_at_logon))),
      obs_base_(options.obs_base_dir.empty() ? beaconry::obs_base_dir() : options.obs_base_dir),
      wall_clock_(std::move(options.wall_clock)) {
  vmix_launcher_.set_vmix_computer_preset([this] { return _vmix_computer_preset(); });
  aitum_ = std::make_unique<AitumConfig>(
      obs_base_ / "plugin_config" / "aitum-multistream" / "config.json",
      options.aitum_desktop.value_or(AitumDesktop{}));
  obs_push_ = std::make_unique<ObsDestinationPush>(
      ObsDestinationPush::Parts{
          [this] { return _profile_view(); }, _stream_key_reader(),
          [this](const std::string& profile, const std::string& platform) {
            return _fetch_youtube_key_for_push(profile, platform);
          },
          [this] { _recheck_unreadable_credential_flags(); }, _encoder_access(),
          [this] { return _encoder_snapshot(_profile_view().record.vmix_api_url).obs; },
          [this](const std::string& message) { log(message); }, [this] { _notify_ui(); }},
      *aitum_, obs_base_, options.aitum_watch);
  const YouTubeEndpoints endpoints =
      options.youtube_endpoints.value_or(YouTubeEndpoints::from_environment());
  const std::filesystem::path identity_file = options.youtube_identity_file.empty()
                                                  ? default_app_identity_path()
                                                  : options.youtube_identity_file;
  BrowserAssistOptions browser_assist;
  browser_assist.data_dir = data_dir_;
  browser_assist.profile_dir = options.browser_profile_dir;
  if (options.browser_path)
    browser_assist.browsers = find_browsers(options.browser_path);
  central_ = options.central_server.value_or(get_central_server_settings());
  // One set of central server addresses for the relay, reports and updates.
  FacebookEndpoints facebook_endpoints =
      options.facebook_endpoints.value_or(FacebookEndpoints::from_environment());
  if (!facebook_endpoints.central_server)
    facebook_endpoints.central_server = central_;
  accounts_ = std::make_unique<PlatformAccounts>(
      *credential_manager_,
      PlatformAccounts::Options{endpoints, identity_file, std::move(facebook_endpoints),
                                [this] { return get_machine_id(); }, std::move(browser_assist)},
      PlatformAccounts::Hooks{[this] { return _profile_view(); },
                              [this](const std::string& message) { log(message); },
                              [this] { _notify_ui(); }, [this] { publish(); }});
  probe_ = std::make_unique<EncoderProbe>(
      EncoderProbe::Parts{[this] { return _profile_view(); }, _encoder_access(),
                          [this] { youtube_oauth().refresh_connected(); }, [this] { publish(); }},
      std::move(options.probe));
  vmix_push_ = std::make_unique<VMixDestinationPush>(
      VMixDestinationPush::Parts{[this] { return _profile_view(); }, _stream_key_reader(),
                                 [this](const std::string& profile, const std::string& platform) {
                                   return _fetch_youtube_key_for_push(profile, platform);
                                 },
                                 [this] { _recheck_unreadable_credential_flags(); },
                                 [this](const std::string& message) { log(message); }},
      vmix_);
  live_check_ = std::make_unique<LiveCheck>(
      LiveCheck::Parts{[this] { return _profile_view(); }, _encoder_access(), youtube_oauth(),
                       youtube2_oauth(), facebook_oauth(), [this] { return _wall_now(); },
                       [this](const std::string& message) { log(message); },
                       [this] { _notify_ui(); }, [this] { return aitum_->status(); }},
      options.live_check);
  go_live_ = std::make_unique<GoLiveWorkflow>(
      GoLiveWorkflow::Parts{
          [this] { return _profile_view(); },
          _encoder_access(),
          *probe_,
          *vmix_push_,
          *live_check_,
          vmix_launcher_,
          *aitum_,
          platform_launcher_,
          facebook_browser_assist(),
          facebook_oauth(),
          [this] { return get_status(); },
          [this] { return push_encoder_destinations(); },
          [this] { save_current_profile(); },
          [this] { return _copy_title_and_description(); },
          [this] { return push_platform_metadata(); },
          [this] { return click_facebook_go_live(); },
          [this](const std::string& ingest) { _auto_push_facebook_from_live_video(ingest); },
          [this] { return launch_obs_for_live(); },
          [this] { return _wall_now(); },
          [this](const std::string& message) { log(message); },
          [this] { _notify_ui(); }},
      options.encoder_wait, std::chrono::seconds(PLATFORM_PAGE_REOPEN_SECONDS));
  // Dashboard state, preflight, problem reports and updates.
  network_monitor_ = options.network_counters
                         ? std::make_unique<NetworkSpeedMonitor>(options.network_counters)
                         : std::make_unique<NetworkSpeedMonitor>();
  internet_probes_ = options.internet_probes.empty() ? internet_probes_from_environment()
                                                     : options.internet_probes;
  updates_ = std::make_unique<UpdateService>(
      options.updater.value_or(UpdaterOptions::for_installation(data_dir_, central_.base_urls)),
      [this](const std::string& message) { log(message); });
  remote_control_ = std::make_unique<RemoteControlClient>(
      RemoteControlHost{central_, get_machine_id(), [this] { return get_client_name(); },
                        [this](const std::string& command, const Json& args) {
                          return apply_remote_command(command, args);
                        },
                        [this](const std::string& message) { log(message); }},
      nullptr, options.remote_control);
  load_active_profile();
  _report_storage_at_start();
}

void BeaconryState::_report_storage_at_start() {
  if (!data_folder_notice_.empty())
    log(data_folder_notice_);
  const std::string folder = data_dir_.string();
  const ProfileSession::StoreFindings profiles = profile_->store_findings();
  const std::string& profiles_aside = profiles.recovered_from;
  if (!profiles.limit_notice.empty()) {
    log(profiles.limit_notice);
  } else if (!profiles_aside.empty()) {
    log("profiles.json could not be read, so the default profiles were loaded; the old file was "
        "kept as " +
        profiles_aside + " in the data folder " + folder + ".");
  }
  if (profiles.unreadable_in_place && profiles.limit_notice.empty()) {
    log("profiles.json could not be read, so the default profiles were loaded; the old file stays "
        "in the data folder " +
        folder + " and is kept aside before the first save.");
  }
  const std::string settings_aside = settings_manager_->recovered_from();
  const std::string settings_notice = settings_manager_->limit_notice();
  if (!settings_notice.empty()) {
    log(settings_notice);
  } else if (!settings_aside.empty()) {
    log("settings.json could not be read, so the default settings were loaded; the old file was "
        "kept as " +
        settings_aside + " in the data folder " + folder + ".");
  }
  // The old name is not repeated: its control characters are the problem.
  for (const std::string& name : profiles.repaired_names) {
    log("A stored profile name held control characters or was too long; that profile is now "
        "called '" +
        name + "'.");
  }
  const std::string& profiles_problem = profiles.write_problem;
  const std::string settings_problem = settings_manager_->write_problem();
  if (!profiles_problem.empty())
    log(profiles_problem);
  if (!settings_problem.empty() && settings_problem != profiles_problem)
    log(settings_problem);
}

Json BeaconryState::_storage_status() const {
  return _storage_status(profile_->storage_state());
}

Json BeaconryState::_storage_status(const ProfileSession::StorageState& profiles) const {
  std::string problem = profiles.write_problem;
  const std::string& recovered = profiles.recovered_from;
  if (problem.empty())
    problem = settings_manager_->write_problem();
  Json status = Json::object();
  status["data_folder_problem"] = problem.empty() ? Json(nullptr) : Json(problem);
  status["profiles_recovered_from"] = recovered.empty() ? Json(nullptr) : Json(recovered);
  return status;
}

BeaconryState::~BeaconryState() {
  shutdown();
  // A Run vMix worker ends within the launcher's own time-outs.
  go_live_->wait_for_run_vmix();
}

std::chrono::system_clock::time_point BeaconryState::_wall_now() const {
  return wall_clock_ ? wall_clock_() : std::chrono::system_clock::now();
}

void BeaconryState::set_callbacks(UiSyncCallback ui_sync_callback, LogCallback log_callback) {
  ui_->set_callbacks(std::move(ui_sync_callback), std::move(log_callback));
}

void BeaconryState::set_window_show_callback(std::function<void()> callback) {
  ui_->set_window_show_callback(std::move(callback));
}

std::function<void()> BeaconryState::window_show_callback() const {
  return ui_->window_show_callback();
}

void BeaconryState::_notify_ui() {
  // A refresh follows a change the platform status copy may not show.
  accounts_->forget_status_copy();
  _notify_profile_change();
}

void BeaconryState::_notify_profile_change() {
  publish();
  ui_->notify();
}

void BeaconryState::log(const std::string& message) {
  ui_->log(message);
}

ActionResult BeaconryState::get_recent_logs() const {
  return ui_->get_recent_logs();
}

void BeaconryState::set_companion_api_running(bool running) {
  ui_->set_api_running(running);
  _notify_ui();
}

bool BeaconryState::companion_api_running() const {
  return ui_->api_running();
}

// The identifier is the first 8 bytes of a SHA-256 digest written as 16 upper-case hex digits. It
// is computed on the first call, and C++ makes that first run safe when several threads arrive
// together. Changing the text or its separators would give an existing machine a new identifier.
std::string BeaconryState::get_machine_id() const {
  // Host name, OS name and hardware address do not change while we run.
  static const std::string machine_id = [] {
    // No readable adapter: 0 stands in, so the identifier stays stable.
    const std::string text = host_name() + ":" + operating_system_name() + ":" +
                             std::to_string(primary_hardware_address().value_or(0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Room for two hex digits and the closing null. The 02 in the format keeps small bytes two
    // digits wide, so 10 becomes "0A".
    char buf[3];
    // The second condition ends the loop at once when no digest was produced and length is still
    // 0; the identifier is then empty.
    for (unsigned int i = 0; i < 8 && i < length; ++i) {
      std::snprintf(buf, sizeof(buf), "%02X", digest[i]);
      hex += buf;
    }
    return hex;
  }();
  return machine_id;
}

void BeaconryState::shutdown() {
  // Event streams still open end rather than wait for changes that never come.
  ui_->events().close();
  accounts_->cancel_sign_ins();
  // Parked Aitum writes live only in memory; the process is ending.
  obs_push_->stop();
  stop_live_check();
  probe_->stop();
  obs_.close();
  accounts_->close_browser();
  // The update loop may be inside a download; it ends after it without
  // touching this state again.
  updates_->stop();
  // Both loops wake on stop: the channel ends at once.
  remote_control_->stop();
}

void BeaconryState::start_remote_control() {
  remote_control_->start();
}

// Trims and lower-cases the name before looking it up, so " FaceBook " is compared as "facebook".
// The cleaned form is returned, and a name that is not in PLATFORMS gives nullopt.
std::optional<std::string> BeaconryState::_clean_platform(const std::string& platform) {
  const std::string clean = to_lower_ascii(trim(platform));
  for (const auto& known : PLATFORMS) {
    if (known.id == clean)
      return clean;
  }
  return std::nullopt;
}

std::string BeaconryState::active_profile_name() const {
  return profile_->active_profile_name();
}

ProfileRecord BeaconryState::working_copy() const {
  return profile_->working_copy();
}

std::map<std::string, bool> BeaconryState::credential_flags() const {
  return profile_->credential_flags();
}

ProfileView BeaconryState::_profile_view() const {
  return profile_->view();
}

bool BeaconryState::_edit_profile_if_active(const std::string& profile_name,
                                            const std::function<void(ProfileRecord&)>& edit) {
  return profile_->edit_if_active(profile_name, edit);
}

}  // namespace beaconry
