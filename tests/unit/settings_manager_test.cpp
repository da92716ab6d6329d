#include "stores/settings_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/build_version.h"
#include "foundation/json_file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Json stored(const fs::path& path) {
  return load_json_file(path, Json());
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items())
    keys.push_back(key);
  return keys;
}

std::vector<fs::path> set_aside_files(const fs::path& folder) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) {
      found.push_back(entry.path());
    }
  }
  return found;
}

TEST(SettingsManager, FirstRunWritesTheDefaultsInFileOrder) {
  TempDir dir;
  SettingsManager settings(dir / "settings.json");
  const std::string expected = std::string("{\n  \"app_version\": \"") + ORVANE_VERSION +
                               "\",\n"
                               "  \"companion_api\": {\n"
                               "    \"enabled\": true,\n"
                               "    \"host\": \"127.0.0.1\",\n"
                               "    \"port\": 38788\n"
                               "  },\n"
                               "  \"default_vmix_api_url\": \"http://127.0.0.1:8088/api\",\n"
                               "  \"appearance\": {\n"
                               "    \"theme\": \"dark\",\n"
                               "    \"compact\": false,\n"
                               "    \"show_log\": true,\n"
                               "    \"scale\": 1.0,\n"
                               "    \"close_to_tray\": true,\n"
                               "    \"start_with_windows\": true\n"
                               "  },\n"
                               "  \"obs\": {\n"
                               "    \"enabled\": false,\n"
                               "    \"host\": \"127.0.0.1\",\n"
                               "    \"auto_push_destinations\": true,\n"
                               "    \"main_platform\": \"youtube\",\n"
                               "    \"aitum_outputs\": {\n"
                               "      \"facebook\": \"Facebook Output\",\n"
                               "      \"youtube\": \"YouTube Output\"\n"
                               "    }\n"
                               "  }\n"
                               "}\n";
  EXPECT_EQ(read_file(dir / "settings.json"), expected);
  EXPECT_TRUE(set_aside_files(dir.path()).empty());
  EXPECT_EQ(settings.get_default_vmix_api_url(), "http://127.0.0.1:8088/api");
}

TEST(SettingsManager, PartialFileIsCompletedAndWrittenBack) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"client_name": "Grace Chapel", "appearance": {"theme": "light"}})");
  SettingsManager settings(path);

  Json expected_appearance = default_settings()["appearance"];
  expected_appearance["theme"] = "light";
  EXPECT_EQ(settings.get_appearance_settings(), expected_appearance);
  EXPECT_EQ(settings.get_value("client_name"), "Grace Chapel");

  const Json file = stored(path);
  EXPECT_EQ(keys_of(file),
            (std::vector<std::string>{"app_version", "companion_api", "default_vmix_api_url",
                                      "appearance", "obs", "client_name"}));
  EXPECT_EQ(file["appearance"], expected_appearance);
  EXPECT_EQ(file["obs"], default_settings()["obs"]);
}

TEST(SettingsManager, UnknownKeysAndStoredValuesSurviveAtEveryLevel) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({
    "later_feature": {"mode": 2},
    "app_version": "0.1.5",
    "obs": {"future_flag": true, "host": "10.0.0.9"},
    "companion_api": {"port": 40000, "bind_note": "x"},
    "default_vmix_api_url": "http://vmix-pc:8088/api"
  })");
  SettingsManager settings(path);
  const Json file = stored(path);

  // Stored top-level values win; unknown ones follow the defaults in file order.
  EXPECT_EQ(file["app_version"], "0.1.5");
  EXPECT_EQ(keys_of(file).back(), "later_feature");
  EXPECT_EQ(file["later_feature"], (Json{{"mode", 2}}));
  // Group keys the program does not know are kept after the known ones.
  EXPECT_EQ(keys_of(file["obs"]),
            (std::vector<std::string>{"enabled", "host", "auto_push_destinations", "main_platform",
                                      "aitum_outputs", "future_flag"}));
  EXPECT_EQ(settings.get_obs_settings()["host"], "10.0.0.9");
  EXPECT_EQ(settings.get_companion_api_settings()["port"], 40000);
  EXPECT_EQ(settings.get_companion_api_settings()["bind_note"], "x");
  EXPECT_EQ(settings.get_default_vmix_api_url(), "http://vmix-pc:8088/api");
}

TEST(SettingsManager, AitumOutputsAlwaysKeepTheTwoMainPlatforms) {
  struct Case {
    const char* label;
    const char* stored_obs;
    Json expected;
  };
  const Case cases[] = {
      {"only another platform",
       R"({"aitum_outputs": {"tiktok": "TikTok Out"}})",
       {{"facebook", "Facebook Output"}, {"youtube", "YouTube Output"}, {"tiktok", "TikTok Out"}}},
      {"a main platform renamed",
       R"({"aitum_outputs": {"facebook": "FB Main"}})",
       {{"facebook", "FB Main"}, {"youtube", "YouTube Output"}}},
      {"empty mapping",
       R"({"aitum_outputs": {}})",
       {{"facebook", "Facebook Output"}, {"youtube", "YouTube Output"}}},
      {"not a mapping stays as stored", R"({"aitum_outputs": "none"})", "none"},
      {"group absent",
       R"({"enabled": true})",
       {{"facebook", "Facebook Output"}, {"youtube", "YouTube Output"}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, std::string(R"({"obs": )") + c.stored_obs + "}");
    SettingsManager settings(path);
    EXPECT_EQ(settings.get_obs_settings()["aitum_outputs"], c.expected) << c.label;
    EXPECT_EQ(stored(path)["obs"]["aitum_outputs"], c.expected) << c.label;
  }
}

TEST(SettingsManager, GroupThatIsNotAnObjectFallsBackToItsDefaults) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"appearance": "dark", "obs": [1, 2], "companion_api": null})");
  SettingsManager settings(path);
  EXPECT_EQ(settings.get_appearance_settings(), default_settings()["appearance"]);
  EXPECT_EQ(settings.get_obs_settings(), default_settings()["obs"]);
  EXPECT_EQ(settings.get_companion_api_settings(), default_settings()["companion_api"]);
  EXPECT_EQ(stored(path), default_settings());
}

TEST(SettingsManager, OldPortIsReportedAsTheCurrentOneWithoutChangingTheFile) {
  const std::pair<const char*, Json> cases[] = {
      {"text", "8788"}, {"number", 8788}, {"float", 8788.0}};
  for (const auto& [label, port] : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    save_json_file(path, {{"companion_api", {{"port", port}}}});
    SettingsManager settings(path);
    EXPECT_EQ(settings.get_companion_api_settings()["port"], 38788) << label;
    EXPECT_EQ(stored(path)["companion_api"]["port"], port) << label;
  }
  // Other values are handed out as stored, unvalidated.
  TempDir dir;
  save_json_file(dir / "settings.json", {{"companion_api", {{"port", "38789"}}}});
  EXPECT_EQ(SettingsManager(dir / "settings.json").get_companion_api_settings()["port"], "38789");
}

TEST(SettingsManager, OldThemeReadsAsDarkAndIsStoredAsDarkAtTheNextAppearanceChange) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"appearance": {"theme": "ephese", "compact": true}})");
  SettingsManager settings(path);
  EXPECT_EQ(settings.get_appearance_settings()["theme"], "dark");
  EXPECT_EQ(stored(path)["appearance"]["theme"], "ephese");

  const Json group = settings.set_appearance({{"scale", 1.25}});
  EXPECT_EQ(group["theme"], "dark");
  EXPECT_EQ(group["compact"], true);
  EXPECT_EQ(group["scale"], 1.25);
  EXPECT_EQ(stored(path)["appearance"], group);
}

TEST(SettingsManager, UnusableFileIsSetAsideBeforeTheDefaultsReplaceIt) {
  const size_t deep = 100000;
  const std::pair<const char*, std::string> cases[] = {
      {"broken JSON", "{\"appearance\": {"},
      {"not an object", "[\"dark\"]"},
      {"empty", ""},
      {"invalid byte", "{\"client_name\": \"St. Jos\xE9\"}"},
      // Deeper than any parser's stack: this crashed every start.
      {"100,000 levels", "{\"obs\": " + std::string(deep, '[') + std::string(deep, ']') + "}"},
  };
  for (const auto& [label, content] : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, content);
    SettingsManager settings(path);
    EXPECT_EQ(stored(path), default_settings()) << label;
    const auto aside = set_aside_files(dir.path());
    ASSERT_EQ(aside.size(), 1u) << label;
    EXPECT_EQ(read_file(aside.front()), content) << label;
    EXPECT_EQ(settings.recovered_from(), aside.front().filename().string()) << label;
  }
}

TEST(SettingsManager, FileOverTheLimitIsNotReadAndIsKeptAside) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Valid JSON, so only its size keeps it out.
  const std::string content =
      "{\"client_name\": \"" + std::string(kSettingsFileMaxBytes, 'a') + "\"}";
  write_file(path, content);
  SettingsManager settings(path);
  EXPECT_EQ(stored(path), default_settings());
  const auto aside = set_aside_files(dir.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_file(aside.front()), content);
  EXPECT_EQ(settings.limit_notice(),
            "settings.json is larger than 1 MB, more than this program ever writes, so it was "
            "not read and the default settings were loaded; the file was kept as " +
                aside.front().filename().string() + " in the data folder " + dir.path().string() +
                ".");
  // Just under the limit is an ordinary file.
  TempDir other;
  write_file(other / "settings.json", "{\"client_name\": \"St. Ann\"}");
  SettingsManager small(other / "settings.json", 40);
  EXPECT_EQ(small.get_value("client_name"), "St. Ann");
  EXPECT_EQ(small.limit_notice(), "");
}

TEST(SettingsManager, StartsWhenTheFileCannotBeWrittenAndSaysWhy) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"client_name": "St. Mark's"})");
  std::unique_ptr<SettingsManager> settings;
  {
    testing::FileSizeLimit disk_full(16);
    ASSERT_NO_THROW(settings = std::make_unique<SettingsManager>(path));
    const std::string problem = "The data folder " + dir.path().string() +
                                " is full, so changes cannot be saved there; free some space "
                                "on its drive.";
    EXPECT_EQ(settings->write_problem(), problem);
    EXPECT_EQ(settings->get_value("client_name"), "St. Mark's");
    try {
      settings->update({{"client_name", "Lost"}});
      ADD_FAILURE() << "the write should fail";
    } catch (const FileWriteError& error) {
      EXPECT_STREQ(error.what(), ("Could not save settings.json: the data folder " +
                                  dir.path().string() + " is full.")
                                     .c_str());
    }
  }
  EXPECT_EQ(read_file(path), R"({"client_name": "St. Mark's"})");
  settings->set_appearance({{"theme", "light"}});
  EXPECT_EQ(settings->write_problem(), "");
  EXPECT_EQ(stored(path)["client_name"], "St. Mark's");
}

TEST(SettingsManager, GettersHandOutCopies) {
  TempDir dir;
  SettingsManager settings(dir / "settings.json");
  Json obs = settings.get_obs_settings();
  obs["enabled"] = true;
  obs["aitum_outputs"]["youtube"] = "changed";
  Json appearance = settings.get_appearance_settings();
  appearance["theme"] = "plum";
  Json all = settings.get_settings();
  all["companion_api"]["port"] = 1;
  Json api = settings.get_companion_api_settings();
  api["host"] = "0.0.0.0";

  EXPECT_EQ(settings.get_settings(), default_settings());
  EXPECT_EQ(stored(dir / "settings.json"), default_settings());
}

TEST(SettingsManager, UpdateAndSetAppearanceAreSavedAtOnce) {
  TempDir dir;
  const auto path = dir / "settings.json";
  {
    SettingsManager settings(path);
    settings.update({{"client_name", "St. Mark's"}, {"obs", {{"enabled", true}}}});
    const Json group = settings.set_appearance({{"theme", "ocean"}, {"close_to_tray", false}});
    EXPECT_EQ(group["theme"], "ocean");
    EXPECT_EQ(group["show_log"], true);
    // A group given to update replaces the stored one whole.
    EXPECT_EQ(settings.get_obs_settings(), (Json{{"enabled", true}}));
  }
  const Json file = stored(path);
  EXPECT_EQ(file["client_name"], "St. Mark's");
  EXPECT_EQ(file["appearance"]["theme"], "ocean");
  EXPECT_EQ(file["appearance"]["close_to_tray"], false);
  // At the next start the replaced group is completed from the defaults again.
  SettingsManager reloaded(path);
  Json expected_obs = default_settings()["obs"];
  expected_obs["enabled"] = true;
  EXPECT_EQ(reloaded.get_obs_settings(), expected_obs);
  EXPECT_EQ(reloaded.get_value("client_name"), "St. Mark's");
}

TEST(SettingsManager, FailedWriteThrowsAndLeavesTheSettingsUnchanged) {
  TempDir dir;
  const auto path = dir / "settings.json";
  SettingsManager settings(path);
  // A folder in the file's place cannot be replaced by the new file.
  fs::remove(path);
  fs::create_directory(path);
  write_file(path / "keep", "x");

  EXPECT_ANY_THROW(settings.update({{"client_name", "Lost"}}));
  EXPECT_ANY_THROW(settings.set_appearance({{"theme", "light"}}));
  EXPECT_ANY_THROW(settings.save());
  EXPECT_TRUE(settings.get_value("client_name").is_null());
  EXPECT_EQ(settings.get_appearance_settings()["theme"], "dark");
}

TEST(SettingsManagerConcurrency, ReadersNeverWaitForAWriteAndSeeItOnceItIsStored) {
  TempDir dir;
  SettingsManager settings(dir / "settings.json");
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool released = false;
  settings.set_write_hook([&] {
    std::unique_lock lock(mutex);
    inside = true;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  });
  std::thread writer([&] { settings.set_appearance({{"theme", "light"}}); });
  const auto release = [&] {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  };
  bool reached = false;
  {
    std::unique_lock lock(mutex);
    reached = changed.wait_for(lock, std::chrono::seconds(60), [&] { return inside; });
  }
  if (!reached) {
    release();
    writer.join();
    FAIL() << "the write never started";
  }
  // Beside the held write, on a thread of their own so a wait shows as a failure.
  auto readers = std::async(std::launch::async, [&] {
    return std::make_pair(settings.get_appearance_settings(), settings.get_obs_settings());
  });
  const bool finished = readers.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release();
  writer.join();
  ASSERT_TRUE(finished) << "a reader waited for the write";
  // What the file does not hold yet, memory does not claim.
  EXPECT_EQ(readers.get().first["theme"], default_settings()["appearance"]["theme"]);
  EXPECT_EQ(settings.get_appearance_settings()["theme"], "light");
}

TEST(SettingsManagerConcurrency, WritersAndReadersAtOnceLeaveAConsistentFile) {
  TempDir dir;
  const auto path = dir / "settings.json";
  SettingsManager settings(path);
  constexpr int kRounds = 40;
  std::atomic<bool> reader_saw_bad_group{false};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < 3; ++writer) {
    threads.emplace_back([&, writer] {
      for (int i = 0; i < kRounds; ++i) {
        settings.update({{"writer_" + std::to_string(writer), i}});
        settings.set_appearance({{"scale", writer + i * 0.001}});
      }
    });
  }
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds * 3; ++i) {
        const Json appearance = settings.get_appearance_settings();
        const Json obs = settings.get_obs_settings();
        if (!appearance.contains("theme") || !obs.contains("aitum_outputs")) {
          reader_saw_bad_group = true;
        }
        (void)settings.get_settings();
      }
    });
  }
  for (auto& thread : threads)
    thread.join();

  EXPECT_FALSE(reader_saw_bad_group);
  for (int writer = 0; writer < 3; ++writer) {
    EXPECT_EQ(settings.get_value("writer_" + std::to_string(writer)), kRounds - 1);
  }
  // The last write on disk is the state in memory.
  EXPECT_EQ(stored(path), settings.get_settings());
  EXPECT_TRUE(set_aside_files(dir.path()).empty());
}

}  // namespace
}  // namespace beaconry
