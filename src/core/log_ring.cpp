#include "core/log_ring.h"

#include <ctime>

#include "platform/calendar.h"

namespace beaconry {

void LogRing::append(const std::string& text) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  local = local_calendar(now);
  char stamp[16];
  std::strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
  std::lock_guard lock(mutex_);
  entries_.push_back({stamp, text});
  while (entries_.size() > capacity_)
    entries_.pop_front();
}

Json LogRing::entries() const {
  Json out = Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    out.push_back({{"time", entry.time}, {"text", entry.text}});
  return out;
}

}  // namespace beaconry
