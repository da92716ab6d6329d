#pragma once
// The classic dashboard's settings window: one tab per area that is not part
// of the everyday title-and-go-live flow. Each tab is a form over
// BeaconryState operations, run through the main window's background runner
// or handed to its result handler.
#include <QPointer>
#include <QWidget>
#include <string>

#include "foundation/action_result.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace beaconry {
class BeaconryState;
}

namespace beaconry {

class BeaconryApp;
class FacebookSettingsTab;

// The tabs in the order they are shown, by key.
inline constexpr const char* SETTINGS_TAB_KEYS[] = {"facebook",     "youtube",    "stream",
                                                    "destinations", "appearance", "instagram",
                                                    "tiktok",       "companion"};

class SettingsWindow : public QWidget {
  Q_OBJECT
 public:
  // Builds every tab from `snapshot` (the dashboard snapshot taken at opening).
  SettingsWindow(BeaconryApp& app, QWidget* owner, const Json& snapshot);
  ~SettingsWindow() override;

  // Brings the tab named by `key` to the front; an unknown or empty key
  // leaves the current one.
  void show_tab(const std::string& key);
  std::string current_tab() const;
  FacebookSettingsTab* facebook_tab() const { return facebook_; }
  // Closed and waiting to be deleted.
  bool closing() const { return closing_; }
  // Follows a theme mode set elsewhere (the main window's theme button).
  void set_theme_choice(const std::string& mode);
  // Follows the main window's log visibility.
  void set_log_choice(bool visible);

  // The stream-key dialog for `platform` ("youtube" or "facebook"); the
  // Facebook tab's "Set Facebook Stream Key" uses it too.
  static void ask_stream_key(BeaconryApp& app, QWidget* parent, const std::string& platform);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* build_youtube(const Json& snapshot);
  QWidget* build_stream(const Json& snapshot);
  QWidget* build_destinations(const Json& snapshot);
  QWidget* build_appearance(const Json& snapshot);
  QWidget* build_instagram(const Json& snapshot);
  QWidget* build_tiktok(const Json& snapshot);
  QWidget* build_companion();

  struct YouTubeForm {
    std::string client_id, client_secret, broadcast_id;
    bool auto_select = false;
  };
  YouTubeForm youtube_form() const;
  static ActionResult youtube_save_steps(BeaconryState& state, const YouTubeForm& form);
  void save_destinations();
  void clear_keys();
  void save_companion_settings();
  void show_preset_summary();
  // A named form value, trimmed; a check box's state.
  std::string form_text(const std::string& name) const;
  bool form_checked(const std::string& name) const;

  void install_hooks();
  void show_central_status();

  BeaconryApp& app_;
  bool closing_ = false;
  QTabWidget* tabs_ = nullptr;
  QLabel* central_status_ = nullptr;
  FacebookSettingsTab* facebook_ = nullptr;

  // The form values the save actions read.
  QLineEdit* youtube_client_id_ = nullptr;
  QLineEdit* youtube_client_secret_ = nullptr;
  QCheckBox* youtube_auto_select_ = nullptr;
  QLineEdit* youtube_broadcast_id_ = nullptr;
  QComboBox* preset_ = nullptr;
  QLabel* preset_summary_ = nullptr;
  QCheckBox* auto_push_ = nullptr;
  QSpinBox* youtube_destination_ = nullptr;
  QSpinBox* facebook_destination_ = nullptr;
  // Only where vMix is another computer: the church preset as a path there.
  QLineEdit* vmix_preset_ = nullptr;
  QLineEdit* youtube_server_url_ = nullptr;
  QLineEdit* facebook_server_url_ = nullptr;
  QButtonGroup* theme_choice_ = nullptr;
  QCheckBox* show_log_ = nullptr;
  QLineEdit* instagram_app_id_ = nullptr;
  QLineEdit* instagram_app_secret_ = nullptr;
  QLineEdit* instagram_account_id_ = nullptr;
  QLineEdit* tiktok_client_key_ = nullptr;
  QLineEdit* tiktok_client_secret_ = nullptr;
  QCheckBox* companion_enabled_ = nullptr;
  QLineEdit* companion_host_ = nullptr;
  QLineEdit* companion_port_ = nullptr;
};

// A destination number as the form reads it: a whole number limited to 1
// to 5, `fallback` when the text is not one.
int destination_from_text(const std::string& text, int fallback);

// The open settings window of `app`, or null.
SettingsWindow* find_settings_window(BeaconryApp& app);

}  // namespace beaconry
