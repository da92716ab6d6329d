#pragma once
// Polls a condition until it holds or the time runs out.
#include <chrono>
#include <thread>

namespace beaconry::testing {

template <typename Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
              std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition())
      return true;
    std::this_thread::sleep_for(poll);
  }
  return condition();
}

}  // namespace beaconry::testing
