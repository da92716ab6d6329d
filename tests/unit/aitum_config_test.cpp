#include "encoders/aitum_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// A process table and window list the test controls.
struct FakeDesktop {
  std::vector<RunningProcess> processes;
  WindowCloseOutcome outcome{true, 1};
  bool exits_on_close = true;
  std::vector<int> asked;

  AitumDesktop make() {
    AitumDesktop desktop;
    desktop.list_processes = [this] { return processes; };
    desktop.post_close = [this](const std::vector<int>& pids) {
      asked = pids;
      if (exits_on_close && outcome.posted > 0)
        processes.clear();
      return outcome;
    };
    desktop.close_poll_interval = std::chrono::milliseconds(10);
    return desktop;
  }
};

class AitumConfigTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir_ / "aitum/config.json"; }
  fs::path backup() const { return dir_ / "aitum/config.json.orvanebak"; }
  AitumConfig config() { return AitumConfig(file(), desktop_.make()); }
  Json parsed() const { return Json::parse(read_file(file())); }

  TempDir dir_;
  FakeDesktop desktop_;
};

TEST_F(AitumConfigTest, MissingOrBrokenFileReadsAsTheEmptyDocument) {
  const Json empty = Json::parse(R"({"partner_block": 0, "profiles": []})");
  EXPECT_EQ(config().read(), empty);
  EXPECT_FALSE(config().installed());
  EXPECT_EQ(config().list_outputs(), Json::array());
  for (const char* content : {"{oops", "[1, 2]", "\"text\""}) {
    write_file(file(), content);
    EXPECT_EQ(config().read(), empty) << content;
  }
  write_file(file(), R"({"profiles": {"a": 1}, "other": true})");
  EXPECT_EQ(config().read(), Json::parse(R"({"profiles": [], "other": true})"));
}

TEST_F(AitumConfigTest, OutputsComeFromTheFirstObjectProfileAndUnknownsAreKept) {
  write_file(
      file(),
      R"({"x": 1, "profiles": [7, {"name": "Main", "outputs": [3, {"name": "Facebook Output",)"
      R"( "stream_server": "rtmp://f", "stream_key": "old", "video_encoder": "x264", "scale_type": 1}]},)"
      R"( {"name": "Spare", "outputs": [{"name": "Spare Output"}]}]})");
  EXPECT_EQ(config().list_outputs().size(), 1u);
  EXPECT_EQ(config().list_outputs("Spare")[0]["name"], "Spare Output");

  const ActionResult updated = config().set_output(" Facebook Output ", " rtmp://new ", " key2 ");
  EXPECT_EQ(updated,
            Json::parse(R"({"ok": true, "message": "Updated Aitum output 'Facebook Output'.",)"
                        R"( "created": false, "restart_required": false})"));
  // Compact form, other keys and entries untouched, only server and key changed.
  EXPECT_EQ(
      read_file(file()),
      R"({"x":1,"profiles":[7,{"name":"Main","outputs":[3,{"name":"Facebook Output","stream_server":"rtmp://new",)"
      R"("stream_key":"key2","video_encoder":"x264","scale_type":1}]},{"name":"Spare","outputs":[{"name":"Spare Output"}]}]})");

  desktop_.processes = {{4242, "obs"}};
  const ActionResult added = config().set_output("YouTube Output", "rtmp://y", "");
  EXPECT_EQ(added["created"], true);
  EXPECT_EQ(added["message"], "Added Aitum output 'YouTube Output'.");
  EXPECT_EQ(added["restart_required"], true);
  EXPECT_EQ(
      parsed()["profiles"][1]["outputs"][2],
      Json::parse(
          R"({"scale_type": 3, "audio_encoder_settings": {"bitrate": 128}, "audio_encoder": "ffmpeg_aac",)"
          R"( "expanded": true, "advanced": false, "name": "YouTube Output", "stream_server": "rtmp://y",)"
          R"( "stream_key": ""})"));
}

TEST_F(AitumConfigTest, ProfileWithoutOutputsGetsTheArrayAndNoMatchAppendsAnEntry) {
  write_file(file(), R"({"profiles": [{"name": "Main", "outputs": "bad"}]})");
  ASSERT_TRUE(config().set_output("A", "rtmp://a", "k")["ok"]);
  EXPECT_EQ(parsed()["profiles"][0]["outputs"][0]["name"], "A");
  ASSERT_TRUE(config().set_output("B", "rtmp://b", "k", std::string("Evening"))["ok"]);
  EXPECT_EQ(parsed()["profiles"][1]["name"], "Evening");
  EXPECT_EQ(parsed()["profiles"][1]["outputs"][0]["name"], "B");

  write_file(file(), "{broken");
  ASSERT_TRUE(config().set_output("C", "rtmp://c", "k")["ok"]);
  EXPECT_EQ(
      parsed()["profiles"],
      Json::parse(R"([{"name": "Untitled", "outputs": [{"scale_type": 3,)"
                  R"( "audio_encoder_settings": {"bitrate": 128}, "audio_encoder": "ffmpeg_aac",)"
                  R"( "expanded": true, "advanced": false, "name": "C",)"
                  R"( "stream_server": "rtmp://c", "stream_key": "k"}]}])"));
  EXPECT_EQ(read_file(backup()), "{broken");
}

TEST_F(AitumConfigTest, SetOutputRefusalsNeverCreateTheFile) {
  EXPECT_EQ(config().set_output(" ", "rtmp://a", "k"),
            _result(false, "An output name is required."));
  EXPECT_EQ(config().set_output("Out", "  ", "k"),
            _result(false, "No server URL configured for Out."));
  EXPECT_EQ(config().set_output("Out", "rtmp://a", "k"),
            _result(false, "Aitum Multistream is not installed (no config file found)."));
  EXPECT_EQ(config().remove_output("Out"), _result(false, "Aitum Multistream is not installed."));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(AitumConfigTest, OneBackupGenerationHoldsTheContentBeforeTheLastWrite) {
  write_file(file(), R"({"profiles": []})");
  const auto first_time = fs::last_write_time(file()) - std::chrono::hours(1);
  fs::last_write_time(file(), first_time);
  ASSERT_TRUE(config().set_output("A", "rtmp://a", "1")["ok"]);
  EXPECT_EQ(read_file(backup()), R"({"profiles": []})");
  EXPECT_EQ(fs::last_write_time(backup()), first_time);  // copied with its times
  const std::string before_second = read_file(file());
  ASSERT_TRUE(config().set_output("A", "rtmp://a", "2")["ok"]);
  EXPECT_EQ(read_file(backup()), before_second);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(file().parent_path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 2);  // the file and one backup, no temporary left behind
}

TEST_F(AitumConfigTest, RemoveOutputDropsEveryMatchAndLeavesFileAloneWhenNoneMatch) {
  write_file(
      file(),
      R"({"profiles": [{"outputs": [{"name": "A"}, {"name": "B"}, {"name": "A"}, {"name": "a"}]}]})");
  const std::string before = read_file(file());
  EXPECT_EQ(config().remove_output("Z"),
            _result(true, "No Aitum output named 'Z'.", {{"removed", false}}));
  EXPECT_EQ(read_file(file()), before);
  EXPECT_FALSE(fs::exists(backup()));
  EXPECT_EQ(config().remove_output(" A "),
            _result(true, "Removed Aitum output 'A'.", {{"removed", true}}));
  EXPECT_EQ(parsed()["profiles"][0]["outputs"], Json::parse(R"([{"name": "B"}, {"name": "a"}])"));
}

TEST_F(AitumConfigTest, StatusSummarisesWithoutKeys) {
  Json status = config().status();
  EXPECT_EQ(status, Json({{"installed", false},
                          {"path", file().string()},
                          {"obs_running", false},
                          {"outputs", Json::array()}}));
  write_file(
      file(),
      R"({"profiles": [{"outputs": [{"name": "A", "stream_server": "rtmp://a", "stream_key": " "},)"
      R"( {"name": "B", "stream_server": "rtmp://b", "stream_key": "secret-key"}]}]})");
  desktop_.processes = {{1, "bash"}, {7, "OBS"}};
  status = config().status();
  EXPECT_EQ(status["installed"], true);
  EXPECT_EQ(status["obs_running"], true);
  EXPECT_EQ(status["outputs"],
            Json::parse(R"([{"name": "A", "server": "rtmp://a", "has_key": false},)"
                        R"( {"name": "B", "server": "rtmp://b", "has_key": true}])"));
  EXPECT_EQ(status.dump().find("secret-key"), std::string::npos);
}

TEST_F(AitumConfigTest, ObsProcessesAreMatchedByExecutableName) {
  desktop_.processes = {{1, "obs"},     {2, "obs64.exe"},      {3, "OBS32.EXE"},
                        {4, "obs.exe"}, {5, "obs-ffmpeg-mux"}, {6, "jobs"},
                        {7, "obs64"}};
  EXPECT_EQ(config().obs_pids(), (std::vector<int>{1, 2, 3, 4}));
  desktop_.processes = {{5, "obs-ffmpeg-mux"}};
  EXPECT_FALSE(config().obs_running());
}

TEST_F(AitumConfigTest, RequestObsCloseOutcomes) {
  EXPECT_EQ(config().request_obs_close(),
            _result(true, "OBS is not running.", {{"closed", false}}));

  desktop_.processes = {{10, "obs"}, {11, "obs"}};
  desktop_.outcome = {false, 0};
  EXPECT_EQ(config().request_obs_close(),
            _result(false, "Cannot ask OBS to close on this platform.", {{"close_by_hand", true}}));

  desktop_.outcome = {true, 0};
  EXPECT_EQ(config().request_obs_close(),
            _result(false, "OBS is running but has no window to close. Close it manually, please.",
                    {{"close_by_hand", true}}));

  desktop_.outcome = {true, 2};
  EXPECT_EQ(config().request_obs_close(), _result(true, "OBS closed.", {{"closed", true}}));
  EXPECT_EQ(desktop_.asked, (std::vector<int>{10, 11}));

  desktop_.processes = {{10, "obs"}};
  desktop_.exits_on_close = false;  // OBS shows an unsaved-changes question
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(
      config().request_obs_close(0.3),
      _result(false,
              "OBS did not close within 0 seconds. It may be showing a prompt, for example unsaved "
              "changes. Finish that in OBS, then try again."));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_FALSE(desktop_.processes.empty());  // never ended by us
}

TEST_F(AitumConfigTest, WriteFailureIsRaisedNotReported) {
  write_file(dir_ / "blocker", "a file where the folder should be");
  AitumConfig blocked(dir_ / "blocker/config.json", desktop_.make());
  EXPECT_THROW(blocked.write(Json::object()), std::exception);
}

}  // namespace
}  // namespace beaconry
