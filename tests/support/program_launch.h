#pragma once
// The real program started for a test: its own data folder (unless given
// one), any free API port, no browser.
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {

// The port the program printed in its "web UI running at" line, or 0.
inline int announced_port(const std::string& out) {
  const std::string marker = "http://127.0.0.1:";
  const auto at = out.find(marker);
  if (at == std::string::npos || out.find("(press Ctrl+C") == std::string::npos)
    return 0;
  return std::atoi(out.c_str() + at + marker.size());
}

// The end of a long output (a program's log), for a failure message.
inline std::string tail_of(const std::string& text, std::size_t size = 2000) {
  return text.size() <= size ? text : "..." + text.substr(text.size() - size);
}

// One program on any free port with its own data folder.
struct Launch {
  TempDir dir;
  std::unique_ptr<ChildProcess> child;
  int port = 0;

  bool start() { return start(dir / "data"); }

  // Waits for the "web UI running at" line; false when the program ended first.
  bool start(const std::filesystem::path& data) {
    child = std::make_unique<ChildProcess>(
        std::vector<std::string>{built_program("src/orvane-beaconry").string(), "--data-dir",
                                 data.string()},
        std::map<std::string, std::string>{{"ORVANE_API_PORT", "0"},
                                           {"ORVANE_OPEN_URL_COMMAND", "/bin/true"}},
        dir.path());
    testing::wait_for([&] { return announced_port(child->out()) != 0 || !child->running(); });
    port = announced_port(child->out());
    return port != 0;
  }
};

}  // namespace beaconry::testing
