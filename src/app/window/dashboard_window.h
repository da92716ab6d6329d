#pragma once
// The desktop window: the dashboard in a web view that only ever shows the
// API's own origin. Links elsewhere go to the default browser.
#include <QMainWindow>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

class QWebEngineProfile;
class QWebEngineView;

namespace beaconry {

// Same scheme, host and port.
bool same_origin(const QUrl& a, const QUrl& b);

// Keeps navigation on the dashboard's origin; anything else, and every new
// window the page asks for, is handed to `open_external`.
class DashboardPage : public QWebEnginePage {
  Q_OBJECT
 public:
  using OpenExternal = std::function<void(const std::string&)>;
  DashboardPage(QWebEngineProfile* profile, QUrl home, OpenExternal open_external,
                QObject* parent = nullptr);

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  QUrl home_;
  OpenExternal open_external_;
};

struct DashboardWindowOptions {
  QUrl home;                          // the API's base URL
  std::filesystem::path storage_dir;  // the web view's own storage (in the data folder)
  DashboardPage::OpenExternal open_external;
  // Asked on every close: true lets the window close, false keeps it (hidden).
  std::function<bool()> on_close_requested;
};

class DashboardWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit DashboardWindow(DashboardWindowOptions options);
  ~DashboardWindow() override;

  // Shows, restores when minimized, raises and focuses. Main thread only.
  void show_and_raise();
  bool minimized() const { return minimized_.load(); }
  QWebEngineView* view() const { return view_; }
  // Frees what the web view can give back while nobody looks at it.
  void release_hidden_memory();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  DashboardWindowOptions options_;
  QWebEngineProfile* profile_ = nullptr;
  QWebEngineView* view_ = nullptr;
  std::atomic<bool> minimized_{false};
};

}  // namespace beaconry
