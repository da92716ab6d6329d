#pragma once
// One counter shared by every fake service in a test program: each request
// a fake records takes the next number, so a test can tell in which order
// requests reached different services.
#include <atomic>
#include <cstdint>

namespace beaconry::fakes {

inline std::uint64_t next_request_sequence() {
  static std::atomic<std::uint64_t> counter{0};
  return ++counter;
}

}  // namespace beaconry::fakes
