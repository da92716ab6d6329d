#pragma once
// What the real-browser tests share: the fixture pages on 127.0.0.1, the
// browser to drive (ORVANE_BROWSER, else the installed one) and a few waits.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "facebook_pages/facebook_pages.h"
#include "platform/browser.h"
#include "platform/window_close.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {

inline std::vector<BrowserCandidate> suite_browsers() {
  const char* chosen = std::getenv("ORVANE_BROWSER");
  return find_browsers(chosen != nullptr ? std::optional<std::string>(chosen) : std::nullopt);
}

// A process that has ended (a zombie still waiting for us counts) or is gone.
inline bool process_ended(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return true;
  const auto paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() &&
         (line[paren + 2] == 'Z' || line[paren + 2] == 'X');
}

// The field values typed into `page` (the last change of each field).
inline std::map<std::string, std::string> typed_on(const fakes::FacebookPages& pages,
                                                   const std::string& page) {
  std::map<std::string, std::string> typed;
  for (const auto& record : pages.records("change")) {
    if (record.page == page)
      typed[record.what] = record.value;
  }
  return typed;
}

inline std::vector<std::string> clicked_on(const fakes::FacebookPages& pages,
                                           const std::string& page) {
  std::vector<std::string> clicked;
  for (const auto& record : pages.records("click")) {
    if (record.page == page)
      clicked.push_back(record.what);
  }
  return clicked;
}

inline std::vector<std::string> visits(const fakes::FacebookPages& pages) {
  std::vector<std::string> seen;
  for (const auto& record : pages.records("visit"))
    seen.push_back(record.page);
  return seen;
}

}  // namespace beaconry::testing
