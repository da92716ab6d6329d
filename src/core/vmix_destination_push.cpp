// The vMix commands and destination push.
#include "core/vmix_destination_push.h"

#include <algorithm>
#include <future>

#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "model/profile_record.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

constexpr const char* kVmixUnreachable =
    "vMix is not answering (check it is open with Web Controller on)";

struct VMixPlatformFields {
  bool enabled = false;
  int destination = 0;
  std::string server_url;
};

// Each platform's fields are named "<platform>_enabled",
// "<platform>_vmix_destination" and "<platform>_stream_server_url".
VMixPlatformFields vmix_platform_fields(const ProfileRecord& record, const std::string& platform) {
  VMixPlatformFields fields;
  const ProfileField* enabled = find_profile_field(platform + "_enabled");
  const ProfileField* destination = find_profile_field(platform + "_vmix_destination");
  const ProfileField* server_url = find_profile_field(platform + "_stream_server_url");
  if (enabled == nullptr || destination == nullptr || server_url == nullptr)
    return fields;
  fields.enabled = record.*(enabled->flag);
  fields.destination = static_cast<int>(record.*(destination->integer));
  fields.server_url = record.*(server_url->text);
  return fields;
}

// The operator counts destinations from 1; vMix from 0.
int vmix_index(int destination) {
  return std::max(0, destination - 1);
}

std::string join_numbers(const std::vector<int>& numbers) {
  std::string text;
  for (const int number : numbers) {
    if (!text.empty())
      text += ", ";
    text += std::to_string(number);
  }
  return text;
}

}  // namespace

VMixDestinationPush::VMixDestinationPush(Parts parts, VMixController& shared)
    : parts_(std::move(parts)), shared_(shared) {}

VMixController& VMixDestinationPush::pointed() {
  shared_.set_api_url(parts_.profile().record.vmix_api_url);
  return shared_;
}

ActionResult VMixDestinationPush::answer(const VMixResult& result) {
  parts_.log(result.message.empty() ? "vMix command completed." : result.message);
  return result.as_dict();
}

ActionResult VMixDestinationPush::stop_streaming() {
  return answer(pointed().stop_stream());
}

ActionResult VMixDestinationPush::start_recording() {
  return answer(pointed().start_record());
}

ActionResult VMixDestinationPush::stop_recording() {
  return answer(pointed().stop_record());
}

std::vector<int> VMixDestinationPush::enabled_destinations() const {
  const ProfileRecord record = parts_.profile().record;
  std::vector<int> numbers;
  for (const auto& platform : PLATFORMS) {
    const VMixPlatformFields fields = vmix_platform_fields(record, std::string(platform.id));
    if (fields.enabled && fields.destination != 0)
      numbers.push_back(fields.destination);
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

ActionResult VMixDestinationPush::start_streaming() {
  const std::vector<int> numbers = enabled_destinations();
  if (numbers.empty())
    return answer(pointed().start_stream());
  VMixController& vmix = pointed();
  // The destinations start together: one does not wait for the one before,
  // and a vMix that does not answer costs one time-out, not one per destination.
  std::vector<std::future<VMixResult>> later;
  for (std::size_t i = 1; i < numbers.size(); ++i) {
    later.push_back(async_or_inline(
        [&vmix, number = numbers[i]] { return vmix.start_stream(vmix_index(number)); }));
  }
  std::vector<VMixResult> answers;
  answers.push_back(vmix.start_stream(vmix_index(numbers.front())));
  for (auto& answer : later)
    answers.push_back(answer.get());
  Json destinations = Json::array();
  std::vector<int> started;
  std::vector<int> failed;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const int number = numbers[i];
    (answers[i].ok ? started : failed).push_back(number);
    Json result = answers[i].as_dict();
    result["destination"] = number;
    destinations.push_back(std::move(result));
  }
  std::string message;
  if (!failed.empty()) {
    message = "vMix would not start destination " + join_numbers(failed);
    if (!started.empty())
      message += " (started " + join_numbers(started) + ")";
    message += ". Check that slot is configured in vMix Settings > Outputs / Streaming.";
  } else {
    message = "vMix streaming started on destination " + join_numbers(started) + ".";
  }
  parts_.log(message);
  return _result(failed.empty(), message, {{"destinations", std::move(destinations)}});
}

ActionResult VMixDestinationPush::push_all() {
  const ProfileRecord record = parts_.profile().record;
  if (!record.vmix_enabled) {
    return _result(true, "vMix is disabled for this profile.",
                   {{"destinations", Json::array()}, {"partial", false}});
  }
  if (!record.auto_push_vmix_destinations) {
    return _result(true, "vMix destination auto-push is disabled.",
                   {{"destinations", Json::array()}, {"partial", false}});
  }
  Json results = Json::array();
  for (const auto& platform : PLATFORMS) {
    const std::string id(platform.id);
    const VMixPlatformFields fields = vmix_platform_fields(record, id);
    if (!fields.enabled)
      continue;
    // A vMix that did not answer once is not asked again: one time-out per push.
    if (!results.empty() && results.back().value("unreachable", false)) {
      results.push_back(_result(false, "vMix is not answering.",
                                {{"platform", id},
                                 {"destination", fields.destination},
                                 {"reason", kVmixUnreachable},
                                 {"unreachable", true}}));
      continue;
    }
    results.push_back(push_one(id));
  }
  if (results.empty()) {
    return _result(true, "vMix: no destinations are switched on.",
                   {{"destinations", Json::array()}, {"partial", false}});
  }
  bool ok = true;
  bool partial = false;
  for (const auto& result : results) {
    const bool written = result.value("ok", false);
    const bool skipped = result.value("skipped", false);
    ok = ok && (written || skipped);
    partial = partial || !written || skipped;
  }
  const std::string message = describe_push("vMix", results);
  parts_.recheck_credentials();
  return _result(ok, message, {{"destinations", results}, {"partial", partial}});
}

ActionResult VMixDestinationPush::push_one(const std::string& id) {
  const ProfileView view = parts_.profile();
  // A profile that streams through OBS alone has no vMix to write to; the
  // address in its record may well be another site's vMix.
  if (!view.record.vmix_enabled) {
    return _result(true, "vMix is disabled for this profile.",
                   {{"skipped", true},
                    {"platform", id},
                    {"destination", vmix_platform_fields(view.record, id).destination},
                    {"reason", "vMix is disabled for this profile"}});
  }
  const std::string& profile = view.profile_name;
  const std::string& api_url = view.record.vmix_api_url;
  VMixPlatformFields fields = vmix_platform_fields(view.record, id);
  const int destination = fields.destination;
  const std::string name = platform_display_name(id);
  const SecretRead stored = parts_.stream_key(profile, id);
  if (stored.unreadable()) {
    // Not "no stream key": the key may well be there behind a locked keyring.
    const std::string message =
        "Could not read the " + name + " stream key: " + stored.problem + ".";
    parts_.log("vMix destination " + std::to_string(destination) + " (" + name +
               ") not updated: " + message);
    return _result(false, message,
                   {{"platform", id}, {"destination", destination}, {"reason", stored.reason}});
  }
  std::optional<std::string> key = stored.value;
  Json fetched = false;
  if (!key && (id == "youtube" || id == "youtube2")) {
    const Json fetch = parts_.fetch_youtube_key(profile, id);
    if (fetch.value("ok", false)) {
      key = fetch.value("stream_key", "");
      fetched = fetch.value("stream_title", "");
      // The fetch fills an empty server URL from the channel.
      if (trim(fields.server_url).empty())
        fields.server_url = vmix_platform_fields(parts_.profile().record, id).server_url;
    }
  }
  const std::string where =
      "vMix destination " + std::to_string(destination) + " (" + name + ") not updated: ";
  if (!key || key->empty()) {
    parts_.log(where + "no stream key saved.");
    return _result(true, "No stored " + name + " stream key. Leaving vMix destination unchanged.",
                   {{"skipped", true},
                    {"platform", id},
                    {"destination", destination},
                    {"reason", "no stream key"}});
  }
  if (trim(fields.server_url).empty()) {
    parts_.log(where + "no server URL.");
    return _result(false, "No " + name + " server URL is configured.",
                   {{"platform", id}, {"destination", destination}, {"reason", "no server URL"}});
  }
  // The URL goes first: a refused URL leaves the key unsent.
  const VMixController controller(api_url);
  const int index = vmix_index(destination);
  for (const std::string step : {"URL", "stream key"}) {
    const VMixResult outcome = step == "URL"
                                   ? controller.set_destination_url(index, fields.server_url)
                                   : controller.set_destination_key(index, *key);
    if (outcome.ok)
      continue;
    const bool refused =
        outcome.data && outcome.data->is_object() && outcome.data->value("refused", false);
    std::string reason = kVmixUnreachable;
    if (refused) {
      reason = "vMix refused it";
      if (destination > 3)
        reason += " (destinations 4 and 5 need vMix 28 or newer)";
    }
    parts_.log("Could not update " + name + " vMix " + step + " (destination " +
               std::to_string(destination) + "): " + outcome.message);
    return _result(false, "Could not update " + name + " vMix " + step + ".",
                   {{"platform", id},
                    {"destination", destination},
                    {"vmix", {{"ok", false}, {"message", outcome.message}}},
                    {"reason", reason},
                    {"unreachable", !refused}});
  }
  std::string message =
      "Updated vMix destination " + std::to_string(destination) + " for " + name + ".";
  if (fetched.is_string())
    message += " (stream key fetched from the signed-in YouTube channel)";
  parts_.log(message);
  return _result(true, message,
                 {{"platform", id}, {"destination", destination}, {"fetched", fetched}});
}

}  // namespace beaconry
