#include "core/preflight_checks.h"

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/action_result.h"
#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "platform/sockets.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

std::string preflight_one_decimal(double value, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), format, value);
  return buf;
}

std::optional<int> preflight_port(std::string_view text) {
  int port = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
    return std::nullopt;
  return port;
}

// One connect within the time left before `deadline`.
bool preflight_connects(const TcpEndpoint& endpoint,
                        std::chrono::steady_clock::time_point deadline) {
  std::vector<SocketAddress> addresses;
  if (!resolve_stream_addresses(endpoint.host, endpoint.port, false, addresses).empty())
    return false;
  for (const SocketAddress& address : addresses) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    const std::optional<int> attempted = connect_within(address, left);
    if (!attempted)
      continue;
    const bool connected = *attempted == 0;
    if (connected)
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
  }
  return false;
}

}  // namespace

std::string TcpEndpoint::text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<TcpEndpoint> parse_tcp_endpoint(const std::string& raw) {
  const std::string text = trim(raw);
  std::string host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    port = std::string_view(text).substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || text.find(':') != colon)
      return std::nullopt;
    host = text.substr(0, colon);
    port = std::string_view(text).substr(colon + 1);
  }
  const std::optional<int> number = preflight_port(port);
  if (host.empty() || !number)
    return std::nullopt;
  return TcpEndpoint{host, *number};
}

std::vector<std::string> internet_probes_from_environment() {
  const std::string text = env_value("ORVANE_INTERNET_PROBES").value_or(DEFAULT_INTERNET_PROBES);
  std::vector<std::string> probes;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string part = trim(text.substr(start, comma - start));
    if (parse_tcp_endpoint(part))
      probes.push_back(part);
    if (comma == std::string::npos)
      break;
    start = comma + 1;
  }
  if (probes.empty())
    return {"1.1.1.1:443", "8.8.8.8:53"};
  return probes;
}

std::optional<TcpEndpoint> ingest_endpoint(const std::string& raw) {
  const std::string url = trim(raw);
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos)
    return std::nullopt;
  const std::string scheme = to_lower_ascii(url.substr(0, scheme_end));
  int port = 0;
  if (scheme == "rtmp") {
    port = 1935;
  } else if (scheme == "rtmps") {
    port = 443;
  } else {
    return std::nullopt;
  }
  std::string authority = url.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos)
    authority = authority.substr(at + 1);
  std::string host = authority;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos)
      return std::nullopt;
    host = authority.substr(1, close - 1);
    const std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return std::nullopt;
      const auto given = preflight_port(std::string_view(rest).substr(1));
      if (!given)
        return std::nullopt;
      port = *given;
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    const auto given = preflight_port(std::string_view(authority).substr(colon + 1));
    if (!given)
      return std::nullopt;
    port = *given;
  }
  if (host.empty())
    return std::nullopt;
  return TcpEndpoint{host, port};
}

std::vector<bool> tcp_probe_all(const std::vector<TcpEndpoint>& endpoints,
                                std::chrono::milliseconds timeout) {
  // Each probe runs on its own detached thread: a name lookup cannot be
  // cut short, so the answer is taken at the deadline and a late probe
  // finishes on its own.
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> results;  // -1 while running
    std::size_t pending = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.assign(endpoints.size(), -1);
  shared->pending = endpoints.size();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    const bool started = start_detached([shared, endpoint = endpoints[i], deadline, i] {
      const bool ok = preflight_connects(endpoint, deadline);
      std::lock_guard lock(shared->mutex);
      shared->results[i] = ok ? 1 : 0;
      --shared->pending;
      shared->done.notify_all();
    });
    if (!started) {  // not probed: it counts as not answering
      std::lock_guard lock(shared->mutex);
      shared->results[i] = 0;
      --shared->pending;
    }
  }
  std::unique_lock lock(shared->mutex);
  // A little past the deadline: the probes' own time-outs end them first.
  shared->done.wait_until(lock, deadline + std::chrono::milliseconds(200),
                          [&] { return shared->pending == 0; });
  std::vector<bool> answered;
  for (const int result : shared->results)
    answered.push_back(result == 1);
  return answered;
}

Json preflight_item(const std::string& id, const std::string& label, const std::string& status,
                    const std::string& detail) {
  Json item = Json::object();
  item["id"] = id;
  item["label"] = label;
  item["status"] = status;
  item["detail"] = detail;
  return item;
}

Json preflight_vmix_item(bool connected, const std::string& button_state,
                         const std::optional<std::string>& elsewhere) {
  if (connected && (button_state == "ready" || button_state == "streaming"))
    return preflight_item("vmix", "vMix ready", "ok",
                          "vMix running with the church preset loaded.");
  if (connected) {
    return preflight_item("vmix", "vMix preset", "warn",
                          "vMix is running but the church preset is not loaded — click Run vMix.");
  }
  if (elsewhere) {
    return preflight_item(
        "vmix", "vMix", "fail",
        "vMix is not answering at " + *elsewhere + " — start vMix on that computer.");
  }
  return preflight_item("vmix", "vMix", "fail", "vMix is not running — click Run vMix.");
}

Json preflight_obs_item(const Json& obs) {
  if (flag_of(obs, "connected")) {
    std::string detail = "Connected to OBS " + text_of(obs, "obs_version");
    while (!detail.empty() && (detail.back() == ' ' || detail.back() == '\t'))
      detail.pop_back();
    return preflight_item("obs", "OBS ready", "ok", detail);
  }
  if (!flag_of(obs, "websocket_found"))
    return preflight_item("obs", "OBS", "fail", "OBS Studio was not found on this PC.");
  if (!flag_of(obs, "websocket_enabled")) {
    return preflight_item("obs", "OBS WebSocket", "fail",
                          "Enable it in OBS > Tools > WebSocket Server Settings.");
  }
  const std::string message = text_of(obs, "message");
  return preflight_item("obs", "OBS", "fail", message.empty() ? "Could not reach OBS." : message);
}

Json preflight_aitum_item(const Json& aitum) {
  if (!flag_of(aitum, "installed")) {
    return preflight_item("aitum", "Aitum Multistream", "warn",
                          "Plugin not installed — only the main OBS destination will stream.");
  }
  const Json outputs = aitum.is_object() ? aitum.value("outputs", Json::array()) : Json::array();
  std::string missing;
  std::size_t count = 0;
  if (outputs.is_array()) {
    for (const Json& output : outputs) {
      ++count;
      if (!flag_of(output, "has_key"))
        missing += (missing.empty() ? "" : ", ") + text_of(output, "name");
    }
  }
  if (!missing.empty())
    return preflight_item("aitum", "Aitum outputs", "warn",
                          "No stream key set for: " + missing + ".");
  return preflight_item(
      "aitum", "Aitum Multistream", "ok",
      std::to_string(count) + " extra destination" + (count == 1 ? "" : "s") + " configured.");
}

Json preflight_youtube_item(bool connected, bool key_saved) {
  if (connected)
    return preflight_item("youtube", "YouTube connected", "ok",
                          "Ready to push titles/description.");
  if (key_saved) {
    return preflight_item("youtube", "YouTube", "warn",
                          "Stream key saved, but not connected for title/thumbnail push.");
  }
  return preflight_item("youtube", "YouTube", "fail", "Not connected and no stream key set.");
}

Json preflight_facebook_item(bool connected, const std::string& page_name, bool assist_running,
                             bool assist_available, bool key_saved) {
  if (connected) {
    return preflight_item("facebook", "Facebook connected", "ok",
                          page_name.empty() ? "Connected via OAuth." : page_name);
  }
  if (assist_running) {
    return preflight_item("facebook", "Facebook (Browser Assist)", "ok",
                          "Browser Assist session is running.");
  }
  if (assist_available) {
    return preflight_item("facebook", "Facebook", "warn",
                          "Browser Assist is available but not connected yet.");
  }
  if (key_saved)
    return preflight_item("facebook", "Facebook", "warn", "Stream key saved only — no title push.");
  return preflight_item("facebook", "Facebook", "fail", "Not connected (OAuth or Browser Assist).");
}

Json preflight_title_item(const std::string& resolved_title) {
  const std::string title = trim(resolved_title);
  if (title.empty())
    return preflight_item("title", "Live title", "warn", "The live title is empty.");
  return preflight_item("title", "Live title set", "ok", std::string(utf8_prefix(title, 80)));
}

std::optional<Json> preflight_thumbnail_item(const std::string& raw) {
  const std::string path = trim(raw);
  if (path.empty())
    return std::nullopt;
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec)) {
    return preflight_item("thumbnail", "Thumbnail ready", "ok",
                          std::filesystem::path(path).filename().string());
  }
  return preflight_item("thumbnail", "Thumbnail", "fail", "File not found: " + path);
}

Json preflight_disk_item(std::optional<double> free_gb) {
  if (!free_gb)
    return preflight_item("disk", "Disk space", "warn", "Could not read free disk space.");
  if (*free_gb < 2) {
    return preflight_item(
        "disk", "Disk space", "fail",
        preflight_one_decimal(*free_gb, "Only %.1f GB free — too low for recording."));
  }
  if (*free_gb < 10) {
    return preflight_item(
        "disk", "Disk space", "warn",
        preflight_one_decimal(*free_gb, "%.1f GB free — low for a long recording."));
  }
  return preflight_item("disk", "Disk space", "ok",
                        preflight_one_decimal(*free_gb, "%.0f GB free."));
}

Json preflight_internet_item(bool online, const Json& upload_mbps) {
  if (!online)
    return preflight_item("internet", "Internet", "fail", "No internet connection detected.");
  if (upload_mbps.is_number() && upload_mbps.get<double>() > 0) {
    return preflight_item(
        "internet", "Internet", "ok",
        preflight_one_decimal(upload_mbps.get<double>(), "Online (↑ %.1f Mbps now)."));
  }
  return preflight_item("internet", "Internet", "ok", "Online.");
}

std::optional<Json> preflight_ingest_item(const std::vector<IngestProbe>& probes) {
  if (probes.empty())
    return std::nullopt;
  std::string detail;
  for (const IngestProbe& probe : probes) {
    if (probe.answered)
      continue;
    if (!detail.empty())
      detail += ' ';
    detail += probe.label + "'s stream server did not answer (" + probe.endpoint.text() +
              "). Check the firewall or the server URL in the profile.";
  }
  if (!detail.empty())
    return preflight_item("ingest", "Stream servers", "warn", detail);
  return preflight_item(
      "ingest", "Stream servers", "ok",
      probes.size() == 1 ? "The stream server answered." : "Every stream server answered.");
}

std::optional<double> free_disk_gb(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return std::nullopt;
  // What an unprivileged user may still write.
  const std::filesystem::space_info space = std::filesystem::space(folder, ec);
  if (ec)
    return std::nullopt;
  return static_cast<double>(space.available) / 1073741824.0;
}

Json preflight_report(Json items) {
  bool ready = true;
  bool warnings = false;
  for (const Json& item : items) {
    const std::string status = text_of(item, "status");
    ready = ready && status != "fail";
    warnings = warnings || status == "warn";
  }
  Json report = Json::object();
  report["ok"] = true;
  report["ready"] = ready;
  report["warnings"] = warnings;
  report["items"] = std::move(items);
  return report;
}

}  // namespace beaconry
