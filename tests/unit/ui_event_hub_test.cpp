// The hub the dashboards' event streams wait on.
#include "core/ui_event_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace beaconry {
namespace {

using std::chrono::steady_clock;

Json line(int n) {
  return {{"time", "12:00:00"}, {"text", "line " + std::to_string(n)}};
}

const auto kLongAgo = steady_clock::time_point{};

TEST(UiEventHub, ASubscriberSeesOnlyWhatCameAfterItAndBurstsAsOneChange) {
  UiEventHub hub(8);
  hub.state_changed();
  hub.log_appended(line(0));
  const auto subscription = hub.subscribe();
  EXPECT_EQ(hub.subscribers(), 1u);
  // Nothing new yet: the wait ends at its deadline with nothing.
  UiEventHub::Pending pending = subscription->wait(kLongAgo);
  EXPECT_FALSE(pending.state_changed);
  EXPECT_TRUE(pending.log_lines.empty());

  for (int i = 0; i < 5; ++i)
    hub.state_changed();
  hub.log_appended(line(1));
  hub.log_appended(line(2));
  pending = subscription->wait(steady_clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(pending.state_changed);
  ASSERT_EQ(pending.log_lines.size(), 2u);
  EXPECT_EQ(pending.log_lines[0]["text"], "line 1");
  EXPECT_EQ(pending.log_lines[1]["text"], "line 2");
  EXPECT_EQ(pending.lines_lost, 0u);
  // All taken: five changes were one.
  pending = subscription->wait(kLongAgo);
  EXPECT_FALSE(pending.state_changed);
  EXPECT_TRUE(pending.log_lines.empty());
}

TEST(UiEventHub, ASlowReaderKeepsOnlyTheNewestLinesAndIsToldHowManyItMissed) {
  UiEventHub hub(4);
  const auto subscription = hub.subscribe();
  for (int i = 1; i <= 10; ++i)
    hub.log_appended(line(i));
  const UiEventHub::Pending pending = subscription->wait(kLongAgo);
  EXPECT_EQ(pending.lines_lost, 6u);
  ASSERT_EQ(pending.log_lines.size(), 4u);
  EXPECT_EQ(pending.log_lines.front()["text"], "line 7");
  EXPECT_EQ(pending.log_lines.back()["text"], "line 10");
}

TEST(UiEventHub, AStateHeldBackStillLetsLogLinesThroughAndComesWhenItsTimeIs) {
  UiEventHub hub;
  const auto subscription = hub.subscribe();
  hub.state_changed();
  hub.log_appended(line(1));
  const auto far = steady_clock::now() + std::chrono::hours(1);
  UiEventHub::Pending pending = subscription->wait(far, {}, far);
  EXPECT_FALSE(pending.state_changed);
  EXPECT_EQ(pending.log_lines.size(), 1u);
  // The state waits for its moment; the next wait with it past takes it.
  pending = subscription->wait(far, {}, kLongAgo);
  EXPECT_TRUE(pending.state_changed);
}

TEST(UiEventHubConcurrency, CloseAndAStopConditionWakeAWaitingReader) {
  UiEventHub hub;
  std::atomic<bool> stop{false};
  std::atomic<int> ended{0};
  UiEventHub::Pending stopped_pending;
  std::thread stopped_reader([&] {
    const auto subscription = hub.subscribe();
    stopped_pending = subscription->wait(steady_clock::now() + std::chrono::hours(1),
                                         [&] { return stop.load(); });
    ++ended;
  });
  // Wakes a reader once it waits; a wake before that is seen by its first check.
  while (hub.subscribers() < 1)
    std::this_thread::yield();
  stop = true;
  hub.wake_all();
  stopped_reader.join();
  EXPECT_TRUE(stopped_pending.closed);

  UiEventHub::Pending closed_pending;
  std::thread closed_reader([&] {
    const auto subscription = hub.subscribe();
    closed_pending = subscription->wait(steady_clock::now() + std::chrono::hours(1));
  });
  while (hub.subscribers() < 1)
    std::this_thread::yield();
  hub.close();
  closed_reader.join();
  EXPECT_TRUE(closed_pending.closed);
  // Closed for good: a later subscriber is not kept waiting either.
  EXPECT_TRUE(hub.subscribe()->wait(steady_clock::now() + std::chrono::hours(1)).closed);
  EXPECT_EQ(hub.subscribers(), 0u);
}

}  // namespace
}  // namespace beaconry
