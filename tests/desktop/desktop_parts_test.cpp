// The desktop pieces in this process with a real Qt: the tray icon, the log-on
// entry, the web view's origin rule, the clipboard and the image picker.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QFileDialog>
#include <QThread>
#include <QTimer>
#include <QWebEngineView>
#include <future>
#include <thread>

#include "app/tray/start_at_logon.h"
#include "app/tray/tray_icon.h"
#include "app/window/change_relay.h"
#include "app/window/dashboard_window.h"
#include "app/window/main_thread.h"
#include "foundation/desktop.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"
#include "x11_desktop.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs the event loop until `condition` holds.
template <typename Condition>
bool spin_until(Condition condition, std::chrono::milliseconds limit = 20s) {
  return testing::wait_for(
      [&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return condition();
      },
      limit, 1ms);
}

bool pixel_is(const QImage& image, int x, int y, int r, int g, int b) {
  const QColor colour = image.pixelColor(x, y);
  return colour.red() == r && colour.green() == g && colour.blue() == b && colour.alpha() == 255;
}

void write_png(const std::filesystem::path& file, QColor colour, int size) {
  std::filesystem::create_directories(file.parent_path());
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(colour);
  ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

TEST(TrayImage, SearchOrderSkipsWhatDoesNotLoadAndDrawsTheLetterLast) {
  TempDir dir;
  const std::vector<std::filesystem::path> candidates =
      tray_icon_candidates({dir / "resources", dir / "root"});
  ASSERT_EQ(candidates.size(), 6u);
  EXPECT_EQ(candidates[0], dir / "resources" / "icon.png");
  EXPECT_EQ(candidates[5], dir / "root" / "web" / "logo.png");

  // Nothing there: the drawn square with the name's first letter.
  const QImage drawn = load_tray_image(candidates, "Orvane Beaconry");
  EXPECT_EQ(drawn.size(), QSize(64, 64));
  EXPECT_EQ(drawn.pixelColor(1, 1).alpha(), 0);
  EXPECT_TRUE(pixel_is(drawn, 32, 8, 114, 210, 255));
  bool letter = false;  // some dark pixel inside the square
  for (int y = 20; y < 45 && !letter; ++y)
    for (int x = 22; x < 45 && !letter; ++x)
      letter = pixel_is(drawn, x, y, 2, 6, 23) || drawn.pixelColor(x, y).red() < 60;
  EXPECT_TRUE(letter);

  // A corrupt first candidate is skipped for the next one that loads.
  write_file(dir / "resources" / "icon.png", "not a picture");
  write_png(dir / "root" / "web" / "logo.png", QColor(10, 200, 30), 32);
  EXPECT_TRUE(pixel_is(load_tray_image(candidates, "Orvane Beaconry"), 3, 3, 10, 200, 30));
  write_png(dir / "resources" / "build" / "icon.png", QColor(200, 20, 20), 16);
  EXPECT_TRUE(pixel_is(load_tray_image(candidates, "Orvane Beaconry"), 3, 3, 200, 20, 20));
}

TEST(TrayIconLife, StartsOnceCallsItsCallbacksAndStopsAnyNumberOfTimes) {
  std::vector<std::string> logged;
  int shown = 0;
  TrayIcon tray(
      "Orvane Beaconry", [&] { ++shown; }, [] { throw std::runtime_error("boom"); },
      [&](const std::string& line) { logged.push_back(line); });
  tray.stop();  // before start: nothing
  tray.notify("nobody sees this");
  EXPECT_FALSE(tray.running());
  if (!tray.available())
    GTEST_SKIP() << "no tray host (tests/desktop/run.sh starts trayer)";
  TempDir dir;
  tray.set_image_candidates({dir / "icon.png"});

  ASSERT_TRUE(tray.start());
  QMenu* const menu = tray.menu();
  ASSERT_TRUE(tray.start());
  EXPECT_EQ(tray.menu(), menu);
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(items.size(), 3);
  EXPECT_EQ(items[0]->text().toStdString(), "Open Orvane Beaconry");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2]->text().toStdString(), "Quit");
  EXPECT_EQ(tray.image().size(), QSize(64, 64));  // the drawn one

  items[0]->trigger();
  EXPECT_EQ(shown, 1);
  items[2]->trigger();  // the failure is logged and goes no further
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back(), "Tray quit failed: boom");
  tray.notify("Still running");

  tray.stop();
  tray.stop();
  EXPECT_FALSE(tray.running());
  EXPECT_EQ(tray.menu(), nullptr);
}

// The tray offers the workflow; STOP LIVE goes only after its confirmation,
// and the icon and tooltip show what is live.
TEST(TrayIconLife, OffersTheWorkflowAndShowsWhatIsLive) {
  std::vector<std::string> pressed;
  bool sure = false;
  int asked = 0;
  TrayIcon tray(
      "Orvane Beaconry", [] {}, [] {});
  tray.set_workflow({[&] { pressed.push_back("prepare"); }, [&] { pressed.push_back("start"); },
                     [&] { pressed.push_back("stop"); },
                     [&] {
                       ++asked;
                       return sure;
                     }});
  QImage partly(64, 64, QImage::Format_ARGB32);
  partly.fill(QColor(194, 94, 0));
  tray.show_live(partly, "Partly live (Facebook: sending, TikTok: not sent)");
  EXPECT_EQ(tray.tooltip(), "Orvane Beaconry — Partly live (Facebook: sending, TikTok: not sent)");
  if (!tray.available())
    GTEST_SKIP() << "no tray host (tests/desktop/run.sh starts trayer)";
  TempDir dir;
  tray.set_image_candidates({dir / "icon.png"});
  ASSERT_TRUE(tray.start());
  std::vector<std::string> texts;
  for (QAction* item : tray.menu()->actions())
    texts.push_back(item->isSeparator() ? "-" : item->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Open Orvane Beaconry", "-", "Prepare", "START LIVE",
                                             "STOP LIVE…", "-", "Quit"}));
  const QList<QAction*> items = tray.menu()->actions();
  items[2]->trigger();
  items[3]->trigger();
  items[4]->trigger();  // not confirmed
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(pressed, (std::vector<std::string>{"prepare", "start"}));
  sure = true;
  items[4]->trigger();
  EXPECT_EQ(pressed.back(), "stop");

  QImage stopped(64, 64, QImage::Format_ARGB32);
  stopped.fill(QColor(90, 95, 102));
  tray.show_live(stopped, "Stopped at 17:03:51.");
  EXPECT_EQ(tray.tooltip(), "Orvane Beaconry — Stopped at 17:03:51.");
  tray.stop();
}

TEST(StartAtLogon, EntryWrittenLeftAloneWhenSameAndRemoved) {
  TempDir dir;
  const auto file = dir / "config" / "autostart" / "orvane-beaconry.desktop";
  const std::filesystem::path program = "/opt/Orvane \"Beaconry\"/bin/orvane-beaconry";

  const OkMessage on = sync_autostart_entry(file, program, true);
  EXPECT_TRUE(on.ok);
  EXPECT_EQ(on.message, "Orvane Beaconry will start at log-on, in the tray.");
  const std::string text = read_file(file);
  EXPECT_NE(text.find("\nExec=\"/opt/Orvane \\\"Beaconry\\\"/bin/orvane-beaconry\" --minimized\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.rfind("[Desktop Entry]\nType=Application\nName=Orvane Beaconry\n", 0), 0u);

  // The same entry is not written again; a different one is replaced.
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_TRUE(sync_autostart_entry(file, program, true).ok);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_TRUE(sync_autostart_entry(file, "/usr/bin/orvane-beaconry", true).ok);
  EXPECT_NE(read_file(file).find("Exec=\"/usr/bin/orvane-beaconry\" --minimized"),
            std::string::npos);

  for (int round = 0; round < 2; ++round) {  // removing a missing entry is fine too
    const OkMessage off = sync_autostart_entry(file, program, false);
    EXPECT_TRUE(off.ok);
    EXPECT_EQ(off.message, "Orvane Beaconry will no longer start at log-on.");
    EXPECT_FALSE(std::filesystem::exists(file));
  }

  // A folder that cannot be made is reported, not thrown.
  write_file(dir / "blocked", "a file where the folder would go");
  const OkMessage blocked = sync_autostart_entry(dir / "blocked" / "x.desktop", program, true);
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.message.rfind("Could not update the log-on start entry: ", 0), 0u);
}

TEST(StartAtLogon, PathFollowsXdgConfigHomeAndABuildTreeNeverRegisters) {
  TempDir dir;
  {
    testing::EnvGuard xdg;
    xdg.set("XDG_CONFIG_HOME", (dir / "xdg").string());
    EXPECT_EQ(autostart_entry_path(), dir / "xdg" / "autostart" / "orvane-beaconry.desktop");
    // These suites run from the build tree.
    const OkMessage result = sync_start_with_windows(true);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Start at log-on is only registered by the installed app.");
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg" / "autostart"));
  }
  testing::EnvGuard env;
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", (dir / "home").string());
  EXPECT_EQ(autostart_entry_path(),
            dir / "home" / ".config" / "autostart" / "orvane-beaconry.desktop");
}

// A small site standing in for the API's origin.
struct DashboardSite {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  DashboardSite() {
    server.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(
          "<html><body><a id=out href='http://127.0.0.2:9/elsewhere'>out</a>"
          "<a id=in href='/second'>in</a></body></html>",
          "text/html");
    });
    server.Get("/second", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html><body>second</body></html>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    testing::wait_for([this] { return server.is_running(); });
  }
  ~DashboardSite() {
    server.stop();
    thread.join();
  }
  QUrl url(const char* path = "/") const {
    return QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path));
  }
};

TEST(DashboardWindowOrigin, OtherOriginsAndPopUpsGoToTheBrowserSameOriginStays) {
  TempDir dir;
  const auto opened = dir / "opened.txt";
  const auto opener = dir / "open-url.sh";
  write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
  testing::EnvGuard command;
  command.set("ORVANE_OPEN_URL_COMMAND", opener.string());

  DashboardSite site;
  DashboardWindowOptions options;
  options.home = site.url();
  options.storage_dir = dir / "webview";
  options.open_external = [](const std::string& url) { open_url(url); };
  DashboardWindow window(std::move(options));
  window.show();
  bool loaded = false;
  QObject::connect(window.view(), &QWebEngineView::loadFinished, [&](bool ok) { loaded = ok; });
  ASSERT_TRUE(spin_until([&] { return loaded; }, 60s));

  const auto opened_lines = [&] { return read_file(opened); };
  window.view()->page()->runJavaScript("document.getElementById('out').click()");
  ASSERT_TRUE(spin_until([&] { return !opened_lines().empty(); }));
  EXPECT_EQ(opened_lines(), "http://127.0.0.2:9/elsewhere\n");
  EXPECT_EQ(window.view()->url(), site.url());

  window.view()->page()->runJavaScript("window.open('http://127.0.0.2:9/popup')");
  ASSERT_TRUE(spin_until([&] { return opened_lines().find("/popup") != std::string::npos; }));
  EXPECT_EQ(opened_lines(), "http://127.0.0.2:9/elsewhere\nhttp://127.0.0.2:9/popup\n");

  loaded = false;
  window.view()->page()->runJavaScript("document.getElementById('in').click()");
  ASSERT_TRUE(spin_until([&] { return loaded; }));
  EXPECT_EQ(window.view()->url(), site.url("/second"));
  // The web view keeps its storage in the folder it was given.
  EXPECT_TRUE(std::filesystem::exists(dir / "webview"));
}

TEST(DesktopMainThread, ClipboardAndPickerRunOnTheMainThreadWhileTheCallerWaits) {
  testing::X11Desktop desktop;
  if (!desktop.connected())
    GTEST_SKIP() << "no X display (tests/desktop/run.sh starts one)";
  MainThreadCalls calls;
  set_clipboard_writer(desktop_clipboard_writer(calls));

  // A request thread copies; another X client pastes what it copied.
  auto copied = std::async(std::launch::async, [] { return copy_to_clipboard("Title — ü"); });
  ASSERT_TRUE(spin_until([&] { return copied.wait_for(0s) == std::future_status::ready; }));
  const OkMessage result = copied.get();
  EXPECT_TRUE(result.ok) << result.message;
  EXPECT_EQ(result.message, "Copied to clipboard.");
  auto pasted = std::async(std::launch::async, [&] { return desktop.clipboard_text(); });
  ASSERT_TRUE(spin_until([&] { return pasted.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(pasted.get(), std::optional<std::string>("Title — ü"));

  // The picker's dialog opens on this thread; the caller gets the choice.
  TempDir dir;
  write_png(dir / "thumb.png", QColor(1, 2, 3), 8);
  const ImagePicker picker = desktop_image_picker(calls);
  auto chosen = std::async(std::launch::async, picker);
  // The dialog runs its own loop on this thread, so it is answered from
  // inside that loop.
  std::string title;
  std::string filter;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible())
        continue;
      answer.stop();
      title = dialog->windowTitle().toStdString();
      filter = dialog->nameFilters().front().toStdString();
      dialog->selectFile(QString::fromStdString((dir / "thumb.png").string()));
      QMetaObject::invokeMethod(dialog, "accept");
    }
  });
  answer.start(10);
  ASSERT_TRUE(spin_until([&] { return chosen.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(chosen.get(), (dir / "thumb.png").string());
  EXPECT_EQ(title, "Choose YouTube Thumbnail");
  EXPECT_EQ(filter, "Images (*.jpg *.jpeg *.png)");

  // Once the loop has ended, a waiting caller is let go with nothing.
  calls.end();
  EXPECT_FALSE(std::async(std::launch::async, [] { return copy_to_clipboard("late"); }).get().ok);
  set_clipboard_writer({});
}

}  // namespace
}  // namespace beaconry

namespace beaconry {
namespace {

// Changes from many threads make one refresh on the loop's thread per turn;
// once ended, a queued or later change refreshes nothing.
TEST(ChangeRelayTest, ManyChangesMakeOneRefreshOnTheLoopAndNoneAfterTheEnd) {
  int refreshes = 0;
  bool on_loop_thread = true;
  const auto relay = std::make_shared<ChangeRelay>([&] {
    ++refreshes;
    on_loop_thread = on_loop_thread && QThread::currentThread() == qApp->thread();
  });
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&relay] {
        for (int i = 0; i < 500; ++i)
          relay->changed();
      });
  }
  EXPECT_EQ(refreshes, 0);  // nothing runs until the loop does
  ASSERT_TRUE(spin_until([&] { return refreshes > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(on_loop_thread);

  relay->changed();
  ASSERT_TRUE(spin_until([&] { return refreshes == 2; }));

  relay->changed();  // queued, then the loop's objects go
  relay->end();
  relay->changed();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(refreshes, 2);
}

}  // namespace
}  // namespace beaconry
