#include "app/window/dashboard_window.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWindowStateChangeEvent>

#include "app/app_info.h"

namespace beaconry {

namespace {

// Enough for the dashboard's own few files; the default is 80 MB or more.
constexpr int kWindowHttpCacheBytes = 4 * 1024 * 1024;

// A page the web view makes for a pop-up: it only learns the address, hands
// it on and goes away.
class ExternalLinkPage : public QWebEnginePage {
 public:
  ExternalLinkPage(QWebEngineProfile* profile, DashboardPage::OpenExternal open_external,
                   QObject* parent)
      : QWebEnginePage(profile, parent), open_external_(std::move(open_external)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
    if (!handed_ && url.isValid() && !url.isEmpty()) {
      handed_ = true;
      if (open_external_)
        open_external_(url.toString().toStdString());
      deleteLater();
    }
    return false;
  }

 private:
  DashboardPage::OpenExternal open_external_;
  bool handed_ = false;
};

// Copy and paste only: no reload, no view-source, no inspector.
class DashboardView : public QWebEngineView {
 public:
  using QWebEngineView::QWebEngineView;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
#ifdef NDEBUG
    QMenu menu(this);
    menu.addAction(pageAction(QWebEnginePage::Copy));
    menu.addAction(pageAction(QWebEnginePage::Paste));
    menu.exec(event->globalPos());
#else
    QWebEngineView::contextMenuEvent(event);
#endif
  }
};

}  // namespace

bool same_origin(const QUrl& a, const QUrl& b) {
  return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
         a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
         a.port(a.scheme() == QLatin1String("https") ? 443 : 80) ==
             b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

DashboardPage::DashboardPage(QWebEngineProfile* profile, QUrl home, OpenExternal open_external,
                             QObject* parent)
    : QWebEnginePage(profile, parent),
      home_(std::move(home)),
      open_external_(std::move(open_external)) {}

bool DashboardPage::acceptNavigationRequest(const QUrl& url, NavigationType type,
                                            bool is_main_frame) {
  if (same_origin(url, home_) || url.scheme() == QLatin1String("data") ||
      url.scheme() == QLatin1String("blob") || url.toString() == QLatin1String("about:blank"))
    return QWebEnginePage::acceptNavigationRequest(url, type, is_main_frame);
  // Only a page the operator meant to open leaves the window, never a frame's
  // or a script's redirect.
  if (open_external_ && (is_main_frame || type == NavigationTypeLinkClicked) &&
      (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
    open_external_(url.toString().toStdString());
  return false;
}

QWebEnginePage* DashboardPage::createWindow(WebWindowType) {
  return new ExternalLinkPage(profile(), open_external_, this);
}

DashboardWindow::DashboardWindow(DashboardWindowOptions options) : options_(std::move(options)) {
  setWindowTitle(QString::fromUtf8(APP_NAME));
  setMinimumSize(MIN_WINDOW.width, MIN_WINDOW.height);

  profile_ = new QWebEngineProfile(QStringLiteral("dashboard"), this);
  const QString storage = QString::fromStdString(options_.storage_dir.string());
  profile_->setPersistentStoragePath(storage + QStringLiteral("/storage"));
  profile_->setCachePath(storage + QStringLiteral("/cache"));
  profile_->setHttpCacheMaximumSize(kWindowHttpCacheBytes);
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
  profile_->setSpellCheckEnabled(false);

  view_ = new DashboardView(this);
  auto* page = new DashboardPage(profile_, options_.home, options_.open_external, view_);
  page->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
  view_->setPage(page);
  setCentralWidget(view_);
  view_->setUrl(options_.home);
}

DashboardWindow::~DashboardWindow() {
  // The pages go before their profile, or the profile outlives its own teardown.
  delete view_;
  view_ = nullptr;
  delete profile_;
  profile_ = nullptr;
}

void DashboardWindow::show_and_raise() {
  if (minimized_.load() || isMinimized()) {
    showNormal();
  } else {
    show();
  }
  if (view_ && view_->page() &&
      view_->page()->lifecycleState() != QWebEnginePage::LifecycleState::Active)
    view_->page()->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  raise();
  activateWindow();
}

void DashboardWindow::release_hidden_memory() {
  if (isVisible() || !view_ || !view_->page())
    return;
  // Discarded: the renderer process ends; showing the window reloads the page.
  view_->page()->setLifecycleState(QWebEnginePage::LifecycleState::Discarded);
  profile_->clearHttpCache();
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
  if (!options_.on_close_requested || options_.on_close_requested()) {
    event->accept();
    return;
  }
  event->ignore();
}

void DashboardWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange)
    minimized_.store(isMinimized());
  QMainWindow::changeEvent(event);
}

void DashboardWindow::showEvent(QShowEvent* event) {
  if (view_ && view_->page() &&
      view_->page()->lifecycleState() != QWebEnginePage::LifecycleState::Active)
    view_->page()->setLifecycleState(QWebEnginePage::LifecycleState::Active);
  QMainWindow::showEvent(event);
}

}  // namespace beaconry
