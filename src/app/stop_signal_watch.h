#pragma once
// SIGINT and SIGTERM while a window's event loop runs: the caller has
// blocked both in every thread (the entry does so first), and a thread of
// this watch waits for them and calls `on_stop` once, so the loop can end
// the way its own Quit or close button ends it.
#include <atomic>
#include <functional>
#include <thread>

namespace beaconry {

class StopSignalWatch {
 public:
  explicit StopSignalWatch(std::function<void()> on_stop);
  // Ends the watch: a signal that arrives after this does nothing.
  ~StopSignalWatch();
  StopSignalWatch(const StopSignalWatch&) = delete;
  StopSignalWatch& operator=(const StopSignalWatch&) = delete;

 private:
  std::atomic<bool> over_{false};
  std::thread waiter_;
};

}  // namespace beaconry
