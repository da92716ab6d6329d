#include "http_server/worker_pool.h"

#include <algorithm>

#include "platform/thread_start.h"

namespace beaconry {

WorkerPool::Accepted WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (ending_)
    return Accepted::kNoThread;
  // Threads not running a task (idle, or still starting) take the queue in
  // turn: one for every task already waiting, and one for this one.
  const std::size_t free = threads_ - busy_;
  if (free <= queue_.size() && threads_ < max_threads_) {
    // Queued before the thread starts: another caller's task may not take
    // the place of this one meanwhile.
    const std::uint64_t id = ++last_id_;
    queue_.push_back({id, std::move(task)});
    ++threads_;
    lock.unlock();
    auto self = shared_from_this();
    if (start_detached([self] { self->work(); }))
      return Accepted::kYes;
    lock.lock();
    --threads_;
    if (threads_ > 0) {
      lock.unlock();
      wake_.notify_one();
      return Accepted::kYes;
    }
    // No thread to take it: taken back, unless none is waiting for it.
    const auto own = std::find_if(queue_.begin(), queue_.end(),
                                  [id](const Waiting& waiting) { return waiting.id == id; });
    if (own != queue_.end()) {
      auto dropped = std::move(own->task);
      queue_.erase(own);
      lock.unlock();
    }
    return Accepted::kNoThread;
  }
  if (queue_.size() >= max_waiting_ + free)
    return Accepted::kQueueFull;
  queue_.push_back({++last_id_, std::move(task)});
  lock.unlock();
  wake_.notify_one();
  return Accepted::kYes;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty())
      break;
    ++busy_;
    std::function<void()> task = std::move(queue_.front().task);
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    // Released before the lock: what it holds may end the server.
    task = nullptr;
    lock.lock();
    --busy_;
  }
  --threads_;
}

void WorkerPool::shutdown() {
  std::deque<Waiting> dropped;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

std::size_t WorkerPool::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace beaconry
