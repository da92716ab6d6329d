// The preflight report over real loopback listeners.
#include <gtest/gtest.h>
#include <poll.h>

#include "dashboard_world.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> ids_of(const Json& report) {
  std::vector<std::string> ids;
  for (const Json& item : report["items"])
    ids.push_back(item["id"]);
  return ids;
}

const Json& item_of(const Json& report, const std::string& id) {
  for (const Json& item : report["items"]) {
    if (item["id"] == id)
      return item;
  }
  static const Json none = Json::object();
  return none;
}

class PreflightTest : public DashboardWorld {
 protected:
  ClosedPort closed;
  std::string rtmp(int port, const char* scheme = "rtmp") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/live2";
  }
  Json off_profile() const {
    return {{"vmix_enabled", false},   {"facebook_enabled", false},  {"youtube_enabled", false},
            {"tiktok_enabled", false}, {"instagram_enabled", false}, {"youtube2_enabled", false}};
  }
};

TEST_F(PreflightTest, ReadyWithWarnings) {
  SilentListener second;
  StateOptions o = options();
  o.internet_probes.push_back("127.0.0.1:" + std::to_string(second.port()));
  make_state(std::move(o));
  Json profile = off_profile();
  profile["youtube_enabled"] = true;
  profile["youtube_stream_server_url"] = rtmp(answering.port());
  profile["title_template"] = "Sunday service";
  state->apply_current_values(profile);
  ASSERT_TRUE(state->set_stream_key("youtube", "abcd-efgh-ijkl-mnop")["ok"].get<bool>());

  const Json report = state->get_preflight();
  EXPECT_EQ(ids_of(report),
            (std::vector<std::string>{"youtube", "title", "disk", "internet", "ingest"}));
  EXPECT_EQ(item_of(report, "youtube")["status"], "warn");
  EXPECT_EQ(item_of(report, "title")["detail"], "Sunday service");
  EXPECT_EQ(item_of(report, "internet")["detail"], "Online.");
  EXPECT_EQ(item_of(report, "ingest")["status"], "ok");
  EXPECT_EQ(report["ready"], true);
  EXPECT_EQ(report["warnings"], true);
  // The first endpoint answered, so the second was never tried.
  pollfd pending{second.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pending, 1, 0), 0);
}

TEST_F(PreflightTest, BlockedWhenVmixIsDownAndNothingIsOnline) {
  StateOptions o = options();
  ClosedPort second;
  o.internet_probes = {"127.0.0.1:" + std::to_string(closed.port()),
                       "127.0.0.1:" + std::to_string(second.port())};
  make_state(std::move(o));
  Json profile = off_profile();
  profile["vmix_enabled"] = true;
  profile["vmix_api_url"] = "http://127.0.0.1:" + std::to_string(closed.port()) + "/api";
  profile["facebook_enabled"] = true;
  profile["facebook_stream_server_url"] = rtmp(closed.port(), "rtmps");
  profile["youtube_thumbnail_path"] = (dir / "missing.png").string();
  state->apply_current_values(profile);

  const Json report = state->get_preflight();
  EXPECT_EQ(ids_of(report), (std::vector<std::string>{"vmix", "facebook", "title", "thumbnail",
                                                      "disk", "internet", "ingest"}));
  EXPECT_EQ(item_of(report, "ingest")["status"], "warn");
  // vMix cannot run on this system: the item names the computer to start it on.
  EXPECT_EQ(item_of(report, "vmix")["detail"],
            "vMix is not answering at 127.0.0.1:" + std::to_string(closed.port()) +
                " — start vMix on that computer.");
  EXPECT_EQ(item_of(report, "facebook")["detail"], "Not connected (OAuth or Browser Assist).");
  EXPECT_EQ(item_of(report, "internet")["detail"], "No internet connection detected.");
  EXPECT_EQ(item_of(report, "thumbnail")["status"], "fail");
  EXPECT_EQ(report["ready"], false);
}

TEST_F(PreflightTest, ObsAndAitumItemsFollowObsUse) {
  make_state();
  state->apply_current_values(off_profile());
  ASSERT_TRUE(state->set_obs_settings({{"enabled", true}})["ok"].get<bool>());
  const Json report = state->get_preflight();
  EXPECT_EQ(ids_of(report),
            (std::vector<std::string>{"obs", "aitum", "title", "disk", "internet"}));
  EXPECT_EQ(item_of(report, "obs")["detail"], "OBS Studio was not found on this PC.");
  EXPECT_EQ(item_of(report, "aitum")["status"], "warn");
}

TEST_F(PreflightTest, StreamServersAreProbedTogether) {
  UnansweringListener dropped;
  make_state();
  Json profile = off_profile();
  for (const char* platform : {"facebook", "tiktok", "instagram"}) {
    profile[std::string(platform) + "_enabled"] = true;
    profile[std::string(platform) + "_stream_server_url"] = rtmp(dropped.port(), "rtmps");
  }
  profile["youtube_enabled"] = true;
  profile["youtube_stream_server_url"] = rtmp(answering.port());
  state->apply_current_values(profile);

  const auto started = std::chrono::steady_clock::now();
  const Json report = state->get_preflight();
  const auto took = std::chrono::steady_clock::now() - started;
  const Json& ingest = item_of(report, "ingest");
  EXPECT_EQ(ids_of(report).back(), "ingest");
  EXPECT_EQ(ingest["status"], "warn");
  const std::string detail = ingest["detail"];
  const std::string where = "(127.0.0.1:" + std::to_string(dropped.port()) + ")";
  EXPECT_NE(detail.find("Facebook's stream server did not answer " + where +
                        ". Check the firewall or the server URL in the profile."),
            std::string::npos);
  EXPECT_NE(detail.find("TikTok's"), std::string::npos);
  EXPECT_NE(detail.find("Instagram's"), std::string::npos);
  EXPECT_EQ(detail.find("YouTube"), std::string::npos);
  // Three silent servers of 2 s each, probed one after another, cannot take
  // less than 6 s; probed together they take one time-out. The bound leaves
  // a loaded machine 3.5 s of slack, so only the one-after-another fault fails.
  EXPECT_LT(took, 5500ms);
}

}  // namespace
}  // namespace beaconry::testing
