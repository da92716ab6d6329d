#include "core/log_ring.h"

#include <chrono>

#include "foundation/time_format.h"

namespace beaconry {

Json LogRing::append(const std::string& text) {
  const std::string stamp = format_clock_time(std::chrono::system_clock::now());
  {
    std::lock_guard lock(mutex_);
    entries_.push_back({stamp, text});
    while (entries_.size() > capacity_)
      entries_.pop_front();
  }
  return {{"time", stamp}, {"text", text}};
}

Json LogRing::entries() const {
  Json out = Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    out.push_back({{"time", entry.time}, {"text", entry.text}});
  return out;
}

}  // namespace beaconry
