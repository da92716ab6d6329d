// What the central server's administrator may read and change over the
// remote control channel: one allow-listed dispatcher over the same
// operations the local HTTP API uses.
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "central_link/central_server.h"
#include "central_link/remote_frames.h"
#include "core/beaconry_state.h"
#include "foundation/json_file.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "model/templates.h"
#include "net/http_client.h"
#include "net/url.h"

namespace beaconry {

namespace {

constexpr std::chrono::seconds kRemoteThumbnailTimeout{20};
// The dashboard's own limit for a thumbnail file.
constexpr std::uint64_t kRemoteThumbnailMaxBytes = 2097152;

// Absent and null count as the empty text; any other value as its text form.
std::string remote_arg_text(const Json& args, const char* key) {
  if (!args.is_object())
    return {};
  const auto found = args.find(key);
  if (found == args.end() || found->is_null())
    return {};
  if (found->is_string())
    return found->get<std::string>();
  return found->dump();
}

bool remote_arg_truthy(const Json& args, const char* key) {
  if (!args.is_object())
    return false;
  const auto found = args.find(key);
  if (found == args.end() || found->is_null())
    return false;
  if (found->is_boolean())
    return found->get<bool>();
  if (found->is_number())
    return found->get<double>() != 0.0;
  if (found->is_string() || found->is_array() || found->is_object())
    return !found->empty();
  return true;
}

bool remote_image_signature(const std::string& bytes) {
  static constexpr std::string_view png("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view jpeg("\xff\xd8\xff", 3);
  const std::string_view head(bytes);
  return head.starts_with(png) || head.starts_with(jpeg);
}

// C0, DEL, C1 and the Unicode line separators: each could start a forged
// line in the log, the settings file or a problem report.
bool remote_has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += length;
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029)
      return true;
  }
  return false;
}

}  // namespace

std::string BeaconryState::get_client_name() const {
  return _owner_name();
}

ActionResult BeaconryState::set_client_name(const std::optional<std::string>& name) {
  const std::string clean = name ? trim(to_valid_utf8(*name)) : std::string();
  if (remote_has_control_character(clean))
    return _result(false,
                   "Owner/church name cannot contain control characters such as line breaks or "
                   "tabs.");
  try {
    settings_manager_->update(Json{{"client_name", clean}});
  } catch (const std::exception& exc) {
    return _result(false, std::string("Could not save owner/church name: ").append(exc.what()));
  }
  log(std::string("Saved owner/church name: ").append(clean.empty() ? "(empty)" : clean));
  _notify_ui();
  return _result(true, "Saved owner/church name.");
}

Json BeaconryState::remote_state_summary() {
  const ProfileSession::Listing listing = profile_->listing();
  const ProfileRecord& record = listing.view.record;
  Json summary = Json::object();
  summary["active_profile"] = listing.view.profile_name;
  summary["profile_names"] = listing.profile_names;
  summary["title_template"] = record.title_template;
  summary["resolved_title"] = format_profile_text(record, record.title_template);
  summary["description"] = record.description;
  summary["speaker_prefix"] = record.speaker_prefix;
  summary["speaker_name"] = record.speaker_name;
  summary["ccli_license"] = record.ccli_license;
  summary["streaming_license"] = record.streaming_license;
  summary["youtube_thumbnail_path"] = record.youtube_thumbnail_path;
  summary["facebook_enabled"] = record.facebook_enabled;
  summary["youtube_enabled"] = record.youtube_enabled;
  return summary;
}

ActionResult BeaconryState::_remote_set_destination(const Json& args) {
  const std::optional<std::string> cleaned = _clean_platform(remote_arg_text(args, "platform"));
  if (!cleaned)
    return _result(false, kBadPlatform);
  const std::string& platform = *cleaned;
  if (args.is_object() && args.contains("url")) {
    const ActionResult saved =
        save_current_profile(Json{{platform + "_stream_server_url", remote_arg_text(args, "url")}});
    if (!flag_of(saved, "ok"))
      return saved;
  }
  const bool with_key = remote_arg_truthy(args, "key");
  if (with_key) {
    const ActionResult stored = set_stream_key(platform, remote_arg_text(args, "key"));
    if (!flag_of(stored, "ok"))
      return stored;
  }
  return _result(true, std::string("Updated ")
                           .append(platform_display_name(platform))
                           .append(with_key ? " destination and stream key." : " destination."));
}

ActionResult BeaconryState::_remote_set_thumbnail(const Json& args) {
  const std::string url = trim(remote_arg_text(args, "url"));
  if (url.empty())
    return _result(false, "Thumbnail URL is required.");
  if (!parse_url(url))
    return _result(false, "Could not download thumbnail: only http and https addresses are used.");
  HttpRequest request;
  request.url = url;
  request.connect_timeout = kRemoteThumbnailTimeout;
  request.read_timeout = kRemoteThumbnailTimeout;
  request.deadline = kRemoteThumbnailTimeout;
  request.max_body_bytes = kRemoteThumbnailMaxBytes;
  // The central server's administrator must not reach this computer's own
  // services (vMix's API among them) or the church's network through us;
  // every redirect is checked again.
  request.public_addresses_only = true;
  const HttpClient client;
  const HttpResponse response = get_following_redirects(client, request);
  if (response.error == HttpErrorKind::kLocalAddress) {
    return _result(false,
                   "Could not download thumbnail: that address is on this computer or its local "
                   "network.");
  }
  if (response.error == HttpErrorKind::kTooLarge)
    return _result(false, "Could not download thumbnail: the image is larger than 2 MB.");
  if (!response.answered()) {
    return _result(false,
                   std::string("Could not download thumbnail: ").append(response.error_text));
  }
  if (response.status < 200 || response.status > 299) {
    return _result(
        false,
        std::string("Could not download thumbnail: HTTP ").append(std::to_string(response.status)));
  }
  if (!remote_image_signature(response.body))
    return _result(false, "Could not download thumbnail: the file is not a PNG or JPEG image.");
  std::string lowered = to_lower_ascii(url);
  lowered = lowered.substr(0, lowered.find('?'));
  const bool png = lowered.ends_with("png");
  const std::filesystem::path file =
      data_dir_ / (png ? "remote_thumbnail.png" : "remote_thumbnail.jpg");
  try {
    write_file_atomically(file, response.body, "data folder");
  } catch (const std::exception& exc) {
    return _result(false, std::string("Could not download thumbnail: ").append(exc.what()));
  }
  const ActionResult saved = save_current_profile(Json{{"youtube_thumbnail_path", file.string()}});
  if (!flag_of(saved, "ok"))
    return saved;
  if (remote_arg_truthy(args, "push"))
    return push_youtube_thumbnail();
  return _result(true, "Thumbnail downloaded and set.");
}

ActionResult BeaconryState::apply_remote_command(const std::string& command, const Json& args) {
  const std::string name = trim(command);
  try {
    if (name == "getState")
      return _result(true, "State read.", Json{{"state", remote_state_summary()}});
    if (name == "setTitle")
      return set_title(remote_arg_text(args, "value"));
    if (name == "setDescription")
      return set_description(remote_arg_text(args, "value"));
    if (name == "setSpeaker") {
      const ActionResult saved =
          save_current_profile(Json{{"speaker_prefix", remote_arg_text(args, "prefix")},
                                    {"speaker_name", remote_arg_text(args, "name")}});
      return flag_of(saved, "ok") ? _result(true, "Speaker updated.") : saved;
    }
    if (name == "setLicenseNumbers") {
      const ActionResult saved =
          save_current_profile(Json{{"ccli_license", remote_arg_text(args, "ccli")},
                                    {"streaming_license", remote_arg_text(args, "streaming")}});
      return flag_of(saved, "ok") ? _result(true, "License numbers updated.") : saved;
    }
    if (name == "setClientName")
      return set_client_name(remote_arg_text(args, "value"));
    if (name == "selectProfile")
      return select_profile(remote_arg_text(args, "name"));
    if (name == "setDestination")
      return _remote_set_destination(args);
    if (name == "setThumbnail")
      return _remote_set_thumbnail(args);
    if (name == "pushTitles")
      return push_platform_metadata();
    if (name == "pushThumbnail")
      return push_youtube_thumbnail();
    // The name is the server's text: only a short piece of it is repeated.
    return _result(false,
                   std::string("Unknown command: ")
                       .append(utf8_prefix(to_valid_utf8(name), REMOTE_COMMAND_NAME_LOG_CHARS)));
  } catch (const std::exception& exc) {
    return _result(false,
                   std::string("Command '").append(name).append("' failed: ").append(exc.what()));
  }
}

}  // namespace beaconry
