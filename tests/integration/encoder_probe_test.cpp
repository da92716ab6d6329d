// The encoder probe on its own: the answers it keeps, the waits on them and
// its stop, against the fake vMix and an OBS port where nothing listens.
#include "core/encoder_probe.h"

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/wait_for.h"

#include "fake_vmix/fake_vmix.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;

bool vmix_connected(const EncoderSnapshot& answers) {
  return answers.vmix.value("connected", false);
}

class EncoderProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(vmix.start(), 0);
    ProbeTiming timing;
    timing.cycle_pause = 10ms;
    timing.vmix_timeout = 1.0;
    timing.after_cycle = [this](long cycle) { cycles = cycle; };
    probe = std::make_unique<EncoderProbe>(
        EncoderProbe::Parts{[this] {
                              ProfileView view;
                              view.record.vmix_enabled = true;
                              view.record.vmix_api_url = vmix.api_url();
                              return view;
                            },
                            EncoderAccess{[] { return Json::object(); }, [] { return false; },
                                          [this]() -> OBSController& { return obs; }},
                            [this] { ++fifth_cycles; }, [this] { ++changes; }},
        timing);
  }

  std::chrono::steady_clock::time_point in(std::chrono::milliseconds limit) const {
    return std::chrono::steady_clock::now() + limit;
  }

  fakes::FakeVMix vmix;
  testing::ClosedPort obs_port;
  OBSController obs{"127.0.0.1", obs_port.port()};
  std::atomic<long> cycles{0};
  std::atomic<int> fifth_cycles{0};
  std::atomic<int> changes{0};
  std::unique_ptr<EncoderProbe> probe;
};

TEST_F(EncoderProbeTest, TellsOfAChangedAnswerOnlyWhenItChanged) {
  probe->snapshot("");
  ASSERT_EQ(probe->wait_until(vmix_connected, in(10s)), EncoderProbe::Wait::done);
  // OBS's first answer (every fifth cycle) is a change too; after it, the
  // same answers cycle after cycle tell nobody. A cycle's number is kept
  // after its changes were told.
  ASSERT_TRUE(testing::wait_for([&] { return cycles.load() >= 5; }));
  const int settled = changes.load();
  EXPECT_GE(settled, 2);
  const long seen_cycle = cycles.load();
  ASSERT_TRUE(testing::wait_for([&] { return cycles.load() >= seen_cycle + 7; }));
  EXPECT_EQ(changes.load(), settled);

  vmix.stop();
  EXPECT_TRUE(testing::wait_for([&] { return changes.load() > settled; }));
  EXPECT_FALSE(vmix_connected(probe->snapshot("")));
}

TEST_F(EncoderProbeTest, WaitsEndAsSoonAsTheProbeKeepsTheAnswerAsked) {
  // Nothing is asked before the first snapshot starts the probe.
  EXPECT_EQ(probe->wait_until(vmix_connected, in(50ms)), EncoderProbe::Wait::timed_out);
  EXPECT_EQ(cycles.load(), 0);
  EXPECT_TRUE(probe->snapshot("").vmix.empty());

  ASSERT_EQ(probe->wait_until(vmix_connected, in(10s)), EncoderProbe::Wait::done);
  EncoderSnapshot answers = probe->snapshot("");
  EXPECT_TRUE(answers.vmix.value("connected", false));
  EXPECT_FALSE(answers.obs_enabled);

  // OBS, neither in use nor up, is asked every fifth cycle and found closed.
  ASSERT_EQ(
      probe->wait_until([](const EncoderSnapshot& seen) { return !seen.obs.empty(); }, in(10s)),
      EncoderProbe::Wait::done);
  EXPECT_FALSE(probe->snapshot("").obs.value("ok", true));
  // The fifth cycle's own hook runs after that answer is kept.
  EXPECT_TRUE(testing::wait_for([&] { return fifth_cycles.load() > 0; }));

  vmix.stop();
  EXPECT_EQ(
      probe->wait_until([](const EncoderSnapshot& seen) { return !vmix_connected(seen); }, in(10s)),
      EncoderProbe::Wait::done);
}

TEST_F(EncoderProbeTest, StopEndsEveryWaitAndTheProbeNeverStartsAgain) {
  probe->snapshot("");
  ASSERT_TRUE(testing::wait_for([&] { return cycles.load() > 0; }));
  std::atomic<int> outcome{-1};
  std::thread waiter([&] {
    const auto never = [](const EncoderSnapshot&) { return false; };
    outcome = static_cast<int>(probe->wait_until(never, in(60s)));
  });
  // The waiter sees answers come and go back to waiting.
  const long seen = cycles.load();
  ASSERT_TRUE(testing::wait_for([&] { return cycles.load() > seen + 2; }));
  EXPECT_EQ(outcome.load(), -1);
  probe->stop();
  waiter.join();
  EXPECT_EQ(outcome.load(), static_cast<int>(EncoderProbe::Wait::stopped));

  const long last = cycles.load();
  probe->snapshot("");
  EXPECT_EQ(probe->wait_until(vmix_connected, in(10s)), EncoderProbe::Wait::stopped);
  EXPECT_EQ(cycles.load(), last);
}

}  // namespace
}  // namespace beaconry
