#pragma once
// The threads that run requests which may block (START LIVE's wait, vMix
// calls, keyring reads), so that the event loop never does. Threads start
// as work comes, up to a bound; beyond it work waits in a bounded queue,
// and beyond that it is refused.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace beaconry {

class WorkerPool : public std::enable_shared_from_this<WorkerPool> {
 public:
  enum class Accepted { kYes, kQueueFull, kNoThread };

  WorkerPool(std::size_t max_threads, std::size_t max_waiting)
      : max_threads_(max_threads), max_waiting_(max_waiting) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker, now or once one is free. Never blocks.
  Accepted submit(std::function<void()> task);
  // Drops the work still waiting and lets the threads end once their task
  // is done; does not wait for them.
  void shutdown();

  std::size_t threads() const;
  std::size_t waiting() const;

 private:
  void work();

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  struct Waiting {
    std::uint64_t id;
    std::function<void()> task;
  };
  std::deque<Waiting> queue_;
  std::uint64_t last_id_ = 0;
  std::size_t threads_ = 0;
  std::size_t busy_ = 0;  // running a task
  bool ending_ = false;
};

}  // namespace beaconry
