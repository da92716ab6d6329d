#pragma once
// What the user interfaces are told and shown apart from the profile: the
// refresh and log callbacks, the operator log, the API-running flag, the
// drawn Stream Deck badges and the appearance settings. Each part has its
// own lock; no callback is run with one held.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/badges.h"
#include "core/log_ring.h"
#include "core/ui_event_hub.h"
#include "foundation/action_result.h"
#include "foundation/desktop.h"
#include "foundation/logger.h"
#include "stores/settings_manager.h"

namespace beaconry {

inline constexpr std::size_t kUiLogCapacity = 500;

class UiState {
 public:
  using UiSyncCallback = std::function<void()>;
  using LogCallback = std::function<void(const std::string&)>;
  // `start_at_logon` brings the log-on entry in line; empty: nothing is registered.
  UiState(AppLogger& logger, SettingsManager& settings,
          std::function<OkMessage(bool)> start_at_logon);
  UiState(const UiState&) = delete;
  UiState& operator=(const UiState&) = delete;

  void set_callbacks(UiSyncCallback ui_sync_callback, LogCallback log_callback);
  void set_window_show_callback(std::function<void()> callback);
  std::function<void()> window_show_callback() const;
  // The one place a change of the dashboard state is announced: the event
  // hub, then the refresh callback, if one is set.
  void notify() const;
  // Where the dashboards wait to be told about changes and new log lines.
  UiEventHub& events() const { return events_; }

  // To the application log, the dashboard's log ring and the log callback.
  void log(const std::string& message);
  ActionResult get_recent_logs() const;
  const std::filesystem::path& log_file() const { return logger_.file_path(); }

  void set_api_running(bool running) { api_running_.store(running); }
  bool api_running() const { return api_running_.load(); }

  // The badge image of `look` for (`name`, `size`), drawn only when it changed.
  std::shared_ptr<const std::string> badge(const std::string& name, int size,
                                           const BadgeLook& look) {
    return badge_cache_.image(name, size, look);
  }

  ActionResult get_appearance() const;
  ActionResult set_appearance(const Json& values);

 private:
  OkMessage sync_start_at_logon(bool enabled) const;

  AppLogger& logger_;
  SettingsManager& settings_;
  const std::function<OkMessage(bool)> start_at_logon_;
  LogRing log_ring_{kUiLogCapacity};
  mutable UiEventHub events_;
  std::atomic<bool> api_running_{false};
  BadgeCache badge_cache_;  // its own lock
  mutable std::mutex callback_mutex_;
  UiSyncCallback ui_sync_callback_;
  LogCallback log_callback_;
  std::function<void()> window_show_callback_;
};

}  // namespace beaconry
