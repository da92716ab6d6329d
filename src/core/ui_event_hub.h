#pragma once
// Tells the dashboards that something changed instead of having them ask:
// a version that every change of the dashboard state bumps, the recent
// operator log lines numbered in order, and one condition variable that
// wakes every waiting subscriber. A subscriber only keeps where it is, so
// what it has not read yet is bounded: the latest version, and at most
// `log_capacity` lines (older ones are counted as lost).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/json_writer.h"

namespace beaconry {

class UiEventHub {
 public:
  explicit UiEventHub(std::size_t log_capacity = 256) : log_capacity_(log_capacity) {}
  UiEventHub(const UiEventHub&) = delete;
  UiEventHub& operator=(const UiEventHub&) = delete;

  // The dashboard state changed; bursts are the readers' to coalesce.
  void state_changed();
  // A new operator log line, {"time": "HH:MM:SS", "text": ...}.
  void log_appended(Json entry);
  // Ends every wait for good; later subscriptions are closed at once.
  void close();
  // Wakes every waiter, so that each looks at its own stop condition again.
  void wake_all();

  struct Pending {
    bool state_changed = false;
    std::vector<Json> log_lines;   // oldest first
    std::uint64_t lines_lost = 0;  // dropped before this reader got to them
    bool closed = false;
  };

  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    // Waits until there is something this subscriber has not seen, the hub
    // closes, `stop` holds (checked whenever the hub is woken), or `until`
    // passes; then takes what is there. `state_changed` waits only for a
    // state change at or after `state_from` (a reader holding a state event
    // back still takes log lines at once).
    Pending wait(std::chrono::steady_clock::time_point until,
                 const std::function<bool()>& stop = {},
                 std::chrono::steady_clock::time_point state_from = {});

   private:
    friend class UiEventHub;
    explicit Subscription(UiEventHub& hub);
    UiEventHub& hub_;
    std::uint64_t state_seen_;
    std::uint64_t log_seen_;
  };

  // Starts at the present: only what happens from now on is pending.
  std::unique_ptr<Subscription> subscribe();
  std::size_t subscribers() const;
  std::uint64_t version() const;

 private:
  const std::size_t log_capacity_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t version_ = 0;
  std::uint64_t log_count_ = 0;  // number of the newest line
  std::deque<Json> log_;         // numbered log_count_ - size + 1 .. log_count_
  std::size_t subscribers_ = 0;
  bool closed_ = false;
};

}  // namespace beaconry
