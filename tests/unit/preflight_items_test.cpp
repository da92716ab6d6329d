/*
 * Checks the rows of the preflight list and the verdict drawn from them. Each row is a JSON object
 * with a status of "ok", "warn" or "fail" and a detail text for the operator, and most tests build
 * the input by hand and compare these. The thumbnail and disk checks use a real temp folder, and
 * the probe list is read from environment variables.
 */
#include <gtest/gtest.h>

#include "core/preflight_checks.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

// A row without a detail reads as "", so it fails as a text mismatch and not as an exception.
std::string detail(const Json& item) {
  return item.value("detail", "");
}

TEST(PreflightItems, AitumCountsAndMissingKeys) {
  const auto output = [](const char* name, bool key) {
    return Json{{"name", name}, {"has_key", key}};
  };
  EXPECT_EQ(detail(preflight_aitum_item({{"installed", true}, {"outputs", Json::array()}})),
            "0 extra destinations configured.");
  EXPECT_EQ(detail(preflight_aitum_item({{"installed", true}, {"outputs", {output("A", true)}}})),
            "1 extra destination configured.");
  // "YT" has its key and is left out, and the names without one keep the order of the outputs.
  const Json missing = preflight_aitum_item(
      {{"installed", true},
       {"outputs", {output("TikTok", false), output("YT", true), output("Instagram", false)}}});
  EXPECT_EQ(missing["status"], "warn");
  EXPECT_EQ(missing["label"], "Aitum outputs");
  EXPECT_EQ(detail(missing), "No stream key set for: TikTok, Instagram.");
  EXPECT_EQ(preflight_aitum_item({{"installed", false}})["label"], "Aitum Multistream");
}

TEST(PreflightItems, ObsRowsInOrder) {
  EXPECT_EQ(detail(preflight_obs_item({{"connected", true}, {"obs_version", "29.0.2"}})),
            "Connected to OBS 29.0.2");
  EXPECT_EQ(detail(preflight_obs_item({{"connected", true}, {"obs_version", ""}})),
            "Connected to OBS");
  EXPECT_EQ(preflight_obs_item({{"websocket_found", true}, {"websocket_enabled", false}})["label"],
            "OBS WebSocket");
  // A message that comes with the status is shown as it is; the general text below is used when
  // there is none.
  EXPECT_EQ(detail(preflight_obs_item({{"websocket_found", true},
                                       {"websocket_enabled", true},
                                       {"message", "OBS support is turned off."}})),
            "OBS support is turned off.");
  EXPECT_EQ(detail(preflight_obs_item({{"websocket_found", true}, {"websocket_enabled", true}})),
            "Could not reach OBS.");
}

TEST(PreflightItems, TitleThumbnailDiskAndInternet) {
  // Blanks are trimmed before the cut to 80. Cutting first would spend two places on the leading
  // blanks and leave 78 letters.
  EXPECT_EQ(detail(preflight_title_item("  " + std::string(100, 'T') + " ")), std::string(80, 'T'));
  EXPECT_EQ(preflight_title_item(" \t")["status"], "warn");

  testing::TempDir dir;
  // A blank path gives no row at all, since a thumbnail is optional. A path that leads to a folder
  // fails just like a missing file.
  EXPECT_FALSE(preflight_thumbnail_item("  "));
  const Json folder = *preflight_thumbnail_item(dir.path().string());
  EXPECT_EQ(folder["status"], "fail");
  EXPECT_EQ(detail(folder), "File not found: " + dir.path().string());
  testing::write_file(dir / "t.png", "png");
  EXPECT_EQ(detail(*preflight_thumbnail_item((dir / "t.png").string())), "t.png");

  // The value 2.0 already belongs to "warn", so the failing range ends just below it. The "ok"
  // text drops the decimals: 10.0 is shown as "10 GB".
  const struct {
    std::optional<double> gb;
    const char* status;
    const char* text;
  } disks[] = {
      {1.5, "fail", "Only 1.5 GB free — too low for recording."},
      {2.0, "warn", "2.0 GB free — low for a long recording."},
      {10.0, "ok", "10 GB free."},
      {std::nullopt, "warn", "Could not read free disk space."},
  };
  for (const auto& disk : disks) {
    const Json item = preflight_disk_item(disk.gb);
    EXPECT_EQ(item["status"], disk.status);
    EXPECT_EQ(detail(item), disk.text);
  }
  // An upload speed of zero or null is left out of the text; 3.456 is rounded to 3.5.
  EXPECT_EQ(detail(preflight_internet_item(true, 0)), "Online.");
  EXPECT_EQ(detail(preflight_internet_item(true, nullptr)), "Online.");
  EXPECT_EQ(detail(preflight_internet_item(true, 3.456)), "Online (↑ 3.5 Mbps now).");
  EXPECT_EQ(preflight_internet_item(false, 3.0)["status"], "fail");
  // Neither "new" nor "data" exists yet, so the space has to be measured on a parent folder that
  // does.
  ASSERT_TRUE(free_disk_gb(dir.path() / "new" / "data"));
}

TEST(PreflightItems, VerdictOverTheList) {
  const Json ok = preflight_item("a", "A", "ok", ".");
  const Json warn = preflight_item("b", "B", "warn", ".");
  const Json fail = preflight_item("c", "C", "fail", ".");
  // A warning leaves the report ready and a failure does not, nor does a failure set "warnings".
  // "ok" stays true even for the blocked report, so callers must read "ready" for the verdict.
  const Json warnings_only = preflight_report({ok, warn});
  EXPECT_EQ(warnings_only["ready"], true);
  EXPECT_EQ(warnings_only["warnings"], true);
  const Json blocked = preflight_report({ok, fail});
  EXPECT_EQ(blocked["ready"], false);
  EXPECT_EQ(blocked["warnings"], false);
  EXPECT_EQ(blocked["ok"], true);
}

TEST(PreflightItems, StreamServerAddresses) {
  // A missing port comes from the scheme, in any letter case: 1935 for rtmp and 443 for rtmps.
  // User name and password are dropped. Another scheme, an empty host or a port above 65535, such
  // as 99999, gives no endpoint.
  const struct {
    const char* url;
    const char* endpoint;  // empty: not probed
  } cases[] = {
      {"rtmps://live-api-s.facebook.com:443/rtmp/", "live-api-s.facebook.com:443"},
      {"rtmp://a.rtmp.youtube.com/live2", "a.rtmp.youtube.com:1935"},
      {"RTMPS://host.example/app", "host.example:443"},
      {"rtmp://user:pw@host.example:1936/x", "host.example:1936"},
      {"rtmp://[::1]:1935/live", "[::1]:1935"},
      {"https://example.com/", ""},
      {"rtmp://:1935/x", ""},
      {"rtmp://host:99999/x", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const auto endpoint = ingest_endpoint(c.url);
    EXPECT_EQ(endpoint ? endpoint->text() : "", c.endpoint) << c.url;
  }
  IngestProbe answered{"YouTube", {"a.example", 1935}, true};
  IngestProbe silent{"Facebook", {"live-api-s.facebook.com", 443}, false};
  EXPECT_FALSE(preflight_ingest_item({}));
  EXPECT_EQ((*preflight_ingest_item({answered}))["status"], "ok");
  // One silent server is enough for a warning, and the text names that one and not the server that
  // answered.
  const Json warn = *preflight_ingest_item({answered, silent});
  EXPECT_EQ(warn["id"], "ingest");
  EXPECT_EQ(warn["status"], "warn");
  EXPECT_EQ(detail(warn),
            "Facebook's stream server did not answer (live-api-s.facebook.com:443). Check the "
            "firewall or the server URL in the profile.");
}

TEST(PreflightItems, InternetProbesFromTheEnvironment) {
  testing::EnvGuard env;
  // Entries are split at commas and trimmed. "nonsense" has no port and "host:0" has port zero, so
  // both are dropped without spoiling the rest.
  env.set("ORVANE_INTERNET_PROBES", " 127.0.0.1:1 , nonsense, host:0, [::1]:53");
  EXPECT_EQ(internet_probes_from_environment(),
            (std::vector<std::string>{"127.0.0.1:1", "[::1]:53"}));
  // When no entry survives, the built-in pair is used, the same as with the variable unset.
  env.set("ORVANE_INTERNET_PROBES", "nothing usable");
  EXPECT_EQ(internet_probes_from_environment(),
            (std::vector<std::string>{"1.1.1.1:443", "8.8.8.8:53"}));
  env.unset("ORVANE_INTERNET_PROBES");
  EXPECT_EQ(internet_probes_from_environment().size(), 2u);
  // The brackets keep the address's own colons apart from the port and are not part of the host.
  EXPECT_EQ(parse_tcp_endpoint("[::1]:53")->host, "::1");
}

}  // namespace
}  // namespace beaconry
