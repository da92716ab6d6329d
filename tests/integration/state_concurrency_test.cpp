// Threads editing, saving, selecting and reading the log at once, as the HTTP
// API's request threads do. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/beaconry_state.h"
#include "foundation/json_file.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

TEST(StateConcurrency, EditsSavesSelectsAndLogReadsInterleave) {
  testing::TempDir dir;
  AppLogger logger(dir / "beaconry.log", false);
  BeaconryState state(
      StateOptions{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()});
  std::atomic<int> ui_syncs{0};
  state.set_callbacks([&] { ++ui_syncs; }, nullptr);
  ASSERT_EQ(state.create_profile("Evening Prayer")["ok"], true);

  constexpr int kRounds = 150;
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      state.apply_current_values({{"speaker_name", "Speaker " + std::to_string(i)}});
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      state.set_title("Service " + std::to_string(i) + " || {num_date}");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      state.select_profile(i % 2 ? "Church Service" : "Evening Prayer");
  });
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      const Json logs = state.get_recent_logs()["logs"];
      EXPECT_LE(logs.size(), kUiLogCapacity);
      EXPECT_EQ(state.list_profiles()["profiles"].size(), 2u);
      (void)state.working_copy();
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 4 * kRounds; ++i)
      state.log("tick " + std::to_string(i));
  });
  for (auto& t : threads)
    t.join();

  // The file on disk is whole and agrees with what the state reports.
  const auto document = read_json_object(dir / "profiles.json");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ((*document)["active_profile"], state.active_profile_name());
  EXPECT_EQ((*document)["profiles"].size(), 2u);
  EXPECT_GT(ui_syncs.load(), 0);
  EXPECT_EQ(state.get_recent_logs()["logs"].size(), kUiLogCapacity);
}

}  // namespace
}  // namespace beaconry
