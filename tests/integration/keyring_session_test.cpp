// The state's stream-key paths against a real GNOME Keyring that is locked,
// or whose daemon stops answering. Locking or freezing the keyring the other
// suites share would break them, so these run only in a session of their own:
// CredentialKeyring.LockedAndSilentKeyringsInASessionOfTheirOwn starts one.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "fake_vmix/fake_vmix.h"
#include "foundation/logger.h"
#include "obs_world.h"
#include "platform/linux/secret_service_backend.h"
#include "support/keyring_control.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Far above a keyring's answer on a loaded machine; paid once by the silent test.
constexpr auto kWatchdog = 3s;
constexpr const char* kFacebookUrl = "rtmps://live-api-s.facebook.invalid:443/rtmp/";
constexpr const char* kYouTubeUrl = "rtmp://a.rtmp.youtube.invalid/live2";

struct Answer {
  int status = 0;
  Json body;
};

// Which of its two forms a "not answering" clause takes depends on whether the
// first stuck call has given up yet: only the fact is compared.
std::string without_wait_detail(std::string text) {
  for (const std::string detail :
       {"(no answer within 3 s)", "(an earlier request is still waiting for it)"}) {
    const auto at = text.find(detail);
    if (at != std::string::npos)
      text.replace(at, detail.size(), "(...)");
  }
  return text;
}

class KeyringSession : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  fakes::FakeVMix vmix;
  ObsProcessTable processes;  // OBS is closed: its push writes service.json
  std::unique_ptr<BeaconryState> state;
  std::unique_ptr<CompanionApiServer> server;
  std::vector<std::string> answers;
  const std::string youtube_key = "yt-live-" + std::to_string(::getpid()) + "-Qx7";
  const std::string facebook_key = "fb-live-" + std::to_string(::getpid()) + "-Wz3";

  void SetUp() override {
    if (std::getenv("ORVANE_KEYRING_OF_ITS_OWN") == nullptr)
      GTEST_SKIP() << "runs inside CredentialKeyring.LockedAndSilentKeyringsInASessionOfTheirOwn";
    ASSERT_GT(vmix.start(), 0);
    write_obs_install(obs_base(), 1);
    StateOptions options;
    options.data_dir = dir / "data";
    options.logger = &logger;
    options.credential_backend = std::make_shared<SecretServiceBackend>(kWatchdog);
    options.obs_base_dir = obs_base();
    options.aitum_desktop = processes.desktop();
    state = std::make_unique<BeaconryState>(options);
    server = std::make_unique<CompanionApiServer>(*state, "127.0.0.1", 0, dir / "web");
    ASSERT_TRUE(server->start().ok);

    ASSERT_EQ(post("/ui/apply-values", {{"vmix_enabled", true},
                                        {"auto_push_vmix_destinations", true},
                                        {"vmix_api_url", vmix.api_url()},
                                        {"facebook_enabled", true},
                                        {"facebook_vmix_destination", 2},
                                        {"facebook_stream_server_url", kFacebookUrl},
                                        {"youtube_enabled", true},
                                        {"youtube_vmix_destination", 1},
                                        {"youtube_stream_server_url", kYouTubeUrl},
                                        {"tiktok_enabled", false},
                                        {"instagram_enabled", false},
                                        {"youtube2_enabled", false}})
                  .status,
              200);
    ASSERT_EQ(post("/obs/settings", {{"enabled", true}, {"main_platform", "youtube"}}).status, 200);
    ASSERT_EQ(post("/stream-key/set", {{"platform", "youtube"}, {"key", youtube_key}}).status, 200);
    ASSERT_EQ(post("/stream-key/set", {{"platform", "facebook"}, {"key", facebook_key}}).status,
              200);
    const Json status = get_status();
    ASSERT_EQ(status.value("youtube_stream_credentials_saved", false), true);
    ASSERT_EQ(status.value("credential_store_error", Json()), nullptr);
  }

  void TearDown() override {
    if (!state)
      return;
    server->stop();
    for (const auto& secret : {youtube_key, facebook_key}) {
      for (const auto& answer : answers)
        EXPECT_EQ(answer.find(secret), std::string::npos) << "a key reached an HTTP answer";
      EXPECT_EQ(read_file(dir / "beaconry.log").find(secret), std::string::npos);
    }
  }

  fs::path obs_base() const { return dir / "obs-studio"; }
  fs::path service_file() const { return obs_base() / "basic/profiles/Main/service.json"; }

  Answer post(const std::string& path, const Json& body = Json::object()) {
    httplib::Client client("127.0.0.1", server->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const auto result = client.Post(path, body.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << path << " got no answer";
      return {};
    }
    answers.push_back(result->body);
    return {result->status, Json::parse(result->body, nullptr, false)};
  }

  Json get_status() {
    httplib::Client client("127.0.0.1", server->port());
    const auto result = client.Get("/status");
    if (!result)
      return Json::object();
    answers.push_back(result->body);
    return Json::parse(result->body, nullptr, false);
  }

  std::string stored(const std::string& platform) const {
    return state->credential_manager()
        .get_stream_key(state->active_profile_name(), platform)
        .value_or("");
  }

  // Every key-reading path refuses with `problem` / `reason` and changes nothing.
  void expect_nothing_read_or_changed(const std::string& problem, const std::string& reason) {
    const Answer cleared = post("/stream-key/clear", {{"platform", "youtube"}});
    EXPECT_EQ(cleared.status, 400);
    EXPECT_EQ(cleared.body["ok"], false);
    EXPECT_EQ(without_wait_detail(cleared.body["message"]),
              "Could not clear YouTube stream credentials: " + problem);

    const Answer set = post("/stream-key/set", {{"platform", "tiktok"}, {"key", "tt-key"}});
    EXPECT_EQ(set.status, 400);
    EXPECT_EQ(without_wait_detail(set.body["message"]), "Could not save credentials: " + problem);

    // The flags keep their last answer, and the status says why.
    const Json status = get_status();
    EXPECT_EQ(status.value("youtube_stream_credentials_saved", false), true);
    EXPECT_EQ(status.value("facebook_stream_credentials_saved", false), true);
    EXPECT_EQ(without_wait_detail(status.value("credential_store_error", "")),
              "Stream keys could not be read: " + problem);

    const Answer vmix_push = post("/vmix/push-destinations");
    EXPECT_EQ(vmix_push.status, 400);
    EXPECT_EQ(vmix_push.body["ok"], false);
    EXPECT_EQ(vmix_push.body["message"],
              "vMix: nothing updated. Not updated, " + reason +
                  ": Facebook (destination 2), YouTube (destination 1).");
    for (const auto& destination : vmix_push.body["destinations"]) {
      EXPECT_EQ(destination.value("skipped", false), false) << destination.dump();
      EXPECT_EQ(destination.value("reason", ""), reason);
    }
    EXPECT_TRUE(vmix.function_calls().empty());

    const Answer obs_push = post("/obs/push-destinations");
    EXPECT_EQ(obs_push.body["ok"], false);
    ASSERT_EQ(obs_push.body["destinations"].size(), 1u);
    EXPECT_EQ(without_wait_detail(obs_push.body["destinations"][0]["message"]),
              "Could not read the YouTube stream key: " + problem);
    EXPECT_FALSE(fs::exists(service_file()));
  }

  // Once the keyring answers again, both keys are where they were.
  void expect_keys_kept() {
    EXPECT_EQ(stored("youtube"), youtube_key);
    EXPECT_EQ(stored("facebook"), facebook_key);
    EXPECT_EQ(stored("tiktok"), "");
    const Answer push = post("/vmix/push-destinations");
    EXPECT_EQ(push.body["ok"], true) << push.body.dump();
    EXPECT_EQ(vmix.destination_key(0), youtube_key);
    EXPECT_EQ(vmix.destination_key(1), facebook_key);
    // The push read the keys again, so the status no longer reports the keyring.
    EXPECT_EQ(get_status().value("credential_store_error", Json("missing")), nullptr);
  }
};

TEST_F(KeyringSession, LockedKeyringIsNeverTakenForAnEmptyOne) {
  ASSERT_EQ(lock_login_keyring(), "");
  expect_nothing_read_or_changed("the keyring is locked; unlock it and try again.",
                                 "the keyring is locked (unlock it and try again)");
  ASSERT_EQ(unlock_login_keyring(), "");
  expect_keys_kept();
}

// A keyring daemon that stops answering: every call waits for the watchdog
// or, while one is stuck, answers at once.
TEST_F(KeyringSession, SilentKeyringSaysItIsNotAnswering) {
  const int daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  struct Resume {
    int pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};
  expect_nothing_read_or_changed(
      "the keyring is not answering (...); check that GNOME Keyring is running and not waiting "
      "for a password, then try again.",
      "the keyring is not answering (check that it is running)");
  ::kill(daemon, SIGCONT);
  // The abandoned calls finish once the daemon runs again.
  ASSERT_TRUE(wait_for([&] { return !stored("youtube").empty(); }, 20s));
  expect_keys_kept();
}

}  // namespace
}  // namespace beaconry::testing
