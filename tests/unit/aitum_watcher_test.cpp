// The moments where parked Aitum writes could be lost or land out of order:
// a push parking while the watcher is finishing, and a direct write racing a
// flush that already holds an older value.
#include "core/aitum_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/wait_for.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

// The Aitum file as a map of output → key, with a gate that can hold a write.
struct World {
  std::atomic<bool> obs_running{true};
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> file;
  std::vector<std::string> writes;  // "output=key", in order
  std::vector<std::string> logs;
  std::string hold_output;  // a write of this output waits for release()
  bool holding = false;
  bool released = false;
  std::function<void()> while_holding;

  AitumWatcher::Hooks hooks() {
    AitumWatcher::Hooks hooks;
    hooks.obs_running = [this] { return obs_running.load(); };
    hooks.write = [this](const AitumWrite& write) {
      std::unique_lock lock(mutex);
      if (write.output == hold_output && !released) {
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
      }
      if (write.key == "unwritable")
        throw std::runtime_error("No space left on device");
      file[write.output] = write.key;
      writes.push_back(write.output + "=" + write.key);
      return _result(true, "Updated Aitum output '" + write.output + "'.");
    };
    hooks.log = [this](const std::string& line) {
      std::lock_guard lock(mutex);
      logs.push_back(line);
    };
    hooks.notify_ui = [] {};
    return hooks;
  }
  void wait_until_holding() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return holding; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  std::string value(const std::string& output) {
    std::lock_guard lock(mutex);
    return file.count(output) ? file[output] : "";
  }
  bool logged(const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(logs.begin(), logs.end(), line) != logs.end();
  }
};

constexpr AitumWatchTiming kFast{5ms, 60s};

TEST(AitumWatcherConcurrency, WritesParkedDuringTheFinalFlushInsteadOfLosingThem) {
  World world;
  world.hold_output = "Facebook Output";
  AitumWatcher watcher(world.hooks(), kFast);
  watcher.watch({{"Facebook Output", "rtmp://fb", "fb-1"}});
  world.obs_running = false;
  world.wait_until_holding();  // the watcher took the list and is writing it
  watcher.watch({{"TikTok Output", "rtmp://tt", "tt-1"}});
  world.release();
  EXPECT_TRUE(wait_for([&] { return world.value("TikTok Output") == "tt-1"; }));
  EXPECT_EQ(world.value("Facebook Output"), "fb-1");
  EXPECT_TRUE(wait_for([&] { return watcher.pending_outputs().empty(); }));
}

TEST(AitumWatcherConcurrency, AnOlderParkedValueNeverLandsAfterANewerDirectWrite) {
  // Whichever way the two writers interleave, the file ends with the direct
  // write, which is newer than the parked one.
  for (int round = 0; round < 20; ++round) {
    World world;
    world.hold_output = "Aaa Output";
    AitumWatcher watcher(world.hooks(), kFast);
    watcher.watch({{"Aaa Output", "rtmp://a", "a-1"}, {"Facebook Output", "rtmp://fb", "fb-old"}});
    world.obs_running = false;
    world.wait_until_holding();  // the flush holds both parked values now
    std::thread direct([&] { watcher.write_now({"Facebook Output", "rtmp://fb", "fb-new"}); });
    std::this_thread::sleep_for(2ms);
    world.release();
    direct.join();
    ASSERT_TRUE(wait_for([&] { return world.value("Aaa Output") == "a-1"; }));
    watcher.stop();
    EXPECT_EQ(world.value("Facebook Output"), "fb-new") << "round " << round;
  }

  // Parked but not yet taken: the direct write simply replaces it.
  World world;
  AitumWatcher watcher(world.hooks(), kFast);
  watcher.watch({{"Facebook Output", "rtmp://fb", "fb-old"}});
  EXPECT_TRUE(watcher.write_now({"Facebook Output", "rtmp://fb", "fb-new"})["ok"]);
  EXPECT_TRUE(watcher.pending_outputs().empty());
  world.obs_running = false;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(world.writes, std::vector<std::string>{"Facebook Output=fb-new"});
}

TEST(AitumWatcherConcurrency, FailedOutputsAreReportedAndTheOthersStillWritten) {
  World world;
  AitumWatcher watcher(world.hooks(), kFast);
  watcher.watch(
      {{"Facebook Output", "rtmp://fb", "unwritable"}, {"TikTok Output", "rtmp://tt", "tt-1"}});
  world.obs_running = false;
  EXPECT_TRUE(wait_for([&] {
    return world.logged("Updated Aitum outputs TikTok Output, but Facebook Output failed.");
  }));
  EXPECT_TRUE(
      world.logged("Aitum output 'Facebook Output' could not be updated: No space left on device"));
  // A direct write that cannot reach the disk is a failed result, not an exception.
  EXPECT_EQ(watcher.write_now({"Facebook Output", "rtmp://fb", "unwritable"}),
            _result(false, "Could not write the Aitum file: No space left on device"));
}

TEST(AitumWatcherConcurrency, CancelEndsTheWatchAndAWatchAfterItStartsAgain) {
  World world;
  AitumWatcher watcher(world.hooks(), kFast);
  watcher.watch({{"Facebook Output", "rtmp://fb", "fb-1"}});
  EXPECT_TRUE(watcher.cancel());
  EXPECT_FALSE(watcher.cancel());
  // A push right after a cancel, before the thread noticed, is not lost.
  watcher.watch({{"Facebook Output", "rtmp://fb", "fb-2"}});
  std::this_thread::sleep_for(20ms);
  world.obs_running = false;
  EXPECT_TRUE(wait_for([&] { return world.value("Facebook Output") == "fb-2"; }));
  watcher.stop();
  watcher.watch({{"Facebook Output", "rtmp://fb", "fb-3"}});  // after shutdown: nothing
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(world.value("Facebook Output"), "fb-2");
}

}  // namespace
}  // namespace beaconry
