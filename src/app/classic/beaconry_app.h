#pragma once
// The classic dashboard: a native window over the one BeaconryState. Every
// action is a state operation; this class collects input, runs it and shows
// the result.
//
// What the settings window and its Facebook tab use (kept stable; add, never
// rename):
//   state()                    the shared BeaconryState
//   theme()                    the ThemeManager (colours, fonts, named styles)
//   dialogs()                  every modal dialog goes through here (tests answer them)
//   run_background(op)         runs `op` on a new worker thread; its result (a
//                              thrown failure becomes {ok:false, message:what})
//                              reaches handle_result on the UI thread, unless
//                              the window is closing by then
//   run_background(op, then)   the same, handing the result to `then` instead
//   post_to_ui(work)           runs `work` on the UI thread later (any thread;
//                              dropped while closing)
//   handle_result(result)      warning dialog "Orvane Beaconry" with the message
//                              (or "Action failed.") when not ok; then a status refresh
//   push_form_values()         the editor's values into the state, unsaved
//   form_values()              those values as the JSON push_form_values sends
//   settings_form()            the settings window's named form values
//   settings_hooks()           what the open settings window does on a refresh,
//                              a theme change, a log-visibility change and a close
//   open_settings_window(tab)  implemented in settings_window.cpp
//   trigger_action(label)     presses a main-window button by its label
//                              ("Push Titles", "Push Destinations", "Open Facebook", ...)
//   apply_theme_mode(mode), ui_log(message), refresh_status_async(),
//   refresh_from_state(), set_log_visible(visible), log_visible(), closing()
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/classic/theme_manager.h"
#include "core/network_monitor.h"
#include "foundation/action_result.h"

namespace beaconry {

class BeaconryState;
class CompanionApiServer;
class ScrollingArea;
class ReflowGrid;

// Every modal dialog of the classic dashboard. The defaults show the
// toolkit's own dialogs; tests replace them.
struct ClassicDialogs {
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warning;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
  // The text typed, or nothing when cancelled. `masked` hides the input with "*".
  std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& prompt,
                                       bool masked)>
      ask_text;
  std::function<bool(QWidget* parent, const QString& title, const QString& question)> ask_yes_no;
  // A path, or empty when cancelled. Filters in the toolkit's form.
  std::function<QString(QWidget* parent, const QString& title, const QString& filters)> open_file;

  static ClassicDialogs standard();
};

// Named form values: widgets by name, read by the save actions. The mapping
// outlives the widgets; a destroyed widget reads as empty.
class ClassicForm {
 public:
  void bind(const std::string& name, QWidget* widget) { widgets_[name] = widget; }
  QWidget* widget(const std::string& name) const;
  // QLineEdit, QComboBox (current text), QSpinBox, QPlainTextEdit, QTextEdit.
  QString text(const std::string& name) const;
  // QAbstractButton (check boxes, radio buttons).
  bool checked(const std::string& name) const;
  bool contains(const std::string& name) const { return widget(name) != nullptr; }
  void clear() { widgets_.clear(); }

 private:
  std::map<std::string, QPointer<QWidget>> widgets_;
};

// Filled by the settings window while it is open; each may stay empty.
struct SettingsWindowHooks {
  std::function<void()> after_refresh_from_state;                   // e.g. the shared Facebook text
  std::function<void(const std::string& mode)> theme_mode_changed;  // the theme choice
  // After every theme change (the theme listener), e.g. the Facebook editor's
  // own colours; called with the new palette.
  std::function<void(const ThemePalette& palette)> theme_applied;
  std::function<void(bool visible)> log_visibility_changed;
  std::function<void()> close;  // the main window is closing
};

struct BeaconryAppOptions {
  // Where the HTTP API serves its web dashboard from; empty: the installed one.
  std::filesystem::path web_dir;
  // Replaces the settings' port (ORVANE_API_PORT); 0 takes any free port.
  std::optional<int> api_port_override;
  NetworkSpeedMonitor::CounterSource network_counters;  // empty: the system's
  ThemeManager::SystemThemeResolver system_theme;       // empty: the desktop's preference
  std::optional<ClassicDialogs> dialogs;                // none: ClassicDialogs::standard()
  // A change the state announces reaches the status pills at once; the
  // encoders' answers change unannounced, and are compared this often off
  // the UI thread (the UI is woken only when they moved). Without a thread
  // for that, the status is polled this often instead.
  std::chrono::milliseconds status_interval{5000};
  std::chrono::milliseconds network_first{1000};
  std::chrono::milliseconds network_interval{2000};
  bool quit_event_loop_on_close = true;
};

class BeaconryApp : public QObject {
  Q_OBJECT
 public:
  using Operation = std::function<ActionResult()>;
  using ResultHandler = std::function<void(const ActionResult&)>;

  explicit BeaconryApp(BeaconryState& state, BeaconryAppOptions options = {});
  ~BeaconryApp() override;
  BeaconryApp(const BeaconryApp&) = delete;
  BeaconryApp& operator=(const BeaconryApp&) = delete;

  QWidget* root() const { return root_; }
  BeaconryState& state() { return state_; }
  ThemeManager& theme() { return *theme_; }
  ClassicDialogs& dialogs() { return dialogs_; }
  ClassicForm& settings_form() { return settings_form_; }
  SettingsWindowHooks& settings_hooks() { return settings_hooks_; }
  CompanionApiServer* api_server() const { return api_server_.get(); }

  void run_background(Operation operation);
  void run_background(Operation operation, ResultHandler then);
  void post_to_ui(std::function<void()> work);
  void handle_result(const ActionResult& result);
  void push_form_values();
  Json form_values() const;

  void open_settings_window(const std::string& tab = "");
  void apply_theme_mode(const std::string& mode);
  void ui_log(const std::string& message);
  void refresh_status_async();
  void refresh_from_state();
  void set_log_visible(bool visible);
  bool log_visible() const { return log_visible_; }
  // False when no button has that label.
  bool trigger_action(const std::string& label);
  // Shows, restores and raises the window (a second launch asks for this).
  void show_and_raise();
  bool closing() const { return closing_; }
  void on_close();

  // Workers still running an operation; and a wait for them to end.
  int workers_running() const;
  bool wait_for_workers(std::chrono::milliseconds limit);

  // The window's controls, for the settings window and the tests.
  struct Widgets {
    QLabel* network_pill = nullptr;
    QPushButton* theme_button = nullptr;
    QPushButton* settings_button = nullptr;
    QComboBox* profile_combo = nullptr;
    QPushButton* new_profile_button = nullptr;
    QPushButton* save_profile_button = nullptr;
    QCheckBox* facebook_toggle = nullptr;
    QCheckBox* youtube_toggle = nullptr;
    QCheckBox* vmix_toggle = nullptr;
    QPlainTextEdit* title_text = nullptr;
    QComboBox* speaker_prefix = nullptr;
    QLineEdit* speaker_name = nullptr;
    QPlainTextEdit* description_text = nullptr;
    QPushButton* links_header = nullptr;
    QWidget* links_body = nullptr;
    QLineEdit* vmix_api_url = nullptr;
    QLineEdit* facebook_url = nullptr;
    QLineEdit* youtube_url = nullptr;
    QLineEdit* thumbnail_path = nullptr;
    QPushButton* thumbnail_browse = nullptr;
    QPushButton* thumbnail_clear = nullptr;
    QPushButton* thumbnail_push = nullptr;
    // "Prepare", "Push Titles", ... by their labels.
    std::map<std::string, QPushButton*> actions;
    ReflowGrid* secondary_grid = nullptr;
    ReflowGrid* pill_grid = nullptr;
    QLabel* profile_pill = nullptr;
    QLabel* vmix_pill = nullptr;
    QLabel* streaming_pill = nullptr;
    QLabel* recording_pill = nullptr;
    QLabel* api_pill = nullptr;
    QLabel* preset_pill = nullptr;
    QWidget* log_card = nullptr;
    QPlainTextEdit* log_text = nullptr;
    QPushButton* log_clear = nullptr;
    QPushButton* log_hide = nullptr;
    QPushButton* log_show = nullptr;
    ScrollingArea* editor_scroll = nullptr;
  };
  const Widgets& widgets() const { return w_; }

 private:
  struct Relay;

  void build_window();
  void build_header(QWidget* parent);
  void build_toolbar(QWidget* parent);
  void build_editor(QWidget* parent);
  void build_actions(QWidget* parent);
  void build_status_strip(QWidget* parent);
  void build_log(QWidget* parent);
  void start_api();
  void apply_status(const Json& status);
  void network_tick();
  void schedule_status_loop();
  // Refreshes the status pills when the state announces a change or the
  // status moved; false when its thread could not start.
  bool start_status_watch();
  void stop_status_watch();
  void relabel_theme_button();
  void apply_log_visibility();
  // Push form values, then run `operation` in the background.
  void run_with_form(Operation operation);
  void on_profile_chosen(const QString& name);
  void on_new_profile();
  void on_save_profile();
  void on_browse_thumbnail();
  void on_clear_thumbnail();

  BeaconryState& state_;
  BeaconryAppOptions options_;
  ClassicDialogs dialogs_;
  QPointer<QWidget> root_;
  std::unique_ptr<CompanionApiServer> api_server_;
  std::unique_ptr<NetworkSpeedMonitor> network_monitor_;
  std::unique_ptr<ThemeManager> theme_;
  ClassicForm settings_form_;
  SettingsWindowHooks settings_hooks_;
  std::shared_ptr<Relay> relay_;
  bool closing_ = false;
  bool status_refresh_running_ = false;
  bool status_refresh_again_ = false;  // asked for while one was running
  bool log_visible_ = true;
  bool refreshing_from_state_ = false;
  Json appearance_;
  QTimer status_timer_;  // only when the status watch could not start
  std::thread status_watch_;
  std::atomic<bool> status_watch_stop_{false};
  QTimer network_timer_;
  Widgets w_;
};

}  // namespace beaconry
