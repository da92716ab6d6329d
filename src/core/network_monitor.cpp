#include "core/network_monitor.h"

#include <algorithm>

namespace beaconry {

NetworkSpeedMonitor::NetworkSpeedMonitor() : NetworkSpeedMonitor(read_network_totals) {}

NetworkSpeedMonitor::NetworkSpeedMonitor(CounterSource counters, Clock clock)
    : counters_(std::move(counters)), clock_(std::move(clock)) {
  if (!clock_)
    clock_ = [] { return std::chrono::steady_clock::now(); };
}

Json NetworkSpeedMonitor::sample() {
  Json result = Json::object();
  result["available"] = false;
  result["upload_mbps"] = 0.0;
  result["download_mbps"] = 0.0;
  const std::optional<NetworkTotals> totals = counters_ ? counters_() : std::nullopt;
  if (!totals)
    return result;
  result["available"] = true;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  if (previous_) {
    const double seconds =
        std::max(0.001, std::chrono::duration<double>(now - previous_time_).count());
    // A counter that went backwards (an adapter went away) counts as nothing.
    const auto delta = [](std::uint64_t now_bytes, std::uint64_t before) {
      return now_bytes >= before ? static_cast<double>(now_bytes - before) : 0.0;
    };
    result["upload_mbps"] =
        delta(totals->bytes_sent, previous_->bytes_sent) * 8.0 / seconds / 1000000.0;
    result["download_mbps"] =
        delta(totals->bytes_received, previous_->bytes_received) * 8.0 / seconds / 1000000.0;
  }
  previous_ = totals;
  previous_time_ = now;
  return result;
}

}  // namespace beaconry
