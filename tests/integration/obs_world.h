#pragma once
// An OBS installation on disk for tests: the WebSocket settings in
// global.ini (as OBS 28 and 29 keep them), one profile folder, and an Aitum
// Multistream file with the outputs a test names. Plus a process table the
// test controls, standing in for "is OBS running".
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "encoders/aitum_config.h"
#include "foundation/action_result.h"
#include "support/temp_dir.h"

namespace beaconry::testing {

inline void write_obs_install(const std::filesystem::path& base, int websocket_port,
                              bool server_enabled = true) {
  write_file(base / "global.ini", "[Basic]\nProfileDir=Main\n\n[OBSWebSocket]\nServerEnabled=" +
                                      std::string(server_enabled ? "true" : "false") +
                                      "\nServerPort=" + std::to_string(websocket_port) +
                                      "\nAuthRequired=false\nServerPassword=\n");
  std::filesystem::create_directories(base / "basic/profiles/Main");
}

inline std::filesystem::path aitum_file(const std::filesystem::path& base) {
  return base / "plugin_config/aitum-multistream/config.json";
}

inline void write_aitum_outputs(const std::filesystem::path& base,
                                const std::vector<std::string>& names) {
  Json outputs = Json::array();
  for (const auto& name : names) {
    outputs.push_back(
        {{"name", name}, {"stream_server", "rtmp://old.invalid/"}, {"stream_key", "old"}});
  }
  Json document = {{"partner_block", 0},
                   {"profiles", Json::array({{{"name", "Main"}, {"outputs", outputs}}})}};
  write_file(aitum_file(base), document.dump());
}

// The Aitum output `name` as the file holds it, or null.
inline Json aitum_output(const std::filesystem::path& base, const std::string& name) {
  const Json document = Json::parse(read_file(aitum_file(base)), nullptr, false);
  if (!document.is_object() || !document.contains("profiles"))
    return nullptr;
  for (const auto& output : document["profiles"][0]["outputs"]) {
    if (output.value("name", "") == name)
      return output;
  }
  return nullptr;
}

// "Is OBS running" and "close OBS's windows", as the test decides.
struct ObsProcessTable {
  std::atomic<bool> running{false};
  std::atomic<bool> exits_on_close{true};
  std::atomic<int> close_requests{0};
  std::atomic<int> windows{1};  // 0: an OBS with no X window, as a native Wayland one

  AitumDesktop desktop() {
    AitumDesktop desktop;
    desktop.list_processes = [this] {
      return running ? std::vector<RunningProcess>{{4242, "obs"}} : std::vector<RunningProcess>{};
    };
    desktop.post_close = [this](const std::vector<int>&) {
      ++close_requests;
      if (windows == 0)
        return WindowCloseOutcome{true, 0};
      if (exits_on_close)
        running = false;
      return WindowCloseOutcome{true, windows.load()};
    };
    desktop.close_poll_interval = std::chrono::milliseconds(10);
    return desktop;
  }
};

}  // namespace beaconry::testing
