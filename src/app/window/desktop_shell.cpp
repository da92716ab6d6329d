#include "app/window/desktop_shell.h"

#include <QApplication>
#include <QIcon>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/app_info.h"
#include "app/tray/tray_icon.h"
#include "app/tray/tray_live_line.h"
#include "app/window/change_relay.h"
#include "app/window/dashboard_window.h"
#include "app/window/main_thread.h"
#include "app/window_geometry.h"
#include "core/badges.h"
#include "core/beaconry_state.h"
#include "foundation/desktop.h"
#include "foundation/paths.h"
#include "platform/browser.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/memory.h"
#include "platform/stop_requests.h"

namespace beaconry {

namespace {

// How long the window stays hidden before the web view gives back its memory.
constexpr int kShellDefaultReleaseSeconds = 60;

bool shell_setting_on(BeaconryState& state, const char* key) {
  try {
    const Json appearance = state.settings_manager().get_appearance_settings();
    const auto found = appearance.find(key);
    return found == appearance.end() || !found->is_boolean() || found->get<bool>();
  } catch (...) {
    return true;  // unreadable settings never stop the tray
  }
}

int shell_release_seconds() {
  const auto text = env_value("ORVANE_WINDOW_RELEASE_SECONDS");
  if (text) {
    char* end = nullptr;
    const long seconds = std::strtol(text->c_str(), &end, 10);
    if (end != text->c_str() && *end == '\0' && seconds >= 0 && seconds <= 86400)
      return static_cast<int>(seconds);
  }
  return kShellDefaultReleaseSeconds;
}

// The desktop theme's icon for the installed program; in a build tree the
// icon beside the sources, else the tray's image.
QIcon shell_window_icon() {
  QIcon fallback;
  const std::filesystem::path shipped =
      get_project_root() / "packaging" / "icons" / "orvane-beaconry-256.png";
  std::error_code ec;
  if (std::filesystem::is_regular_file(shipped, ec))
    fallback = QIcon(QString::fromStdString(shipped.string()));
  if (fallback.isNull())
    fallback = QIcon(
        QPixmap::fromImage(load_tray_image(tray_icon_candidates(tray_icon_roots()), APP_NAME)));
  return QIcon::fromTheme(QStringLiteral("orvane-beaconry"), fallback);
}

// What the tray shows: the Stream Deck's live badge as its icon, and the
// live check's word with each platform's state as its tooltip line.
struct ShellLiveView {
  QImage image;
  std::string line;
};

ShellLiveView shell_live_view(BeaconryState& state) {
  const Json status = state.get_status();
  const BadgeFacts facts = badge_facts(status, state.working_copy().vmix_enabled,
                                       state.obs_is_enabled(), state.live_workflow_running());
  ShellLiveView view;
  if (const auto look = badge_look("live", facts)) {
    const std::string png = draw_badge_png(*look, 64);
    view.image = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                  static_cast<int>(png.size()), "PNG");
  }
  view.line = tray_live_line(status, facts);
  return view;
}

}  // namespace

int run_desktop_shell(BeaconryState& state, const DesktopShellOptions& options) {
  // Chromium's sandbox refuses to start as root; an ordinary user keeps it.
  if (browser_needs_no_sandbox())
    set_env_value("QTWEBENGINE_DISABLE_SANDBOX", "1", false);
#ifdef NDEBUG
  // No developer tools in the shipped program, whatever the environment says.
  unset_env_value("QTWEBENGINE_REMOTE_DEBUGGING");
#endif
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  int qt_argc = 1;
  char program_name[] = "orvane-beaconry";
  char* qt_argv[] = {program_name, nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  QApplication::setDesktopFileName(QStringLiteral("orvane-beaconry"));
  // The window hides to the tray; the loop ends only on a real quit.
  QApplication::setQuitOnLastWindowClosed(false);

  MainThreadCalls calls;
  bool quitting = false;
  bool warned_once = false;
  bool started_hidden = options.started_hidden;
  std::unique_ptr<DashboardWindow> window;
  QTimer release_timer;
  release_timer.setSingleShot(true);
  release_timer.setInterval(shell_release_seconds() * 1000);

  const auto log = [&state](const std::string& message) { state.log(message); };
  const auto quit = [&] {
    quitting = true;
    if (window)
      window->close();
    QApplication::quit();
  };
  TrayIcon tray(
      APP_NAME,
      [&] {
        if (window)
          window->show_and_raise();
      },
      quit, log);
  // The workflow runs off the window's thread (START LIVE can take 90 s),
  // one at a time; the shell waits for it before it ends.
  std::jthread workflow_thread;
  std::atomic<bool> workflow_busy{false};
  const auto run_workflow = [&](const char* name, std::function<ActionResult()> call) {
    if (workflow_busy.exchange(true)) {
      log(std::string(name) + " from the tray: a workflow is already running.");
      return;
    }
    if (workflow_thread.joinable())
      workflow_thread.join();
    workflow_thread = std::jthread([&workflow_busy, call = std::move(call)] {
      try {
        (void)call();
      } catch (...) {
      }
      workflow_busy = false;
    });
  };
  tray.set_workflow({[&] { run_workflow("Prepare", [&state] { return state.prepare_stream(); }); },
                     [&] { run_workflow("START LIVE", [&state] { return state.start_live(); }); },
                     [&] { run_workflow("STOP LIVE", [&state] { return state.stop_live(); }); },
                     {}});
  std::string shown_line;
  const auto refresh_tray = [&] {
    ShellLiveView view = shell_live_view(state);
    if (view.line == shown_line && tray.running())
      return;
    shown_line = view.line;
    tray.show_live(view.image, view.line);
  };
  // The tray follows the state's changes, never a clock: an idle window
  // wakes for nothing.
  const auto tray_relay = std::make_shared<ChangeRelay>([&] {
    if (tray.running())
      refresh_tray();
  });
  if (started_hidden && !tray.available()) {
    log("Started at log-on, but the tray is unavailable, so the window is shown.");
    started_hidden = false;
  }

  DashboardWindowOptions window_options;
  window_options.home = QUrl(QString::fromStdString(options.base_url));
  window_options.storage_dir = get_data_dir() / "webview";
  window_options.open_external = [log](const std::string& url) {
    const OkMessage opened = open_url(url);
    log(opened.message);
  };
  window_options.on_close_requested = [&]() -> bool {
    if (quitting || !shell_setting_on(state, "close_to_tray")) {
      quitting = true;
      QTimer::singleShot(0, &app, &QApplication::quit);
      return true;
    }
    if (!tray.available()) {
      log("Tray unavailable, so the window is closing normally.");
      quitting = true;
      QTimer::singleShot(0, &app, &QApplication::quit);
      return true;
    }
    window->hide();
    release_timer.start();
    if (!warned_once) {
      warned_once = true;
      tray.notify(
          "Still running so your Stream Deck stays connected. Use the tray icon to reopen or "
          "quit.");
    }
    log("Window hidden; the Stream Deck API is still running.");
    return false;
  };
  window = std::make_unique<DashboardWindow>(std::move(window_options));
  window->setWindowIcon(shell_window_icon());
  QObject::connect(&release_timer, &QTimer::timeout, [&] {
    if (window && !window->isVisible()) {
      window->release_hidden_memory();
      return_free_memory();
    }
  });

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    const double scale = screen->devicePixelRatio();
    const WindowGeometry geometry = initial_window_geometry_for(
        WorkArea{static_cast<int>(area.width() * scale), static_cast<int>(area.height() * scale)},
        scale);
    window->resize(geometry.width, geometry.height);
    if (!started_hidden) {
      if (geometry.maximized)
        window->showMaximized();
      else
        window->show();
    }
  } else if (!started_hidden) {
    window->resize(DEFAULT_WINDOW.width, DEFAULT_WINDOW.height);
    window->show();
  }
  if (started_hidden)
    release_timer.start();

  // Reached from the tray, a second launch (/ui/show-window) or any thread.
  DashboardWindow* const window_ptr = window.get();
  state.set_window_show_callback([window_ptr, log] {
    QMetaObject::invokeMethod(
        window_ptr,
        [window_ptr, log] {
          try {
            window_ptr->show_and_raise();
          } catch (const std::exception& e) {
            log(std::string("Could not restore the window: ").append(e.what()));
          }
        },
        Qt::QueuedConnection);
  });
  set_clipboard_writer(desktop_clipboard_writer(calls));
  set_image_picker(desktop_image_picker(calls));

  if (shell_setting_on(state, "close_to_tray") || started_hidden) {
    refresh_tray();
    tray.start();
    state.set_callbacks([tray_relay] { tray_relay->changed(); }, {});
    if (started_hidden)
      log("Started at log-on: running in the tray, window hidden.");
  }

  // SIGINT and SIGTERM end the loop the way Quit does.
  auto stop_watch = std::make_unique<StopRequestWatch>(
      [&app, quit] { QMetaObject::invokeMethod(&app, quit, Qt::QueuedConnection); });

  const int status = QApplication::exec();

  stop_watch.reset();
  set_image_picker({});
  set_clipboard_writer({});
  state.set_window_show_callback({});
  state.set_callbacks({}, {});
  tray_relay->end();
  calls.end();
  tray.stop();
  if (workflow_thread.joinable())
    workflow_thread.join();
  release_timer.stop();
  window.reset();
  if (options.stop_api)
    options.stop_api();
  return status;
}

}  // namespace beaconry

extern "C" int orvane_run_desktop_shell(beaconry::BeaconryState* state,
                                        const beaconry::DesktopShellOptions* options) {
  return beaconry::run_desktop_shell(*state, *options);
}
