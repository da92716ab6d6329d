// The user interfaces' callbacks, the operator log and the appearance settings.
#include "core/ui_state.h"

#include <cmath>
#include <cstdlib>

#include "foundation/text_utils.h"
#include "model/profile_record.h"

namespace beaconry {

namespace {

constexpr const char* kUiThemes[] = {"dark",     "plum",     "light",   "ocean",
                                     "aurora",   "forest",   "system",  "violet",
                                     "daylight", "graphite", "midnight"};
constexpr double kUiScales[] = {0.9, 1.0, 1.1, 1.25};

// A scale as the dashboard or a hand-written request sends it: a number, or
// text holding one. Anything else counts as 0.0.
double ui_scale_value(const Json& value) {
  if (value.is_number())
    return value.get<double>();
  if (value.is_boolean())
    return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_string()) {
    const std::string text = trim(value.get<std::string>());
    if (text.empty())
      return 0.0;
    char* end = nullptr;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end == text.c_str() + text.size() && std::isfinite(parsed))
      return parsed;
  }
  return 0.0;
}

}  // namespace

UiState::UiState(AppLogger& logger, SettingsManager& settings,
                 std::function<OkMessage(bool)> start_at_logon)
    : logger_(logger), settings_(settings), start_at_logon_(std::move(start_at_logon)) {}

void UiState::set_callbacks(UiSyncCallback ui_sync_callback, LogCallback log_callback) {
  std::lock_guard lock(callback_mutex_);
  ui_sync_callback_ = std::move(ui_sync_callback);
  log_callback_ = std::move(log_callback);
}

void UiState::set_window_show_callback(std::function<void()> callback) {
  std::lock_guard lock(callback_mutex_);
  window_show_callback_ = std::move(callback);
}

std::function<void()> UiState::window_show_callback() const {
  std::lock_guard lock(callback_mutex_);
  return window_show_callback_;
}

void UiState::notify() const {
  events_.state_changed();
  UiSyncCallback callback;
  {
    std::lock_guard lock(callback_mutex_);
    callback = ui_sync_callback_;
  }
  if (callback)
    callback();
}

void UiState::log(const std::string& message) {
  // Every view shows what the file holds: a line break in a client's text
  // starts no line of its own anywhere.
  const std::string shown = escape_log_text(message);
  logger_.info(shown);
  events_.log_appended(log_ring_.append(shown));
  LogCallback callback;
  {
    std::lock_guard lock(callback_mutex_);
    callback = log_callback_;
  }
  if (callback)
    callback(shown);
}

ActionResult UiState::get_recent_logs() const {
  Json result = Json::object();
  result["ok"] = true;
  result["logs"] = log_ring_.entries();
  return result;
}

ActionResult UiState::get_appearance() const {
  return _result(true, "Appearance loaded.", {{"appearance", settings_.get_appearance_settings()}});
}

ActionResult UiState::set_appearance(const Json& values) {
  Json taken = Json::object();
  if (values.is_object()) {
    if (const auto theme = values.find("theme"); theme != values.end()) {
      const std::string name = to_lower_ascii(trim(text_form(*theme)));
      for (const char* known : kUiThemes) {
        if (name == known)
          taken["theme"] = name;
      }
    }
    if (const auto scale = values.find("scale"); scale != values.end()) {
      const double rounded = std::round(ui_scale_value(*scale) * 100.0) / 100.0;
      for (const double known : kUiScales) {
        if (std::fabs(rounded - known) < 1e-9)
          taken["scale"] = known;
      }
    }
    for (const char* key : {"compact", "show_log", "close_to_tray", "start_with_windows"}) {
      if (const auto flag = values.find(key); flag != values.end())
        taken[key] = is_truthy(*flag);
    }
  }
  if (taken.empty())
    return _result(false, "No appearance settings to save.");
  const Json appearance = settings_.set_appearance(taken);
  if (taken.contains("start_with_windows")) {
    const OkMessage synced = sync_start_at_logon(taken["start_with_windows"].get<bool>());
    log(synced.message);
    return _result(synced.ok, synced.message, {{"appearance", appearance}});
  }
  return _result(true, "Appearance saved.", {{"appearance", appearance}});
}

OkMessage UiState::sync_start_at_logon(bool enabled) const {
  // The entry that owns the desktop hands its log-on writer in.
  if (!start_at_logon_)
    return {false, "Start at log-on is only registered by the installed app."};
  return start_at_logon_(enabled);
}

}  // namespace beaconry
