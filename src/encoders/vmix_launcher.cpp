#include "encoders/vmix_launcher.h"

#include <cctype>
#include <cstdlib>
#include <exception>
#include <thread>

#include "foundation/text_utils.h"
#include "net/url.h"
#include "platform/documents.h"
#include "platform/installed_programs.h"
#include "platform/process.h"

namespace beaconry {

namespace {

namespace fs = std::filesystem;

// A Windows-style path made absolute, resolved and case-folded, or nothing.
std::optional<std::string> windows_normal_form(std::string_view text) {
  std::string path(text);
  for (char& c : path) {
    if (c == '\\')
      c = '/';
  }
  std::string root;
  std::string rest;
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') {
    root = path.substr(0, 2) + "/";
    rest = path.substr(2);
  } else if (path.rfind("//", 0) == 0) {
    root = "//";
    rest = path.substr(2);
  } else if (!path.empty() && path.front() == '/') {
    root = "/";
    rest = path.substr(1);
  } else {
    std::string cwd = fs::current_path().generic_string();
    return windows_normal_form(cwd + "/" + path);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    const std::size_t slash = rest.find('/', start);
    const std::string part =
        rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      if (!parts.empty())
        parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    if (slash == std::string::npos)
      break;
    start = slash + 1;
  }
  std::string out = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0)
      out += '/';
    out += parts[i];
  }
  return to_lower_ascii(out);
}

// The last part of a path written with either separator.
std::string preset_file_name(std::string_view path) {
  const std::string text = trim(std::string(path));
  const std::size_t slash = text.find_last_of("/\\");
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

}  // namespace

Json VMixLauncher::launcher_state(const std::string& state, const std::string& message) const {
  Json out = Json::object();
  out["state"] = state;
  out["text"] = std::string(STATE_TEXT(state));
  out["message"] = message;
  out["disabled"] = state == "starting";
  out["preset_path"] = church_preset();
  out["runs_here"] = launches_locally();
  return out;
}

std::string vmix_address(const std::string& api_url) {
  const auto url = parse_url(vmix_api_root(api_url));
  if (!url)
    return trim(api_url);
  const bool v6 = url->host.find(':') != std::string::npos;
  return (v6 ? "[" + url->host + "]" : url->host) + ":" + std::to_string(url->port);
}

std::string_view STATE_TEXT(std::string_view state) {
  if (state == "starting")
    return "Starting vMix...";
  if (state == "ready")
    return "vMix Ready";
  if (state == "streaming")
    return "vMix Streaming";
  if (state == "error")
    return "vMix Error";
  return "Run vMix";
}

fs::path PRESET_SUBPATH() {
  return fs::path(PRESET_FOLDER) / PRESET_FILE;
}

std::optional<fs::path> _known_documents_dir() {
  return platform_documents_dir();
}

std::vector<fs::path> documents_candidates() {
  std::vector<std::optional<fs::path>> found = {_known_documents_dir()};
  if (const auto home = platform_home_dir()) {
    found.push_back(*home / "Documents");
    found.push_back(*home / "OneDrive" / "Documents");
  }
  std::vector<fs::path> candidates;
  for (const auto& candidate : found) {
    if (!candidate || candidate->empty())
      continue;
    bool seen = false;
    for (const auto& kept : candidates)
      seen = seen || kept == *candidate;
    if (!seen)
      candidates.push_back(*candidate);
  }
  return candidates;
}

fs::path default_preset_path() {
  const auto candidates = documents_candidates();
  for (const auto& candidate : candidates) {
    std::error_code ignored;
    if (fs::exists(candidate / PRESET_SUBPATH(), ignored))
      return candidate / PRESET_SUBPATH();
  }
  if (candidates.empty())
    return PRESET_SUBPATH();
  return candidates.front() / PRESET_SUBPATH();
}

bool _same_preset_file(std::string_view a, std::string_view b) {
  const std::string left = preset_file_name(a);
  const std::string right = preset_file_name(b);
  return !left.empty() && to_lower_ascii(left) == to_lower_ascii(right);
}

bool _same_path(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty())
    return false;
  try {
    const auto left = windows_normal_form(a);
    const auto right = windows_normal_form(b);
    return left && right && *left == *right;
  } catch (const std::exception&) {
    return false;
  }
}

VMixLauncher::VMixLauncher(Logger logger, std::optional<std::string> exe_path,
                           std::optional<fs::path> preset_path)
    : logger_(std::move(logger)),
      now_([] { return Clock::now(); }),
      sleep_([](std::chrono::seconds duration) { std::this_thread::sleep_for(duration); }),
      start_process_([](const std::vector<std::string>& argv) { return spawn_detached(argv); }) {
  if (exe_path) {
    exe_path_ = *exe_path;
  } else if (const char* env = std::getenv("ORVANE_VMIX_EXE"); env != nullptr && *env != '\0') {
    exe_path_ = env;
  } else if (const auto installed = vmix_program_place()) {
    exe_path_ = installed->string();
  }
  preset_path_ = preset_path ? *preset_path : default_preset_path();
}

void VMixLauncher::set_vmix_computer_preset(std::function<std::string()> source) {
  vmix_computer_preset_ = std::move(source);
}

std::string VMixLauncher::church_preset() const {
  if (launches_locally())
    return preset_path_.string();
  const std::string configured = vmix_computer_preset_ ? trim(vmix_computer_preset_()) : "";
  return configured.empty() ? DEFAULT_VMIX_COMPUTER_PRESET : configured;
}

void VMixLauncher::set_clock(std::function<Clock::time_point()> now,
                             std::function<void(std::chrono::seconds)> sleep) {
  now_ = std::move(now);
  sleep_ = std::move(sleep);
}

void VMixLauncher::set_process_starter(ProcessStarter starter) {
  start_process_ = std::move(starter);
}

void VMixLauncher::log(const std::string& line) const {
  if (logger_)
    logger_(line);
}

bool VMixLauncher::is_church_preset(const Json& status) const {
  const std::string reported = trim(text_of(status, "preset"));
  // Another computer's folders are its own: its file name is what counts.
  if (!launches_locally())
    return _same_preset_file(reported, church_preset());
  return _same_path(reported, preset_path_.string());
}

Json VMixLauncher::get_state(const Json& vmix_status) const {
  bool busy = false;
  std::string error;
  {
    std::lock_guard lock(mutex_);
    busy = busy_;
    error = error_;
  }
  if (busy) {
    return launcher_state("starting", "vMix is starting or the preset is loading\u2026");
  }
  if (flag_of(vmix_status, "connected")) {
    {
      std::lock_guard lock(mutex_);
      error_.clear();
    }
    if (flag_of(vmix_status, "streaming")) {
      return launcher_state("streaming", "vMix is streaming - it will not be touched.");
    }
    if (is_church_preset(vmix_status)) {
      return launcher_state("ready", "vMix is running with the church preset loaded.");
    }
    return launcher_state("closed", "vMix is running. Click to load the church preset.");
  }
  if (!error.empty())
    return launcher_state("error", error);
  if (!launches_locally())
    return launcher_state("closed", "vMix is not answering. Start vMix on the vMix computer.");
  return launcher_state("closed",
                        "vMix is not running. Click to launch it with the church preset.");
}

ActionResult VMixLauncher::_fail(const std::string& message) {
  {
    std::lock_guard lock(mutex_);
    error_ = message;
  }
  log("Run vMix ERROR: " + message);
  return _result(false, message);
}

bool VMixLauncher::wait_for(const VMixApi& controller,
                            const std::function<bool(const Json&)>& ready) const {
  const auto deadline = now_() + std::chrono::seconds(STARTUP_TIMEOUT_SECONDS);
  while (now_() < deadline) {
    if (ready(controller.get_status()))
      return true;
    sleep_(std::chrono::seconds(POLL_SECONDS));
  }
  return false;
}

ActionResult VMixLauncher::run(const VMixApi& controller) {
  {
    std::lock_guard lock(mutex_);
    if (busy_)
      return _result(false, "vMix startup is already in progress.");
    busy_ = true;
    error_.clear();
  }
  struct ClearBusy {
    VMixLauncher& launcher;
    ~ClearBusy() {
      std::lock_guard lock(launcher.mutex_);
      launcher.busy_ = false;
    }
  } clear_busy{*this};
  try {
    return run_unguarded(controller);
  } catch (const std::exception& exc) {
    return _fail(std::string("vMix startup error: ") + exc.what());
  } catch (...) {
    return _fail("vMix startup error: unknown error");
  }
}

ActionResult VMixLauncher::run_unguarded(const VMixApi& controller) {
  log("Run vMix: button clicked.");
  const std::string preset = church_preset();
  const Json status = controller.get_status();
  auto connected = [](const Json& s) { return flag_of(s, "connected"); };
  auto preset_loaded = [this](const Json& s) {
    return flag_of(s, "connected") && is_church_preset(s);
  };

  if (connected(status)) {
    log("Run vMix: vMix process detected (API reachable).");
    if (flag_of(status, "streaming")) {
      log("Run vMix: streaming detected - leaving the vMix session untouched.");
      return _result(true, "vMix is already streaming; nothing was changed.");
    }
    if (is_church_preset(status)) {
      log("Run vMix: correct preset already loaded - nothing to do.");
      return _result(true, "vMix is ready (preset already loaded).");
    }
    std::error_code ignored;
    // Only vMix can see a file on its own computer.
    if (launches_locally() && !fs::exists(preset_path_, ignored))
      return _fail("Preset not found: " + preset);
    log("Run vMix: preset loading started (" + preset + ").");
    const Json opened = controller.open_preset(preset);
    if (!flag_of(opened, "ok")) {
      const std::string message = text_of(opened, "message");
      return _fail(message.empty() ? "vMix refused the OpenPreset command." : message);
    }
    if (!wait_for(controller, preset_loaded)) {
      return _fail("vMix did not report the church preset within 60 seconds.");
    }
    log("Run vMix: correct preset detected - vMix ready.");
    return _result(true, "vMix is ready with the church preset.");
  }

  if (!launches_locally()) {
    // vMix runs on another computer: only the operator there can start it.
    return _fail("vMix is not answering at " + vmix_address(controller.api_url()) +
                 ". Start vMix on that computer, then click Run vMix again.");
  }
  std::error_code ignored;
  if (!fs::exists(exe_path_, ignored))
    return _fail("vMix executable not found: " + exe_path_);
  if (!fs::exists(preset_path_, ignored))
    return _fail("Preset not found: " + preset);
  log("Run vMix: launch attempt started (" + exe_path_ + ").");
  const std::string start_error = start_process_({exe_path_, preset});
  if (!start_error.empty())
    return _fail("Could not start vMix: " + start_error);
  if (!wait_for(controller, connected)) {
    return _fail("vMix did not answer its API within 60 seconds.");
  }
  log("Run vMix: vMix API detected.");
  if (!wait_for(controller, preset_loaded)) {
    return _fail("vMix started but did not report the church preset within 60 seconds.");
  }
  log("Run vMix: correct preset detected - vMix ready.");
  return _result(true, "vMix launched and ready with the church preset.");
}

}  // namespace beaconry
