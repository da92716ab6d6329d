#include "encoders/aitum_config.h"

#include <algorithm>
#include <thread>

#include "encoders/aitum_document.h"
#include "encoders/obs_files.h"
#include "foundation/json_file.h"
#include "foundation/text_utils.h"
#include "platform/files.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace {

bool is_obs_executable(const std::string& name) {
  const std::string lower = to_lower_ascii(name);
  return lower == "obs64.exe" || lower == "obs32.exe" || lower == "obs.exe" || lower == "obs";
}

void copy_with_times(const fs::path& from, const fs::path& to) {
  if (!copy_file_replacing(from, to))
    copy_file_times(from, to);
}

}  // namespace

AitumConfig::AitumConfig(std::optional<fs::path> path, AitumDesktop desktop)
    : path_(path ? *path : default_path()), desktop_(std::move(desktop)) {}

fs::path AitumConfig::default_path() {
  return obs_base_dir() / "plugin_config" / "aitum-multistream" / "config.json";
}

bool AitumConfig::installed() const {
  std::error_code ec;
  return fs::exists(path_, ec);
}

std::vector<int> AitumConfig::obs_pids() const {
  std::vector<int> pids;
  for (const auto& process : desktop_.list_processes()) {
    if (is_obs_executable(process.name))
      pids.push_back(process.pid);
  }
  return pids;
}

bool AitumConfig::obs_running() const {
  return !obs_pids().empty();
}

ActionResult AitumConfig::request_obs_close(double timeout) const {
  const std::vector<int> pids = obs_pids();
  if (pids.empty())
    return _result(true, "OBS is not running.", {{"closed", false}});
  const WindowCloseOutcome outcome = desktop_.post_close(pids);
  // No window to ask (no X display, or an OBS drawing on Wayland directly):
  // only the operator can close it.
  if (!outcome.available)
    return _result(false, "Cannot ask OBS to close on this platform.", {{"close_by_hand", true}});
  if (outcome.posted == 0) {
    return _result(false, "OBS is running but has no window to close. Close it manually, please.",
                   {{"close_by_hand", true}});
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout * 1000));
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(desktop_.close_poll_interval);
    if (!obs_running())
      return _result(true, "OBS closed.", {{"closed", true}});
  }
  return _result(
      false,
      "OBS did not close within " + std::to_string(static_cast<long long>(timeout)) +
          " seconds. It may be showing a prompt, for example unsaved changes. Finish that in "
          "OBS, then try again.");
}

Json AitumConfig::read() const {
  return aitum_document(read_json_object(path_));
}

Json AitumConfig::list_outputs(const std::optional<std::string>& profile) const {
  return aitum_outputs(read(), profile);
}

void AitumConfig::write(const Json& document) const {
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  fs::create_directories(folder);
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    fs::path backup = path_;
    backup.replace_extension(kAitumBackupExtension);
    copy_with_times(path_, backup);  // best effort: the write matters more
  }
  write_file_atomically(path_, write_json(document, JsonLayout::kCompact));
}

ActionResult AitumConfig::set_output(const std::string& name, const std::string& server,
                                     const std::string& key,
                                     const std::optional<std::string>& profile) const {
  const std::string clean_name = trim(name);
  const std::string clean_server = trim(server);
  const std::string clean_key = trim(key);
  if (clean_name.empty())
    return _result(false, "An output name is required.");
  if (clean_server.empty())
    return _result(false, "No server URL configured for " + clean_name + ".");
  if (!installed())
    return _result(false, "Aitum Multistream is not installed (no config file found).");
  Json document = read();
  const bool created = aitum_set_output(document, clean_name, clean_server, clean_key, profile);
  write(document);
  const std::string message =
      (created ? "Added Aitum output '" : "Updated Aitum output '") + clean_name + "'.";
  return _result(true, message, {{"created", created}, {"restart_required", obs_running()}});
}

ActionResult AitumConfig::remove_output(const std::string& name,
                                        const std::optional<std::string>& profile) const {
  const std::string clean_name = trim(name);
  if (!installed())
    return _result(false, "Aitum Multistream is not installed.");
  Json document = read();
  if (!aitum_remove_output(document, clean_name, profile))
    return _result(true, "No Aitum output named '" + clean_name + "'.", {{"removed", false}});
  write(document);
  return _result(true, "Removed Aitum output '" + clean_name + "'.", {{"removed", true}});
}

Json AitumConfig::status() const {
  Json status = Json::object();
  status["installed"] = installed();
  status["path"] = path_.string();
  status["obs_running"] = obs_running();
  Json outputs = Json::array();
  for (const Json& output : list_outputs()) {
    Json entry = Json::object();
    entry["name"] = text_of(output, "name");
    entry["server"] = text_of(output, "stream_server");
    entry["has_key"] = !trim(text_of(output, "stream_key")).empty();
    outputs.push_back(std::move(entry));
  }
  status["outputs"] = std::move(outputs);
  return status;
}

}  // namespace beaconry
