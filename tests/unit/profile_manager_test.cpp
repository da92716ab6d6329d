/*
 * Checks a store that keeps named profiles in one JSON file, mostly by comparing the bytes on disk
 * with a fixture, the original input or a separate encoding of the store's content. Constructing a
 * ProfileManager loads the file and may upgrade it, repair it or set it aside before writing a
 * usable one; later changes are written as they are made. A second ProfileManager on the same path
 * plays the next start of the program. Tests work in a temporary folder of their own, so files do
 * not pass from one to another.
 */
#include "stores/profile_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "foundation/json_file.h"
#include "platform/files.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::fixture_path;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Counts files by the start of their name, since the rest of a set-aside copy's name is not fixed.
// The comparison yields 1 or 0 for each entry.
int unreadable_copies(const TempDir& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    n += e.path().filename().string().find("profiles.json.unreadable-") == 0;
  return n;
}

TEST(ProfileManager, FirstRunWritesTheOneExampleProfileExactly) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  // No change has been asked for yet, so the constructor itself must have written the file.
  // Comparing bytes pins key order, indentation and the final newline as well as the values.
  EXPECT_EQ(read_file(dir / "profiles.json"), read_file(fixture_path("profiles/first_run.json")));
  EXPECT_EQ(store.get_active_profile_name(), "Church Service");
  EXPECT_EQ(unreadable_copies(dir), 0);
}

TEST(ProfileManager, V1FileIsUpgradedInPlace) {
  TempDir dir;
  write_file(dir / "profiles.json", read_file(fixture_path("profiles/v1.json")));
  ProfileManager store(dir / "profiles.json");
  EXPECT_EQ(store.get_active_profile_name(), "Sunday");
  // Loading is enough to rewrite the old form; the test makes no save call.
  EXPECT_EQ(read_file(dir / "profiles.json"), read_file(fixture_path("profiles/v1_upgraded.json")));
}

TEST(ProfileManager, UnusableFileIsSetAsideBeforeDefaultsReplaceIt) {
  // The brackets are balanced, so depth alone is what makes that input unusable.
  const size_t deep = 100000;
  // The first text stops in the middle of a string. The next two are valid JSON of the wrong
  // shape: the top level must be an object, and so must the value of "profiles".
  const std::string contents[] = {
      "{\"profiles\": {\"Sun",
      "[]",
      "{\"profiles\": []}",
      // One invalid byte in an otherwise good file.
      "{\"profiles\": {\"Sunday\": {\"speaker_name\": \"Jos\xE9\"}}}",
      // Deeper than any parser's stack: this crashed every start.
      "{\"profiles\": {\"Sunday\": " + std::string(deep, '[') + std::string(deep, ']') + "}}",
  };
  for (const std::string& content : contents) {
    // The deepest input is over 200,000 characters long, so only its start is used to name a
    // failing case.
    const std::string label = content.substr(0, 40);
    TempDir dir;
    write_file(dir / "profiles.json", content);
    ProfileManager store(dir / "profiles.json");
    EXPECT_EQ(store.list_profile_names(), (std::vector<std::string>{"Church Service"})) << label;
    EXPECT_EQ(read_file(dir / "profiles.json"), read_file(fixture_path("profiles/first_run.json")))
        << label;
    // This has to stop the test: with no copy in the folder, the loop below would find nothing to
    // compare and pass.
    ASSERT_EQ(unreadable_copies(dir), 1) << label;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
      if (e.path().filename() != "profiles.json") {
        // The copy must match byte for byte, invalid byte included, so the user can still recover
        // the old profiles by hand. recovered_from gives the bare file name, not a path.
        EXPECT_EQ(read_file(e.path()), content) << label;
        EXPECT_EQ(store.recovered_from(), e.path().filename().string()) << label;
      }
    }
  }
  TempDir dir;
  // A missing file is a first run, not a recovery, so no copy is named.
  EXPECT_EQ(ProfileManager(dir / "profiles.json").recovered_from(), "");
}

// Profiles "P0" .. "P<n-1>" in that order, "P<active>" active.
std::string numbered_profiles(int n, int active) {
  // Json keeps keys in the order they were added, so the loop's order becomes the order in the
  // file.
  Json profiles = Json::object();
  for (int i = 0; i < n; ++i)
    profiles["P" + std::to_string(i)] = {{"speaker_name", "Speaker " + std::to_string(i)}};
  return Json{{"active_profile", "P" + std::to_string(active)}, {"profiles", profiles}}.dump();
}

TEST(ProfileManager, FileOverTheSizeLimitIsNotReadAndIsKeptWhole) {
  TempDir dir;
  const std::string content = numbered_profiles(3, 1);
  write_file(dir / "profiles.json", content);
  // The text is 138 bytes, so a limit of 137 is just too small. The notice still gives the limit
  // as 1 KB instead of rounding it down to 0.
  ProfileManager store(dir / "profiles.json", content.size() - 1, kProfilesMaxCount);
  EXPECT_EQ(store.list_profile_names(), (std::vector<std::string>{"Church Service"}));
  ASSERT_EQ(unreadable_copies(dir), 1);
  EXPECT_EQ(read_file(dir / store.recovered_from()), content);
  // Only this passage is looked for, so the notice may carry more text around it.
  EXPECT_NE(store.limit_notice().find("profiles.json is larger than 1 KB, more than this program "
                                      "ever writes, so it was not read and the default profiles "
                                      "were loaded; the file was kept as " +
                                      store.recovered_from() + " in the data folder " +
                                      dir.path().string() + "."),
            std::string::npos)
      << store.limit_notice();
  // The same file within the limit loads as it is.
  write_file(dir / "profiles.json", content);
  // A file of exactly the limit is accepted, so the comparison must be "larger than", not "at
  // least". The write above also replaces the default profiles that the first store left there.
  EXPECT_EQ(ProfileManager(dir / "profiles.json", content.size(), kProfilesMaxCount)
                .get_active_profile_name(),
            "P1");
}

TEST(ProfileManager, ProfilesPastTheCountLimitAreSetAsideWithTheWholeFile) {
  TempDir dir;
  const std::string content = numbered_profiles(5, 4);
  write_file(dir / "profiles.json", content);
  // With room for 3 of the 5, P0 to P2 stay in file order and P3 and P4 are dropped. P4 was the
  // active one, so the choice falls back to the first profile kept.
  ProfileManager store(dir / "profiles.json", kProfilesFileMaxBytes, 3);
  EXPECT_EQ(store.list_profile_names(), (std::vector<std::string>{"P0", "P1", "P2"}));
  EXPECT_EQ(store.get_profile("P2").speaker_name, "Speaker 2");
  EXPECT_EQ(store.get_active_profile_name(), "P0") << "the active one was past the limit";
  ASSERT_EQ(unreadable_copies(dir), 1);
  EXPECT_EQ(read_file(dir / store.recovered_from()), content) << "nothing is lost";
  EXPECT_EQ(store.limit_notice(),
            "profiles.json holds 5 profiles, more than the 3 this program keeps, so only the "
            "first 3 were loaded; the whole file was kept as " +
                store.recovered_from() + " in the data folder " + dir.path().string() + ".");
  // What was written back is within the limit: the next start reads it quietly.
  ProfileManager again(dir / "profiles.json", kProfilesFileMaxBytes, 3);
  EXPECT_EQ(again.limit_notice(), "");
  EXPECT_EQ(again.list_profile_names().size(), 3u);
  // Still the one copy from the first load; a second would mean the shortened file was again taken
  // for too long.
  EXPECT_EQ(unreadable_copies(dir), 1);
}

TEST(ProfileManager, ActiveNameFallsBackToFirstInFileOrder) {
  TempDir dir;
  write_file(dir / "profiles.json",
             R"({"active_profile": "Gone", "profiles": {"Zeta": {}, "alpha": 5}})");
  ProfileManager store(dir / "profiles.json");
  // The stored active name matches no profile, so the first entry in the file takes its place.
  EXPECT_EQ(store.get_active_profile_name(), "Zeta");
  // A non-object entry takes every default.
  EXPECT_EQ(store.get_profile("alpha"), ProfileRecord());
}

TEST(ProfileManager, NamesSortByCodePoint) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  for (const char* name : {"evening", "Zion", "\xC3\x89glise", "Youth"})
    store.create_profile(name);
  // Comparing UTF-8 byte by byte gives code point order. Capitals therefore come before small
  // letters, and the accented capital, whose first byte is C3, comes after every ASCII name.
  EXPECT_EQ(store.list_profile_names(), (std::vector<std::string>{"Church Service", "Youth", "Zion",
                                                                  "evening", "\xC3\x89glise"}));
}

TEST(ProfileManager, CreateSelectAndMessages) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  // The name is trimmed before it is stored and reported, and a new profile becomes the active one
  // at once.
  const OkMessage created = store.create_profile("  Youth Night  ");
  EXPECT_TRUE(created.ok);
  EXPECT_EQ(created.message, "Created profile: Youth Night");
  EXPECT_EQ(store.get_active_profile_name(), "Youth Night");
  // The trimmed form from above is what counts as taken. Refusals come back as a message here, not
  // as an exception.
  EXPECT_EQ(store.create_profile("Youth Night").message, "Profile 'Youth Night' already exists.");
  EXPECT_EQ(store.create_profile("   ").message, "Profile name cannot be empty.");

  // Lookup is case-sensitive, and a failed selection leaves the active profile as it was.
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
  // The name is trimmed here too, so this replaces the existing profile and does not add one.
  // Fields missing from the Json take their defaults, as the title check below shows.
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
  // Unlike create_profile and select_profile, which return a message, save_profile reports a bad
  // name by throwing.
  EXPECT_THROW(store.save_profile("  ", Json::object()), std::invalid_argument);
}

// What the file must hold: the whole document encoded in one go.
std::string whole_encoding(const ProfileManager& store) {
  // Built through the store's public view, record by record, so it does not depend on the encoded
  // parts that the store keeps between writes.
  Json profiles = Json::object();
  store.for_each_profile([&](const std::string& name, const ProfileRecord& record) {
    profiles[name] = profile_to_json(record);
  });
  Json document = Json::object();
  document["active_profile"] = store.get_active_profile_name();
  document["profiles"] = std::move(profiles);
  // The file ends in a newline, which write_json does not add itself.
  return write_json(document, JsonLayout::kIndented) + "\n";
}

TEST(ProfileManager, OnlyAChangeWritesAndTheFileIsTheWholeDocument) {
  TempDir dir;
  const auto file = dir / "profiles.json";
  int writes = 0;
  ProfileManager store(file);
  // The hook is set after construction, so the first-run write is not counted and the next change
  // is number 1.
  store.set_write_hook([&] { ++writes; });
  // Quotes and an accented letter make the name need careful encoding, both as a key under
  // "profiles" and later as the active name.
  store.create_profile("Evening \xC3\xA9 \"quoted\"");
  ASSERT_EQ(writes, 1);
  // The inode shows a file replaced by a new one, the time a file rewritten in place. Together
  // they confirm the hook's count from the disk itself.
  const auto identity = regular_file_identity(file);
  ASSERT_TRUE(identity);

  // The same values again, in either form, and selecting the active profile.
  ProfileRecord same = store.get_active_profile();
  store.save_profile(store.get_active_profile_name(), same);
  store.save_profile(store.get_active_profile_name(), profile_to_json(same));
  EXPECT_TRUE(store.select_profile(store.get_active_profile_name()).ok);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(regular_file_identity(file)->inode, identity->inode);
  EXPECT_EQ(regular_file_identity(file)->modified_ns, identity->modified_ns);

  // A change of one record, then of the active name: one write each, and the
  // file put together from kept parts equals the document encoded whole.
  same.title_template = "Changed || {num_date}";
  store.save_profile("Church Service", same);
  EXPECT_EQ(writes, 2);
  EXPECT_EQ(read_file(file), whole_encoding(store));
  EXPECT_TRUE(store.select_profile("Evening \xC3\xA9 \"quoted\"").ok);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(read_file(file), whole_encoding(store));
  ProfileManager reloaded(file);
  // Equal bytes alone would not show that the file can be read back, so a fresh load checks the
  // new title and the escaped name.
  EXPECT_EQ(reloaded.get_profile("Church Service").title_template, "Changed || {num_date}");
  EXPECT_EQ(reloaded.get_active_profile_name(), "Evening \xC3\xA9 \"quoted\"");

  // A file removed behind our back is written again even by an unchanged save.
  std::filesystem::remove(file);
  // Nothing in memory has changed, so comparing content alone would skip this write; the store
  // must also notice that the file is gone. The count goes from 3 to 4.
  store.save();
  EXPECT_EQ(writes, 4);
  EXPECT_EQ(read_file(file), whole_encoding(store));
}

TEST(ProfileManager, ManyProfilesKeepOrderLookupAndSortedNames) {
  TempDir dir;
  // The limit has to hold the 500 created profiles and the first-run one, 501 in all. Creating
  // them from P499 down to P0 keeps creation order apart from sorted order, so mixing up the two
  // would show.
  ProfileManager store(dir / "profiles.json", kProfilesFileMaxBytes, 600);
  for (int i = 499; i >= 0; --i)
    ASSERT_TRUE(store.create_profile("P" + std::to_string(i)).ok);
  const std::vector<std::string>& names = store.list_profile_names();
  ASSERT_EQ(names.size(), 501u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Index 0 is the first-run profile, so the first one created here comes at index 1.
  EXPECT_EQ(store.get_profiles()[1].first, "P499");  // file order is creation order
  EXPECT_FALSE(store.create_profile("P250").ok);
  EXPECT_TRUE(store.select_profile("P7").ok);
  EXPECT_EQ(read_file(dir / "profiles.json"), whole_encoding(store));
}

TEST(ProfileManager, CompactDetailsAreTheRecordsEncodedWholeAndFollowChanges) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  const auto whole = [&] {
    Json details = Json::object();
    store.for_each_profile([&](const std::string& name, const ProfileRecord& record) {
      details[name] = profile_to_json(record);
    });
    // The arguments mean no indentation, non-ASCII text left unescaped, and invalid UTF-8 replaced
    // instead of throwing. compact_details has to give exactly this text.
    return details.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  store.create_profile("Caf\xC3\xA9 \"night\"");
  // Asking before the save as well as after it matters: a text kept from this first call and not
  // refreshed would fail the second comparison.
  EXPECT_EQ(store.compact_details(), whole());
  ProfileRecord record = store.get_profile("Church Service");
  // The line break must be escaped in the output, while the dash stays as plain UTF-8.
  record.description = "Line one\nline two \xE2\x80\x94 done";
  store.save_profile("Church Service", record);
  EXPECT_EQ(store.compact_details(), whole());
}

TEST(ProfileManager, UnknownNameGivesDefaultsAndCopiesAreIndependent) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  // An unknown name is not an error for get_profile; the caller gets a default record.
  EXPECT_EQ(store.get_profile("Nope"), ProfileRecord());
  ProfileList copy = store.get_profiles();
  // The first-run profile is both the front of the list and the active one, so a list sharing data
  // with the store would show this change below.
  copy.front().second.title_template = "changed";
  EXPECT_NE(store.get_active_profile().title_template, "changed");
}

TEST(ProfileManager, NamesWithControlCharactersOrOfMegabytesAreRefused) {
  TempDir dir;
  ProfileManager store(dir / "profiles.json");
  const std::string before = read_file(dir / "profiles.json");
  const std::string control =
      "Profile name cannot contain control characters such as line breaks or tabs.";
  // The length 3 keeps the NUL inside the string; without it the name would end at "Z". Some
  // literals are split because a hex escape would take the following "b" as another digit. E2 80
  // A8 is U+2028, a line separator, and the lone E9 opens a UTF-8 sequence that never finishes.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("Z\0x", 3), control},
      {"Sunday\nINFO: Saved profile: forged", control},
      {"a\tb", control},
      {"a\x7F"
       "b",
       control},
      {"a\xC2\x85"
       "b",
       control},  // U+0085, a line break to some viewers
      {"a\xE2\x80\xA8"
       "b",
       control},
      {"Jos\xE9", "Profile name is not valid text; type it again."},
      {std::string(101, 'x'), "Profile name is too long: at most 100 characters."},
      {std::string(2 << 20, 'x'), "Profile name is too long: at most 100 characters."},
  };
  for (const auto& [name, message] : cases) {
    const std::string label = name.substr(0, 20);
    EXPECT_EQ(store.create_profile(name).message, message) << label;
    EXPECT_EQ(store.select_profile(name).message, message) << label;
    // The same text must arrive by both routes: returned by the two calls above, thrown by this
    // one. ADD_FAILURE records a missing exception without ending the loop, so the remaining names
    // are still tried.
    try {
      store.save_profile(name, Json::object());
      ADD_FAILURE() << "saved " << label;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), message) << label;
    }
  }
  // None of the refused calls may have touched the file.
  EXPECT_EQ(read_file(dir / "profiles.json"), before);
  // At the limit, and with characters beyond ASCII, a name is fine.
  std::string hundred;
  // This makes 100 characters in 200 bytes, so a limit counted in bytes would refuse it.
  for (int i = 0; i < 100; ++i)
    hundred += "\xC3\x89";
  EXPECT_TRUE(store.create_profile(hundred).ok);
  EXPECT_TRUE(store
                  .create_profile("Soir\xC3\xA9"
                                  "e  ")
                  .ok);
}

TEST(ProfileManager, StoredNamesThatBreakTheRuleAreRepairedOnLoad) {
  TempDir dir;
  Json profiles = Json::object();
  // This name is already usable and keeps its place. The next one turns into the same text when
  // its NUL becomes a space, so it has to take a number: "Z x (2)".
  profiles["Z x"] = {{"speaker_name", "Kept"}};
  profiles[std::string("Z\0x", 3)] = {{"speaker_name", "Nul"}};
  profiles["Line\nfeed"] = {{"speaker_name", "Feed"}};
  // Nothing is left of this name once the tab is gone, so it gets the stand-by name "Profile".
  profiles["\t"] = Json::object();
  profiles[std::string(150, 'L')] = {{"title_template", std::string(6000, 't')}};
  save_json_file(dir / "profiles.json",
                 {{"active_profile", std::string("Z\0x", 3)}, {"profiles", profiles}});

  ProfileManager store(dir / "profiles.json");
  // Only names that changed are listed, in file order and in their new form. "Z x" is absent
  // because it was kept, and the 150 letters are cut to 100.
  const std::vector<std::string> repaired = {"Z x (2)", "Line feed", "Profile",
                                             std::string(100, 'L')};
  EXPECT_EQ(store.repaired_names(), repaired);
  // The active name has to follow its own profile through the repair. Cleaning the text alone
  // would give "Z x", which is a different profile.
  EXPECT_EQ(store.get_active_profile_name(), "Z x (2)");
  EXPECT_EQ(store.get_profile("Z x").speaker_name, "Kept");
  EXPECT_EQ(store.get_profile("Z x (2)").speaker_name, "Nul");
  EXPECT_EQ(store.get_profile("Line feed").speaker_name, "Feed");
  // Loading also cuts the values: the title goes from 6000 characters to its limit of 5000.
  EXPECT_EQ(store.get_profile(std::string(100, 'L')).title_template, std::string(5000, 't'));
  // The file now holds only usable names, so the next start repairs nothing.
  ProfileManager reloaded(dir / "profiles.json");
  EXPECT_TRUE(reloaded.repaired_names().empty());
  // All five entries survive; a clash of names must not merge two profiles.
  EXPECT_EQ(reloaded.list_profile_names().size(), 5u);
  EXPECT_EQ(reloaded.get_active_profile_name(), "Z x (2)");
}

TEST(ProfileManager, StartsWhenTheFileCannotBeWrittenAndSaysWhy) {
  TempDir dir;
  write_file(dir / "profiles.json", R"({"active_profile": "Sunday", "profiles": {"Sunday": {}}})");
  const std::string before = read_file(dir / "profiles.json");
  // Declared outside the block so that the same store can be used again after the limit is lifted.
  std::unique_ptr<ProfileManager> store;
  {
    // While this object lives, writing the profiles fails as on a full disk; leaving the block
    // ends that.
    testing::FileSizeLimit disk_full(16);
    // The constructor has something to write back, but its failure must not stop the start. The
    // profiles are still loaded and the reason is kept in write_problem.
    ASSERT_NO_THROW(store = std::make_unique<ProfileManager>(dir / "profiles.json"));
    EXPECT_EQ(store->write_problem(), "The data folder " + dir.path().string() +
                                          " is full, so changes cannot be saved there; free "
                                          "some space on its drive.");
    EXPECT_EQ(store->get_active_profile_name(), "Sunday");
    try {
      // A change the user asked for is different: its failed write is thrown, so the caller can
      // report it.
      store->create_profile("Evening");
      ADD_FAILURE() << "the write should fail";
    } catch (const FileWriteError& error) {
      EXPECT_STREQ(error.what(), ("Could not save profiles.json: the data folder " +
                                  dir.path().string() + " is full.")
                                     .c_str());
    }
  }
  // The failed writes must leave the old file whole, not cut short or emptied.
  EXPECT_EQ(read_file(dir / "profiles.json"), before);
  // Once the folder takes writes again the problem is gone.
  store->select_profile("Sunday");
  EXPECT_EQ(store->write_problem(), "");
  // "Evening" stayed in memory when its write failed, so the write made by select_profile carries
  // it to disk too: two profiles, not one.
  EXPECT_EQ(ProfileManager(dir / "profiles.json").list_profile_names().size(), 2u);
}

}  // namespace
}  // namespace beaconry
