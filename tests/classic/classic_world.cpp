#include "classic/classic_world.h"

#include <sys/stat.h>

#include <QCoreApplication>
#include <QPushButton>
#include <chrono>

#include "foundation/json_file.h"
#include "stores/credential_manager.h"
#include "stream_services/facebook_oauth.h"

namespace beaconry::testing {

std::vector<DialogLog::Shown> DialogLog::of_kind(const std::string& kind) const {
  std::vector<Shown> out;
  for (const auto& entry : shown) {
    if (entry.kind == kind)
      out.push_back(entry);
  }
  return out;
}

ClassicWorld::ClassicWorld(bool vmix_running, const std::string& browser, bool vmix_here)
    : credentials(std::make_shared<MemoryCredentialBackend>()) {
  if (vmix_running)
    vmix.start();
  if (vmix_here)
    env.set("ORVANE_VMIX_EXE", (dir.path() / "no-vmix.exe").string());
  else
    env.unset("ORVANE_VMIX_EXE");
  env.set("ORVANE_OBS_EXE", (dir.path() / "no-obs").string());
  const std::filesystem::path opener = dir.path() / "open-url.sh";
  write_file(opener, "#!/bin/sh\necho \"$1\" >> '" + (dir.path() / "opened.txt").string() + "'\n");
  ::chmod(opener.c_str(), 0700);
  env.set("ORVANE_OPEN_URL_COMMAND", opener.string());
  logger = std::make_unique<AppLogger>(dir.path() / "beaconry.log", false);

  StateOptions options;
  options.data_dir = dir.path() / "data";
  options.logger = logger.get();
  options.credential_backend = credentials;
  const std::string nowhere = closed_url();
  options.youtube_endpoints = YouTubeEndpoints{nowhere, nowhere, nowhere, nowhere};
  options.youtube_identity_file = dir.path() / "no-identity.json";
  CentralServerSettings central;
  central.base_urls = {"http://127.0.0.1:" + std::to_string(closed.port())};
  options.facebook_endpoints = FacebookEndpoints{graph.base_url(), graph.base_url(), central};
  options.central_server = central;
  options.obs_base_dir = dir.path() / "obs";
  options.browser_path = browser.empty() ? (dir.path() / "no-browser").string() : browser;
  options.browser_profile_dir = dir.path() / "browser-profile";
  options.probe.cycle_pause = std::chrono::milliseconds(50);
  options.encoder_wait = {std::chrono::milliseconds(50), std::chrono::seconds(2)};
  options.internet_probes = {"127.0.0.1:" + std::to_string(closed.port())};
  options.network_counters = [] { return std::optional<NetworkTotals>(NetworkTotals{0, 0}); };
  state = std::make_unique<BeaconryState>(std::move(options));
  state->apply_current_values({{"vmix_enabled", true},
                               {"vmix_api_url", vmix_running ? vmix.api_url() : nowhere},
                               {"facebook_enabled", false},
                               {"youtube_enabled", false},
                               {"youtube2_enabled", false},
                               {"tiktok_enabled", false},
                               {"instagram_enabled", false}});
}

ClassicWorld::~ClassicWorld() {
  if (window) {
    window->wait_for_workers(std::chrono::seconds(30));
    window.reset();
  }
  if (state)
    state->shutdown();
}

std::string ClassicWorld::closed_url() const {
  return "http://127.0.0.1:" + std::to_string(closed.port()) + "/api";
}

BeaconryApp& ClassicWorld::app(const std::function<void(BeaconryAppOptions&)>& adjust) {
  BeaconryAppOptions options;
  options.api_port_override = 0;
  options.web_dir = dir.path() / "web";
  options.quit_event_loop_on_close = false;
  options.status_interval = std::chrono::milliseconds(200);
  options.network_first = std::chrono::milliseconds(50);
  options.network_interval = std::chrono::milliseconds(100);
  options.system_theme = [] { return std::string("light"); };
  ClassicDialogs d;
  std::shared_ptr<DialogLog> log = dialogs;
  d.warning = [log](QWidget*, const QString& title, const QString& text) {
    log->shown.push_back({"warning", title, text});
  };
  d.information = [log](QWidget*, const QString& title, const QString& text) {
    log->shown.push_back({"information", title, text});
  };
  d.ask_text = [log](QWidget*, const QString& title, const QString& prompt,
                     bool) -> std::optional<QString> {
    log->shown.push_back({"ask_text", title, prompt});
    if (log->text_answers.empty())
      return std::nullopt;
    auto answer = log->text_answers.front();
    log->text_answers.pop_front();
    return answer;
  };
  d.ask_yes_no = [log](QWidget*, const QString& title, const QString& question) {
    log->shown.push_back({"ask_yes_no", title, question});
    if (log->yes_no_answers.empty())
      return false;
    const bool answer = log->yes_no_answers.front();
    log->yes_no_answers.pop_front();
    return answer;
  };
  d.open_file = [log](QWidget*, const QString& title, const QString& filters) {
    log->shown.push_back({"open_file", title, filters});
    if (log->file_answers.empty())
      return QString();
    QString answer = log->file_answers.front();
    log->file_answers.pop_front();
    return answer;
  };
  options.dialogs = d;
  if (adjust)
    adjust(options);
  window = std::make_unique<BeaconryApp>(*state, std::move(options));
  return *window;
}

bool ClassicWorld::settle(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (window->workers_running() == 0) {
      // The results they posted run on this pass.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (window->workers_running() == 0)
        return true;
    }
    QTest::qWait(5);
  }
  return false;
}

std::vector<std::string> ClassicWorld::opened() const {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(dir.path() / "opened.txt", ec))
    return lines;
  const std::string text = read_file(dir.path() / "opened.txt");
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

bool ClassicWorld::connect_facebook() {
  graph.register_app("555000111", "meta-app-secret-4f9a");
  graph.add_page({"20001", "Grace Live", 150, std::nullopt});
  graph.add_live_video({"v1", "20001", "555000111", "LIVE", "Old", "", "FB-stream-1"});
  const CredentialManager store(credentials);
  return flag_of(store.set_secret(FACEBOOK_PAGE_ID_SECRET, "20001"), "ok") &&
         flag_of(store.set_secret(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET,
                                  graph.issue_page_token("20001", "555000111")),
                 "ok") &&
         flag_of(store.set_secret(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET, "v1"), "ok");
}

std::vector<fakes::VMixCall> ClassicWorld::vmix_calls_named(const std::string& function) const {
  std::vector<fakes::VMixCall> out;
  for (const auto& call : vmix.function_calls()) {
    if (call.function == function)
      out.push_back(call);
  }
  return out;
}

QPushButton* find_button(QWidget* root, const QString& text) {
  for (QPushButton* button : root->findChildren<QPushButton*>()) {
    if (button->text() == text)
      return button;
  }
  return nullptr;
}

}  // namespace beaconry::testing
