#pragma once
// The recent operator log the dashboards show: the last entries, oldest first.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "foundation/json_writer.h"

namespace beaconry {

class LogRing {
 public:
  explicit LogRing(std::size_t capacity) : capacity_(capacity) {}

  // Stamps the entry with the local time as HH:MM:SS; returns it as
  // entries() shows it.
  Json append(const std::string& text);
  // [{"time": "HH:MM:SS", "text": ...}, ...]
  Json entries() const;

 private:
  struct Entry {
    std::string time;
    std::string text;
  };
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;
};

}  // namespace beaconry
