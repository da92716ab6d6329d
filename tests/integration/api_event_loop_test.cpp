// The API while vMix hangs: requests that call it wait on workers, and the
// reads the Stream Deck and the dashboard poll are answered meanwhile.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace beaconry
