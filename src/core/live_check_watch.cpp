// The live check's rounds and its watching thread.
#include "core/live_check_watch.h"

#include <algorithm>
#include <ctime>
#include <future>
#include <map>
#include <optional>
#include <set>

#include "core/live_check.h"
#include "encoders/vmix_controller.h"
#include "foundation/text_utils.h"
#include "model/platform_ids.h"
#include "platform/calendar.h"
#include "platform/thread_start.h"

namespace beaconry {

// Which output carries which platform when OBS streams: OBS's own stream
// carries the main platform, an Aitum output each of the others, when the
// settings name one and the Aitum file holds it.
struct LiveCheckObsPlan {
  std::string main_platform = "youtube";
  bool aitum_installed = false;
  std::map<std::string, std::string> outputs;  // platform → Aitum output name
  std::map<std::string, std::string> named;    // named in the settings but not in the Aitum file
};

namespace {

std::string live_check_stamp(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  parts = utc_calendar(seconds);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// The time as the log writes it, so the banner and the log agree.
std::string live_check_local_time(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  parts = local_calendar(seconds);
  char text[16];
  std::strftime(text, sizeof(text), "%H:%M:%S", &parts);
  return text;
}

struct LiveCheckPlatformField {
  bool enabled = false;
  int destination = 0;
};

LiveCheckPlatformField live_check_fields(const ProfileRecord& record, const std::string& id) {
  LiveCheckPlatformField fields;
  const ProfileField* enabled = find_profile_field(id + "_enabled");
  const ProfileField* destination = find_profile_field(id + "_vmix_destination");
  if (enabled != nullptr && enabled->flag != nullptr)
    fields.enabled = record.*(enabled->flag);
  if (destination != nullptr && destination->integer != nullptr)
    fields.destination = static_cast<int>(record.*(destination->integer));
  return fields;
}

constexpr const char* kLiveCheckObsUnreachable =
    "OBS did not answer. Check that OBS is open and its WebSocket server is on (Tools → "
    "WebSocket Server Settings).";

const char* live_check_flag(const Json& status, const char* key) {
  if (!status.is_object() || !status.value("ok", status.value("connected", false)))
    return LIVE_CHECK_UNKNOWN;
  return status.value(key, false) ? LIVE_CHECK_STREAMING : LIVE_CHECK_NOT_STREAMING;
}

// YouTube's stream words: active means video arrives.
void live_check_youtube(LiveCheckProbe& probe, const ActionResult& health) {
  if (!health.value("ok", false)) {
    probe.unknown_reason = "YouTube did not say";
    return;
  }
  probe.platform_answered = true;
  probe.health = health.value("health", "");
  const std::string status = health.value("stream_status", "");
  probe.receiving = status == "active" ? LIVE_CHECK_YES : LIVE_CHECK_NO;
}

// Facebook's answer: the live video's status word, and whether video
// reaches one of its ingest streams.
void live_check_facebook(LiveCheckProbe& probe, const ActionResult& health) {
  if (!health.value("ok", false)) {
    probe.unknown_reason =
        health.value("skipped", false) ? "no Page or live video connected" : "Facebook did not say";
    return;
  }
  probe.platform_answered = true;
  probe.health = health.value("status", "");
  probe.receiving = health.value("receiving", false) ? LIVE_CHECK_YES : LIVE_CHECK_NO;
}

LiveCheckObsPlan live_check_obs_plan(const Json& settings, const Json& aitum) {
  LiveCheckObsPlan plan;
  const std::string main = to_lower_ascii(trim(text_of(settings, "main_platform")));
  if (!main.empty())
    plan.main_platform = main;
  plan.aitum_installed = aitum.is_object() && aitum.value("installed", false);
  std::set<std::string> in_file;
  const Json file_outputs = aitum.is_object() ? aitum.value("outputs", Json()) : Json();
  if (file_outputs.is_array()) {
    for (const Json& output : file_outputs) {
      if (output.is_object() && output.value("name", Json()).is_string())
        in_file.insert(output["name"].get<std::string>());
    }
  }
  const Json names = settings.is_object() ? settings.value("aitum_outputs", Json()) : Json();
  if (!names.is_object())
    return plan;
  for (const auto& [platform, value] : names.items()) {
    const std::string name = value.is_string() ? trim(value.get<std::string>()) : "";
    if (name.empty())
      continue;
    const std::string id = to_lower_ascii(platform);
    if (plan.aitum_installed && in_file.contains(name))
      plan.outputs[id] = name;
    else
      plan.named[id] = name;
  }
  return plan;
}

// A platform OBS carries: the main one on OBS's own stream, the others on
// their Aitum output, and nothing is claimed that OBS did not say.
void live_check_obs_probe(LiveCheckProbe& probe, const LiveCheckObsPlan& plan, const Json& obs,
                          const Json& outputs, bool obs_stalled,
                          const std::map<std::string, bool>& aitum_stalled) {
  probe.encoder_name = "OBS";
  probe.main_platform = plan.main_platform;
  const bool reached = obs.is_object() && obs.value("ok", false);
  if (probe.platform == plan.main_platform) {
    probe.encoder = live_check_flag(obs, "streaming");
    probe.encoder_stalled = obs_stalled;
    if (!reached)
      probe.encoder_reason = kLiveCheckObsUnreachable;
    return;
  }
  const auto output = plan.outputs.find(probe.platform);
  if (output == plan.outputs.end()) {
    probe.encoder = LIVE_CHECK_NOT_SENT;
    return;
  }
  probe.aitum = true;
  probe.carrier = output->second;
  if (!reached) {
    probe.encoder_reason = kLiveCheckObsUnreachable;
    return;
  }
  if (!outputs.value("ok", false)) {
    probe.encoder_reason = "OBS does not say which outputs it runs, so the Aitum output '" +
                           output->second + "' cannot be seen from here.";
    return;
  }
  const Json seen = outputs.value("wanted", Json::object()).value(output->second, Json::object());
  if (!seen.value("listed", false)) {
    probe.encoder_reason = "OBS does not list the Aitum output '" + output->second +
                           "'. Aitum Multistream loads its outputs when OBS starts: restart OBS.";
    return;
  }
  probe.encoder = seen.value("active", false) ? LIVE_CHECK_STREAMING : LIVE_CHECK_NOT_STREAMING;
  const auto stalled = aitum_stalled.find(output->second);
  probe.encoder_stalled = stalled != aitum_stalled.end() && stalled->second;
}

}  // namespace

LiveCheck::LiveCheck(Parts parts, LiveCheckTiming timing)
    : parts_(std::move(parts)), timing_(timing) {}

LiveCheck::~LiveCheck() {
  end_watch();
}

Json LiveCheck::round() {
  const ProfileRecord record = parts_.profile().record;
  const bool obs_on = parts_.encoders.obs_enabled();
  const LiveCheckObsPlan plan =
      obs_on ? live_check_obs_plan(parts_.encoders.obs_settings(),
                                   parts_.aitum_status ? parts_.aitum_status() : Json::object())
             : LiveCheckObsPlan{};
  std::vector<LiveCheckProbe> probes;
  std::vector<std::string> wanted;  // the Aitum outputs to ask OBS about
  for (const auto& platform : PLATFORMS) {
    const std::string id(platform.id);
    const LiveCheckPlatformField fields = live_check_fields(record, id);
    if (!fields.enabled)
      continue;
    LiveCheckProbe probe;
    probe.platform = id;
    probes.push_back(probe);
    const bool on_vmix = record.vmix_enabled && fields.destination != 0;
    if (!on_vmix && obs_on && id != plan.main_platform) {
      if (const auto output = plan.outputs.find(id); output != plan.outputs.end())
        wanted.push_back(output->second);
    }
  }
  // The encoder and platform questions go out together; each is bounded by
  // its own client's time-out.
  std::future<Json> vmix_status;
  if (record.vmix_enabled) {
    vmix_status =
        async_or_inline([url = record.vmix_api_url] { return VMixController(url).get_status(); });
  }
  std::future<std::pair<Json, Json>> obs_status;
  if (obs_on) {
    obs_status = async_or_inline([this, wanted] {
      OBSController& obs = parts_.encoders.obs();
      Json status = obs.get_status();
      Json outputs = Json::object();
      if (!wanted.empty() && status.value("ok", false))
        outputs = obs.get_outputs(wanted);
      return std::make_pair(std::move(status), std::move(outputs));
    });
  }
  std::map<std::string, std::future<ActionResult>> youtube;
  for (const LiveCheckProbe& probe : probes) {
    if (probe.platform != "youtube" && probe.platform != "youtube2")
      continue;
    YouTubeOAuthManager& manager =
        probe.platform == "youtube2" ? parts_.youtube_guest : parts_.youtube;
    if (!manager.connected_cached())
      continue;
    youtube[probe.platform] = async_or_inline([&manager] { return manager.get_live_health(); });
  }
  std::future<ActionResult> facebook;
  for (const LiveCheckProbe& probe : probes) {
    if (probe.platform == "facebook") {
      facebook = async_or_inline([this] { return parts_.facebook.get_live_video_health(); });
    }
  }
  // The answers as they come; what has not come by the first-answer time is
  // published as not answered yet, so the operator is never left guessing.
  std::optional<Json> vmix_answer;
  std::optional<std::pair<Json, Json>> obs_answer;
  std::map<std::string, ActionResult> youtube_answers;
  std::optional<ActionResult> facebook_answer;
  const auto collect = [&](bool wait) {
    const auto ready = [wait](auto& future) {
      return wait || future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };
    if (vmix_status.valid() && ready(vmix_status))
      vmix_answer = vmix_status.get();
    if (obs_status.valid() && ready(obs_status))
      obs_answer = obs_status.get();
    for (auto& [platform, future] : youtube) {
      if (future.valid() && ready(future))
        youtube_answers[platform] = future.get();
    }
    if (facebook.valid() && ready(facebook))
      facebook_answer = facebook.get();
  };
  const auto first_answer = std::chrono::steady_clock::now() + timing_.first_answer;
  const auto wait_until = [&](auto& future) {
    if (future.valid())
      future.wait_until(first_answer);
  };
  wait_until(vmix_status);
  wait_until(obs_status);
  for (auto& [platform, future] : youtube)
    wait_until(future);
  wait_until(facebook);
  collect(false);
  const bool pending = vmix_status.valid() || obs_status.valid() || facebook.valid() ||
                       std::any_of(youtube.begin(), youtube.end(),
                                   [](const auto& entry) { return entry.second.valid(); });
  if (pending)
    publish_partial(assemble(record, obs_on, plan, probes, vmix_answer, obs_answer, youtube_answers,
                             facebook_answer, youtube, facebook.valid(), true));
  collect(true);
  return assemble(record, obs_on, plan, probes, vmix_answer, obs_answer, youtube_answers,
                  facebook_answer, youtube, facebook.valid(), false);
}

Json LiveCheck::assemble(const ProfileRecord& record, bool obs_on, const LiveCheckObsPlan& plan,
                         std::vector<LiveCheckProbe> probes, const std::optional<Json>& vmix_answer,
                         const std::optional<std::pair<Json, Json>>& obs_answer,
                         const std::map<std::string, ActionResult>& youtube_answers,
                         const std::optional<ActionResult>& facebook_answer,
                         const std::map<std::string, std::future<ActionResult>>& youtube_asked,
                         bool facebook_pending, bool partial) {
  const Json vmix = vmix_answer.value_or(Json::object());
  const Json obs = obs_answer ? obs_answer->first : Json::object();
  const Json obs_outputs = obs_answer ? obs_answer->second : Json::object();
  bool obs_stalled = false;
  std::map<std::string, bool> aitum_stalled;
  if (!partial) {
    // Bytes are compared between finished rounds only.
    std::lock_guard lock(mutex_);
    const long long bytes = obs.value("output_bytes", -1LL);
    obs_stalled = obs.value("streaming", false) && bytes >= 0 && bytes <= obs_bytes_;
    obs_bytes_ = bytes;
    const Json seen = obs_outputs.value("wanted", Json::object());
    for (const auto& [name, entry] : seen.items()) {
      const long long now = entry.value("bytes", -1LL);
      const auto before = aitum_bytes_.find(name);
      aitum_stalled[name] = entry.value("active", false) && now >= 0 &&
                            before != aitum_bytes_.end() && now <= before->second;
      aitum_bytes_[name] = now;
    }
  }
  std::vector<std::string> waiting;
  for (LiveCheckProbe& probe : probes) {
    const int destination = live_check_fields(record, probe.platform).destination;
    if (record.vmix_enabled && destination != 0) {
      probe.encoder_name = "vMix";
      probe.carrier = "destination " + std::to_string(destination);
      if (!vmix_answer) {
        probe.encoder_reason = "vMix has not answered yet.";
        waiting.push_back("vMix");
      } else {
        probe.encoder = live_check_flag(vmix, "streaming");
        probe.encoder_idle = probe.encoder == LIVE_CHECK_NOT_STREAMING;
        if (probe.encoder == LIVE_CHECK_UNKNOWN)
          probe.encoder_reason =
              "vMix did not answer. Check that vMix is open and its Web "
              "Controller is on at the address on the Profile tab.";
        const Json numbers = vmix.value("streaming_destinations", Json());
        if (numbers.is_array() && probe.encoder != LIVE_CHECK_UNKNOWN) {
          bool on = false;
          for (const Json& number : numbers)
            on = on || (number.is_number_integer() && number.get<int>() == destination);
          probe.encoder = on ? LIVE_CHECK_STREAMING : LIVE_CHECK_NOT_STREAMING;
        }
        // Else an older vMix: its one flag stands for every destination.
      }
    } else if (obs_on) {
      if (!obs_answer) {
        probe.encoder_name = "OBS";
        probe.encoder_reason = "OBS has not answered yet.";
        waiting.push_back("OBS");
      } else {
        live_check_obs_probe(probe, plan, obs, obs_outputs, obs_stalled, aitum_stalled);
      }
    } else if (record.vmix_enabled) {
      probe.encoder_name = "vMix";
      probe.encoder = LIVE_CHECK_NOT_SENT;
    } else {
      probe.encoder = LIVE_CHECK_NOT_SENT;
    }
    const std::string label = live_check_label(probe.platform);
    if (auto found = youtube_answers.find(probe.platform); found != youtube_answers.end()) {
      live_check_youtube(probe, found->second);
    } else if (youtube_asked.contains(probe.platform)) {
      probe.unknown_reason = "it has not answered yet";
      waiting.push_back(label);
    } else if (probe.platform == "youtube" || probe.platform == "youtube2") {
      probe.unknown_reason = "not signed in";
    } else if (probe.platform == "facebook" && facebook_answer) {
      live_check_facebook(probe, *facebook_answer);
    } else if (probe.platform == "facebook" && facebook_pending) {
      probe.unknown_reason = "it has not answered yet";
      waiting.push_back(label);
    } else {
      probe.unknown_reason = "no public API";
    }
  }
  Json entries = Json::array();
  for (const LiveCheckProbe& probe : probes)
    entries.push_back(live_check_entry(probe));
  Json result = Json::object();
  result["ok"] = live_check_ok(probes);
  result["settled"] = !partial && live_check_settled(probes);
  result["overall"] = live_check_overall(probes);
  result["message"] = live_check_message(probes);
  result["platforms"] = entries;
  const auto now = parts_.wall_now();
  result["checked_at"] = live_check_stamp(now);
  result["checked_at_local"] = live_check_local_time(now);
  if (partial) {
    std::sort(waiting.begin(), waiting.end());
    waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
    std::string names;
    for (std::size_t i = 0; i < waiting.size(); ++i)
      names.append(i == 0 ? "" : (i + 1 == waiting.size() ? " and " : ", ")).append(waiting[i]);
    result["waiting_for"] = waiting;
    result["message"] = "Still waiting for " + names + ". " + result.value("message", "");
  }
  return result;
}

void LiveCheck::publish_partial(Json result) {
  {
    std::lock_guard lock(mutex_);
    result["running"] = running_;
    result_ = std::move(result);
  }
  parts_.notify_ui();
}

ActionResult LiveCheck::run_round() {
  Json result;
  {
    std::lock_guard one_at_a_time(round_mutex_);
    result = round();
  }
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    result["running"] = running_;
    const std::string sentence = result.value("message", "");
    changed = sentence != sentence_;
    sentence_ = sentence;
    result_ = result;
  }
  if (changed)
    parts_.log(std::string("Live check: ").append(result.value("message", "")));
  parts_.notify_ui();
  return _result(result.value("ok", false), result.value("message", ""), {{"live_check", result}});
}

Json LiveCheck::last() const {
  std::lock_guard lock(mutex_);
  return result_;
}

void LiveCheck::watch() {
  const auto until = parts_.wall_now() + timing_.duration;
  for (;;) {
    const ActionResult answer = run_round();
    const bool settled = answer.value("live_check", Json::object()).value("settled", false);
    std::unique_lock lock(mutex_);
    if (settled || stop_ || parts_.wall_now() >= until)
      break;
    wake_.wait_for(lock, timing_.interval, [this] { return stop_; });
    if (stop_)
      break;
  }
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    if (result_.is_object())
      result_["running"] = false;
  }
  parts_.notify_ui();
}

void LiveCheck::start() {
  std::lock_guard control(control_mutex_);
  std::thread previous;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    previous = std::move(thread_);
  }
  wake_.notify_all();
  if (previous.joinable())
    previous.join();
  std::lock_guard lock(mutex_);
  stop_ = false;
  running_ = true;
  obs_bytes_ = -1;
  aitum_bytes_.clear();
  // Until the first round answers, say that it runs rather than show nothing
  // or the last broadcast's sentence.
  result_ = {{"ok", true},
             {"settled", false},
             {"overall", LIVE_OVERALL_CHECKING},
             {"message", LIVE_CHECK_STARTING_MESSAGE},
             {"platforms", Json::array()},
             {"checked_at", nullptr},
             {"checked_at_local", nullptr},
             {"running", true}};
  if (!start_thread(thread_, [this] { watch(); })) {
    running_ = false;
    result_ = {
        {"ok", false},
        {"settled", false},
        {"message", std::string("Could not start the live check: ") + NO_THREAD_REASON + "."},
        {"platforms", Json::array()},
        {"checked_at", nullptr},
        {"running", false}};
  }
}

void LiveCheck::stop() {
  end_watch();
  mark_stopped();
}

void LiveCheck::end_watch() {
  std::lock_guard control(control_mutex_);
  std::thread running;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    running = std::move(thread_);
  }
  wake_.notify_all();
  // The round in progress ends within its clients' time-outs.
  if (running.joinable())
    running.join();
}

void LiveCheck::mark_stopped() {
  // After STOP LIVE the check says so, neutral and with no advice; the last
  // round's sentence and platforms stay readable beside it.
  const auto now = parts_.wall_now();
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    if (result_.is_object() && result_.value("overall", "") != LIVE_OVERALL_STOPPED) {
      const Json last = result_;
      result_ = {{"ok", true},
                 {"settled", true},
                 {"overall", LIVE_OVERALL_STOPPED},
                 {"message", "Stopped at " + live_check_local_time(now) + "."},
                 {"platforms", last.value("platforms", Json::array())},
                 {"last_message", last.value("message", "")},
                 {"checked_at", last.value("checked_at", Json())},
                 {"checked_at_local", last.value("checked_at_local", Json())},
                 {"stopped_at", live_check_stamp(now)},
                 {"stopped_at_local", live_check_local_time(now)},
                 {"running", false}};
      sentence_.clear();
      changed = true;
    }
  }
  if (changed)
    parts_.notify_ui();
}

}  // namespace beaconry
