// Readers of the dashboard state (status, dashboard state, badges) answer
// while a save is held half-way inside the profile store, and every change
// reaches the state's subscribers. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/beaconry_state.h"
#include "foundation/json_file.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

// Holds the next write of profiles.json until released.
class WriteGate {
 public:
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // The store's write hook: parks the writer while armed.
  void on_write() {
    std::unique_lock lock(mutex_);
    if (!armed_)
      return;
    armed_ = false;
    inside_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_; });
  }
  bool wait_inside() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return inside_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool inside_ = false;
  bool released_ = false;
};

void write_profiles(const std::filesystem::path& file, int count) {
  Json profiles = Json::object();
  for (int i = 0; i < count; ++i)
    profiles["Profile " + std::to_string(i)] = Json{{"title_template", "Old " + std::to_string(i)}};
  write_file_atomically(
      file,
      write_json(Json{{"active_profile", "Profile 0"}, {"profiles", std::move(profiles)}}) + "\n");
}

class SnapshotConcurrency : public ::testing::TestWithParam<int> {};

TEST_P(SnapshotConcurrency, ReadersAnswerWhileASaveIsHeldInsideTheStore) {
  testing::TempDir dir;
  write_profiles(dir / "profiles.json", GetParam());
  AppLogger logger(dir / "beaconry.log", false);
  WriteGate gate;
  StateOptions options{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()};
  options.max_profiles = 2000;
  options.profiles_write_hook = [&gate] { gate.on_write(); };
  BeaconryState state(std::move(options));
  ASSERT_EQ(state.snapshot_for_ui()["profile_names"].size(), static_cast<size_t>(GetParam()));

  gate.arm();
  std::thread writer([&] { state.set_title("Held title"); });
  if (!gate.wait_inside()) {
    gate.release();
    writer.join();
    FAIL() << "the title press never reached the file write";
  }

  // The readers run beside the held writer; they must finish while it waits.
  auto readers = std::async(std::launch::async, [&] {
    Json answers = Json::object();
    answers["status"] = state.get_status();
    answers["ui"] = state.get_ui_state();
    answers["badge"] = state.get_badge("title") != nullptr;
    answers["working_title"] = state.working_copy().title_template;
    return answers;
  });
  const bool finished = readers.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  gate.release();
  writer.join();
  ASSERT_TRUE(finished) << "a reader waited for the save";
  const Json answers = readers.get();
  // The edit was published before the save began.
  EXPECT_EQ(answers["status"]["title"], "Held title");
  EXPECT_EQ(answers["status"]["active_profile"], "Profile 0");
  EXPECT_EQ(answers["ui"]["title_template"], "Held title");
  EXPECT_EQ(answers["ui"]["profile_names"].size(), static_cast<size_t>(GetParam()));
  EXPECT_TRUE(answers["badge"].get<bool>());
  EXPECT_EQ(answers["working_title"], "Held title");
}

INSTANTIATE_TEST_SUITE_P(Profiles, SnapshotConcurrency, ::testing::Values(1, 1500));

// Counts the secrets read on one thread: the reader's.
class CountingBackend : public MemoryCredentialBackend {
 public:
  CredentialOutcome lookup(const std::string& service, const std::string& account) override {
    if (std::this_thread::get_id() == reader_)
      ++reader_lookups_;
    return MemoryCredentialBackend::lookup(service, account);
  }
  void count_on_this_thread() { reader_ = std::this_thread::get_id(); }
  int reader_lookups() const { return reader_lookups_.load(); }

 private:
  std::atomic<std::thread::id> reader_{};
  std::atomic<int> reader_lookups_{0};
};

TEST(PublishConcurrency, TheDashboardStateReadsNoSecretsAndLearnsOfChangesBehindItsBack) {
  testing::TempDir dir;
  AppLogger logger(dir / "beaconry.log", false);
  auto backend = std::make_shared<CountingBackend>();
  BeaconryState state(StateOptions{dir.path(), &logger, backend});
  backend->count_on_this_thread();
  ASSERT_EQ(state.get_ui_state()["tiktok"]["configured"], false);  // the first copy
  const int first = backend->reader_lookups();
  for (int i = 0; i < 20; ++i) {
    state.set_title("Press " + std::to_string(i));
    state.get_ui_state();
    state.get_status();
  }
  EXPECT_EQ(backend->reader_lookups(), first);

  std::atomic<std::uint64_t> last_told{0};
  const std::uint64_t id = state.subscribe([&](std::uint64_t version) { last_told = version; });
  // Set up behind the dashboard's back, then any refresh of the interfaces.
  ASSERT_TRUE(state.tiktok().save_setup("tiktok-key", "tiktok-secret")["ok"].get<bool>());
  state.set_companion_api_running(true);
  const std::uint64_t after_refresh = state.state_version();
  EXPECT_TRUE(
      testing::wait_for([&] { return state.get_ui_state()["tiktok"]["configured"] == true; }));
  // Found on the component's own thread, which then told the subscribers.
  EXPECT_TRUE(testing::wait_for([&] { return last_told.load() > after_refresh; }));
  EXPECT_EQ(backend->reader_lookups(), first);
  state.unsubscribe(id);
}

TEST(SnapshotSaves, TheSameTitleAgainWritesNothingAndANewOneWritesOnce) {
  testing::TempDir dir;
  write_profiles(dir / "profiles.json", 300);
  AppLogger logger(dir / "beaconry.log", false);
  std::atomic<int> writes{0};
  StateOptions options{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()};
  options.max_profiles = 2000;
  options.profiles_write_hook = [&writes] { ++writes; };
  BeaconryState state(std::move(options));
  ASSERT_TRUE(state.set_title("Evening || {num_date}")["ok"].get<bool>());
  const int after_change = writes.load();
  EXPECT_EQ(after_change, 1);  // the hook is in place after the load's write-back
  for (int i = 0; i < 5; ++i) {
    const ActionResult again = state.set_title("Evening || {num_date}");
    EXPECT_EQ(again["message"], "Saved profile: Profile 0");
    EXPECT_TRUE(state.select_profile("Profile 0")["ok"].get<bool>());
  }
  EXPECT_EQ(writes.load(), after_change);
  ASSERT_TRUE(state.set_title("Morning")["ok"].get<bool>());
  EXPECT_EQ(writes.load(), after_change + 1);
  const std::optional<Json> stored = read_json_object(dir / "profiles.json");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["profiles"]["Profile 0"]["title_template"], "Morning");
  EXPECT_EQ((*stored)["profiles"].size(), 300u);
}

TEST(PublishConcurrency, TheProfileListTextIsTheListEncodedWhole) {
  testing::TempDir dir;
  write_profiles(dir / "profiles.json", 300);
  AppLogger logger(dir / "beaconry.log", false);
  StateOptions options{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()};
  options.max_profiles = 2000;
  BeaconryState state(std::move(options));
  const auto whole = [&] {
    return state.list_profiles().dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  EXPECT_EQ(state.list_profiles_text(), whole());
  ASSERT_TRUE(state.set_title("Caf\xC3\xA9 \"live\"")["ok"].get<bool>());
  ASSERT_TRUE(state.create_profile("A new one")["ok"].get<bool>());
  ASSERT_TRUE(state.select_profile("Profile 7")["ok"].get<bool>());
  EXPECT_EQ(state.list_profiles_text(), whole());
}

TEST(PublishConcurrency, EveryChangeReachesSubscribersInOrderUntilTheyLeave) {
  testing::TempDir dir;
  AppLogger logger(dir / "beaconry.log", false);
  BeaconryState state(
      StateOptions{dir.path(), &logger, std::make_shared<MemoryCredentialBackend>()});
  ASSERT_TRUE(state.create_profile("Evening Prayer")["ok"].get<bool>());
  std::mutex mutex;
  std::vector<std::uint64_t> seen;
  std::vector<std::string> titles;
  const std::uint64_t id = state.subscribe([&](std::uint64_t version) {
    // What a subscriber reads at once is the change it was told about.
    const std::string title = state.get_status()["title"];
    std::lock_guard lock(mutex);
    seen.push_back(version);
    titles.push_back(title);
  });
  const std::uint64_t before = state.state_version();
  ASSERT_TRUE(state.set_title("First")["ok"].get<bool>());
  ASSERT_TRUE(state.select_profile("Church Service")["ok"].get<bool>());
  // A background publish (the encoder probe's) may have taken a version and
  // not yet delivered it: every version arrives, in order.
  EXPECT_TRUE(testing::wait_for([&] {
    std::lock_guard lock(mutex);
    return !seen.empty() && seen.back() == state.state_version();
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GT(seen.front(), before);
    EXPECT_NE(std::find(titles.begin(), titles.end(), "First"), titles.end());
  }
  state.unsubscribe(id);
  const size_t count = seen.size();
  state.set_title("Second");
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen.size(), count);
}

}  // namespace
}  // namespace beaconry
