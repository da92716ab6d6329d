// Only the encoders a profile uses are written to, started or checked: an
// OBS-only site never talks to a vMix that answers on the network, and a
// vMix-only site never touches OBS.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_obs_websocket/fake_obs_websocket.h"
#include "workflow_world.h"

namespace beaconry {
namespace {

using testing::WorkflowWorld;

std::vector<std::string> preflight_ids(const Json& report) {
  std::vector<std::string> ids;
  for (const Json& item : report["items"])
    ids.push_back(item["id"]);
  return ids;
}

bool has(const std::vector<std::string>& list, const std::string& entry) {
  return std::find(list.begin(), list.end(), entry) != list.end();
}

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t count = 0;
  for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
    ++count;
  return count;
}

// A world whose preflight probes only loopback ports, with OBS running on a
// fake WebSocket and the fake vMix answering whatever the profile says.
struct EncoderUseWorld {
  testing::ClosedPort internet;
  WorkflowWorld world{true, [this](StateOptions& options) {
                        options.internet_probes = {"127.0.0.1:" + std::to_string(internet.port())};
                      }};
  testing::FakeObsWebSocket obs;

  EncoderUseWorld(bool vmix, bool obs_on) {
    testing::write_obs_install(world.dir() / "obs", obs.port());
    world.obs_processes.running = true;
    EXPECT_EQ(world.state->set_obs_settings({{"enabled", obs_on}})["ok"], true);
    world.state->apply_current_values(
        {{"vmix_enabled", vmix},
         {"youtube_enabled", true},
         {"youtube_stream_server_url",
          "rtmp://127.0.0.1:" + std::to_string(internet.port()) + "/live2"}});
    EXPECT_EQ(world.state->set_stream_key("youtube", testing::kWorkflowYouTubeKey)["ok"], true);
    world.vmix.clear_calls();
  }

  std::size_t obs_requests(const std::string& type) const {
    const auto types = obs.request_types();
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
  }
};

TEST(WorkflowEncoderUse, PrepareAndPreflightTouchOnlyTheProfilesEncoders) {
  struct Case {
    const char* name;
    bool vmix;
    bool obs;
  };
  for (const Case& c :
       {Case{"OBS only", false, true}, Case{"vMix only", true, false}, Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    EncoderUseWorld use(c.vmix, c.obs);
    WorkflowWorld& world = use.world;

    const ActionResult prepared = world.state->prepare_stream();
    EXPECT_EQ(world.vmix.function_calls().empty(), !c.vmix) << prepared.dump(2);
    EXPECT_EQ(world.vmix_calls("StreamingSetKey").size(), c.vmix ? 1u : 0u);
    EXPECT_EQ(use.obs_requests("SetStreamServiceSettings"), c.obs ? 1u : 0u);
    const std::string summary = text_of(prepared["destinations"], "message");
    EXPECT_EQ(summary.find("vMix") != std::string::npos, c.vmix) << summary;
    EXPECT_EQ(summary.find("OBS") != std::string::npos, c.obs) << summary;
    if (c.obs) {
      EXPECT_EQ(use.obs.stream_settings()["streamServiceSettings"]["key"],
                testing::kWorkflowYouTubeKey);
    }

    // A stream-key push names the platform and leaves an unused vMix alone.
    world.vmix.clear_calls();
    const ActionResult one = world.state->push_vmix_destination("youtube");
    EXPECT_EQ(world.vmix.function_calls().empty(), !c.vmix) << one.dump(2);
    if (!c.vmix) {
      EXPECT_EQ(one["message"], "vMix is disabled for this profile.");
      EXPECT_EQ(one.value("skipped", false), true);
    }

    const Json report = world.state->get_preflight();
    const auto ids = preflight_ids(report);
    EXPECT_EQ(has(ids, "vmix"), c.vmix) << report.dump(2);
    EXPECT_EQ(has(ids, "obs"), c.obs) << report.dump(2);
    EXPECT_EQ(has(ids, "aitum"), c.obs) << report.dump(2);
    world.expect_no_secrets(world.log_text());
  }
}

// The Facebook live video Prepare creates brings a fresh key: it goes into
// the encoders in use, and the vMix push is logged once.
TEST(WorkflowEncoderUse, ANewFacebookLiveVideoKeyGoesToTheEncodersInUse) {
  for (const bool vmix : {true, false}) {
    SCOPED_TRACE(vmix ? "vMix only" : "OBS only");
    EncoderUseWorld use(vmix, !vmix);
    WorkflowWorld& world = use.world;
    ASSERT_EQ(world.state->set_obs_settings({{"main_platform", "facebook"}})["ok"], true);
    // A connected Page with no live video yet: Prepare creates one.
    world.graph.register_app("555000111", "meta-app-secret-4f9a");
    world.graph.add_page({"20001", "Grace Live", 150, std::nullopt});
    ASSERT_TRUE(world.youtube.credentials.set_secret(FACEBOOK_PAGE_ID_SECRET, "20001")["ok"]);
    ASSERT_TRUE(world.youtube.credentials.set_secret(
        FACEBOOK_PAGE_ACCESS_TOKEN_SECRET,
        world.graph.issue_page_token("20001", "555000111"))["ok"]);
    world.state->apply_current_values({{"facebook_enabled", true}, {"youtube_enabled", false}});

    const ActionResult prepared = world.state->prepare_stream();
    ASSERT_FALSE(world.graph.live_videos().empty()) << prepared.dump(2);
    const std::string fresh_key = world.graph.live_videos().back().stream_key;
    const std::string log = world.log_text();
    if (vmix) {
      EXPECT_EQ(count_of(log, "Updated vMix destination 2 for Facebook."), 1u) << log;
      EXPECT_EQ(world.vmix_calls("StreamingSetKey").back().value, "1," + fresh_key);
      EXPECT_EQ(use.obs_requests("SetStreamServiceSettings"), 0u);
    } else {
      EXPECT_TRUE(world.vmix.function_calls().empty()) << log;
      EXPECT_EQ(log.find("vMix destination"), std::string::npos) << log;
      EXPECT_EQ(use.obs.stream_settings()["streamServiceSettings"]["key"], fresh_key);
    }

    // Settings' Create Live: the same encoders, and the sentence names the one used.
    const ActionResult created = world.state->create_facebook_live_video();
    const std::string newest = world.graph.live_videos().back().stream_key;
    ASSERT_NE(newest, fresh_key);
    if (vmix) {
      EXPECT_EQ(created["message"],
                "Created Facebook LiveVideo and pushed its fresh stream key to vMix.");
      EXPECT_EQ(world.vmix_calls("StreamingSetKey").back().value, "1," + newest);
    } else {
      EXPECT_EQ(created["message"],
                "Created Facebook LiveVideo and pushed its fresh stream key to OBS.");
      EXPECT_EQ(use.obs.stream_settings()["streamServiceSettings"]["key"], newest);
      EXPECT_TRUE(world.vmix.function_calls().empty());
    }
    world.expect_no_secrets(created.dump());
  }
}

}  // namespace
}  // namespace beaconry
