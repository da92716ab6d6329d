#include "app/classic/settings_window.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>

#include "app/classic/beaconry_app.h"
#include "app/classic/classic_widgets.h"
#include "app/classic/facebook_settings_tab.h"
#include "app/classic/settings/settings_widgets.h"
#include "core/beaconry_state.h"
#include "foundation/text_utils.h"
#include "model/stream_presets.h"
#include "model/templates.h"
#include "platform/desktop_style.h"

namespace beaconry {

namespace {

const char* settings_yes_no(const Json& status, const char* key) {
  return flag_of(status, key) ? "Yes" : "No";
}

std::string settings_preset_summary(const std::string& name) {
  const StreamPreset preset = get_stream_preset(name);
  std::string text("Encode size: ");
  text.append(preset.encode_size)
      .append(" | Video bitrate: ")
      .append(std::to_string(preset.video_bitrate_kbps))
      .append(" kbps | Audio bitrate: ")
      .append(std::to_string(preset.audio_bitrate_kbps))
      .append(" kbps");
  return text;
}

// The whole text as a whole number, or nothing.
std::optional<long long> settings_whole_number(const std::string& text) {
  const std::string clean = trim(text);
  long long value = 0;
  const char* first = clean.data();
  const char* last = first + clean.size();
  if (!clean.empty() && *first == '+')
    ++first;
  const auto [end, error] = std::from_chars(first, last, value);
  if (clean.empty() || error != std::errc() || end != last)
    return std::nullopt;
  return value;
}

// The "system" choice names what it follows: the system's one desktop by
// its name, otherwise the desktop.
std::string settings_system_choice() {
  const std::optional<std::string> desktop = desktop_name();
  return desktop ? "Match " + *desktop : "Match desktop";
}

std::string settings_system_hint() {
  const std::optional<std::string> desktop = desktop_name();
  return desktop ? "Follow the " + *desktop + " app theme automatically."
                 : "Follow the desktop's app theme automatically.";
}

QWidget* settings_tab_page(int margin) {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(margin, margin, margin, margin);
  layout->setSpacing(8);
  return page;
}

QVBoxLayout* settings_layout_of(QWidget* page) {
  return static_cast<QVBoxLayout*>(page->layout());
}

}  // namespace

int destination_from_text(const std::string& text, int fallback) {
  const auto value = settings_whole_number(text);
  const long long number = value ? *value : fallback;
  return static_cast<int>(std::clamp<long long>(number, 1, 5));
}

SettingsWindow::SettingsWindow(BeaconryApp& app, QWidget* owner, const Json& snapshot)
    : QWidget(owner, Qt::Window), app_(app) {
  setObjectName("SettingsWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("Orvane Beaconry Settings");
  resize(900, 760);
  setMinimumSize(720, 520);
  app_.theme().register_toplevel(this);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);

  facebook_ = new FacebookSettingsTab(app_, snapshot);
  tabs_->addTab(facebook_, "Facebook");
  tabs_->addTab(build_youtube(snapshot), "YouTube");
  tabs_->addTab(build_stream(snapshot), "Stream Preset");
  tabs_->addTab(build_destinations(snapshot), "vMix Destinations");
  tabs_->addTab(build_appearance(snapshot), "Appearance");
  tabs_->addTab(build_instagram(snapshot), "Instagram");
  tabs_->addTab(build_tiktok(snapshot), "TikTok");
  tabs_->addTab(build_companion(), "Stream Deck API");
  // The remote-control channel as a state, read again every second while
  // the window is open: the log tells only its changes.
  central_status_ = settings_label("", "Muted.TLabel");
  central_status_->setObjectName("CentralServerStatus");
  central_status_->setWordWrap(true);
  layout->addWidget(central_status_);
  show_central_status();
  auto* central_timer = new QTimer(this);
  central_timer->setInterval(1000);
  connect(central_timer, &QTimer::timeout, this, [this] { show_central_status(); });
  central_timer->start();
  install_hooks();

  ClassicForm& form = app_.settings_form();
  const std::pair<const char*, QWidget*> named[] = {
      {"youtube_client_id", youtube_client_id_},
      {"youtube_client_secret", youtube_client_secret_},
      {"youtube_auto_select_broadcast", youtube_auto_select_},
      {"youtube_broadcast_id", youtube_broadcast_id_},
      {"stream_preset", preset_},
      {"auto_push_vmix_destinations", auto_push_},
      {"youtube_vmix_destination", youtube_destination_},
      {"facebook_vmix_destination", facebook_destination_},
      {"youtube_stream_server_url", youtube_server_url_},
      {"facebook_stream_server_url", facebook_server_url_},
      {"show_log", show_log_},
      {"instagram_app_id", instagram_app_id_},
      {"instagram_app_secret", instagram_app_secret_},
      {"instagram_account_id", instagram_account_id_},
      {"tiktok_client_key", tiktok_client_key_},
      {"tiktok_client_secret", tiktok_client_secret_},
      {"companion_enabled", companion_enabled_},
      {"companion_host", companion_host_},
      {"companion_port", companion_port_}};
  for (const auto& [name, widget] : named)
    form.bind(name, widget);
}

void SettingsWindow::show_central_status() {
  const QString line =
      QString::fromStdString(remote_control_status_line(app_.state().remote_control().status()));
  if (central_status_->text() != line)
    central_status_->setText(line);
}

std::string SettingsWindow::form_text(const std::string& name) const {
  return trim(app_.settings_form().text(name).toStdString());
}

bool SettingsWindow::form_checked(const std::string& name) const {
  return app_.settings_form().checked(name);
}

void SettingsWindow::show_tab(const std::string& key) {
  for (int i = 0; i < static_cast<int>(std::size(SETTINGS_TAB_KEYS)); ++i) {
    if (key == SETTINGS_TAB_KEYS[i]) {
      tabs_->setCurrentIndex(i);
      return;
    }
  }
}

std::string SettingsWindow::current_tab() const {
  const int index = tabs_->currentIndex();
  if (index < 0 || index >= static_cast<int>(std::size(SETTINGS_TAB_KEYS)))
    return {};
  return SETTINGS_TAB_KEYS[index];
}

// ---- YouTube ----

QWidget* SettingsWindow::build_youtube(const Json& snapshot) {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  const Json status = snapshot.value("youtube_oauth", Json::object());
  layout->addWidget(settings_label("YouTube Metadata", "Section.TLabel"));
  std::string line("Configured: ");
  line.append(settings_yes_no(status, "configured"))
      .append(" | Connected: ")
      .append(settings_yes_no(status, "connected"))
      .append(" | Token saved: ")
      .append(settings_yes_no(status, "token_saved"))
      .append(" | Packages: ")
      .append(flag_of(status, "dependencies_available") ? "Ready" : "Missing");
  layout->addWidget(settings_label(line, "Muted.TLabel"));
  if (flag_of(status, "needs_reconnect")) {
    layout->addWidget(settings_label(
        "Saved YouTube token could not be loaded. Click Disconnect, then Connect YouTube again.",
        "Warn.TLabel"));
  }

  auto* grid = new QGridLayout;
  youtube_client_id_ = new QLineEdit;
  youtube_client_secret_ = settings_secret_field();
  grid->addWidget(settings_label("Client ID", "Field.TLabel"), 0, 0);
  grid->addWidget(youtube_client_id_, 0, 1);
  grid->addWidget(settings_label("Client secret", "Field.TLabel"), 1, 0);
  grid->addWidget(youtube_client_secret_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addWidget(settings_label(
      "Credentials are saved securely. Fields are blank when reopened unless you are replacing "
      "them.",
      "Muted.TLabel"));

  youtube_auto_select_ = new QCheckBox("Auto-select first active/upcoming broadcast");
  youtube_auto_select_->setChecked(flag_of(snapshot, "youtube_auto_select_broadcast"));
  layout->addWidget(youtube_auto_select_);
  auto* broadcast_row = new QHBoxLayout;
  youtube_broadcast_id_ =
      new QLineEdit(QString::fromStdString(text_of(snapshot, "youtube_broadcast_id")));
  broadcast_row->addWidget(settings_label("Broadcast ID", "Field.TLabel"));
  broadcast_row->addWidget(youtube_broadcast_id_, 1);
  layout->addLayout(broadcast_row);
  layout->addWidget(settings_label(
      "Broadcast ID is the ID of one specific scheduled/current YouTube live broadcast. Leave it "
      "blank with auto-select enabled to update the first active/upcoming broadcast.",
      "Muted.TLabel"));

  auto* buttons = new QHBoxLayout;
  QPushButton* save = settings_button("Save YouTube Setup");
  QPushButton* connect = settings_button("Connect YouTube", "Accent.TButton");
  QPushButton* disconnect = settings_button("Disconnect");
  buttons->addWidget(save);
  buttons->addWidget(connect);
  buttons->addWidget(disconnect);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  settings_on_click(
      save, this, [this] { app_.handle_result(youtube_save_steps(app_.state(), youtube_form())); });
  settings_on_click(connect, this, [this] {
    app_.run_background([&state = app_.state(), form = youtube_form()] {
      youtube_save_steps(state, form);
      return state.connect_youtube();
    });
  });
  settings_on_click(disconnect, this, [this] {
    app_.run_background([&state = app_.state()] { return state.disconnect_youtube(); });
  });

  std::string title("Current title: ");
  title.append(format_template_text(text_of(snapshot, "title_template"),
                                    text_of(snapshot, "speaker_name"),
                                    text_of(snapshot, "speaker_prefix")));
  layout->addWidget(settings_label(title, "TLabel"));
  QPushButton* push = settings_button("Push Title/Description");
  settings_on_click(push, this, [this] { app_.trigger_action("Push Titles"); });
  layout->addWidget(push, 0, Qt::AlignLeft);
  layout->addWidget(
      settings_label("The YouTube thumbnail is set from the main dashboard.", "Muted.TLabel"));
  layout->addStretch(1);
  return page;
}

SettingsWindow::YouTubeForm SettingsWindow::youtube_form() const {
  return {form_text("youtube_client_id"), form_text("youtube_client_secret"),
          form_text("youtube_broadcast_id"), form_checked("youtube_auto_select_broadcast")};
}

// The client pair is saved only when one was typed; the broadcast choice always.
ActionResult SettingsWindow::youtube_save_steps(BeaconryState& state, const YouTubeForm& form) {
  if (!form.client_id.empty() || !form.client_secret.empty()) {
    const ActionResult saved =
        state.save_youtube_oauth_credentials(form.client_id, form.client_secret);
    if (!flag_of(saved, "ok"))
      return saved;
  }
  state.update_current_values({{"youtube_broadcast_id", form.broadcast_id},
                               {"youtube_auto_select_broadcast", form.auto_select}});
  return state.save_current_profile();
}

// ---- Stream preset ----

QWidget* SettingsWindow::build_stream(const Json& snapshot) {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  auto* row = new QHBoxLayout;
  row->addWidget(settings_label("Quality preset", "Field.TLabel"));
  preset_ = new QComboBox;
  for (const auto& name : list_stream_preset_names())
    preset_->addItem(QString::fromStdString(name));
  const std::string current(get_stream_preset(text_of(snapshot, "stream_preset")).label);
  preset_->setCurrentText(QString::fromStdString(current));
  row->addWidget(preset_, 1);
  layout->addLayout(row);
  preset_summary_ = settings_label("", "TLabel");
  layout->addWidget(preset_summary_);
  show_preset_summary();
  QObject::connect(preset_, &QComboBox::currentTextChanged, this,
                   [this] { show_preset_summary(); });
  layout->addWidget(settings_label(
      "Preset is saved in Orvane Beaconry. vMix encode size and bitrate must be matched in vMix "
      "Streaming Quality until a supported vMix API path is available.",
      "Muted.TLabel"));
  QPushButton* save = settings_button("Save Preset", "Accent.TButton");
  settings_on_click(save, this, [this] {
    const std::string name = form_text("stream_preset");
    app_.run_background([&state = app_.state(), name] { return state.set_stream_preset(name); });
  });
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

void SettingsWindow::show_preset_summary() {
  preset_summary_->setText(
      QString::fromStdString(settings_preset_summary(preset_->currentText().toStdString())));
}

// ---- vMix destinations ----

QWidget* SettingsWindow::build_destinations(const Json& snapshot) {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  // A profile that produces in OBS alone has no vMix destinations to choose;
  // the server URLs and keys serve OBS as well.
  const bool uses_vmix = flag_of(snapshot, "vmix_enabled");
  auto_push_ = new QCheckBox("Push stored keys to vMix before Prepare and Start Live");
  auto_push_->setChecked(flag_of(snapshot, "auto_push_vmix_destinations"));
  auto_push_->setVisible(uses_vmix);
  layout->addWidget(auto_push_);

  auto* grid = new QGridLayout;
  const auto destination_row = [&](int row, const char* label, const char* key, int fallback,
                                   const char* button_text, const char* platform) {
    auto* spin = new QSpinBox;
    spin->setRange(1, 5);
    spin->setValue(destination_from_text(std::to_string(snapshot.value(key, fallback)), fallback));
    spin->setMinimumWidth(spin->fontMetrics().horizontalAdvance("00000") + 40);
    QPushButton* set_key = settings_button(button_text);
    settings_on_click(set_key, this, [this, platform] { ask_stream_key(app_, this, platform); });
    QLabel* name = settings_label(label, "Field.TLabel");
    name->setVisible(uses_vmix);
    spin->setVisible(uses_vmix);
    grid->addWidget(name, row, 0);
    grid->addWidget(spin, row, 1);
    grid->addWidget(set_key, row, 2);
    return spin;
  };
  youtube_destination_ = destination_row(0, "YouTube destination", "youtube_vmix_destination", 1,
                                         "Set YouTube Key", "youtube");
  facebook_destination_ = destination_row(1, "Facebook destination", "facebook_vmix_destination", 2,
                                          "Set Facebook Key", "facebook");
  youtube_server_url_ =
      new QLineEdit(QString::fromStdString(text_of(snapshot, "youtube_stream_server_url")));
  facebook_server_url_ =
      new QLineEdit(QString::fromStdString(text_of(snapshot, "facebook_stream_server_url")));
  grid->addWidget(settings_label("YouTube server URL", "Field.TLabel"), 2, 0);
  grid->addWidget(youtube_server_url_, 2, 1, 1, 3);
  grid->addWidget(settings_label("Facebook server URL", "Field.TLabel"), 3, 0);
  grid->addWidget(facebook_server_url_, 3, 1, 1, 3);
  const Json vmix = app_.state().get_vmix_settings();
  if (uses_vmix && !flag_of(vmix, "runs_here")) {
    vmix_preset_ = new QLineEdit(QString::fromStdString(text_of(vmix, "preset_path")));
    vmix_preset_->setObjectName("vmix_preset_path");
    grid->addWidget(settings_label("Church preset on the vMix computer", "Field.TLabel"), 4, 0);
    grid->addWidget(vmix_preset_, 4, 1, 1, 3);
  }
  grid->setColumnStretch(3, 1);
  layout->addLayout(grid);

  std::string keys("YouTube key: ");
  keys.append(flag_of(snapshot, "youtube_stream_credentials_saved") ? "Saved" : "Missing")
      .append("    Facebook key: ")
      .append(flag_of(snapshot, "facebook_stream_credentials_saved") ? "Saved" : "Missing");
  layout->addWidget(settings_label(keys, "Muted.TLabel"));

  auto* buttons = new QHBoxLayout;
  QPushButton* save = settings_button("Save Destinations", "Accent.TButton");
  QPushButton* push = settings_button("Push Destinations");
  QPushButton* clear = settings_button("Clear Keys", "Danger.TButton");
  buttons->addWidget(save);
  buttons->addWidget(push);
  buttons->addWidget(clear);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  settings_on_click(save, this, [this] { save_destinations(); });
  settings_on_click(push, this, [this] { app_.trigger_action("Push Destinations"); });
  settings_on_click(clear, this, [this] { clear_keys(); });
  layout->addStretch(1);
  return page;
}

void SettingsWindow::save_destinations() {
  BeaconryState& state = app_.state();
  state.update_current_values(
      {{"auto_push_vmix_destinations", form_checked("auto_push_vmix_destinations")},
       {"youtube_vmix_destination",
        destination_from_text(form_text("youtube_vmix_destination"), 1)},
       {"facebook_vmix_destination",
        destination_from_text(form_text("facebook_vmix_destination"), 2)},
       {"youtube_stream_server_url", form_text("youtube_stream_server_url")},
       {"facebook_stream_server_url", form_text("facebook_stream_server_url")}});
  if (vmix_preset_ != nullptr) {
    const ActionResult saved =
        state.set_vmix_settings({{"preset_path", vmix_preset_->text().toStdString()}});
    if (!flag_of(saved, "ok")) {
      app_.handle_result(saved);
      return;
    }
  }
  app_.handle_result(state.save_current_profile());
}

void SettingsWindow::ask_stream_key(BeaconryApp& app, QWidget* parent,
                                    const std::string& platform) {
  std::string prompt = to_lower_ascii(platform);
  if (!prompt.empty())
    prompt[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(prompt[0])));
  prompt += " stream key:";
  const std::optional<std::string> key = settings_ask_text(app, parent, "Stream Key", prompt, true);
  if (!key || key->empty())
    return;
  app.push_form_values();
  app.run_background(
      [&app, platform, key = *key] { return app.state().set_stream_key(platform, key); });
}

void SettingsWindow::clear_keys() {
  if (!settings_ask_yes_no(app_, this,
                           "Clear stored Facebook and YouTube stream keys for this profile?"))
    return;
  app_.run_background([&state = app_.state()] {
    const ActionResult facebook = state.clear_stream_credentials("facebook");
    const ActionResult youtube = state.clear_stream_credentials("youtube");
    return _result(flag_of(facebook, "ok") && flag_of(youtube, "ok"), "Cleared stored stream keys.",
                   {{"facebook", facebook}, {"youtube", youtube}});
  });
}

// ---- Appearance ----

QWidget* SettingsWindow::build_appearance(const Json& snapshot) {
  QWidget* page = settings_tab_page(14);
  QVBoxLayout* layout = settings_layout_of(page);
  const Json appearance = snapshot.value("appearance", Json::object());

  auto [theme_card, theme_layout] = settings_card("Theme");
  theme_choice_ = new QButtonGroup(this);
  const std::string system_choice = settings_system_choice();
  const std::string system_hint = settings_system_hint();
  const struct {
    const char* label;
    const char* mode;
    const char* hint;
  } choices[] = {
      {system_choice.c_str(), "system", system_hint.c_str()},
      {"Light", "light", "Bright interface for well-lit control rooms."},
      {"Dark", "dark", "Low-glare interface for dim production booths."},
  };
  for (const auto& choice : choices) {
    auto* radio = new QRadioButton(choice.label);
    radio->setProperty("themeMode", choice.mode);
    ThemeManager::set_style(radio, "Card.TRadiobutton");
    theme_choice_->addButton(radio);
    theme_layout->addWidget(radio);
    QLabel* hint = settings_label(choice.hint, "CardMuted.TLabel");
    hint->setContentsMargins(22, 0, 0, 6);
    theme_layout->addWidget(hint);
    const std::string mode = choice.mode;
    QObject::connect(radio, &QRadioButton::clicked, this,
                     [this, mode] { app_.apply_theme_mode(mode); });
  }
  set_theme_choice(app_.theme().mode());
  layout->addWidget(theme_card);

  auto [panels_card, panels_layout] = settings_card("Panels");
  show_log_ = new QCheckBox("Show the status log on the main window");
  ThemeManager::set_style(show_log_, "Card.TCheckbutton");
  show_log_->setChecked(app_.log_visible());
  panels_layout->addWidget(show_log_);
  QLabel* hint =
      settings_label("Hiding the log gives the title and description more room on small screens.",
                     "CardMuted.TLabel");
  hint->setContentsMargins(22, 0, 0, 0);
  panels_layout->addWidget(hint);
  QObject::connect(show_log_, &QCheckBox::toggled, this,
                   [this](bool on) { app_.set_log_visible(on); });
  layout->addWidget(panels_card);
  (void)appearance;
  layout->addStretch(1);
  return page;
}

void SettingsWindow::set_theme_choice(const std::string& mode) {
  if (!theme_choice_)
    return;
  for (QAbstractButton* button : theme_choice_->buttons()) {
    if (button->property("themeMode").toString().toStdString() == mode)
      button->setChecked(true);
  }
}

void SettingsWindow::set_log_choice(bool visible) {
  if (show_log_ && show_log_->isChecked() != visible) {
    const QSignalBlocker quiet(show_log_);
    show_log_->setChecked(visible);
  }
}

// ---- Instagram and TikTok ----

namespace {
constexpr const char* kSetupFieldsNote =
    "Fields reopen blank because setup values are stored securely. Leave blank unless replacing.";
}  // namespace

QWidget* SettingsWindow::build_instagram(const Json& snapshot) {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  const Json status = snapshot.value("instagram", Json::object());
  layout->addWidget(settings_label("Instagram Metadata", "Section.TLabel"));
  std::string line("Configured: ");
  line.append(settings_yes_no(status, "configured"))
      .append(" | Account ID saved: ")
      .append(settings_yes_no(status, "account_id_saved"))
      .append(" | Connected: Not yet");
  layout->addWidget(settings_label(line, "Muted.TLabel"));
  auto* grid = new QGridLayout;
  instagram_app_id_ = new QLineEdit;
  instagram_app_secret_ = settings_secret_field();
  instagram_account_id_ = new QLineEdit;
  grid->addWidget(settings_label("Meta App ID", "Field.TLabel"), 0, 0);
  grid->addWidget(instagram_app_id_, 0, 1);
  grid->addWidget(settings_label("Meta App Secret", "Field.TLabel"), 1, 0);
  grid->addWidget(instagram_app_secret_, 1, 1);
  grid->addWidget(settings_label("Instagram Account ID", "Field.TLabel"), 2, 0);
  grid->addWidget(instagram_account_id_, 2, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addWidget(settings_label(kSetupFieldsNote, "Muted.TLabel"));
  QPushButton* save = settings_button("Save Instagram Setup", "Accent.TButton");
  settings_on_click(save, this, [this] {
    const std::string app_id = form_text("instagram_app_id");
    const std::string secret = form_text("instagram_app_secret");
    const std::string account = form_text("instagram_account_id");
    app_.run_background([&state = app_.state(), app_id, secret, account] {
      return state.save_instagram_setup(app_id, secret, account);
    });
  });
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addWidget(settings_label(
      "Instagram setup is tracked separately because Instagram API access and live workflows are "
      "not the same as Facebook Page live video. Use official Meta API permissions only; do not "
      "store Instagram passwords.",
      "Muted.TLabel"));
  layout->addStretch(1);
  return page;
}

QWidget* SettingsWindow::build_tiktok(const Json& snapshot) {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  const Json status = snapshot.value("tiktok", Json::object());
  layout->addWidget(settings_label("TikTok Metadata", "Section.TLabel"));
  std::string line("Configured: ");
  line.append(settings_yes_no(status, "configured")).append(" | Connected: Not yet");
  layout->addWidget(settings_label(line, "Muted.TLabel"));
  auto* grid = new QGridLayout;
  tiktok_client_key_ = new QLineEdit;
  tiktok_client_secret_ = settings_secret_field();
  grid->addWidget(settings_label("Client Key", "Field.TLabel"), 0, 0);
  grid->addWidget(tiktok_client_key_, 0, 1);
  grid->addWidget(settings_label("Client Secret", "Field.TLabel"), 1, 0);
  grid->addWidget(tiktok_client_secret_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addWidget(settings_label(kSetupFieldsNote, "Muted.TLabel"));
  QPushButton* save = settings_button("Save TikTok Setup", "Accent.TButton");
  settings_on_click(save, this, [this] {
    const std::string key = form_text("tiktok_client_key");
    const std::string secret = form_text("tiktok_client_secret");
    app_.run_background(
        [&state = app_.state(), key, secret] { return state.save_tiktok_setup(key, secret); });
  });
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addWidget(settings_label(
      "TikTok integration is planned for a later platform module. The current app can still "
      "support TikTok as a vMix RTMP destination if you add a stream key/server workflow later.",
      "Muted.TLabel"));
  layout->addStretch(1);
  return page;
}

// ---- Stream Deck API ----

QWidget* SettingsWindow::build_companion() {
  QWidget* page = settings_tab_page(12);
  QVBoxLayout* layout = settings_layout_of(page);
  const Json settings = app_.state().settings_manager().get_companion_api_settings();
  companion_enabled_ = new QCheckBox("Enable Stream Deck API");
  companion_enabled_->setChecked(!settings.contains("enabled") || is_truthy(settings["enabled"]));
  layout->addWidget(companion_enabled_);
  auto* grid = new QGridLayout;
  std::string host = text_of(settings, "host");
  if (host.empty())
    host = "127.0.0.1";
  const Json port = settings.value("port", Json(38788));
  companion_host_ = new QLineEdit(QString::fromStdString(host));
  companion_port_ = new QLineEdit(
      QString::fromStdString(port.is_string() ? port.get<std::string>() : port.dump()));
  grid->addWidget(settings_label("Host", "Field.TLabel"), 0, 0);
  grid->addWidget(companion_host_, 0, 1);
  grid->addWidget(settings_label("Port", "Field.TLabel"), 1, 0);
  grid->addWidget(companion_port_, 1, 1);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  layout->addWidget(settings_label("Host/port changes apply after app restart.", "Muted.TLabel"));
  QPushButton* save = settings_button("Save Stream Deck API Settings", "Accent.TButton");
  settings_on_click(save, this, [this] { save_companion_settings(); });
  layout->addWidget(save, 0, Qt::AlignLeft);
  layout->addStretch(1);
  return page;
}

void SettingsWindow::save_companion_settings() {
  const auto port = settings_whole_number(form_text("companion_port"));
  if (!port) {
    settings_warning(app_, this, "The Stream Deck API port must be a number.");
    return;
  }
  std::string host = form_text("companion_host");
  if (host.empty())
    host = "127.0.0.1";
  Json group = Json::object();
  group["enabled"] = form_checked("companion_enabled");
  group["host"] = host;
  group["port"] = *port;
  try {
    app_.state().settings_manager().update({{"companion_api", group}});
  } catch (const std::exception& error) {
    settings_warning(app_, this, error.what());
    return;
  }
  app_.ui_log("Saved Stream Deck API settings. Restart the app to apply host/port changes.");
}

// ---- Opening ----

namespace {
constexpr const char* kSettingsHooksOwner = "settingsHooksOwner";
}  // namespace

SettingsWindow::~SettingsWindow() {
  // A window opened after this one closed has set hooks of its own.
  QWidget* root = app_.root();
  if (root &&
      root->property(kSettingsHooksOwner).value<quintptr>() == reinterpret_cast<quintptr>(this)) {
    app_.settings_hooks() = SettingsWindowHooks{};
    root->setProperty(kSettingsHooksOwner, QVariant());
  }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  closing_ = true;  // deleted later; a new opening builds a fresh window
  QWidget::closeEvent(event);
}

void SettingsWindow::install_hooks() {
  QPointer<SettingsWindow> self(this);
  SettingsWindowHooks& hooks = app_.settings_hooks();
  hooks.after_refresh_from_state = [self] {
    if (self && self->facebook_ && self->facebook_->uses_shared_text())
      self->facebook_->synchronise();
  };
  hooks.theme_mode_changed = [self](const std::string& mode) {
    if (self)
      self->set_theme_choice(mode);
  };
  hooks.log_visibility_changed = [self](bool visible) {
    if (self)
      self->set_log_choice(visible);
  };
  hooks.close = [self] {
    if (self)
      self->close();
  };
  // The Facebook editor keeps its own colours across theme changes.
  hooks.theme_applied = [self](const ThemePalette&) {
    if (self && self->facebook_)
      self->facebook_->restyle();
  };
  if (QWidget* root = app_.root())
    root->setProperty(kSettingsHooksOwner, QVariant::fromValue(reinterpret_cast<quintptr>(this)));
}

SettingsWindow* find_settings_window(BeaconryApp& app) {
  QWidget* root = app.root();
  if (root == nullptr)
    return nullptr;
  for (auto* window : root->findChildren<SettingsWindow*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (!window->closing())
      return window;
  }
  return nullptr;
}

void BeaconryApp::open_settings_window(const std::string& tab) {
  if (closing() || root() == nullptr)
    return;
  if (SettingsWindow* open = find_settings_window(*this)) {
    open->show_tab(tab);
    open->show();
    open->raise();
    open->activateWindow();
    return;
  }
  push_form_values();
  const Json snapshot = state().snapshot_for_ui();
  auto* window = new SettingsWindow(*this, root(), snapshot);
  window->show_tab(tab);
  window->show();
}

}  // namespace beaconry
