// BeaconryState: the preflight readiness report. Run on demand only: it
// reads the disk and opens outgoing connections.
#include <future>

#include "core/beaconry_state.h"
#include "core/preflight_checks.h"
#include "model/platform_ids.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

// A flag of the snapshot that counts as true when missing.
bool preflight_enabled(const Json& snapshot, const char* key) {
  const auto found = snapshot.find(key);
  return found == snapshot.end() || found->is_null() || is_truthy(*found);
}

const Json& preflight_object(const Json& snapshot, const char* key) {
  static const Json empty = Json::object();
  const auto found = snapshot.find(key);
  return found != snapshot.end() && found->is_object() ? *found : empty;
}

}  // namespace

ActionResult BeaconryState::get_preflight() {
  const Json ui = get_ui_state();

  // The stream servers of the enabled platforms are probed all at once, while
  // the checks before the internet check run.
  std::vector<IngestProbe> ingest;
  {
    const ProfileRecord record = working_copy();
    const std::pair<bool, const std::string*> platforms[] = {
        {record.facebook_enabled, &record.facebook_stream_server_url},
        {record.youtube_enabled, &record.youtube_stream_server_url},
        {record.tiktok_enabled, &record.tiktok_stream_server_url},
        {record.instagram_enabled, &record.instagram_stream_server_url},
        {record.youtube2_enabled, &record.youtube2_stream_server_url},
    };
    for (std::size_t i = 0; i < std::size(platforms); ++i) {
      if (!platforms[i].first)
        continue;
      if (const auto endpoint = ingest_endpoint(*platforms[i].second))
        ingest.push_back({std::string(PLATFORMS[i].label), *endpoint, false});
    }
  }
  std::vector<TcpEndpoint> ingest_endpoints;
  for (const IngestProbe& probe : ingest)
    ingest_endpoints.push_back(probe.endpoint);
  std::future<std::vector<bool>> ingest_answers = async_or_inline(
      [ingest_endpoints] { return tcp_probe_all(ingest_endpoints, INGEST_PROBE_TIMEOUT); });

  Json items = Json::array();
  const Json& live = preflight_object(ui, "live_status");
  // Only the encoders this profile uses are checked: another site's vMix
  // answering on the network is not this service's concern.
  if (const ProfileRecord record = working_copy(); record.vmix_enabled) {
    const std::optional<std::string> elsewhere =
        vmix_launcher_.launches_locally()
            ? std::nullopt
            : std::optional<std::string>(vmix_address(record.vmix_api_url));
    items.push_back(preflight_vmix_item(flag_of(live, "vmix_connected"),
                                        text_of(preflight_object(ui, "vmix_button"), "state"),
                                        elsewhere));
  }
  if (obs_is_enabled()) {
    const Json obs = get_obs_status();
    items.push_back(preflight_obs_item(obs));
    items.push_back(preflight_aitum_item(obs.value("aitum", Json::object())));
  }
  if (preflight_enabled(ui, "youtube_enabled")) {
    items.push_back(
        preflight_youtube_item(flag_of(preflight_object(ui, "youtube_oauth"), "connected"),
                               flag_of(ui, "youtube_stream_credentials_saved")));
  }
  if (preflight_enabled(ui, "facebook_enabled")) {
    const Json& oauth = preflight_object(ui, "facebook_oauth");
    const Json& assist = preflight_object(ui, "facebook_browser_assist");
    items.push_back(preflight_facebook_item(flag_of(oauth, "connected"),
                                            text_of(oauth, "page_name"), flag_of(assist, "running"),
                                            flag_of(assist, "dependencies_available"),
                                            flag_of(ui, "facebook_stream_credentials_saved")));
  }
  items.push_back(preflight_title_item(text_of(live, "resolved_title")));
  if (auto thumbnail = preflight_thumbnail_item(text_of(ui, "youtube_thumbnail_path")))
    items.push_back(std::move(*thumbnail));
  items.push_back(preflight_disk_item(free_disk_gb(data_dir_)));

  // The endpoints in turn; the first that answers ends the check.
  bool online = false;
  for (const std::string& text : internet_probes_) {
    const auto endpoint = parse_tcp_endpoint(text);
    if (endpoint && tcp_probe_all({*endpoint}, INTERNET_PROBE_TIMEOUT).front()) {
      online = true;
      break;
    }
  }
  items.push_back(preflight_internet_item(
      online, preflight_object(ui, "network").value("upload_mbps", Json(nullptr))));

  const std::vector<bool> answered = ingest_answers.get();
  for (std::size_t i = 0; i < ingest.size() && i < answered.size(); ++i)
    ingest[i].answered = answered[i];
  if (auto item = preflight_ingest_item(ingest))
    items.push_back(std::move(*item));
  return preflight_report(std::move(items));
}

}  // namespace beaconry
