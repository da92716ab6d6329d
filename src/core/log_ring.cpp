#include "core/log_ring.h"

#include <ctime>

namespace beaconry {

Json LogRing::append(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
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
