// The API while vMix hangs: requests that call it wait on workers, and the
// reads the Stream Deck and the dashboard poll are answered meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_vmix/fake_vmix.h"
#include "integration/api_test_fixture.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using ApiEventLoopConcurrency = testing::ApiTest;

TEST_F(ApiEventLoopConcurrency, StatusAnswersWhileVMixCallsHang) {
  fakes::FakeVMix vmix;
  ASSERT_GT(vmix.start(), 0);
  const Json values = {{"vmix_enabled", true}, {"vmix_api_url", vmix.api_url()}};
  ASSERT_EQ(client().Post("/ui/apply-values", values.dump(), "application/json")->status, 200);
  vmix.clear_calls();
  vmix.set_silent(true);

  constexpr int kHung = 4;
  std::vector<std::thread> pushes;
  std::atomic<int> answered{0};
  for (int i = 0; i < kHung; ++i) {
    pushes.emplace_back([&] {
      if (client().Post("/vmix/start-stream"))
        ++answered;
    });
  }
  // Each is held at a call to vMix (until its time-out, which may retry).
  ASSERT_TRUE(testing::wait_for([&] { return vmix.held_calls() >= kHung; }));
  for (const char* path : {"/status", "/ui/instance", "/ui/state"}) {
    const auto answer = client().Get(path);
    ASSERT_TRUE(answer) << path;
    EXPECT_EQ(answer->status, 200) << path;
  }
  // Still held when the reads were answered: none waited for them.
  EXPECT_GE(vmix.held_calls(), 1);
  vmix.set_silent(false);
  for (auto& push : pushes)
    push.join();
  EXPECT_EQ(answered.load(), kHung);
}

// START LIVE waiting (up to 90 s) for a vMix that does not answer, beside
// other requests hung on vMix: the polled reads still answer, and the wait
// ends when vMix does.
TEST_F(ApiEventLoopConcurrency, StatusAnswersWhileStartLiveWaitsForVMix) {
  fakes::FakeVMix vmix;
  ASSERT_GT(vmix.start(), 0);
  const Json values = {{"vmix_enabled", true}, {"vmix_api_url", vmix.api_url()}};
  ASSERT_EQ(client().Post("/ui/apply-values", values.dump(), "application/json")->status, 200);
  vmix.set_silent(true);
  // The probe has seen vMix stop answering: START LIVE will wait for it.
  ASSERT_TRUE(testing::wait_for(
      [&] {
        const auto status = client().Get("/status");
        return status && !Json::parse(status->body).value("vmix_connected", true);
      },
      std::chrono::seconds(30)));

  std::atomic<int> start_live_status{0};
  std::string start_live_body;
  std::thread start_live([&] {
    httplib::Client c = client();
    c.set_read_timeout(150);
    if (const auto answer = c.Post("/start-live")) {
      start_live_body = answer->body;
      start_live_status = answer->status;
    }
  });
  constexpr int kHung = 3;
  std::vector<std::thread> pushes;
  for (int i = 0; i < kHung; ++i)
    pushes.emplace_back([&] { client().Post("/vmix/start-stream"); });
  ASSERT_TRUE(testing::wait_for(
      [&] {
        return testing::read_file(dir / "beaconry.log")
                   .find("START LIVE: vMix is not answering at") != std::string::npos;
      },
      std::chrono::seconds(30)));
  ASSERT_TRUE(testing::wait_for([&] { return vmix.held_calls() >= kHung; }));
  for (int round = 0; round < 20; ++round) {
    for (const char* path : {"/status", "/ui/instance", "/ui/state"}) {
      const auto answer = client().Get(path);
      ASSERT_TRUE(answer) << path;
      EXPECT_EQ(answer->status, 200) << path;
    }
  }
  // Every read answered while START LIVE was still waiting.
  EXPECT_EQ(start_live_status.load(), 0);
  vmix.set_silent(false);
  start_live.join();
  for (auto& push : pushes)
    push.join();
  // It went on once vMix answered (this profile has no platform to go live
  // on, so it ends there), rather than giving up on vMix.
  EXPECT_NE(start_live_status.load(), 0);
  EXPECT_EQ(start_live_body.find("vMix is not answering"), std::string::npos) << start_live_body;
}

}  // namespace
}  // namespace beaconry
