#include "encoders/obs_files.h"

#include <gtest/gtest.h>

#include <map>

#include "encoders/obs_controller.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;
using namespace std::string_literals;

TEST(ObsFiles, BaseFolderFollowsAppdataThenXdgThenHome) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/obs-studio"},
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/obs-studio"},
      {{{"HOME", "/h"}}, "/h/.config/obs-studio"},
  };
  for (const auto& c : cases) {
    const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(obs_base_dir(env), fs::path(c.expected));
  }
}

TEST(ObsFiles, AuthenticationStringMatchesTheProtocolExample) {
  // The Hello example of the obs-websocket 5 protocol with its sample password.
  EXPECT_EQ(_auth_string("supersecretpassword", "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=",
                         "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY="),
            "1Ct943GAT+6YQUUX47Ia/ncufilbe6+oD6lY+5kaCu4=");
  EXPECT_NE(_auth_string("supersecretpassword", "salt", "a"),
            _auth_string("supersecretpassword", "salt", "b"));
}

TEST(ObsFiles, WebSocketConfigJsonFieldsAndDefaults) {
  struct Case {
    std::string content;
    bool found;
    bool enabled;
    int port;
    std::string password;
    bool auth_required;
  };
  const std::vector<Case> cases = {
      {R"({"server_enabled": true, "server_port": 4460, "server_password": "pw", "auth_required": false})",
       true, true, 4460, "pw", false},
      {R"({})", true, false, 4455, "", true},
      {R"({"server_port": 0, "server_enabled": 1})", true, true, 4455, "", true},
      {R"({"server_port": ""})", true, false, 4455, "", true},
      {R"({"server_port": "4470"})", true, false, 4470, "", true},
      {R"({"server_port": 44.5})", true, false, 4455, "", true},
      {R"({"server_port": 99999})", true, false, 4455, "", true},
      {R"({"server_port": [1]})", true, false, 4455, "", true},
      {R"([1, 2])", false, false, 0, "", false},
      {R"({broken)", false, false, 0, "", false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = (dir / "plugin_config/obs-websocket/config.json").make_preferred();
    write_file(file, c.content);
    write_file(dir / "global.ini",
               "[OBSWebSocket]\nServerPort=5000\n");  // ignored: config.json exists
    const Json config = obs_websocket_config(dir.path());
    SCOPED_TRACE(c.content);
    EXPECT_EQ(config["path"], file.string());
    ASSERT_EQ(config["found"], c.found);
    if (!c.found) {
      EXPECT_FALSE(config.contains("password"));
      continue;
    }
    EXPECT_EQ(config["enabled"], c.enabled);
    EXPECT_EQ(config["port"], c.port);
    EXPECT_EQ(config["password"], c.password);
    EXPECT_EQ(config["auth_required"], c.auth_required);
  }
}

TEST(ObsFiles, WebSocketConfigFallsBackToGlobalIniOfOlderObs) {
  TempDir dir;
  write_file(
      dir / "global.ini",
      "\xEF\xBB\xBF[General]\nServerPort=1\n\n[OBSWebSocket]\nFirstLoad=false\nServerEnabled=true\n"
      "ServerPort=4466\nAuthRequired=true\nServerPassword= s3cret \n[Other]\nServerPort=2\n");
  Json config = obs_websocket_config(dir.path());
  EXPECT_EQ(config["found"], true);
  EXPECT_EQ(config["path"], (dir / "global.ini").string());
  EXPECT_EQ(config["enabled"], true);
  EXPECT_EQ(config["port"], 4466);
  EXPECT_EQ(config["password"], "s3cret");
  EXPECT_EQ(config["auth_required"], true);

  write_file(dir / "global.ini", "[obswebsocket]\nserverenabled=false\nAuthRequired=false\n");
  config = obs_websocket_config(dir.path());
  EXPECT_EQ(config["enabled"], false);
  EXPECT_EQ(config["port"], 4455);
  EXPECT_EQ(config["auth_required"], false);

  write_file(dir / "global.ini", "[General]\nName=x\n");
  config = obs_websocket_config(dir.path());
  EXPECT_EQ(config["found"], false);
  EXPECT_EQ(config["path"],
            (dir / "plugin_config/obs-websocket/config.json").make_preferred().string());
}

TEST(ObsFiles, FromObsConfigTakesPortAndPasswordOnlyWhenAuthRequired) {
  TempDir dir;
  auto defaults = OBSController::from_obs_config("127.0.0.1", 5.0, dir.path());
  EXPECT_EQ(defaults->port(), 4455);
  write_file(dir / "plugin_config/obs-websocket/config.json",
             R"({"server_port": 4477, "server_password": "pw", "auth_required": false})");
  auto controller = OBSController::from_obs_config("", 2.0, dir.path());
  EXPECT_EQ(controller->port(), 4477);
  EXPECT_EQ(controller->host(), "127.0.0.1");
  EXPECT_EQ(controller->timeout(), 2.0);
}

class ObsProfileTest : public ::testing::Test {
 protected:
  void make_profile(const std::string& name) {
    fs::create_directories(dir_ / "basic/profiles" / name);
  }
  TempDir dir_;
};

TEST_F(ObsProfileTest, UserIniNamingMissingFolderFallsThroughToGlobalIni) {
  make_profile("Sunday");
  make_profile("Weekday");
  write_file(dir_ / "user.ini", "[Basic]\nProfileDir=Gone\n");
  write_file(dir_ / "global.ini",
             "[General]\nProfileDir=Weekday\n[basic]\n  profiledir = ignored\nPROFILEDIR=Sunday\n");
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), dir_ / "basic/profiles/Sunday");
}

TEST_F(ObsProfileTest, WithoutIniOneFolderIsTakenAndTwoAreAmbiguous) {
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), std::nullopt);  // no profiles folder at all
  make_profile("Only");
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), dir_ / "basic/profiles/Only");
  make_profile("Second");
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), std::nullopt);
  EXPECT_EQ(set_obs_builtin_service("rtmp://x/live", "k", dir_.path()),
            _result(false, "Could not find the active OBS profile folder."));
}

TEST_F(ObsProfileTest, IniUndecodableBytesAreSkippedAndPathsOutsideProfilesRefused) {
  make_profile("Main");
  make_profile("B");
  fs::create_directories(dir_ / "basic/elsewhere");
  write_file(dir_ / "global.ini",
             "[Basic]\nProfileDir=../elsewhere\nProfileDir=M\xFF"
             "ain\n");
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), dir_ / "basic/profiles/Main");
}

// A NUL ends the path the system sees: "a\0b" would check folder "a" and
// then write beside it.
TEST_F(ObsProfileTest, ProfileDirWithNulIsNoFolder) {
  make_profile("a");
  make_profile("Main");
  write_file(dir_ / "global.ini", "[Basic]\nProfileDir=a\0b\nProfileDir=Main\n"s);
  EXPECT_EQ(obs_active_profile_dir(dir_.path()), dir_ / "basic/profiles/Main");
}

TEST_F(ObsProfileTest, BuiltinServiceKeepsOtherFieldsAndWritesTheOneLineForm) {
  make_profile("Main");
  const fs::path file = dir_ / "basic/profiles/Main/service.json";
  write_file(
      file,
      R"({"type": "rtmp_common", "settings": {"service": "YouTube - RTMPS", "bwtest": true, "extra": "caf\u00e9"}, "hotkeys": {}})");
  EXPECT_EQ(set_obs_builtin_service("  rtmp://a.example/live2  ", "  key-1 ", dir_.path()),
            _result(true, "Set OBS built-in stream destination."));
  EXPECT_EQ(
      read_file(file),
      R"({"type": "rtmp_common", "settings": {"service": "YouTube - RTMPS", "bwtest": true, )"
      R"("extra": "caf\u00e9", "server": "rtmp://a.example/live2", "key": "key-1", "use_auth": false}, )"
      R"("hotkeys": {}})");
}

TEST_F(ObsProfileTest, BuiltinServiceStartsFreshFromMissingOrBrokenFiles) {
  make_profile("Main");
  const fs::path file = dir_ / "basic/profiles/Main/service.json";
  const std::string expected =
      R"({"type": "rtmp_custom", "settings": {"server": "rtmp://s", "key": "", "use_auth": false, "bwtest": false}})";
  for (const std::string& before : {std::string(), std::string("not json"), std::string("[1]"),
                                    std::string(R"({"type": "", "settings": 5})")}) {
    if (before.empty()) {
      fs::remove(file);
    } else {
      write_file(file, before);
    }
    EXPECT_TRUE(set_obs_builtin_service("rtmp://s", "", dir_.path())["ok"]) << before;
    EXPECT_EQ(read_file(file), expected) << before;
  }
  EXPECT_EQ(set_obs_builtin_service("   ", "k", dir_.path()),
            _result(false, "A stream server URL is required."));
}

TEST_F(ObsProfileTest, BuiltinServiceReportsAWriteFailure) {
  make_profile("Main");
  fs::create_directories(
      dir_ / "basic/profiles/Main/service.json/blocked");  // a folder where the file goes
  const ActionResult result = set_obs_builtin_service("rtmp://s", "k", dir_.path());
  EXPECT_FALSE(result["ok"]);
  EXPECT_EQ(result["message"].get<std::string>().rfind("Could not write OBS service.json: ", 0), 0u)
      << result["message"];
}

}  // namespace
}  // namespace beaconry
