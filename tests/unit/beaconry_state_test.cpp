#include "core/beaconry_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/json_file.h"
#include "model/templates.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/env_guard.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::read_file;
using testing::TempDir;

class StateTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  std::shared_ptr<MemoryCredentialBackend> keyring = std::make_shared<MemoryCredentialBackend>();
  std::unique_ptr<BeaconryState> state = make_state();

  std::unique_ptr<BeaconryState> make_state() {
    return std::make_unique<BeaconryState>(StateOptions{dir.path(), &logger, keyring});
  }
  std::string profiles_file() { return read_file(dir / "profiles.json"); }
  Json stored(const std::string& name) {
    return load_json_file(dir / "profiles.json", {})["profiles"][name];
  }
};

TEST_F(StateTest, ApplyChangesOnlyTheWorkingCopyUntilSaved) {
  const std::string before = profiles_file();
  const ActionResult applied =
      state->apply_current_values({{"title_template", "Easter"}, {"bogus", 1}});
  EXPECT_EQ(applied, _result(true, "Working copy updated."));
  EXPECT_EQ(state->working_copy().title_template, "Easter");
  EXPECT_EQ(profiles_file(), before);
  // Selecting the same profile again drops the unsaved edit.
  state->select_profile("Church Service");
  EXPECT_EQ(state->working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
}

TEST_F(StateTest, SaveWritesTheWorkingCopyNormalised) {
  state->update_current_values({{"speaker_name", "  Ruviv  "}, {"youtube_vmix_destination", 9}});
  const ActionResult saved = state->save_current_profile();
  EXPECT_EQ(saved["message"], "Saved profile: Church Service");
  EXPECT_EQ(stored("Church Service")["speaker_name"], "Ruviv");
  EXPECT_EQ(stored("Church Service")["youtube_vmix_destination"], 5);
  // The working copy keeps what was typed.
  EXPECT_EQ(state->working_copy().speaker_name, "  Ruviv  ");
  EXPECT_EQ(normalize_profile(profile_to_json(state->working_copy())),
            normalize_profile(stored("Church Service")));
}

TEST_F(StateTest, SetTitleAndDescription) {
  const std::string before = profiles_file();
  const ActionResult blank = state->set_title("   ");
  EXPECT_EQ(blank, _result(false, "Title cannot be empty."));
  EXPECT_EQ(state->set_title(std::nullopt)["ok"], false);
  EXPECT_EQ(profiles_file(), before);

  const ActionResult titled = state->set_title("  Sunday || {num_date}  ");
  EXPECT_EQ(titled["ok"], true);
  EXPECT_EQ(stored("Church Service")["title_template"], "Sunday || {num_date}");
  EXPECT_EQ(titled["title"], format_template_text("Sunday || {num_date}"));

  const ActionResult described = state->set_description(std::nullopt);
  EXPECT_EQ(described["ok"], true);
  EXPECT_EQ(described["description"], "");
  EXPECT_EQ(stored("Church Service")["description"], "");
  EXPECT_EQ(state->set_description("  {name} preaching  ")["description"], "{name} preaching");
}

TEST_F(StateTest, SelectProfileMessages) {
  for (const char* blank : {"", "   "}) {
    const ActionResult result = state->select_profile(blank);
    EXPECT_EQ(result["message"], "Profile name is required.");
    EXPECT_EQ(result["active_profile"], "Church Service");
  }
  const ActionResult nope = state->select_profile("Nope");
  EXPECT_EQ(nope, _result(false, "Profile 'Nope' was not found.",
                          {{"active_profile", "Church Service"}}));
  state->create_profile("Evening Prayer");
  state->apply_current_values({{"vmix_enabled", false}});
  state->save_current_profile();
  state->select_profile("Church Service");
  ASSERT_TRUE(state->working_copy().vmix_enabled);
  const ActionResult ok = state->select_profile(" Evening Prayer ");
  EXPECT_EQ(ok, _result(true, "Selected profile: Evening Prayer",
                        {{"active_profile", "Evening Prayer"}}));
  EXPECT_FALSE(state->working_copy().vmix_enabled);
  EXPECT_EQ(state->get_recent_logs()["logs"].back()["text"], "Selected profile: Evening Prayer");
}

TEST_F(StateTest, CreateProfileActivatesAndLists) {
  int ui_syncs = 0;
  std::vector<std::string> logged;
  state->set_callbacks([&] { ++ui_syncs; }, [&](const std::string& m) { logged.push_back(m); });
  const ActionResult created = state->create_profile("  Youth Night ");
  EXPECT_EQ(created, _result(true, "Created profile: Youth Night"));
  EXPECT_EQ(state->active_profile_name(), "Youth Night");
  EXPECT_EQ(state->create_profile("Youth Night"),
            _result(false, "Profile 'Youth Night' already exists."));
  EXPECT_GE(ui_syncs, 1);
  EXPECT_EQ(logged, std::vector<std::string>{"Created profile: Youth Night"});

  const ActionResult listed = state->list_profiles();
  EXPECT_EQ(listed["active_profile"], "Youth Night");
  EXPECT_EQ(listed["profiles"], Json::array({"Church Service", "Youth Night"}));
  EXPECT_EQ(listed["profile_details"]["Youth Night"].size(), 37u);
  state->set_callbacks(nullptr, nullptr);
}

TEST_F(StateTest, CredentialFlagsFollowTheActiveProfile) {
  EXPECT_FALSE(state->credential_flags().at("youtube"));
  ASSERT_EQ(state->credential_manager().set_stream_key("church service", "youtube", "yt-key")["ok"],
            true);
  state->create_profile("Evening Prayer");
  EXPECT_FALSE(state->credential_flags().at("youtube"));
  state->select_profile("Church Service");
  const auto flags = state->credential_flags();
  EXPECT_TRUE(flags.at("youtube"));
  EXPECT_FALSE(flags.at("facebook"));
  EXPECT_EQ(flags.size(), 5u);
  EXPECT_TRUE(make_state()->credential_flags().at("youtube"));
}

TEST_F(StateTest, NewProfilesUseObsWhenEveryProfileDoes) {
  // With OBS off, new profiles produce in vMix whatever the others do.
  state->save_current_profile({{"vmix_enabled", false}});
  state->create_profile("Evening");
  EXPECT_TRUE(state->working_copy().vmix_enabled);

  state->settings_manager().update({{"obs", {{"enabled", true}}}});
  EXPECT_TRUE(state->obs_is_enabled());
  state->create_profile("Vigil");  // "Evening" still uses vMix
  EXPECT_TRUE(state->working_copy().vmix_enabled);
  state->save_current_profile({{"vmix_enabled", false}});
  state->select_profile("Evening");
  state->save_current_profile({{"vmix_enabled", false}});

  EXPECT_EQ(state->create_profile("OBS Night"), _result(true, "Created profile: OBS Night"));
  EXPECT_FALSE(state->working_copy().vmix_enabled);
  EXPECT_EQ(stored("OBS Night")["vmix_enabled"], false);
  const Json logs = state->get_recent_logs()["logs"];
  EXPECT_EQ(logs[logs.size() - 2]["text"],
            "New profile 'OBS Night' set to OBS (this install does not use vMix).");

  state->settings_manager().update({{"obs", {{"enabled", "yes"}}}});
  EXPECT_TRUE(state->obs_is_enabled());
  state->settings_manager().update({{"obs", {{"enabled", 0}}}});
  EXPECT_FALSE(state->obs_is_enabled());
}

TEST_F(StateTest, LogRingKeepsTheLast500AndTheFileKeepsAll) {
  for (int i = 1; i <= 501; ++i)
    state->log("message " + std::to_string(i));
  const Json logs = state->get_recent_logs()["logs"];
  ASSERT_EQ(logs.size(), 500u);
  EXPECT_EQ(logs.front()["text"], "message 2");
  EXPECT_EQ(logs.back()["text"], "message 501");
  EXPECT_EQ(logs.back()["time"].get<std::string>().size(), 8u);
  const std::string file = read_file(dir / "beaconry.log");
  EXPECT_NE(file.find("INFO: message 1\n"), std::string::npos);
  EXPECT_NE(file.find("INFO: message 501\n"), std::string::npos);
}

TEST_F(StateTest, CopyTitleAndDescriptionGoThroughTheClipboard) {
  testing::EnvGuard env;
  testing::write_file(dir / "bin" / "xclip",
                      "#!/bin/sh\ncat > '" + (dir / "clip").string() + "'\n");
  ::chmod((dir / "bin" / "xclip").c_str(), 0755);
  env.set("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  env.set("DISPLAY", ":99");
  env.unset("WAYLAND_DISPLAY");
  state->apply_current_values({{"title_template", "Live || {name}"},
                               {"speaker_name", "Ruviv"},
                               {"description", "  Welcome {prefix}  "},
                               {"speaker_prefix", "Rev."}});
  const ActionResult both = state->_copy_title_and_description();
  EXPECT_EQ(both, _result(true, "Copied to clipboard.",
                          {{"title", "Live || Rev. Ruviv"}, {"description", "  Welcome Rev.  "}}));
  EXPECT_EQ(read_file(dir / "clip"), "Live || Rev. Ruviv\n\n  Welcome Rev.");
  EXPECT_EQ(state->copy_title()["title"], "Live || Rev. Ruviv");
  EXPECT_EQ(read_file(dir / "clip"), "Live || Rev. Ruviv");
  EXPECT_EQ(state->get_recent_logs()["logs"].back()["text"], "Title copied to clipboard.");

  env.unset("DISPLAY");
  const ActionResult failed = state->copy_description();
  EXPECT_EQ(failed["ok"], false);
  EXPECT_EQ(state->get_recent_logs()["logs"].back()["text"], failed["message"]);
}

TEST_F(StateTest, SmallSharedOperations) {
  EXPECT_EQ(BeaconryState::_clean_platform("  YouTube2 "), "youtube2");
  EXPECT_EQ(BeaconryState::_clean_platform("twitch"), std::nullopt);
  const std::string id = state->get_machine_id();
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(make_state()->get_machine_id(), id);
  EXPECT_FALSE(state->companion_api_running());
  state->set_companion_api_running(true);
  EXPECT_TRUE(state->companion_api_running());
  EXPECT_EQ(_result(true, "m", {{"ok", false}, {"message", "x"}, {"extra", 1}}),
            (Json{{"ok", true}, {"message", "m"}, {"extra", 1}}));
}

TEST_F(StateTest, FailedProfileWriteIsRaisedWithTheEditKept) {
  const std::string before = profiles_file();
  {
    testing::FileSizeLimit disk_full(64);
    EXPECT_THROW(state->set_title("New"), std::system_error);
  }
  EXPECT_EQ(state->working_copy().title_template, "New");
  EXPECT_EQ(profiles_file(), before);
}

std::vector<std::string> log_texts(BeaconryState& state) {
  std::vector<std::string> texts;
  const ActionResult logs = state.get_recent_logs();
  for (const auto& entry : logs["logs"])
    texts.push_back(entry["text"]);
  return texts;
}

TEST_F(StateTest, RecoveredProfilesFileIsLoggedAndShownUntilTheNextSave) {
  state.reset();
  testing::write_file(dir / "profiles.json",
                      "{\"profiles\": {\"Sunday\": {\"speaker_name\": \"Jos\xE9\"}}}");
  state = make_state();
  std::string aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    if (entry.path().filename().string().rfind("profiles.json.unreadable-", 0) == 0)
      aside = entry.path().filename().string();
  }
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(state->_storage_status()["profiles_recovered_from"], aside);
  EXPECT_EQ(log_texts(*state),
            std::vector<std::string>{
                "profiles.json could not be read, so the default profiles were loaded; the old "
                "file was kept as " +
                aside + " in the data folder " + dir.path().string() + "."});
  // Choosing another profile is not yet a decision about the file.
  state->select_profile("Church Service");
  EXPECT_EQ(state->_storage_status()["profiles_recovered_from"], aside);
  state->save_current_profile();
  EXPECT_TRUE(state->_storage_status()["profiles_recovered_from"].is_null());
  EXPECT_TRUE(make_state()->_storage_status()["profiles_recovered_from"].is_null());
}

TEST_F(StateTest, DataFolderThatCannotBeWrittenStillStartsAndEveryFailedSaveSaysWhy) {
  state.reset();
  const std::string before = profiles_file();
  const std::string problem = "The data folder " + dir.path().string() +
                              " is full, so changes cannot be saved there; free some space on "
                              "its drive.";
  {
    testing::FileSizeLimit disk_full(16);
    ASSERT_NO_THROW(state = make_state());
    EXPECT_EQ(state->_storage_status()["data_folder_problem"], problem);
    EXPECT_EQ(log_texts(*state), std::vector<std::string>{problem});
    try {
      state->save_current_profile({{"speaker_name", "Ruviv"}});
      ADD_FAILURE() << "the save should fail";
    } catch (const FileWriteError& error) {
      EXPECT_STREQ(error.what(), ("Could not save profiles.json: the data folder " +
                                  dir.path().string() + " is full.")
                                     .c_str());
    }
    // The edit stays in the working copy, so the next save can still keep it.
    EXPECT_EQ(state->working_copy().speaker_name, "Ruviv");
    EXPECT_EQ(state->_format("{name}"), "Ruviv");
  }
  EXPECT_EQ(profiles_file(), before);
  EXPECT_EQ(state->save_current_profile()["ok"], true);
  EXPECT_EQ(stored("Church Service")["speaker_name"], "Ruviv");
  // settings.json, unwritten since the start, is written with it.
  EXPECT_TRUE(state->_storage_status()["data_folder_problem"].is_null());
  EXPECT_EQ(load_json_file(dir / "settings.json", {}), default_settings());
}

TEST_F(StateTest, OverlongTextsAndBadNamesAreRefusedWithASentenceAndChangeNothing) {
  const std::string before = profiles_file();
  const ProfileRecord working = state->working_copy();
  const std::string huge(2 << 20, 'x');
  const std::pair<ActionResult, const char*> cases[] = {
      {state->apply_current_values({{"title_template", "Kept?"}, {"speaker_name", huge}}),
       "Speaker name is too long: at most 200 characters."},
      {state->save_current_profile({{"description", std::string(16001, 'd')}}),
       "Description is too long: at most 16000 characters."},
      {state->set_title(std::string(5001, 't')), "Title is too long: at most 5000 characters."},
      {state->set_description(huge), "Description is too long: at most 16000 characters."},
      {state->create_profile(std::string("Z\0x", 3)),
       "Profile name cannot contain control characters such as line breaks or tabs."},
      {state->create_profile(huge), "Profile name is too long: at most 100 characters."},
      {state->select_profile("Church\nService"),
       "Profile name cannot contain control characters such as line breaks or tabs."},
  };
  for (const auto& [result, message] : cases) {
    EXPECT_EQ(result["ok"], false) << message;
    EXPECT_EQ(result["message"], message);
  }
  EXPECT_EQ(state->working_copy(), working);
  EXPECT_EQ(profiles_file(), before);
  EXPECT_EQ(state->list_profiles()["profiles"].size(), 1u);
  // A set_title at the limit is fine.
  EXPECT_EQ(state->set_title(std::string(5000, 't'))["ok"], true);
}

TEST_F(StateTest, StartRemovesTemporaryFilesLeftByAKilledSave) {
  state.reset();
  const pid_t pid = ::fork();
  if (pid == 0)
    ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  const auto left = dir / ("profiles.json.tmp-" + std::to_string(pid) + "-7");
  testing::write_file(left, "{\"active_profile\": \"Chu");
  state = make_state();
  EXPECT_FALSE(std::filesystem::exists(left));
}

}  // namespace
}  // namespace beaconry
