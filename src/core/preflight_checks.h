#pragma once
// The readiness items of the preflight report, each built from the values it
// reads, and the TCP probes behind the internet and stream-server checks.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json_writer.h"

namespace beaconry {

inline constexpr std::chrono::milliseconds INTERNET_PROBE_TIMEOUT{1000};
inline constexpr std::chrono::milliseconds INGEST_PROBE_TIMEOUT{2000};
// Cloudflare's public resolver on 443, then Google's public DNS on 53.
inline constexpr const char* DEFAULT_INTERNET_PROBES = "1.1.1.1:443,8.8.8.8:53";

struct TcpEndpoint {
  std::string host;
  int port = 0;
  std::string text() const;  // host:port, an IPv6 host in brackets
};

// "host:port" or "[v6]:port"; nothing for anything else.
std::optional<TcpEndpoint> parse_tcp_endpoint(const std::string& text);
// ORVANE_INTERNET_PROBES (comma-separated host:port), else the defaults.
std::vector<std::string> internet_probes_from_environment();
// The host and port of an rtmp:// or rtmps:// stream server URL (1935 and
// 443 when none is given); nothing for another scheme or no host.
std::optional<TcpEndpoint> ingest_endpoint(const std::string& url);

// Connects to every endpoint at once, each within `timeout` (name lookup
// included); true for each that accepted. Closes at once, sends nothing.
// Returns within about `timeout` whatever the endpoints do.
std::vector<bool> tcp_probe_all(const std::vector<TcpEndpoint>& endpoints,
                                std::chrono::milliseconds timeout);

Json preflight_item(const std::string& id, const std::string& label, const std::string& status,
                    const std::string& detail);

// `elsewhere`: the address of a vMix on another computer, which only the
// operator there can start.
Json preflight_vmix_item(bool connected, const std::string& button_state,
                         const std::optional<std::string>& elsewhere = std::nullopt);
// From get_obs_status: the OBS item and the Aitum Multistream item.
Json preflight_obs_item(const Json& obs_status);
Json preflight_aitum_item(const Json& aitum_status);
Json preflight_youtube_item(bool connected, bool key_saved);
Json preflight_facebook_item(bool connected, const std::string& page_name, bool assist_running,
                             bool assist_available, bool key_saved);
Json preflight_title_item(const std::string& resolved_title);
// Nothing when no thumbnail path is set.
std::optional<Json> preflight_thumbnail_item(const std::string& path);
// Free space in GB (2^30 bytes), or nothing when it could not be read.
Json preflight_disk_item(std::optional<double> free_gb);
Json preflight_internet_item(bool online, const Json& upload_mbps);

struct IngestProbe {
  std::string label;  // the platform's label
  TcpEndpoint endpoint;
  bool answered = false;
};
// Nothing when there was no stream server to probe.
std::optional<Json> preflight_ingest_item(const std::vector<IngestProbe>& probes);

// Free bytes / 2^30 on the volume holding `folder` (created when missing).
std::optional<double> free_disk_gb(const std::filesystem::path& folder);

// {ok, ready, warnings, items}.
Json preflight_report(Json items);

}  // namespace beaconry
