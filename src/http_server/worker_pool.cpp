#include "http_server/worker_pool.h"

#include "platform/thread_start.h"

namespace beaconry {

WorkerPool::Accepted WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (ending_)
    return Accepted::kNoThread;
  // An idle worker for every task already waiting, and one for this one.
  if (idle_ > queue_.size()) {
    queue_.push_back(std::move(task));
    lock.unlock();
    wake_.notify_one();
    return Accepted::kYes;
  }
  if (threads_ < max_threads_) {
    ++threads_;
    lock.unlock();
    auto self = shared_from_this();
    if (start_detached([self] { self->work(); })) {
      lock.lock();
      queue_.push_back(std::move(task));
      lock.unlock();
      wake_.notify_one();
      return Accepted::kYes;
    }
    lock.lock();
    --threads_;
    // The threads there are take it in turn; with none, nothing would.
    if (threads_ == 0)
      return Accepted::kNoThread;
  }
  if (queue_.size() >= max_waiting_ + idle_)
    return Accepted::kQueueFull;
  queue_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return Accepted::kYes;
}

void WorkerPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty())
      break;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    // Released before the lock: what it holds may end the server.
    task = nullptr;
    lock.lock();
  }
  --threads_;
}

void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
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
