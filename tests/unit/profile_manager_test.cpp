#include "config/profile_manager.h"

#include <gtest/gtest.h>

#include "config/json_file.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::fixture_path;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

int unreadable_copies(const TempDir& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    n += e.path().filename().string().find("profiles.json.unreadable-") == 0;
  return n;
}

TEST(ProfileManager, FirstRunWritesTheTwoDefaultProfilesExactly) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  EXPECT_EQ(read_file(dir / "profiles.json"), read_file(fixture_path("profiles/first_run.json")));
  EXPECT_EQ(store.get_active_profile_name(), "Church Service");
  EXPECT_EQ(unreadable_copies(dir), 0);
}

TEST(ProfileManager, V1FileIsUpgradedInPlace) {
  TempDir dir;
  write_file(dir / "profiles.json", read_file(fixture_path("profiles/v1.json")));
  ProfileManager store(dir / "profiles.json");
  EXPECT_EQ(store.get_active_profile_name(), "Sunday");
  EXPECT_EQ(read_file(dir / "profiles.json"), read_file(fixture_path("profiles/v1_upgraded.json")));
}

TEST(ProfileManager, UnusableFileIsSetAsideBeforeDefaultsReplaceIt) {
  for (const std::string content : {"{\"profiles\": {\"Sun", "[]", "{\"profiles\": []}"}) {
    TempDir dir;
    write_file(dir / "profiles.json", content);
    ProfileManager store(dir / "profiles.json");
    EXPECT_EQ(store.list_profile_names().size(), 2u) << content;
    ASSERT_EQ(unreadable_copies(dir), 1) << content;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename() != "profiles.json") {
        EXPECT_EQ(read_file(e.path()), content);
      }
    }
  }
}

TEST(ProfileManager, ActiveNameFallsBackToFirstInFileOrder) {
  TempDir dir;
  write_file(dir / "profiles.json",
             R"({"active_profile": "Gone", "profiles": {"Zeta": {}, "alpha": 5}})");
  ProfileManager store(dir / "profiles.json");
  EXPECT_EQ(store.get_active_profile_name(), "Zeta");
  // A non-object entry takes every default.
  EXPECT_EQ(store.get_profile("alpha"), ProfileRecord());
}

TEST(ProfileManager, NamesSortByCodePoint) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  for (const char* name : {"evening", "Zion", "\xC3\x89glise", "Youth"})
    store.create_profile(name);
  EXPECT_EQ(store.list_profile_names(),
            (std::vector<std::string>{"Church Service", "PELLWORTH SOLUTIONS", "Youth", "Zion",
                                      "evening", "\xC3\x89glise"}));
}

TEST(ProfileManager, CreateSelectAndMessages) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  const OkMessage created = store.create_profile("  Youth Night  ");
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.message, "Created profile: Youth Night");
  EXPECT_EQ(store.get_active_profile_name(), "Youth Night");
  EXPECT_EQ(store.create_profile("Youth Night").message, "Profile 'Youth Night' already exists.");
  EXPECT_EQ(store.create_profile("   ").message, "Profile name cannot be empty.");

  const OkMessage missing = store.select_profile("church service");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Profile 'church service' was not found.");
  EXPECT_EQ(store.get_active_profile_name(), "Youth Night");
  EXPECT_EQ(store.select_profile("Church Service").message, "Selected profile: Church Service");
  // Every change is on disk at once.
  EXPECT_EQ(ProfileManager(dir / "profiles.json").get_active_profile_name(), "Church Service");
}

TEST(ProfileManager, SaveReplacesTheWholeRecordAndSurvivesReload) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  store.save_profile(" Church Service ", Json{{"tiktok_enabled", true},
                                              {"tiktok_vmix_destination", 4},
                                              {"youtube2_stream_server_url", "rtmp://guest/"}});
  ProfileManager reloaded(dir / "profiles.json");
  const ProfileRecord record = reloaded.get_profile("Church Service");
  EXPECT_TRUE(record.tiktok_enabled);
  EXPECT_EQ(record.tiktok_vmix_destination, 4);
  EXPECT_EQ(record.youtube2_stream_server_url, "rtmp://guest/");
  EXPECT_EQ(record.title_template, ProfileRecord().title_template);
  EXPECT_EQ(reloaded.get_profiles().front().first, "Church Service");  // position kept
  EXPECT_THROW(store.save_profile("  ", Json::object()), std::invalid_argument);
}

TEST(ProfileManager, UnknownNameGivesDefaultsAndCopiesAreIndependent) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  EXPECT_EQ(store.get_profile("Nope"), ProfileRecord());
  ProfileList copy = store.get_profiles();
  copy.front().second.title_template = "changed";
  EXPECT_NE(store.get_active_profile().title_template, "changed");
}

}  // namespace
}  // namespace beaconry
