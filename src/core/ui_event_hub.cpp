#include "core/ui_event_hub.h"

namespace beaconry {

void UiEventHub::state_changed() {
  {
    std::lock_guard lock(mutex_);
    ++version_;
  }
  changed_.notify_all();
}

void UiEventHub::log_appended(Json entry) {
  {
    std::lock_guard lock(mutex_);
    ++log_count_;
    log_.push_back(std::move(entry));
    while (log_.size() > log_capacity_)
      log_.pop_front();
  }
  changed_.notify_all();
}

void UiEventHub::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void UiEventHub::wake_all() {
  // Taken and released first: a waiter between its stop check and its wait
  // holds the lock, so this cannot slip in between.
  { std::lock_guard lock(mutex_); }
  changed_.notify_all();
}

std::unique_ptr<UiEventHub::Subscription> UiEventHub::subscribe() {
  return std::unique_ptr<Subscription>(new Subscription(*this));
}

std::size_t UiEventHub::subscribers() const {
  std::lock_guard lock(mutex_);
  return subscribers_;
}

std::uint64_t UiEventHub::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

UiEventHub::Subscription::Subscription(UiEventHub& hub) : hub_(hub) {
  std::lock_guard lock(hub_.mutex_);
  state_seen_ = hub_.version_;
  log_seen_ = hub_.log_count_;
  ++hub_.subscribers_;
}

UiEventHub::Subscription::~Subscription() {
  std::lock_guard lock(hub_.mutex_);
  --hub_.subscribers_;
}

UiEventHub::Pending UiEventHub::Subscription::wait(
    std::chrono::steady_clock::time_point until, const std::function<bool()>& stop,
    std::chrono::steady_clock::time_point state_from) {
  Pending pending;
  std::unique_lock lock(hub_.mutex_);
  for (;;) {
    if (hub_.closed_ || (stop && stop())) {
      pending.closed = true;
      return pending;
    }
    const auto now = std::chrono::steady_clock::now();
    const bool state_waiting = hub_.version_ != state_seen_;
    const bool state_ready = state_waiting && now >= state_from;
    const bool log_ready = hub_.log_count_ != log_seen_;
    if (state_ready || log_ready) {
      if (state_ready) {
        state_seen_ = hub_.version_;
        pending.state_changed = true;
      }
      if (log_ready) {
        const std::uint64_t first = hub_.log_count_ - hub_.log_.size() + 1;
        std::uint64_t next = log_seen_ + 1;
        if (next < first) {
          pending.lines_lost = first - next;
          next = first;
        }
        for (; next <= hub_.log_count_; ++next)
          pending.log_lines.push_back(hub_.log_[next - first]);
        log_seen_ = hub_.log_count_;
      }
      return pending;
    }
    if (now >= until)
      return pending;
    auto deadline = until;
    if (state_waiting && state_from < deadline)
      deadline = state_from;
    hub_.changed_.wait_until(lock, deadline);
  }
}

}  // namespace beaconry
