/*
 * Runs the widget dashboard from start to exit status, with one function owning the state, the
 * UI-thread calls and the window. Workers reach the clipboard and the file dialog through those
 * calls, so the callbacks are installed before the window is built and removed before the calls
 * end. Shutdown then waits a limited time for workers, which decides between normal destruction
 * and an immediate process exit.
 */
#include "app/classic/classic_entry.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/companion_api.h"
#include "app/classic/beaconry_app.h"
#include "app/window/main_thread.h"
#include "core/beaconry_state.h"
#include "foundation/app_name.h"
#include "platform/desktop.h"
#include "platform/stop_requests.h"

namespace beaconry {

void install_classic_desktop_services(MainThreadCalls& calls) {
  // The lambda keeps a reference to `calls`, so it must be removed before `calls` goes away. A
  // call that yields no result reports false.
  set_clipboard_writer([&calls](const std::string& text) {
    return calls
        .run<bool>([text] {
          QClipboard* clipboard = QGuiApplication::clipboard();
          if (clipboard == nullptr)
            return false;
          clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
          return true;
        })
        .value_or(false);
  });
  set_image_picker([&calls] {
    return calls
        .run<std::string>([] {
          return QFileDialog::getOpenFileName(
                     nullptr, QStringLiteral("Choose YouTube Thumbnail"), QString(),
                     QStringLiteral("Images (*.jpg *.jpeg *.png);;All files (*.*)"))
              .toStdString();
        })
        .value_or(std::string());
  });
}

void remove_classic_desktop_services() {
  set_image_picker({});
  set_clipboard_writer({});
}

int run_classic_dashboard(const ClassicEntryOptions& options) {
  // QApplication keeps referring to argc and argv, so these locals are declared first and outlive
  // it.
  int qt_argc = 1;
  char program_name[] = "orvane-beaconry";
  char* qt_argv[] = {program_name, nullptr};
  QApplication qt(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(APP_NAME));
  QApplication::setDesktopFileName(QStringLiteral("orvane-beaconry"));

  // The state with nothing registered at log-on: this mode never touches it.
  BeaconryState state;
  MainThreadCalls calls;
  install_classic_desktop_services(calls);

  BeaconryAppOptions app_options;
  app_options.api_port_override = options.api_port;
  auto app = std::make_unique<BeaconryApp>(state, std::move(app_options));
  app->root()->show();

  // SIGINT and SIGTERM close the window the way its close button does.
  BeaconryApp* app_ptr = app.get();
  auto stop_watch = std::make_unique<StopRequestWatch>([app_ptr] {
    QMetaObject::invokeMethod(
        app_ptr, [app_ptr] { app_ptr->on_close(); }, Qt::QueuedConnection);
  });

  const int status = QApplication::exec();

  // The watch goes first because its callback holds a raw pointer to the window. on_close may
  // already have run from a stop request, so it must tolerate a second call.
  stop_watch.reset();
  app->on_close();
  remove_classic_desktop_services();
  calls.end();
  // A START LIVE or a sign-in may still run on a worker and use the state:
  // end without tearing it down under it.
  if (!app->wait_for_workers(API_STOP_GRACE)) {
    state.log(std::string("Stopped waiting for the actions still running after ")
                  .append(std::to_string(API_STOP_GRACE.count() / 1000))
                  .append(" seconds."));
    // _Exit skips destructors and stdio flushing, so buffered output is written here first.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  app.reset();
  return status;
}

}  // namespace beaconry

extern "C" int orvane_run_classic_dashboard(const beaconry::ClassicEntryOptions* options) {
  return beaconry::run_classic_dashboard(*options);
}
