#pragma once
// A change announced on any thread, run as one call on the window loop.
#include <QCoreApplication>
#include <functional>
#include <memory>
#include <mutex>

namespace beaconry {

// The state's change notification, from any thread, handed to the window
// loop as one refresh however many changes arrive before it runs. The state
// holds this, not the loop's objects: a notification already running on
// another thread after end() finds nothing to post to.
class ChangeRelay : public std::enable_shared_from_this<ChangeRelay> {
 public:
  explicit ChangeRelay(std::function<void()> refresh) : refresh_(std::move(refresh)) {}

  void changed() {
    std::lock_guard lock(mutex_);
    if (ended_ || queued_)
      return;
    queued_ = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->run(); },
        Qt::QueuedConnection);
  }

  // On the loop's thread, before what refresh uses goes.
  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

 private:
  void run() {
    {
      std::lock_guard lock(mutex_);
      queued_ = false;
      if (ended_)
        return;
    }
    refresh_();
  }

  const std::function<void()> refresh_;
  std::mutex mutex_;
  bool queued_ = false;
  bool ended_ = false;
};

}  // namespace beaconry
