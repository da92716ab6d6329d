#include "config/json_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const Json kFallback = {{"fallback", true}};

TEST(JsonFile, MissingFileGivesDefaultAndIsNotCreated) {
  TempDir dir;
  const auto path = dir / "settings.json";
  EXPECT_EQ(load_json_file(path, kFallback), kFallback);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(JsonFile, UnusableContentGivesDefault) {
  const std::pair<const char*, std::string> cases[] = {
      {"array", "[]"},
      {"string", "\"text\""},
      {"number", "42"},
      {"null", "null"},
      {"broken", "{\"a\": "},
      {"empty", ""},
      {"invalid utf-8", "{\"name\": \"caf\xE9\"}"},
  };
  TempDir dir;
  for (const auto& [label, content] : cases) {
    const auto path = dir / "doc.json";
    write_file(path, content);
    EXPECT_EQ(load_json_file(path, kFallback), kFallback) << label;
  }
}

TEST(JsonFile, DefaultIsACopy) {
  TempDir dir;
  Json fallback = {{"a", 1}};
  Json loaded = load_json_file(dir / "missing.json", fallback);
  loaded["a"] = 2;
  EXPECT_EQ(fallback["a"], 1);
}

TEST(JsonFile, SaveWritesAsciiIndentedFormAndReadsBack) {
  TempDir dir;
  const auto path = dir / "deep" / "er" / "doc.json";
  const Json data = {{"speaker", "P\xC3\xA1stor Jos\xC3\xA9"}, {"n", 3}};
  save_json_file(path, data);
  EXPECT_EQ(read_file(path), "{\n  \"speaker\": \"P\\u00e1stor Jos\\u00e9\",\n  \"n\": 3\n}\n");
  EXPECT_EQ(load_json_file(path, kFallback), data);
  // Nothing but the file itself is left in the folder.
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path.parent_path()))
    ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(JsonFile, FailedSaveThrowsAndKeepsTheOldFile) {
  TempDir dir;
  const auto path = dir / "doc.json";
  save_json_file(path, {{"v", 1}});
  {
    testing::FileSizeLimit disk_full(16);
    EXPECT_THROW(save_json_file(path, {{"v", std::string(100, 'x')}}), std::system_error);
  }
  EXPECT_EQ(load_json_file(path, kFallback), (Json{{"v", 1}}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // A parent that is a file cannot be created.
  testing::write_file(dir / "plain", "x");
  EXPECT_THROW(save_json_file(dir / "plain" / "doc.json", Json::object()), std::system_error);
}

TEST(JsonFile, SetAsideKeepsTheContentUnderAStampedName) {
  TempDir dir;
  const auto path = dir / "profiles.json";
  write_file(path, "{broken");
  const auto first = set_aside_unreadable(path);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file(*first), "{broken");
  EXPECT_NE(first->filename().string().find("profiles.json.unreadable-"), std::string::npos);
  // A second failure in the same second keeps both copies.
  write_file(path, "{again");
  const auto second = set_aside_unreadable(path);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(read_file(*first), "{broken");
  EXPECT_FALSE(set_aside_unreadable(dir / "none.json").has_value());
}

}  // namespace
}  // namespace beaconry
