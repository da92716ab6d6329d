#include "app/classic/beaconry_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QMessageBox>
#include <QScrollBar>
#include <QSpinBox>
#include <QTextEdit>
#include <QVBoxLayout>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "api/companion_api.h"
#include "app/classic/classic_widgets.h"
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"
#include "http_server/api_listener.h"
#include "model/profile_record.h"
#include "model/templates.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

constexpr const char* kClassicTitle = "Orvane Beaconry";

// The root window: its close button ends the dashboard.
class ClassicRootWindow : public QWidget {
 public:
  explicit ClassicRootWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (on_close_)
      on_close_();
    event->accept();
  }

 private:
  std::function<void()> on_close_;
};

QString classic_qs(const std::string& text) {
  return QString::fromStdString(text);
}
std::string classic_std(const QString& text) {
  return text.toStdString();
}
std::string classic_trimmed(const QString& text) {
  return trim(text.toStdString());
}

QFrame* classic_card(QWidget* parent) {
  auto* card = new QFrame(parent);
  ThemeManager::set_style(card, "Card.TFrame");
  return card;
}

QLabel* classic_label(const QString& text, const std::string& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  ThemeManager::set_style(label, style);
  return label;
}

QPushButton* classic_button(const QString& text, const std::string& style, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  if (!style.empty())
    ThemeManager::set_style(button, style);
  return button;
}

// A text area `lines` high in its own font.
void classic_text_lines(QPlainTextEdit* edit, int lines) {
  const int height = edit->fontMetrics().lineSpacing() * lines + 12 + 2 + 8;
  edit->setMinimumHeight(height);
}

// The value of a companion_api setting that may be a number or its text.
int classic_port_of(const Json& value, int fallback) {
  std::optional<std::int64_t> number = to_whole_number(value);
  if (!number || *number < 0 || *number > 65535)
    return fallback;
  return static_cast<int>(*number);
}

}  // namespace

// Hands work from worker threads to the UI thread while the app lives.
struct BeaconryApp::Relay {
  std::mutex mutex;
  std::condition_variable changed;
  BeaconryApp* app = nullptr;
  int running = 0;

  void post(std::function<void()> work) {
    std::lock_guard lock(mutex);
    if (app == nullptr)
      return;
    BeaconryApp* target = app;
    // Queued on `target`: dropped by the toolkit if it is gone by then.
    QMetaObject::invokeMethod(
        target,
        [target, work = std::move(work)] {
          if (!target->closing_)
            work();
        },
        Qt::QueuedConnection);
  }
};

ClassicDialogs ClassicDialogs::standard() {
  ClassicDialogs d;
  d.warning = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
  };
  d.information = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
  };
  d.ask_text = [](QWidget* parent, const QString& title, const QString& prompt,
                  bool masked) -> std::optional<QString> {
    bool ok = false;
    const QString text = QInputDialog::getText(
        parent, title, prompt, masked ? QLineEdit::Password : QLineEdit::Normal, QString(), &ok);
    if (!ok)
      return std::nullopt;
    return text;
  };
  d.ask_yes_no = [](QWidget* parent, const QString& title, const QString& question) {
    return QMessageBox::question(parent, title, question, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  d.open_file = [](QWidget* parent, const QString& title, const QString& filters) {
    return QFileDialog::getOpenFileName(parent, title, QString(), filters);
  };
  return d;
}

QWidget* ClassicForm::widget(const std::string& name) const {
  const auto found = widgets_.find(name);
  return found == widgets_.end() ? nullptr : found->second.data();
}

QString ClassicForm::text(const std::string& name) const {
  QWidget* w = widget(name);
  if (auto* line = qobject_cast<QLineEdit*>(w))
    return line->text();
  if (auto* combo = qobject_cast<QComboBox*>(w))
    return combo->currentText();
  if (auto* spin = qobject_cast<QSpinBox*>(w))
    return spin->text();
  if (auto* plain = qobject_cast<QPlainTextEdit*>(w))
    return plain->toPlainText();
  if (auto* rich = qobject_cast<QTextEdit*>(w))
    return rich->toPlainText();
  return {};
}

bool ClassicForm::checked(const std::string& name) const {
  auto* button = qobject_cast<QAbstractButton*>(widget(name));
  return button != nullptr && button->isChecked();
}

BeaconryApp::BeaconryApp(BeaconryState& state, BeaconryAppOptions options)
    : state_(state),
      options_(std::move(options)),
      dialogs_(options_.dialogs ? *options_.dialogs : ClassicDialogs::standard()),
      relay_(std::make_shared<Relay>()) {
  relay_->app = this;
  // 1. The window's own network monitor, with its own previous totals.
  network_monitor_ = options_.network_counters
                         ? std::make_unique<NetworkSpeedMonitor>(options_.network_counters)
                         : std::make_unique<NetworkSpeedMonitor>();

  // 2. Appearance and the theme.
  try {
    appearance_ = state_.settings_manager().get_appearance_settings();
  } catch (...) {
    appearance_ = Json::object();
  }
  const std::string saved_theme = text_of(appearance_, "theme");
  root_ = new ClassicRootWindow([this] {
    if (!closing_)
      on_close();
  });
  theme_ = std::make_unique<ThemeManager>(root_, saved_theme.empty() ? "system" : saved_theme);
  if (options_.system_theme)
    theme_->set_system_theme_resolver(options_.system_theme);
  theme_->apply();
  theme_->on_change([this](const ThemePalette& palette) {
    if (settings_hooks_.theme_applied)
      settings_hooks_.theme_applied(palette);
  });
  // 3. The log's visibility.
  log_visible_ = !appearance_.contains("show_log") || !appearance_["show_log"].is_boolean() ||
                 appearance_["show_log"].get<bool>();

  // 4. Title and size.
  root_->setWindowTitle(QString::fromUtf8(kClassicTitle));
  root_->resize(1080, 760);
  root_->setMinimumSize(820, 560);

  // 5. The state calls these from any thread: they only schedule UI work.
  // They hold the relay, not the window: a callback already running on
  // another thread may finish after the window is gone.
  std::shared_ptr<Relay> relay = relay_;
  state_.set_callbacks([relay, this] { relay->post([this] { refresh_from_state(); }); },
                       [relay, this](const std::string& message) {
                         relay->post([this, message] { ui_log(message); });
                       });
  // A second launch of the program brings this window forward.
  state_.set_window_show_callback([relay, this] { relay->post([this] { show_and_raise(); }); });

  // 6. The window, its values, the API and the loops.
  build_window();
  refresh_from_state();
  start_api();
  refresh_status_async();
  status_timer_.setInterval(static_cast<int>(options_.status_interval.count()));
  connect(&status_timer_, &QTimer::timeout, this, [this] {
    if (!closing_)
      refresh_status_async();
  });
  if (!start_status_watch())
    status_timer_.start();
  network_timer_.setSingleShot(true);
  connect(&network_timer_, &QTimer::timeout, this, [this] {
    if (closing_)
      return;
    network_tick();
    network_timer_.start(static_cast<int>(options_.network_interval.count()));
  });
  network_timer_.start(static_cast<int>(options_.network_first.count()));
}

BeaconryApp::~BeaconryApp() {
  stop_status_watch();
  if (!closing_) {
    closing_ = true;
    status_timer_.stop();
    network_timer_.stop();
    if (api_server_)
      api_server_->stop();
    state_.set_callbacks({}, {});
    state_.set_window_show_callback({});
  }
  {
    std::lock_guard lock(relay_->mutex);
    relay_->app = nullptr;
  }
  delete root_.data();
}

// ---- Background work ------------------------------------------------------

void BeaconryApp::run_background(Operation operation) {
  run_background(std::move(operation),
                 [this](const ActionResult& result) { handle_result(result); });
}

void BeaconryApp::run_background(Operation operation, ResultHandler then) {
  std::shared_ptr<Relay> relay = relay_;
  {
    std::lock_guard lock(relay->mutex);
    ++relay->running;
  }
  const ResultHandler on_no_thread = then;
  // Detached: a worker never keeps the process alive.
  const bool started =
      start_detached([relay, operation = std::move(operation), then = std::move(then)] {
        ActionResult result;
        try {
          result = operation();
        } catch (const std::exception& e) {
          result = _result(false, e.what());
        } catch (...) {
          result = _result(false, "Action failed.");
        }
        relay->post([then, result] {
          if (then)
            then(result);
        });
        std::lock_guard lock(relay->mutex);
        --relay->running;
        relay->changed.notify_all();
      });
  if (started)
    return;
  {
    std::lock_guard lock(relay->mutex);
    --relay->running;
    relay->changed.notify_all();
  }
  relay->post([on_no_thread] {
    if (on_no_thread)
      on_no_thread(
          _result(false, std::string("Could not start the action: ") + NO_THREAD_REASON + "."));
  });
}

void BeaconryApp::post_to_ui(std::function<void()> work) {
  relay_->post(std::move(work));
}

int BeaconryApp::workers_running() const {
  std::lock_guard lock(relay_->mutex);
  return relay_->running;
}

bool BeaconryApp::wait_for_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(relay_->mutex);
  return relay_->changed.wait_for(lock, limit, [this] { return relay_->running == 0; });
}

void BeaconryApp::handle_result(const ActionResult& result) {
  if (closing_)
    return;
  if (!flag_of(result, "ok")) {
    std::string message = text_of(result, "message");
    if (message.empty())
      message = "Action failed.";
    if (dialogs_.warning)
      dialogs_.warning(root_, QString::fromUtf8(kClassicTitle), classic_qs(message));
  }
  refresh_status_async();
}

// ---- Form values ----------------------------------------------------------

Json BeaconryApp::form_values() const {
  Json values = Json::object();
  if (w_.title_text == nullptr)
    return values;
  values["title_template"] = classic_trimmed(w_.title_text->toPlainText());
  values["description"] = classic_trimmed(w_.description_text->toPlainText());
  values["speaker_prefix"] = classic_std(w_.speaker_prefix->currentText());
  values["speaker_name"] = classic_trimmed(w_.speaker_name->text());
  values["youtube_thumbnail_path"] = classic_trimmed(w_.thumbnail_path->text());
  values["facebook_url"] = classic_trimmed(w_.facebook_url->text());
  values["youtube_url"] = classic_trimmed(w_.youtube_url->text());
  values["vmix_api_url"] = classic_trimmed(w_.vmix_api_url->text());
  values["facebook_enabled"] = w_.facebook_toggle->isChecked();
  values["youtube_enabled"] = w_.youtube_toggle->isChecked();
  values["vmix_enabled"] = w_.vmix_toggle->isChecked();
  return values;
}

void BeaconryApp::push_form_values() {
  if (closing_)
    return;
  state_.update_current_values(form_values());
}

void BeaconryApp::run_with_form(Operation operation) {
  push_form_values();
  run_background(std::move(operation));
}

// ---- Refresh, status, network --------------------------------------------

void BeaconryApp::refresh_from_state() {
  if (closing_ || w_.title_text == nullptr)
    return;
  const Json snap = state_.snapshot_for_ui();
  refreshing_from_state_ = true;
  {
    const QSignalBlocker block(w_.profile_combo);
    w_.profile_combo->clear();
    if (const auto names = snap.find("profile_names"); names != snap.end() && names->is_array()) {
      for (const auto& name : *names) {
        if (name.is_string())
          w_.profile_combo->addItem(classic_qs(name.get<std::string>()));
      }
    }
    w_.profile_combo->setCurrentText(classic_qs(text_of(snap, "active_profile")));
  }
  const auto set_line = [](QLineEdit* line, const std::string& text) {
    if (line->text() != classic_qs(text))
      line->setText(classic_qs(text));
  };
  const auto set_text = [](QPlainTextEdit* edit, const std::string& text) {
    // Replaced whole; left alone when equal, so the cursor and undo survive.
    if (edit->toPlainText() != classic_qs(text))
      edit->setPlainText(classic_qs(text));
  };
  set_line(w_.vmix_api_url, text_of(snap, "vmix_api_url"));
  w_.facebook_toggle->setChecked(flag_of(snap, "facebook_enabled"));
  w_.youtube_toggle->setChecked(flag_of(snap, "youtube_enabled"));
  w_.vmix_toggle->setChecked(flag_of(snap, "vmix_enabled"));
  set_line(w_.facebook_url, text_of(snap, "facebook_url"));
  set_line(w_.youtube_url, text_of(snap, "youtube_url"));
  set_text(w_.title_text, text_of(snap, "title_template"));
  {
    const QString prefix = classic_qs(text_of(snap, "speaker_prefix"));
    if (w_.speaker_prefix->findText(prefix) < 0)
      w_.speaker_prefix->addItem(prefix);
    w_.speaker_prefix->setCurrentText(prefix);
  }
  set_line(w_.speaker_name, text_of(snap, "speaker_name"));
  set_line(w_.thumbnail_path, text_of(snap, "youtube_thumbnail_path"));
  set_text(w_.description_text, text_of(snap, "description"));
  w_.profile_pill->setText(QStringLiteral("Active profile: ") +
                           classic_qs(text_of(snap, "active_profile")));
  long long bitrate = 0;
  if (const auto found = snap.find("stream_video_bitrate_kbps");
      found != snap.end() && found->is_number())
    bitrate = found->get<long long>();
  w_.preset_pill->setText(QStringLiteral("Preset: %1 (%2 kbps)")
                              .arg(classic_qs(text_of(snap, "stream_preset")))
                              .arg(bitrate));
  w_.api_pill->setText(QStringLiteral("Stream Deck API: ") + (flag_of(snap, "companion_api_running")
                                                                  ? QStringLiteral("Running")
                                                                  : QStringLiteral("Stopped")));
  refreshing_from_state_ = false;
  if (settings_hooks_.after_refresh_from_state)
    settings_hooks_.after_refresh_from_state();
}

bool BeaconryApp::start_status_watch() {
  std::shared_ptr<UiEventHub::Subscription> subscription = state_.ui_events().subscribe();
  std::shared_ptr<Relay> relay = relay_;
  BeaconryState* state = &state_;
  const std::chrono::milliseconds interval = options_.status_interval;
  return start_thread(status_watch_, [this, subscription, relay, state, interval] {
    Json last;
    for (;;) {
      const UiEventHub::Pending pending =
          subscription->wait(std::chrono::steady_clock::now() + interval,
                             [this] { return status_watch_stop_.load(); });
      if (pending.closed)
        return;
      // The log callback shows new lines; a line alone changes no pill.
      if (!pending.state_changed && !pending.log_lines.empty())
        continue;
      Json status;
      try {
        status = state->get_status();
      } catch (const std::exception&) {
        status = Json();  // the refresh shows the failure
      }
      if (!pending.state_changed && status == last)
        continue;
      last = std::move(status);
      relay->post([this] { refresh_status_async(); });
    }
  });
}

void BeaconryApp::stop_status_watch() {
  status_watch_stop_ = true;
  state_.ui_events().wake_all();
  if (status_watch_.joinable())
    status_watch_.join();
}

void BeaconryApp::refresh_status_async() {
  if (closing_)
    return;
  // The one running may have read the status before what asked for this.
  if (status_refresh_running_) {
    status_refresh_again_ = true;
    return;
  }
  status_refresh_running_ = true;
  const std::string profile =
      w_.profile_combo ? classic_std(w_.profile_combo->currentText()) : std::string();
  BeaconryState* state = &state_;
  run_background(
      [state, profile]() -> ActionResult {
        try {
          return state->get_status();
        } catch (const std::exception& e) {
          // Everything offline, with the failure as the vMix error.
          Json status = Json::object();
          status["active_profile"] = profile;
          for (const char* key :
               {"vmix_connected", "vmix_streaming", "vmix_recording", "companion_api_running"})
            status[key] = false;
          status["vmix_error"] = e.what();
          return status;
        }
      },
      [this](const ActionResult& status) { apply_status(status); });
}

void BeaconryApp::apply_status(const Json& status) {
  status_refresh_running_ = false;
  if (closing_)
    return;
  if (status_refresh_again_) {
    status_refresh_again_ = false;
    refresh_status_async();
  }
  QString profile = classic_qs(text_of(status, "active_profile"));
  if (profile.isEmpty())
    profile = QStringLiteral("-");
  w_.profile_pill->setText(QStringLiteral("Profile: ") + profile);
  const bool connected = flag_of(status, "vmix_connected");
  const bool streaming = flag_of(status, "vmix_streaming");
  const bool recording = flag_of(status, "vmix_recording");
  const bool api = flag_of(status, "companion_api_running");
  w_.vmix_pill->setText(connected ? "vMix: Connected" : "vMix: Offline");
  ThemeManager::set_style(w_.vmix_pill, pill_style(connected));
  // Once a live check ran, its overall word is what this pill says, as the
  // web dashboard, the badges and the tray do; neutral while checking and
  // after STOP LIVE, never green unless live everywhere.
  const Json check = status.value("live_check", Json());
  const std::string overall = check.is_object() ? text_of(check, "overall") : "";
  if (!overall.empty()) {
    std::optional<bool> good;
    if (overall == "Live")
      good = flag_of(check, "ok");
    else if (overall == "Partly live" || overall == "Not live")
      good = false;
    w_.streaming_pill->setText(classic_qs("Live: " + overall));
    ThemeManager::set_style(w_.streaming_pill, pill_style(good));
  } else {
    w_.streaming_pill->setText(streaming ? "Streaming: Live" : "Streaming: Off");
    ThemeManager::set_style(w_.streaming_pill, pill_style(streaming));
  }
  w_.recording_pill->setText(recording ? "Recording: On" : "Recording: Off");
  ThemeManager::set_style(w_.recording_pill,
                          pill_style(recording ? std::optional<bool>(true) : std::nullopt));
  w_.api_pill->setText(api ? "Stream Deck API: Running" : "Stream Deck API: Stopped");
  ThemeManager::set_style(w_.api_pill, pill_style(api));
}

void BeaconryApp::network_tick() {
  if (closing_)
    return;
  Json sample;
  try {
    sample = network_monitor_->sample();
  } catch (...) {
    sample = Json::object();
  }
  if (flag_of(sample, "available")) {
    const auto rate = [&](const char* key) {
      const auto found = sample.find(key);
      return found != sample.end() && found->is_number() ? found->get<double>() : 0.0;
    };
    w_.network_pill->setText(QStringLiteral("Net: up %1 / down %2 Mbps")
                                 .arg(rate("upload_mbps"), 0, 'f', 1)
                                 .arg(rate("download_mbps"), 0, 'f', 1));
    ThemeManager::set_style(w_.network_pill, pill_style(true));
  } else {
    w_.network_pill->setText(QStringLiteral("Net: unavailable"));
    ThemeManager::set_style(w_.network_pill, pill_style(false));
  }
}

// ---- The HTTP API ---------------------------------------------------------

void BeaconryApp::start_api() {
  Json settings;
  try {
    settings = state_.settings_manager().get_companion_api_settings();
  } catch (...) {
    settings = Json::object();
  }
  const auto enabled = settings.find("enabled");
  if (enabled != settings.end() && !is_truthy(*enabled)) {
    state_.set_companion_api_running(false);
    state_.log("Stream Deck API is disabled in settings.");
    return;
  }
  std::string host = trim(text_of(settings, "host"));
  if (host.empty())
    host = COMPANION_DEFAULT_HOST;
  // The API has no sign-in of its own: it only ever listens on this machine.
  if (!loopback_hosts(host)) {
    state_.log(std::string("Stream Deck API host ")
                   .append(host)
                   .append(" is not this computer; listening on 127.0.0.1 only, because the API "
                           "has no sign-in."));
    host = COMPANION_DEFAULT_HOST;
  }
  int port = COMPANION_PORT;
  if (const auto found = settings.find("port"); found != settings.end())
    port = classic_port_of(*found, COMPANION_PORT);
  if (options_.api_port_override)
    port = *options_.api_port_override;
  std::filesystem::path web_dir = options_.web_dir;
  if (web_dir.empty())
    web_dir = find_web_dir().value_or(get_project_root() / "web");
  api_server_ = std::make_unique<CompanionApiServer>(state_, host, port, web_dir);
  const OkMessage started = api_server_->start();
  state_.set_companion_api_running(started.ok && api_server_->is_running());
  state_.log(started.message);
}

// ---- Theme and log --------------------------------------------------------

void BeaconryApp::relabel_theme_button() {
  if (w_.theme_button)
    w_.theme_button->setText(theme_->is_dark() ? "Light theme" : "Dark theme");
}

void BeaconryApp::apply_theme_mode(const std::string& mode) {
  if (closing_)
    return;
  const std::string valid = valid_theme_mode(mode);
  theme_->set_mode(valid);
  relabel_theme_button();
  if (settings_hooks_.theme_mode_changed)
    settings_hooks_.theme_mode_changed(valid);
  try {
    state_.settings_manager().set_appearance({{"theme", valid}});
  } catch (const std::exception& e) {
    state_.log(std::string("Could not save the theme: ").append(e.what()));
  }
  refresh_status_async();
}

void BeaconryApp::ui_log(const std::string& message) {
  if (closing_ || w_.log_text == nullptr)
    return;
  w_.log_text->moveCursor(QTextCursor::End);
  w_.log_text->insertPlainText(classic_qs(message) + "\n");
  w_.log_text->verticalScrollBar()->setValue(w_.log_text->verticalScrollBar()->maximum());
}

void BeaconryApp::apply_log_visibility() {
  if (w_.log_card == nullptr)
    return;
  w_.log_card->setVisible(log_visible_);
  w_.log_show->setVisible(!log_visible_);
}

void BeaconryApp::set_log_visible(bool visible) {
  if (closing_)
    return;
  log_visible_ = visible;
  apply_log_visibility();
  try {
    state_.settings_manager().set_appearance({{"show_log", visible}});
  } catch (const std::exception& e) {
    state_.log(std::string("Could not save the log setting: ").append(e.what()));
  }
  if (settings_hooks_.log_visibility_changed)
    settings_hooks_.log_visibility_changed(visible);
}

void BeaconryApp::show_and_raise() {
  if (closing_ || !root_)
    return;
  root_->showNormal();
  root_->raise();
  root_->activateWindow();
}

bool BeaconryApp::trigger_action(const std::string& label) {
  const auto found = w_.actions.find(label);
  if (closing_ || found == w_.actions.end() || found->second == nullptr)
    return false;
  found->second->click();
  return true;
}

// ---- Direct actions -------------------------------------------------------

void BeaconryApp::on_profile_chosen(const QString& name) {
  if (refreshing_from_state_ || closing_ || name.isEmpty())
    return;
  handle_result(state_.select_profile(classic_std(name)));
}

void BeaconryApp::on_new_profile() {
  if (!dialogs_.ask_text)
    return;
  const std::optional<QString> name = dialogs_.ask_text(root_, QStringLiteral("New Profile"),
                                                        QStringLiteral("Profile name:"), false);
  if (!name)
    return;
  const std::string clean = classic_trimmed(*name);
  if (clean.empty())
    return;
  handle_result(state_.create_profile(clean));
}

void BeaconryApp::on_save_profile() {
  push_form_values();
  handle_result(state_.save_current_profile());
}

void BeaconryApp::on_browse_thumbnail() {
  if (!dialogs_.open_file)
    return;
  const QString path =
      dialogs_.open_file(root_, QStringLiteral("Choose YouTube Thumbnail"),
                         QStringLiteral("Images (*.jpg *.jpeg *.png);;All files (*.*)"));
  if (path.isEmpty())
    return;
  w_.thumbnail_path->setText(path);
  push_form_values();
  state_.save_current_profile();
}

void BeaconryApp::on_clear_thumbnail() {
  w_.thumbnail_path->clear();
  push_form_values();
  state_.save_current_profile();
}

// ---- Closing --------------------------------------------------------------

void BeaconryApp::on_close() {
  if (closing_)
    return;
  closing_ = true;  // stops both loops and drops late results
  stop_status_watch();
  status_timer_.stop();
  network_timer_.stop();
  if (settings_hooks_.close)
    settings_hooks_.close();
  if (api_server_) {
    api_server_->stop();
    state_.set_companion_api_running(false);
  }
  state_.set_callbacks({}, {});
  state_.set_window_show_callback({});
  state_.shutdown();
  if (root_) {
    root_->hide();
    root_->deleteLater();
  }
  if (options_.quit_event_loop_on_close)
    QCoreApplication::quit();
}

// ---- The window -----------------------------------------------------------

void BeaconryApp::build_window() {
  auto* layout = new QVBoxLayout(root_);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(10);
  build_header(root_);
  build_toolbar(root_);
  build_editor(root_);
  build_actions(root_);
  build_status_strip(root_);
  build_log(root_);
  apply_log_visibility();
  relabel_theme_button();
}

void BeaconryApp::build_header(QWidget* parent) {
  QFrame* card = classic_card(parent);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 10, 14, 10);
  row->setSpacing(10);
  row->addWidget(classic_label(QString::fromUtf8(kClassicTitle), "CardTitle.TLabel", card));
  w_.network_pill = classic_label(QStringLiteral("Net: checking"), "Pill.TLabel", card);
  row->addWidget(w_.network_pill);
  row->addStretch(1);
  w_.theme_button = classic_button(QStringLiteral("Dark theme"), "Ghost.TButton", card);
  w_.theme_button->setMinimumWidth(w_.theme_button->fontMetrics().horizontalAdvance('0') * 12 + 22);
  row->addWidget(w_.theme_button);
  w_.settings_button = classic_button(QStringLiteral("Settings"), "Ghost.TButton", card);
  row->addWidget(w_.settings_button);
  parent->layout()->addWidget(card);

  connect(w_.theme_button, &QPushButton::clicked, this,
          [this] { apply_theme_mode(theme_->is_dark() ? "light" : "dark"); });
  connect(w_.settings_button, &QPushButton::clicked, this, [this] { open_settings_window(); });
}

void BeaconryApp::build_toolbar(QWidget* parent) {
  QFrame* card = classic_card(parent);
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(14, 8, 14, 8);
  row->setSpacing(8);
  row->addWidget(classic_label(QStringLiteral("Profile"), "CardField.TLabel", card));
  w_.profile_combo = new QComboBox(card);
  w_.profile_combo->setEditable(false);
  w_.profile_combo->setMinimumContentsLength(18);
  w_.profile_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row->addWidget(w_.profile_combo);
  w_.new_profile_button = classic_button(QStringLiteral("New"), "Small.TButton", card);
  w_.save_profile_button = classic_button(QStringLiteral("Save"), "Small.TButton", card);
  row->addWidget(w_.new_profile_button);
  row->addWidget(w_.save_profile_button);
  auto* separator = new QFrame(card);
  separator->setFixedWidth(1);
  ThemeManager::set_style(separator, "TSeparator");
  row->addSpacing(6);
  row->addWidget(separator);
  row->addSpacing(6);
  row->addWidget(classic_label(QStringLiteral("Go live to"), "CardField.TLabel", card));
  const auto toggle = [&](const char* text) {
    auto* box = new QCheckBox(QString::fromUtf8(text), card);
    ThemeManager::set_style(box, "Toggle.TCheckbutton");
    row->addWidget(box);
    return box;
  };
  w_.facebook_toggle = toggle("Facebook");
  w_.youtube_toggle = toggle("YouTube");
  w_.vmix_toggle = toggle("Start vMix");
  row->addStretch(1);
  parent->layout()->addWidget(card);

  connect(w_.profile_combo, &QComboBox::currentTextChanged, this, &BeaconryApp::on_profile_chosen);
  connect(w_.new_profile_button, &QPushButton::clicked, this, &BeaconryApp::on_new_profile);
  connect(w_.save_profile_button, &QPushButton::clicked, this, &BeaconryApp::on_save_profile);
}

void BeaconryApp::build_editor(QWidget* parent) {
  w_.editor_scroll = theme_->register_canvas(new ScrollingArea(parent));
  w_.editor_scroll->setMinimumHeight(210);
  QWidget* inner = w_.editor_scroll->inner();
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  QFrame* card = classic_card(inner);
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(14, 12, 14, 12);
  body->setSpacing(6);
  body->addWidget(classic_label(QStringLiteral("Broadcast details"), "CardSection.TLabel", card));
  body->addWidget(classic_label(QStringLiteral("Live Title"), "CardField.TLabel", card));
  w_.title_text = theme_->register_text(new QPlainTextEdit(card));
  w_.title_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  w_.title_text->setUndoRedoEnabled(true);
  w_.title_text->setTabChangesFocus(true);
  classic_text_lines(w_.title_text, 2);
  w_.title_text->setMaximumHeight(w_.title_text->minimumHeight());
  body->addWidget(w_.title_text);
  body->addWidget(classic_label(
      QStringLiteral("Placeholders:  {date}  {short_date}  {num_date}  {time}  {name}  {prefix}  "
                     "{ccli}  {streaming}"),
      "CardMuted.TLabel", card));
  auto* speaker = new QHBoxLayout;
  speaker->setSpacing(8);
  speaker->addWidget(classic_label(QStringLiteral("Speaker"), "CardField.TLabel", card));
  w_.speaker_prefix = new QComboBox(card);
  w_.speaker_prefix->setEditable(false);
  for (const auto prefix : SPEAKER_PREFIX_OPTIONS)
    w_.speaker_prefix->addItem(QString::fromUtf8(prefix.data(), static_cast<int>(prefix.size())));
  w_.speaker_prefix->setMinimumContentsLength(10);
  w_.speaker_prefix->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  speaker->addWidget(w_.speaker_prefix);
  w_.speaker_name = new QLineEdit(card);
  speaker->addWidget(w_.speaker_name, 1);
  body->addLayout(speaker);
  body->addWidget(classic_label(QStringLiteral("Description"), "CardField.TLabel", card));
  w_.description_text = theme_->register_text(new QPlainTextEdit(card));
  w_.description_text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  w_.description_text->setUndoRedoEnabled(true);
  w_.description_text->setTabChangesFocus(true);
  // Seven lines when there is room; on a small screen it gives way down to
  // four before the editor scrolls.
  classic_text_lines(w_.description_text, 4);
  body->addWidget(w_.description_text, 1);
  column->addWidget(card, 1);

  auto* links = new CollapsibleSection(QStringLiteral("Dashboard links, vMix API and thumbnail"),
                                       false, inner);
  w_.links_header = links->header();
  w_.links_body = links->body();
  auto* grid = new QGridLayout(links->body());
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(6);
  int row = 0;
  const auto field = [&](const char* label) {
    grid->addWidget(classic_label(QString::fromUtf8(label), "CardField.TLabel", links->body()), row,
                    0);
    auto* line = new QLineEdit(links->body());
    grid->addWidget(line, row, 1, 1, 4);
    ++row;
    return line;
  };
  w_.vmix_api_url = field("vMix API URL");
  w_.facebook_url = field("Facebook URL");
  w_.youtube_url = field("YouTube URL");
  grid->addWidget(classic_label(QStringLiteral("YT Thumbnail"), "CardField.TLabel", links->body()),
                  row, 0);
  w_.thumbnail_path = new QLineEdit(links->body());
  grid->addWidget(w_.thumbnail_path, row, 1);
  w_.thumbnail_browse = classic_button(QStringLiteral("Browse"), "Small.TButton", links->body());
  w_.thumbnail_clear = classic_button(QStringLiteral("Clear"), "Small.TButton", links->body());
  w_.thumbnail_push = classic_button(QStringLiteral("Push"), "Small.TButton", links->body());
  grid->addWidget(w_.thumbnail_browse, row, 2);
  grid->addWidget(w_.thumbnail_clear, row, 3);
  grid->addWidget(w_.thumbnail_push, row, 4);
  grid->setColumnStretch(1, 1);
  column->addWidget(links);
  parent->layout()->addWidget(w_.editor_scroll);
  static_cast<QVBoxLayout*>(parent->layout())->setStretchFactor(w_.editor_scroll, 1);

  connect(w_.thumbnail_browse, &QPushButton::clicked, this, &BeaconryApp::on_browse_thumbnail);
  connect(w_.thumbnail_clear, &QPushButton::clicked, this, &BeaconryApp::on_clear_thumbnail);
  connect(w_.thumbnail_push, &QPushButton::clicked, this, [this] {
    push_form_values();
    state_.save_current_profile();
    BeaconryState* state = &state_;
    run_background([state] { return state->push_youtube_thumbnail(); });
  });
}

void BeaconryApp::build_actions(QWidget* parent) {
  auto* bar = new QWidget(parent);
  auto* column = new QVBoxLayout(bar);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* primary = new QHBoxLayout;
  primary->setSpacing(6);
  BeaconryState* state = &state_;
  const auto add_primary = [&](const char* text, const char* style, int stretch, Operation op) {
    QPushButton* button = classic_button(QString::fromUtf8(text), style, bar);
    button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    primary->addWidget(button, stretch);
    w_.actions[text] = button;
    connect(button, &QPushButton::clicked, this, [this, op] { run_with_form(op); });
  };
  add_primary("Prepare", "", 1, [state] { return state->prepare_stream(); });
  add_primary("Push Titles", "Accent.TButton", 1,
              [state] { return state->push_platform_metadata(); });
  add_primary("START LIVE", "Success.TButton", 2, [state] { return state->start_live(); });
  add_primary("STOP LIVE", "Danger.TButton", 1, [state] { return state->stop_live(); });
  column->addLayout(primary);

  w_.secondary_grid = new ReflowGrid(158, bar);
  const auto add_secondary = [&](const char* text, std::function<void()> action) {
    QPushButton* button = classic_button(QString::fromUtf8(text), "Small.TButton", bar);
    w_.secondary_grid->add_widget(button);
    w_.actions[text] = button;
    connect(button, &QPushButton::clicked, this, std::move(action));
  };
  const auto background = [this](Operation op) { return [this, op] { run_with_form(op); }; };
  add_secondary("Copy Title", background([state] { return state->copy_title(); }));
  add_secondary("Copy Description", background([state] { return state->copy_description(); }));
  add_secondary("Facebook Setup", [this] { open_settings_window("facebook"); });
  add_secondary("Open Facebook", background([state] { return state->open_facebook(); }));
  add_secondary("Open YouTube", background([state] { return state->open_youtube(); }));
  add_secondary("Push Destinations",
                background([state] { return state->push_vmix_destinations(); }));
  add_secondary("Start vMix Stream", background([state] { return state->vmix_start_streaming(); }));
  add_secondary("Stop vMix Stream", background([state] { return state->vmix_stop_streaming(); }));
  column->addWidget(w_.secondary_grid);
  parent->layout()->addWidget(bar);
}

void BeaconryApp::build_status_strip(QWidget* parent) {
  QFrame* card = classic_card(parent);
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(10, 8, 10, 8);
  w_.pill_grid = new ReflowGrid(166, card);
  const auto pill = [&](const char* text) {
    QLabel* label = classic_label(QString::fromUtf8(text), "Pill.TLabel", card);
    w_.pill_grid->add_widget(label);
    return label;
  };
  w_.profile_pill = pill("Active profile: -");
  w_.vmix_pill = pill("vMix Connected: Checking");
  w_.streaming_pill = pill("vMix Streaming: Unknown");
  w_.recording_pill = pill("vMix Recording: Unknown");
  w_.api_pill = pill("Stream Deck API: Starting");
  w_.preset_pill = pill("Preset: FHD 1080p - 7 Mbps");
  body->addWidget(w_.pill_grid);
  parent->layout()->addWidget(card);
}

void BeaconryApp::build_log(QWidget* parent) {
  QFrame* card = classic_card(parent);
  w_.log_card = card;
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(14, 8, 14, 10);
  body->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->addWidget(classic_label(QStringLiteral("Status Log"), "CardSection.TLabel", card));
  header->addStretch(1);
  w_.log_clear = classic_button(QStringLiteral("Clear"), "Small.TButton", card);
  w_.log_hide = classic_button(QStringLiteral("Hide"), "Small.TButton", card);
  header->addWidget(w_.log_clear);
  header->addWidget(w_.log_hide);
  body->addLayout(header);
  w_.log_text = theme_->register_text(new QPlainTextEdit(card), true);
  w_.log_text->setReadOnly(true);
  // The log file keeps everything; the window keeps the recent lines.
  w_.log_text->setMaximumBlockCount(2000);
  w_.log_text->setLineWrapMode(QPlainTextEdit::NoWrap);
  classic_text_lines(w_.log_text, 5);
  w_.log_text->setMaximumHeight(w_.log_text->minimumHeight());
  body->addWidget(w_.log_text);
  parent->layout()->addWidget(card);
  w_.log_show =
      classic_button(QString::fromUtf8("\u25B6  Show status log"), "Link.TButton", parent);
  parent->layout()->addWidget(w_.log_show);
  static_cast<QVBoxLayout*>(parent->layout())->setAlignment(w_.log_show, Qt::AlignLeft);

  connect(w_.log_clear, &QPushButton::clicked, this, [this] { w_.log_text->clear(); });
  connect(w_.log_hide, &QPushButton::clicked, this, [this] { set_log_visible(!log_visible_); });
  connect(w_.log_show, &QPushButton::clicked, this, [this] { set_log_visible(!log_visible_); });
}

}  // namespace beaconry
