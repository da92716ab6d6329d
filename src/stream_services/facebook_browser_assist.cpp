#include "stream_services/facebook_browser_assist.h"

#include <fstream>

#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "model/profile_record.h"
#include "platform/files.h"
#include "platform/thread_name.h"
#include "platform/thread_start.h"
#include "stream_services/facebook_browser_assist_scripts.h"

namespace beaconry {

namespace {

constexpr const char* kBrowserAssistMethod = "browser_assist";
constexpr std::chrono::milliseconds kBrowserAssistNavigationTimeout{60000};
constexpr std::chrono::milliseconds kMetadataAreaPause{1200};
constexpr std::chrono::milliseconds kMetadataSecondFillPause{1800};
constexpr std::chrono::milliseconds kGoLiveConfirmPause{1200};
constexpr std::chrono::seconds kWorkerStopWait{10};
constexpr const char* kBrowserAssistDiagnosticFile = "fb_browser_assist_diag.png";

ActionResult assist_result(bool ok, const std::string& message, Json extra = Json::object()) {
  Json keys = Json::object();
  keys["method"] = kBrowserAssistMethod;
  for (auto& [key, value] : extra.items())
    keys[key] = value;
  return _result(ok, message, keys);
}

bool browser_assist_flag(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_boolean() &&
         object[key].get<bool>();
}

}  // namespace

std::filesystem::path default_browser_profile_dir(const std::filesystem::path& data_dir) {
  const std::optional<std::string> local = env_value("LOCALAPPDATA");
  if (local && !local->empty())
    return std::filesystem::path(*local) / kAppFolderName / "browser_profiles" / "facebook";
  return data_dir / "private_browser_profiles" / "facebook";
}

FacebookBrowserAssist::FacebookBrowserAssist(BrowserAssistOptions options)
    : data_dir_(std::move(options.data_dir)),
      profile_dir_(options.profile_dir.empty() ? default_browser_profile_dir(data_dir_)
                                               : std::move(options.profile_dir)),
      browsers_(options.browsers ? std::move(*options.browsers)
                                 : find_browsers(env_value("ORVANE_BROWSER"))) {}

FacebookBrowserAssist::~FacebookBrowserAssist() {
  close();
}

Json FacebookBrowserAssist::get_status() const {
  Json status = Json::object();
  status["dependencies_available"] = dependencies_available();
  status["profile_dir"] = profile_dir_.string();
  status["running"] = context_open_.load();
  status["worker_running"] = worker_running_.load();
  return status;
}

bool FacebookBrowserAssist::_is_closed_error(const std::string& text) {
  const std::string lower = to_lower_ascii(text);
  for (const char* sign :
       {"closed", "target page", "browser has been disconnected", "browser was closed"}) {
    if (lower.find(sign) != std::string::npos)
      return true;
  }
  return false;
}

// ---- the worker ----

bool FacebookBrowserAssist::_on_worker() const {
  std::lock_guard lock(worker_mutex_);
  return worker_ && worker_->id == std::this_thread::get_id();
}

void FacebookBrowserAssist::_worker_loop(std::shared_ptr<Worker> worker) {
  name_this_thread("FacebookBrowser");
  for (;;) {
    WorkItem item;
    {
      std::unique_lock lock(worker->mutex);
      worker->wake.wait(lock, [&] { return !worker->queue.empty(); });
      item = std::move(worker->queue.front());
      worker->queue.pop_front();
    }
    if (!item.action) {
      item.done->set_value(Json::object());
      break;
    }
    try {
      item.done->set_value(item.action());
    } catch (...) {
      item.done->set_exception(std::current_exception());
    }
  }
  worker->alive = false;
  worker->ended.set_value();
}

std::shared_ptr<FacebookBrowserAssist::Worker> FacebookBrowserAssist::_ensure_worker() {
  std::lock_guard lock(worker_mutex_);
  if (worker_ && worker_->alive)
    return worker_;
  auto worker = std::make_shared<Worker>();
  worker->ended_future = worker->ended.get_future().share();
  // The worker never keeps the process alive: it is detached, and a stop
  // that waits too long abandons it.
  std::thread thread;
  if (!start_thread(thread, [worker] { _worker_loop(worker); }))
    throw std::runtime_error(NO_THREAD_REASON);  // the dispatch answers it
  worker->id = thread.get_id();
  thread.detach();
  worker_ = worker;
  worker_running_ = true;
  return worker;
}

std::string browser_missing_message(bool development_build) {
  std::string message =
      "Browser automation is not installed: no Google Chrome, Microsoft Edge or Chromium was "
      "found. ";
  message += development_build ? "Run the installer script (scripts/setup), then try again."
                               : "Install Chromium (sudo apt install chromium), then try again.";
  return message;
}

ActionResult FacebookBrowserAssist::_dispatch(std::function<ActionResult()> action) {
  if (!dependencies_available()) {
    return assist_result(false, browser_missing_message(is_development_build()));
  }
  try {
    // An action may call another: on the worker it runs directly.
    if (_on_worker())
      return action();
    auto done = std::make_shared<std::promise<ActionResult>>();
    std::future<ActionResult> result = done->get_future();
    std::shared_ptr<Worker> worker = _ensure_worker();
    {
      std::lock_guard lock(worker->mutex);
      worker->queue.push_back({std::move(action), done});
    }
    worker->wake.notify_one();
    return result.get();
  } catch (const std::exception& error) {
    return assist_result(false,
                         std::string("Facebook sign-in automation error: ").append(error.what()));
  }
}

void FacebookBrowserAssist::_stop_worker() {
  std::lock_guard lock(worker_mutex_);
  if (!worker_)
    return;
  std::shared_ptr<Worker> worker = std::move(worker_);
  worker_.reset();
  worker_running_ = false;
  if (!worker->alive)
    return;
  auto done = std::make_shared<std::promise<ActionResult>>();
  std::future<ActionResult> stopped = done->get_future();
  {
    std::lock_guard queue_lock(worker->mutex);
    worker->queue.push_back({{}, done});
  }
  worker->wake.notify_one();
  // Waits that run out are abandoned; the references go all the same.
  if (stopped.wait_for(kWorkerStopWait) == std::future_status::ready)
    worker->ended_future.wait_for(kWorkerStopWait);
}

// ---- the browser session ----

std::string FacebookBrowserAssist::_start_address(const std::string& start) {
  const std::string clean = trim(start);
  return clean.empty() ? std::string(FACEBOOK_LIVE_PRODUCER_URL) : clean;
}

void FacebookBrowserAssist::_ensure_context() {
  std::lock_guard lock(browser_mutex_);
  if (browser_) {
    try {
      browser_->tabs();
      return;
    } catch (const DevToolsError&) {
      _reset_session_locked();
    }
  }
  try {
    if (const std::error_code error = create_private_folder(profile_dir_))
      throw std::runtime_error(error.message());
  } catch (const std::exception& error) {
    throw DevToolsError(std::string("Could not create the browser profile folder ")
                            .append(profile_dir_.string())
                            .append(": ")
                            .append(error.what()));
  }
  std::string last_error = "no browser was tried";
  for (const BrowserCandidate& candidate : browsers_) {
    BrowserLaunchOptions launch;
    launch.executable = candidate.executable;
    launch.profile_dir = profile_dir_;
    launch.extra_args = {"--start-maximized"};
    // The browser's own output stays out of our files: it may name the
    // addresses it visits, sign-in redirects included.
    try {
      browser_ = DevToolsBrowser::launch(launch);
      browser_pid_ = browser_->pid();
      context_open_ = true;
      return;
    } catch (const DevToolsError& error) {
      last_error = std::string(candidate.name).append(": ").append(error.what());
    }
  }
  throw DevToolsError(
      std::string("Could not launch Chrome/Chromium Browser Assist: ").append(last_error));
}

void FacebookBrowserAssist::_reset_session_locked() {
  std::lock_guard lock(browser_mutex_);
  if (browser_) {
    try {
      browser_->close();
    } catch (const std::exception&) {
      // A browser that is already gone has nothing left to close.
    }
  }
  browser_.reset();
  page_.reset();
  context_open_ = false;
  browser_pid_ = -1;
}

void FacebookBrowserAssist::_close_locked() {
  _reset_session_locked();
}

void FacebookBrowserAssist::_navigate_to_start(const std::string& start) {
  browser_->navigate(*page_, _start_address(start), kBrowserAssistNavigationTimeout);
}

std::optional<ActionResult> FacebookBrowserAssist::_acquire_page(const std::string& start,
                                                                 bool reuse) {
  std::lock_guard lock(browser_mutex_);
  try {
    _ensure_context();
    if (!page_) {
      const std::vector<std::string> tabs = browser_->tabs();
      page_ = browser_->attach(tabs.empty() ? browser_->new_tab() : tabs.front());
    }
    // A tab the operator has moved on (to the live's details, say) stays where it is.
    if (!reuse || browser_->page_url(*page_) == "about:blank")
      _navigate_to_start(start);
    browser_->bring_to_front(*page_);
    return std::nullopt;
  } catch (const DevToolsError& error) {
    if (!_is_closed_error(error.what())) {
      return assist_result(false,
                           std::string(reuse ? "Could not reuse Facebook Browser Assist page: "
                                             : "Could not open Facebook Browser Assist: ")
                               .append(error.what()));
    }
  }
  // The operator closed the window or the tab: one fresh start.
  try {
    _reset_session_locked();
    _ensure_context();
    page_ = browser_->attach(browser_->new_tab());
    _navigate_to_start(start);
    browser_->bring_to_front(*page_);
    return std::nullopt;
  } catch (const DevToolsError& error) {
    return assist_result(
        false, std::string("Could not reopen Facebook Browser Assist: ").append(error.what()));
  }
}

std::optional<ActionResult> FacebookBrowserAssist::_open_page(const std::string& start) {
  return _acquire_page(start, false);
}

std::optional<ActionResult> FacebookBrowserAssist::_current_page_or_open(const std::string& start) {
  return _acquire_page(start, true);
}

bool FacebookBrowserAssist::_page_shows_login() {
  return to_lower_ascii(browser_->page_url(*page_)).find("login") != std::string::npos;
}

// ---- the actions ----

ActionResult FacebookBrowserAssist::open_session(const std::string& start) {
  return _dispatch([this, start]() -> ActionResult {
    if (auto failure = _open_page(start))
      return *failure;
    Json extra = Json::object();
    extra["profile_dir"] = profile_dir_.string();
    return assist_result(true,
                         "Opened Facebook sign-in/Page setup. Sign in once, select the Page/live "
                         "setup, then run Start Live.",
                         extra);
  });
}

ActionResult FacebookBrowserAssist::push_metadata(const std::string& title,
                                                  const std::string& description,
                                                  const std::string& start) {
  return _dispatch([this, title, description, start]() -> ActionResult {
    std::lock_guard lock(browser_mutex_);
    if (auto failure = _current_page_or_open(start))
      return *failure;
    Json fill, navigation = Json::object();
    try {
      if (_page_shows_login()) {
        Json extra = Json::object();
        extra["needs_auth"] = true;
        return assist_result(
            false,
            "Facebook Browser Assist opened. Sign in to Facebook, then click Push Titles again.",
            extra);
      }
      Json values = Json::object();
      values["title"] = title;
      values["description"] = description;
      fill = browser_->evaluate(*page_, facebook_field_finder_script(), values);
      if (!browser_assist_flag(fill, "filled_title") &&
          !browser_assist_flag(fill, "filled_description")) {
        navigation = browser_->evaluate(*page_, facebook_metadata_area_script(), nullptr);
        if (browser_assist_flag(navigation, "clicked")) {
          std::this_thread::sleep_for(kMetadataSecondFillPause);
          fill = browser_->evaluate(*page_, facebook_field_finder_script(), values);
        }
      }
    } catch (const DevToolsError& error) {
      return assist_result(
          false,
          std::string("Facebook Browser Assist could not fill metadata: ").append(error.what()));
    }
    const bool filled_title = browser_assist_flag(fill, "filled_title");
    const bool filled_description = browser_assist_flag(fill, "filled_description");
    Json hints = fill.is_object() && fill.contains("hints") && fill["hints"].is_array()
                     ? fill["hints"]
                     : Json::array();
    Json extra = Json::object();
    extra["filled_title"] = filled_title;
    extra["filled_description"] = filled_description;
    extra["candidate_count"] =
        fill.is_object() && fill.contains("candidate_count") && fill["candidate_count"].is_number()
            ? fill["candidate_count"]
            : Json(0);
    extra["candidate_hints"] = hints;
    extra["navigation"] = navigation.is_object() ? navigation : Json::object();
    extra["needs_manual_finish"] = true;
    if (filled_title && filled_description) {
      return assist_result(true,
                           "Filled Facebook title and description in Live Producer. Review the "
                           "page before going live.",
                           extra);
    }
    if (filled_title || filled_description) {
      return assist_result(true,
                           "Partially filled Facebook metadata. Review Live Producer and complete "
                           "any missing field.",
                           extra);
    }
    std::string hint_text;
    for (std::size_t i = 0; i < hints.size() && i < 3; ++i) {
      hint_text += i == 0 ? " Detected fields: " : " | ";
      hint_text += hints[i].is_string() ? hints[i].get<std::string>() : std::string();
    }
    return assist_result(false,
                         std::string("Facebook Browser Assist opened Live Producer, but did not "
                                     "find editable title/description fields. Open the "
                                     "Dashboard/Post details area in Producer, then click Push "
                                     "Titles again.")
                             .append(hint_text),
                         extra);
  });
}

ActionResult FacebookBrowserAssist::open_metadata_surface(const std::string& start) {
  return _dispatch([this, start]() -> ActionResult {
    std::lock_guard lock(browser_mutex_);
    if (auto failure = _current_page_or_open(start))
      return *failure;
    Json navigation;
    try {
      navigation = browser_->evaluate(*page_, facebook_metadata_area_script(), nullptr);
    } catch (const DevToolsError& error) {
      return assist_result(
          false, std::string("Could not open Facebook metadata area: ").append(error.what()));
    }
    if (!navigation.is_object())
      navigation = Json::object();
    Json extra = Json::object();
    extra["navigation"] = navigation;
    if (!browser_assist_flag(navigation, "clicked")) {
      return assist_result(
          false, "Facebook Browser Assist did not find a Dashboard/Post details control.", extra);
    }
    std::this_thread::sleep_for(kMetadataAreaPause);
    std::string label = text_of(navigation, "label");
    if (label.empty())
      label = "section";
    return assist_result(
        true, std::string("Opened Facebook metadata area: ").append(label).append("."), extra);
  });
}

ActionResult FacebookBrowserAssist::click_go_live(const std::string& start) {
  return _dispatch([this, start]() -> ActionResult {
    std::lock_guard lock(browser_mutex_);
    if (auto failure = _current_page_or_open(start))
      return *failure;
    Json first;
    try {
      if (_page_shows_login()) {
        Json extra = Json::object();
        extra["needs_auth"] = true;
        return assist_result(
            false, "Facebook Browser Assist opened. Sign in to Facebook before using Start Live.",
            extra);
      }
      first = browser_->evaluate(*page_, facebook_go_live_script(), nullptr);
    } catch (const DevToolsError& error) {
      return assist_result(
          false,
          std::string("Facebook Browser Assist could not click Go Live: ").append(error.what()));
    }
    // Facebook usually asks for a second, confirming Go Live.
    std::this_thread::sleep_for(kGoLiveConfirmPause);
    Json second;
    try {
      second = browser_->evaluate(*page_, facebook_go_live_script(), nullptr);
    } catch (const DevToolsError& error) {
      if (!browser_assist_flag(first, "clicked")) {
        return assist_result(false,
                             std::string("Facebook Browser Assist could not confirm Go Live: ")
                                 .append(error.what()));
      }
      second = Json::object();
      second["clicked"] = false;
      second["message"] = error.what();
    }
    Json labels = Json::array();
    for (const Json* attempt : {&first, &second}) {
      if (browser_assist_flag(*attempt, "clicked"))
        labels.push_back(text_of(*attempt, "label"));
    }
    Json extra = Json::object();
    if (!labels.empty()) {
      extra["clicked"] = true;
      extra["labels"] = labels;
      return assist_result(true, "Facebook Go Live was clicked from Browser Assist.", extra);
    }
    extra["clicked"] = false;
    extra["first_attempt"] = first;
    extra["second_attempt"] = second;
    return assist_result(false,
                         "Facebook Browser Assist did not find an enabled Go Live button. "
                         "Open/select the live setup page, then try Start Live again.",
                         extra);
  });
}

ActionResult FacebookBrowserAssist::capture_diagnostics() {
  return _dispatch([this]() -> ActionResult {
    std::lock_guard lock(browser_mutex_);
    if (!browser_ || !page_)
      return assist_result(false, "No active Browser Assist session. Open the browser first.");
    Json collected;
    try {
      collected = browser_->evaluate(*page_, facebook_diagnostics_script(), nullptr);
    } catch (const DevToolsError& error) {
      return assist_result(
          false, std::string("Could not capture page diagnostics: ").append(error.what()));
    }
    Json extra = Json::object();
    extra["screenshot"] = nullptr;
    try {
      const std::string png = browser_->screenshot_png(*page_);
      const std::filesystem::path file = data_dir_ / kBrowserAssistDiagnosticFile;
      // A picture of the signed-in page: private to this user.
      if (!write_flushed_file(file, png) && !png.empty())
        extra["screenshot"] = file.string();
    } catch (const std::exception&) {
      // Diagnostics without a picture still help.
    }
    if (collected.is_object()) {
      for (auto& [key, value] : collected.items())
        extra[key] = value;
    }
    return assist_result(true, "Diagnostics captured.", extra);
  });
}

void FacebookBrowserAssist::close() {
  bool worker_alive = false;
  {
    std::lock_guard lock(worker_mutex_);
    worker_alive = worker_ && worker_->alive;
  }
  if (worker_alive && !_on_worker()) {
    std::shared_ptr<Worker> worker = _ensure_worker();
    auto done = std::make_shared<std::promise<ActionResult>>();
    std::future<ActionResult> closed = done->get_future();
    {
      std::lock_guard lock(worker->mutex);
      worker->queue.push_back({[this]() -> ActionResult {
                                 _close_locked();
                                 return Json::object();
                               },
                               done});
    }
    worker->wake.notify_one();
    try {
      closed.get();
    } catch (const std::exception&) {
      // Closing ignores what the browser says on the way out.
    }
    _stop_worker();
  } else {
    _close_locked();
  }
}

}  // namespace beaconry
