// The dashboard state, appearance and the updater used from many request
// threads at once (run under ThreadSanitizer by scripts/test).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dashboard_world.h"

namespace beaconry::testing {
namespace {

class DashboardConcurrency : public DashboardWorld {};

TEST_F(DashboardConcurrency, PollsProfileSwitchesAndUpdateChecksTogether) {
  // Newer than the 0.2.90 that options() gives as the running version, so the checks have an
  // update to fetch.
  central.updates.publish("0.2.91", "o.deb", std::string(300000, 'u'));
  StateOptions o = options();
  o.updater->enabled = true;
  o.updater->exit_process = [] {};
  make_state(std::move(o));
  ASSERT_TRUE(state->create_profile("Second")["ok"].get<bool>());
  const std::string first = state->list_profiles()["profiles"][0];

  // Worker threads only count wrong answers here; the assertion on the total runs after the joins.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        const Json ui = state->get_ui_state();
        const std::string active = ui.value("active_profile", "");
        if (ui["ok"] != true || (active != first && active != "Second"))
          ++bad;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) {
      // Even rounds pick "Second" and odd rounds the first profile, so a poller may see either
      // name but nothing else.
      state->select_profile(i % 2 ? first : "Second");
      state->set_appearance({{"theme", i % 2 ? "dark" : "ocean"}});
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 3; ++i)
      state->check_for_update();
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      const std::string now = state->get_update_status().value("state", "");
      // A missing state reads as "" and so counts as bad, as does any state outside these four.
      if (now != "idle" && now != "available" && now != "downloading" && now != "ready")
        ++bad;
    }
  });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(bad.load(), 0);
  // No wait follows the joins, so the package must be ready by the time the check calls have
  // returned.
  EXPECT_EQ(state->get_update_status()["state"], "ready");
}

}  // namespace
}  // namespace beaconry::testing
