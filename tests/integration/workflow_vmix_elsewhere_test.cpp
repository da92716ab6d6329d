// vMix is a Windows program: on this system it is always another computer on
// the network. Nothing here tries to start it; START LIVE waits for it and
// says where, the church preset is compared by file name, and vMix is told to
// open the path configured for its own computer.
#include <gtest/gtest.h>

#include <thread>

#include "workflow_world.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::WorkflowWorld;

const Json& preflight_item(const Json& report, const std::string& id) {
  for (const Json& item : report["items"]) {
    if (item["id"] == id)
      return item;
  }
  static const Json none = Json::object();
  return none;
}

struct ElsewhereWorld {
  testing::ClosedPort internet;
  WorkflowWorld world;

  explicit ElsewhereWorld(bool vmix_running)
      : world(vmix_running, [this](StateOptions& options) {
          // No program named: the system's own answer decides (the world
          // puts the variable back afterwards).
          ::unsetenv("ORVANE_VMIX_EXE");
          options.internet_probes = {"127.0.0.1:" + std::to_string(internet.port())};
        }) {}

  std::string address() const {
    const std::string url = text_of(profile_to_json(world.state->working_copy()), "vmix_api_url");
    const std::size_t host = url.find("//") + 2;
    return url.substr(host, url.find('/', host) - host);
  }
};

TEST(VMixElsewhere, StartLiveWaitsForItsAddressAndNothingIsLaunched) {
  ElsewhereWorld elsewhere(false);
  WorkflowWorld& world = elsewhere.world;
  const std::string where = elsewhere.address();
  ASSERT_EQ(world.state->get_vmix_settings()["runs_here"], false);

  const ActionResult refused = world.state->start_live();
  EXPECT_EQ(refused["message"],
            "vMix is not answering at " + where +
                ", so nothing was sent to Facebook or YouTube. Start vMix on that computer, wait "
                "for it to connect, then press START LIVE again.");
  EXPECT_EQ(refused["missing_encoders"], Json({"vMix"}));
  EXPECT_TRUE(world.logged("START LIVE: vMix is not answering at " + where +
                           ". Start vMix on that computer; START LIVE waits for it."));
  EXPECT_FALSE(world.logged("launch attempt"));
  EXPECT_FALSE(world.logged("Launching it"));

  ASSERT_EQ(world.state->run_vmix()["ok"], true);
  const std::string run_sentence = "vMix is not answering at " + where +
                                   ". Start vMix on that computer, then click Run vMix again.";
  EXPECT_TRUE(testing::wait_for([&] { return world.logged(run_sentence); }));
  EXPECT_FALSE(world.logged("launch attempt"));

  const Json item = preflight_item(world.state->get_preflight(), "vmix");
  EXPECT_EQ(item["status"], "fail");
  EXPECT_EQ(item["detail"],
            "vMix is not answering at " + where + " — start vMix on that computer.");
}

TEST(VMixElsewhere, OnceItAnswersItOpensThePresetConfiguredForItsComputer) {
  ElsewhereWorld elsewhere(true);
  WorkflowWorld& world = elsewhere.world;
  const std::string preset = "D:\\Church\\QVL_VMIX\\Dirided_Arevaz.vmix";
  ASSERT_EQ(world.state->get_vmix_settings()["preset_path"],
            "C:\\Users\\Public\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix");
  ASSERT_EQ(world.state->set_vmix_settings({{"preset_path", "  " + preset + " "}})["ok"], true);
  EXPECT_EQ(world.state->get_vmix_settings()["preset_path"], preset);
  EXPECT_NE(testing::read_file(world.dir() / "data" / "settings.json").find("Dirided_Arevaz"),
            std::string::npos);

  // vMix is closed on its computer until the operator there starts it.
  world.vmix.set_preset("C:\\Shows\\Other.vmix");
  world.vmix.set_status_http_error(503);
  ASSERT_TRUE(testing::wait_for([&] {
    return world.state->get_status().contains("vmix_connected") &&
           !world.state->get_status().value("vmix_connected", true);
  }));
  std::thread operator_there([&] {
    testing::wait_for([&] { return world.logged("START LIVE: vMix is not answering at"); });
    world.vmix.set_status_http_error(0);
  });
  const ActionResult live = world.state->start_live();
  operator_there.join();
  EXPECT_EQ(live["ok"], true) << live.dump(2);
  const auto opened = world.vmix_calls("OpenPreset");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].value, preset);
  EXPECT_FALSE(world.logged("launch attempt"));

  // The same file in another folder of that computer counts as loaded.
  world.vmix.set_preset("C:\\Users\\Media\\Documents\\QVL_VMIX\\dirided_arevaz.VMIX");
  ASSERT_TRUE(testing::wait_for([&] {
    return text_of(world.state->get_status(), "vmix_preset").find("Media") != std::string::npos;
  }));
  const Json item = preflight_item(world.state->get_preflight(), "vmix");
  EXPECT_EQ(item["status"], "ok") << item.dump();

  // An empty path goes back to the default.
  ASSERT_EQ(world.state->set_vmix_settings({{"preset_path", ""}})["ok"], true);
  EXPECT_EQ(world.state->get_vmix_settings()["preset_path"],
            "C:\\Users\\Public\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix");
}

}  // namespace
}  // namespace beaconry
