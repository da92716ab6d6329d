// BeaconryState: problem reports. The report is scrubbed of anything that
// looks like a key or token, saved locally first, then sent to the central
// server; either half still helps the operator when the other fails.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "central_link/central_server.h"
#include "central_link/report_scrubber.h"
#include "core/beaconry_state.h"
#include "foundation/build_version.h"
#include "foundation/json_file.h"
#include "foundation/logger.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/machine_info.h"
#include "platform/process.h"

namespace beaconry {

namespace {

constexpr std::size_t kReportLogLines = 120;
constexpr std::size_t kReportDescriptionChars = 4000;
// Scrubbing is bounded too: far more than the report keeps, so nothing that
// survives the cut was cut in half before the patterns saw it.
constexpr std::size_t kReportDescriptionScrubChars = 16000;
constexpr std::size_t kReportContactChars = 200;
// Enough of each log file's end for 120 lines of any sane length.
constexpr std::uintmax_t kReportLogTailBytes = 512 * 1024;

std::string report_time(const char* format, bool utc) {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (utc) {
    parts = utc_calendar(now);
  } else {
    parts = local_calendar(now);
  }
  char buf[32];
  std::strftime(buf, sizeof(buf), format, &parts);
  return buf;
}

std::string report_os_description() {
  return operating_system_release().value_or(operating_system_name());
}

// Writes `content` under `stem` + ".json" in `folder`, or stem-1.json,
// stem-2.json, ... when that name is taken: a second report within the same
// second keeps the first. The file appears whole or not at all.
std::filesystem::path report_save_new_file(const std::filesystem::path& folder,
                                           const std::string& stem, const std::string& content) {
  if (const std::error_code error = create_private_folder(folder))
    throw std::runtime_error("could not create " + folder.string() + ": " + error.message());
  const std::filesystem::path temp =
      folder / (stem + ".tmp-" + std::to_string(current_process_id()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Private to this user, like every file in the data folder.
  if (write_flushed_file(temp, content)) {
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    throw std::runtime_error("could not write " + temp.string());
  }
  for (int suffix = 0; suffix < 1000; ++suffix) {
    const std::filesystem::path target =
        folder / (suffix == 0 ? stem + ".json" : stem + "-" + std::to_string(suffix) + ".json");
    // A hard link never replaces an existing file, unlike a rename.
    std::error_code linked;
    std::filesystem::create_hard_link(temp, target, linked);
    std::error_code ignored;
    if (!linked) {
      std::filesystem::remove(temp, ignored);
      return target;
    }
    if (linked != std::errc::file_exists) {
      std::filesystem::remove(temp, ignored);
      throw std::runtime_error(linked.message());
    }
  }
  std::error_code ignored;
  std::filesystem::remove(temp, ignored);
  throw std::runtime_error("too many reports within one second");
}

}  // namespace

ActionResult BeaconryState::submit_bug_report(const std::string& description_text,
                                              const std::optional<std::string>& contact_text) {
  const std::string description = trim(to_valid_utf8(description_text));
  if (utf8_length(description) < 10)
    return _result(false, "Please describe the problem in a sentence or two.");

  const ProfileView view = _profile_view();
  const std::string& profile = view.profile_name;
  const ProfileRecord& record = view.record;
  // The stream keys of every stored profile are removed wherever they
  // appear, also where no pattern would recognise them: a log line may name
  // another profile's key.
  std::vector<std::string> secrets;
  std::vector<std::string> names = profile_->profile_names();
  if (std::find(names.begin(), names.end(), profile) == names.end())
    names.push_back(profile);
  for (const std::string& name : names) {
    for (const auto& platform : PLATFORMS) {
      if (auto key = credential_manager_->get_stream_key(name, platform.id); key && !key->empty())
        secrets.push_back(*key);
    }
  }
  // The longest first: a key that holds another must not lose only its middle.
  std::sort(secrets.begin(), secrets.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const std::string token = central_.client_token.reveal();
  if (!token.empty())
    secrets.push_back(token);

  bool youtube_connected = false;
  std::string youtube_identity;
  bool facebook_connected = false;
  std::string facebook_identity;
  try {
    const Json youtube = youtube_oauth().get_status();
    const Json facebook = accounts_->facebook_status_for_ui();
    youtube_connected = flag_of(youtube, "connected");
    youtube_identity = text_of(youtube, "identity_source");
    facebook_connected = flag_of(facebook, "connected");
    facebook_identity = text_of(facebook, "identity_source");
  } catch (const std::exception&) {
    youtube_connected = facebook_connected = false;
    youtube_identity.clear();
    facebook_identity.clear();
  }

  Json context = Json::object();
  context["appVersion"] = ORVANE_VERSION;
  context["machineId"] = get_machine_id();
  context["client"] = _owner_name();
  context["os"] = report_os_description();
  context["profile"] = profile;
  Json enabled = Json::object();
  enabled["facebook"] = record.facebook_enabled;
  enabled["youtube"] = record.youtube_enabled;
  enabled["tiktok"] = record.tiktok_enabled;
  enabled["instagram"] = record.instagram_enabled;
  enabled["youtube2"] = record.youtube2_enabled;
  enabled["vmix"] = record.vmix_enabled;
  context["enabled"] = std::move(enabled);
  // The URL may carry a user name and password.
  context["vmixApiUrl"] = scrub_report_text(record.vmix_api_url, secrets);
  context["obsEnabled"] = obs_is_enabled();
  context["youtubeConnected"] = youtube_connected;
  context["youtubeIdentity"] = youtube_identity;
  context["facebookConnected"] = facebook_connected;
  context["facebookIdentity"] = facebook_identity;

  Json log_lines = Json::array();
  for (const std::string& line :
       read_log_tail(ui_->log_file(), kReportLogLines, kReportLogTailBytes))
    log_lines.push_back(scrub_report_text(line, secrets));

  Json report = Json::object();
  report["submittedAt"] = report_time("%Y-%m-%dT%H:%M:%SZ", true);
  const std::string scrubbed = scrub_report_text(
      std::string(utf8_prefix(description, kReportDescriptionScrubChars)), secrets);
  report["description"] = std::string(utf8_prefix(scrubbed, kReportDescriptionChars));
  report["contact"] =
      contact_text
          ? std::string(utf8_prefix(trim(to_valid_utf8(*contact_text)), kReportContactChars))
          : std::string();
  report["context"] = std::move(context);
  report["log"] = std::move(log_lines);

  std::string saved_to;
  try {
    std::string content = write_json(report, JsonLayout::kIndented);
    while (!content.empty() && content.back() == '\n')
      content.pop_back();
    saved_to = report_save_new_file(data_dir_ / "bug_reports",
                                    "report-" + report_time("%Y%m%d-%H%M%S", false), content)
                   .string();
  } catch (const std::exception& exc) {
    log(std::string("Could not save the bug report locally: ") + exc.what());
  }

  const HttpClient client;
  const FailoverResult<int> sent = post_bug_report(
      central_.base_urls, bug_report_body(report, central_.client_token, get_machine_id()),
      central_post_via(client));
  if (sent.ok) {
    log("Bug report sent to PELLWORTH SOLUTIONS.");
    return _result(true, "Thank you. The report reached PELLWORTH SOLUTIONS.",
                   {{"saved_to", saved_to}});
  }
  log("Bug report not sent: " +
      (sent.error.empty() ? std::string("no endpoint answered") : sent.error));
  std::string message =
      "Could not reach PELLWORTH SOLUTIONS right now, so the report was not sent.";
  if (!saved_to.empty())
    message += " A copy is saved at " + saved_to + ".";
  message += " Email that file to " + central_.support_email + ", or try again later.";
  return _result(false, message, {{"saved_to", saved_to}});
}

}  // namespace beaconry
