// The classic main window against the fake vMix: how it builds, what its
// controls run, what it shows, and that it stays responsive.
#include <httplib.h>

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "api/companion_api.h"
#include "app/classic/classic_entry.h"
#include "app/classic/classic_widgets.h"
#include "app/window/main_thread.h"
#include "classic/classic_test_registry.h"
#include "classic/classic_world.h"
#include "foundation/json_file.h"

// nlohmann's conversions and Qt Test's comparison templates do not mix.
#define CLASSIC_JSON_EQ(actual, expected) \
  QCOMPARE(QString::fromStdString((actual).dump()), QString::fromStdString((expected).dump()))

namespace beaconry::testing {

namespace {

// The empty object is the fallback for the load. The result is a non-const temporary, so a chain
// such as ["appearance"]["theme"] on that fallback gives null, and the comparison then fails with
// a readable dump.
Json classic_json_file(const std::filesystem::path& path) {
  return load_json_file(path, Json::object());
}

// Takes a fresh copy of the whole log on each call. QTRY_VERIFY evaluates its expression again on
// each attempt, so lines that arrive while it waits are seen.
QString main_log_text(BeaconryApp& app) {
  return app.widgets().log_text->toPlainText();
}

// Renders the widget off screen and samples one pixel. The point counts image pixels, which match
// widget coordinates only at a device pixel ratio of 1.
QColor main_pixel(QWidget* widget, QPoint at) {
  return widget->grab().toImage().pixelColor(at);
}

// The pill's text and style, once the window has shown them.
bool main_pill_shows(QLabel* pill, const QString& text, const std::string& style) {
  // Both must match at the same moment. Text alone would let a pill pass with the right words in
  // the wrong colour.
  return pill->text() == text && ThemeManager::style_of(pill) == style;
}

// Looks a profile up in profiles.json rather than in the running state, so a test that uses it
// proves the value was written to disk.
Json main_saved_profile(ClassicWorld& world, const std::string& name) {
  const Json file = classic_json_file(world.dir.path() / "data" / "profiles.json");
  // The file value is const, and nlohmann's const operator[] must not be given a missing key, so
  // both levels are checked before they are indexed.
  if (file.contains("profiles") && file["profiles"].contains(name))
    return file["profiles"][name];
  return Json();
}

}  // namespace

// Each slot builds its own ClassicWorld, prepares settings, profiles or connections in it, and
// only then calls world.app(), because the window takes up what it finds at construction. Controls
// are driven as a user would, and world.settle() or a QTRY macro comes before results that
// background work delivers. What happened is then read from the widgets, the recorded dialogs, the
// fake services or the files under the world's data directory.
class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Light and dark: the window, its controls' first texts, the theme button,
  // and the colours it paints.
  void builds_in_both_modes() {
    // A new world for each mode keeps the first pass's saved theme and window from reaching the
    // second.
    for (const char* mode : {"light", "dark"}) {
      ClassicWorld world;
      world.state->settings_manager().set_appearance({{"theme", mode}});
      BeaconryApp& app = world.app();
      const bool dark = std::string(mode) == "dark";
      const ThemePalette& palette = dark ? DARK_PALETTE : LIGHT_PALETTE;
      const auto& w = app.widgets();
      QCOMPARE(app.root()->windowTitle(), QStringLiteral("Orvane Beaconry"));
      QCOMPARE(app.root()->minimumSize(), QSize(820, 560));
      QCOMPARE(app.root()->size(), QSize(1080, 760));
      QCOMPARE(app.theme().is_dark(), dark);
      QCOMPARE(w.theme_button->text(), dark ? QStringLiteral("Light theme") : "Dark theme");
      QCOMPARE(w.network_pill->text(), QStringLiteral("Net: checking"));
      QCOMPARE(w.preset_pill->text(), QStringLiteral("Preset: FHD 1080p - 7 Mbps (7000 kbps)"));
      QCOMPARE(w.vmix_pill->text(), QStringLiteral("vMix Connected: Checking"));
      QCOMPARE(w.streaming_pill->text(), QStringLiteral("vMix Streaming: Unknown"));
      QCOMPARE(w.recording_pill->text(), QStringLiteral("vMix Recording: Unknown"));
      // The root has not been shown yet, so isVisible() would be false for every child.
      // isVisibleTo(root) asks whether the body would appear once the root does, which is what
      // collapsed means here.
      QVERIFY(!w.links_body->isVisibleTo(app.root()));  // collapsed at start
      QCOMPARE(w.links_header->text(),
               QString::fromUtf8("\u25B6  Dashboard links, vMix API and thumbnail"));
      QCOMPARE(w.profile_combo->count(),
               static_cast<int>(world.state->list_profiles()["profiles"].size()));
      std::vector<QString> secondary;
      // The cast relies on the grid holding nothing but push buttons. Order is part of the check:
      // the labels must come out in exactly the sequence listed below.
      for (QWidget* child : w.secondary_grid->children_in_order())
        secondary.push_back(static_cast<QPushButton*>(child)->text());
      const std::vector<QString> expected = {
          "Copy Title",   "Copy Description",  "Facebook Setup",    "Open Facebook",
          "Open YouTube", "Push Destinations", "Start vMix Stream", "Stop vMix Stream"};
      QCOMPARE(secondary, expected);
      // The pixel checks below need final sizes and applied styles, so the window is shown and
      // exposed first.
      app.root()->show();
      QVERIFY(QTest::qWaitForWindowExposed(app.root()));
      // Each sample point avoids text: the window's corner for the background, the left edge of
      // START LIVE at half height, and the bottom right of the log, since log text begins at the
      // top left.
      QCOMPARE(main_pixel(app.root(), QPoint(3, 3)).name(),
               QString::fromStdString(palette.at("bg")));
      QPushButton* start = w.actions.at("START LIVE");
      QCOMPARE(main_pixel(start, QPoint(4, start->height() / 2)).name(),
               QString::fromStdString(palette.at("success")));
      QWidget* log = w.log_text;
      QCOMPARE(main_pixel(log, QPoint(log->width() - 4, log->height() - 4)).name(),
               QString::fromStdString(palette.at("log_bg")));
      QVERIFY(world.settle());
    }
  }

  // The theme button switches, saves the mode, relabels itself and repaints
  // the registered log area.
  void theme_button_switches_and_saves() {
    ClassicWorld world;
    // The mode is "system", and the injected system_theme always answers dark, so the result does
    // not depend on the desktop running the test.
    world.state->settings_manager().set_appearance({{"theme", "system"}});
    BeaconryApp& app = world.app(
        [](BeaconryAppOptions& o) { o.system_theme = [] { return std::string("dark"); }; });
    QVERIFY(app.theme().is_dark());
    QCOMPARE(app.widgets().theme_button->text(), QStringLiteral("Light theme"));
    // The hooks are set after construction, so they record only the changes made below.
    // theme_mode_changed receives the mode and theme_applied the palette it led to, which is why
    // the lists differ: "light" gives light, while "ocean" becomes "system" and gives dark.
    std::vector<std::string> hooked;
    app.settings_hooks().theme_mode_changed = [&](const std::string& m) { hooked.push_back(m); };
    std::vector<std::string> applied;
    app.settings_hooks().theme_applied = [&](const ThemePalette& p) {
      applied.push_back(p.at("name"));
    };
    // The window is dark by way of "system". The click picks the opposite look as an explicit
    // mode, so the mode becomes "light" and no longer follows the system.
    QTest::mouseClick(app.widgets().theme_button, Qt::LeftButton);
    QCOMPARE(app.theme().mode(), std::string("light"));
    QCOMPARE(app.widgets().theme_button->text(), QStringLiteral("Dark theme"));
    // This window is never shown, so the log's colour is read from its palette instead of from a
    // painted pixel.
    QCOMPARE(app.widgets().log_text->palette().color(QPalette::Base),
             QColor(QString::fromStdString(LIGHT_PALETTE.at("log_bg"))));
    CLASSIC_JSON_EQ(
        classic_json_file(world.dir.path() / "data" / "settings.json")["appearance"]["theme"],
        Json("light"));
    app.apply_theme_mode("ocean");  // not a mode: system, which is dark here
    QCOMPARE(app.theme().mode(), std::string("system"));
    QVERIFY(app.theme().is_dark());
    QCOMPARE(hooked, (std::vector<std::string>{"light", "system"}));
    QCOMPARE(applied, (std::vector<std::string>{"light", "dark"}));
    QVERIFY(world.settle());
  }

  // Each workflow button runs its operation against the fake vMix and shows
  // its sentence: a failure in one warning dialog, a success in the log.
  void workflow_buttons_run_their_operations() {
    ClassicWorld world;
    MainThreadCalls calls;
    // Installed before the window exists and removed before calls.end() at the bottom, so the
    // services are gone by the time the call queue they were given is ended.
    install_classic_desktop_services(calls);
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    const auto& w = app.widgets();
    // Clears the recorded dialogs, clicks, and returns whether the world settled. Dialog checks
    // after a press therefore concern that press alone. The label must be an exact key of
    // w.actions, since at() throws on an unknown one.
    const auto press = [&](const char* label) {
      world.dialogs->shown.clear();
      QTest::mouseClick(w.actions.at(label), Qt::LeftButton);
      return world.settle();
    };

    // The spaces around the title are deliberate: the clipboard and the working copy are both
    // expected to hold it trimmed.
    w.title_text->setPlainText(QStringLiteral("  Morning Service  "));
    w.youtube_url->setText(QStringLiteral("http://127.0.0.1:9/studio"));
    w.youtube_toggle->setChecked(true);
    QVERIFY(world.state->set_stream_key("youtube", "yt-key-7f3a")["ok"]);

    QVERIFY(press("Push Destinations"));
    // The fake numbers destinations from 0 while the sentences shown to the user count from 1, so
    // index 0 here is "destination 1" in the log and warning texts.
    QCOMPARE(world.vmix.destination_key(0), std::optional<std::string>("yt-key-7f3a"));
    QVERIFY(world.dialogs->shown.empty());

    QVERIFY(press("Start vMix Stream"));
    QCOMPARE(world.vmix.streaming_destinations(), (std::set<int>{0}));
    QVERIFY(world.dialogs->shown.empty());
    QTRY_VERIFY(main_log_text(app).contains("vMix streaming started on destination 1."));

    QVERIFY(app.trigger_action("Stop vMix Stream"));  // as the settings window presses it
    QVERIFY(world.settle());
    // An unknown label is reported by a false return, not by a dialog or an exception.
    QVERIFY(!app.trigger_action("No Such Button"));
    QVERIFY(!world.vmix.streaming());
    QVERIFY(world.dialogs->shown.empty());

    QVERIFY(press("Copy Title"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Morning Service"));
    QTRY_VERIFY(main_log_text(app).contains("Title copied to clipboard."));
    QVERIFY(press("Copy Description"));

    QVERIFY(press("Open YouTube"));
    // Checked first because back() on an empty list is undefined.
    QVERIFY(!world.opened().empty());
    QCOMPARE(world.opened().back(), std::string("http://127.0.0.1:9/studio"));

    // The form values went into the state (trimmed), unsaved.
    QCOMPARE(world.state->working_copy().title_template, std::string("Morning Service"));

    // The refusal stays in force for the rest of this test. The START LIVE step below therefore
    // asserts only that StartStreaming was called, not that streaming began.
    world.vmix.refuse_function("StartStreaming");
    QVERIFY(press("Start vMix Stream"));
    const auto warnings = world.dialogs->of_kind("warning");
    QCOMPARE(warnings.size(), std::size_t(1));
    QCOMPARE(warnings[0].title, QStringLiteral("Orvane Beaconry"));
    QVERIFY2(warnings[0].text.startsWith("vMix would not start destination 1"),
             qPrintable(warnings[0].text));

    // Drops the calls recorded by the earlier steps. Without this, the StartStreaming and
    // StopStreaming checks below would already be met by the individual stream buttons.
    world.vmix.clear_calls();
    QVERIFY(press("START LIVE"));
    QVERIFY(!world.vmix_calls_named("StartStreaming").empty());
    QVERIFY(press("STOP LIVE"));
    QVERIFY(!world.vmix_calls_named("StopStreaming").empty());

    // No stream key reached the log area.
    QVERIFY(!main_log_text(app).contains("yt-key-7f3a"));
    remove_classic_desktop_services();
    calls.end();
  }

  // Push Titles reaches the Page's live video through the fake Graph API;
  // with nothing enabled it says so in one warning. Prepare copies, opens
  // and reports.
  void push_titles_and_prepare() {
    ClassicWorld world;
    MainThreadCalls calls;
    install_classic_desktop_services(calls);
    // The Page is connected before the window is built, so the only thing the first push lacks is
    // an enabled platform.
    QVERIFY(world.connect_facebook());
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    const auto& w = app.widgets();
    w.title_text->setPlainText(QStringLiteral("Evening Worship"));
    w.description_text->setPlainText(QStringLiteral("Join us live."));

    QTest::mouseClick(w.actions.at("Push Titles"), Qt::LeftButton);
    QVERIFY(world.settle());
    const auto warnings = world.dialogs->of_kind("warning");
    QCOMPARE(warnings.size(), std::size_t(1));
    QCOMPARE(warnings[0].text, QStringLiteral("No platforms are enabled."));

    // The earlier warning would otherwise still be in the list and fail the check that this push
    // shows no dialog.
    world.dialogs->shown.clear();
    w.facebook_toggle->setChecked(true);
    QTest::mouseClick(w.actions.at("Push Titles"), Qt::LeftButton);
    QVERIFY(world.settle());
    QVERIFY2(world.dialogs->shown.empty(),
             qPrintable(world.dialogs->shown.empty() ? "" : world.dialogs->shown[0].text));
    const auto videos = world.graph.live_videos();
    QCOMPARE(videos.size(), std::size_t(1));
    QCOMPARE(videos[0].title, std::string("Evening Worship"));
    QCOMPARE(videos[0].description, std::string("Join us live."));
    QTRY_VERIFY(main_log_text(app).contains("Pushed title/description to connected platforms."));

    // Facebook goes off and YouTube on, so Prepare is judged by YouTube's effects alone: its
    // studio page is the last one opened and its key sits in the first vMix destination.
    w.facebook_toggle->setChecked(false);
    w.youtube_toggle->setChecked(true);
    w.youtube_url->setText(QStringLiteral("http://127.0.0.1:9/studio"));
    QVERIFY(world.state->set_stream_key("youtube", "yt-key-7f3a")["ok"]);
    QTest::mouseClick(w.actions.at("Prepare"), Qt::LeftButton);
    QVERIFY(world.settle());
    QTRY_VERIFY(main_log_text(app).contains("Prepared stream workflow."));
    QVERIFY(world.dialogs->shown.empty());
    QVERIFY(!world.opened().empty());
    QCOMPARE(world.opened().back(), std::string("http://127.0.0.1:9/studio"));
    QCOMPARE(world.vmix.destination_key(0), std::optional<std::string>("yt-key-7f3a"));
    remove_classic_desktop_services();
    calls.end();
  }

  // A long operation leaves the event loop turning.
  void long_operation_keeps_the_window_responsive() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    // Set after the first settle, so start-up traffic is not slowed and the delay falls on the
    // operation under test.
    world.vmix.set_delay(std::chrono::milliseconds(1500));
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QTest::mouseClick(app.widgets().actions.at("Start vMix Stream"), Qt::LeftButton);
    // The click is back while the fake still holds its answer.
    QVERIFY(app.workers_running() >= 1);
    QVERIFY(!world.vmix.streaming());
    int ticks_while_running = 0;
    // Pumps events by hand until the last worker is done, noting the tick count on each round. A
    // 10 ms timer could fire about 150 times in 1500 ms; asking for only 5 leaves room for a slow
    // machine while still catching a blocked loop.
    while (app.workers_running() > 0) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
      ticks_while_running = ticks;
    }
    QVERIFY2(ticks_while_running >= 5, qPrintable(QString::number(ticks_while_running)));
    QVERIFY(world.settle());
    QVERIFY(world.vmix.streaming());
  }

  // Results that arrive after closing began are dropped.
  void late_results_are_dropped() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    // A refusal is used because its result would normally open a warning. If the closing window
    // failed to drop it, that dialog would be recorded and the check below would fail.
    world.vmix.refuse_function("StartStreaming");
    world.vmix.set_delay(std::chrono::milliseconds(600));
    world.dialogs->shown.clear();
    QTest::mouseClick(app.widgets().actions.at("Start vMix Stream"), Qt::LeftButton);
    // Closing begins while the fake is still holding its answer for 600 ms, so the result is
    // certain to arrive late.
    app.on_close();
    QVERIFY(app.closing());
    QVERIFY(app.wait_for_workers(std::chrono::seconds(20)));
    // The worker queued its result before it counted itself done: this
    // delivers it, and the closing window drops it.
    QCoreApplication::processEvents();
    QVERIFY(world.dialogs->of_kind("warning").empty());
    QVERIFY(app.api_server() == nullptr || !app.api_server()->is_running());
  }

  // Cancelling or entering only blanks creates nothing and raises no warning; a real name is
  // trimmed, created and made active.
  void new_profile_dialog() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    const auto names = [&] { return world.state->list_profiles()["profiles"].size(); };
    const std::size_t before = names();
    // One answer is used for each click, in order: no value stands for a cancelled dialog, then
    // blanks, then " Evening ". Three questions are asked but the profile count rises by one.
    world.dialogs->text_answers = {std::nullopt, QStringLiteral("   "),
                                   QStringLiteral(" Evening ")};
    for (int i = 0; i < 3; ++i)
      QTest::mouseClick(app.widgets().new_profile_button, Qt::LeftButton);
    const auto asked = world.dialogs->of_kind("ask_text");
    QCOMPARE(asked.size(), std::size_t(3));
    QCOMPARE(asked[0].title, QStringLiteral("New Profile"));
    QCOMPARE(asked[0].text, QStringLiteral("Profile name:"));
    QCOMPARE(names(), before + 1);  // cancel and blanks made none
    QCOMPARE(world.state->active_profile_name(), std::string("Evening"));
    QTRY_COMPARE(app.widgets().profile_combo->currentText(), QStringLiteral("Evening"));
    QVERIFY(world.dialogs->of_kind("warning").empty());
    QVERIFY(world.settle());
  }

  // Choosing a profile selects it; Save writes the editor's values.
  void profile_choice_and_save() {
    ClassicWorld world;
    // Created before the window, so that the combo box has two entries to choose between.
    QVERIFY(world.state->create_profile("Evening")["ok"]);
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    const auto& w = app.widgets();
    // Takes the entry that is not Evening without assuming the list's order: entry 1 if Evening is
    // at 0, otherwise entry 0.
    const QString other = w.profile_combo->itemText(0) == "Evening" ? w.profile_combo->itemText(1)
                                                                    : w.profile_combo->itemText(0);
    w.profile_combo->setCurrentText(other);
    QCOMPARE(QString::fromStdString(world.state->active_profile_name()), other);
    // "Active profile: " from the refresh, or "Profile: " once the status followed.
    QTRY_VERIFY(w.profile_pill->text().endsWith(": " + other));
    w.title_text->setPlainText(QStringLiteral(" Evening Prayer "));
    w.speaker_name->setText(QStringLiteral(" Ruth "));
    w.description_text->setPlainText(QStringLiteral("Line one\nLine two\n"));
    w.facebook_toggle->setChecked(true);
    QTest::mouseClick(w.save_profile_button, Qt::LeftButton);
    const Json saved = main_saved_profile(world, other.toStdString());
    CLASSIC_JSON_EQ(saved["title_template"], Json("Evening Prayer"));
    CLASSIC_JSON_EQ(saved["speaker_name"], Json("Ruth"));
    // The newline at the end is trimmed away, while the one between the two lines has to survive.
    CLASSIC_JSON_EQ(saved["description"], Json("Line one\nLine two"));
    CLASSIC_JSON_EQ(saved["facebook_enabled"], Json(true));
    QVERIFY(world.settle());
  }

  // Browsing and clearing write to the profile at once; Save is never pressed in this test.
  void thumbnail_browse_and_clear() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    const auto& w = app.widgets();
    app.root()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.root()));
    QTest::mouseClick(w.links_header, Qt::LeftButton);
    QVERIFY(w.links_body->isVisibleTo(app.root()));
    QCOMPARE(w.links_header->text(),
             QString::fromUtf8("\u25BC  Dashboard links, vMix API and thumbnail"));
    const std::string name = world.state->active_profile_name();
    // An empty path is how the file dialog reports a cancel. The first browse must leave the field
    // empty, and the second fills it.
    world.dialogs->file_answers = {QString(), QStringLiteral("/tmp/cover.png")};
    QTest::mouseClick(w.thumbnail_browse, Qt::LeftButton);  // cancelled
    QCOMPARE(w.thumbnail_path->text(), QString());
    QTest::mouseClick(w.thumbnail_browse, Qt::LeftButton);
    const auto asked = world.dialogs->of_kind("open_file");
    QCOMPARE(asked.size(), std::size_t(2));
    QCOMPARE(asked[0].title, QStringLiteral("Choose YouTube Thumbnail"));
    QVERIFY(asked[0].text.contains("*.jpg *.jpeg *.png"));
    QCOMPARE(w.thumbnail_path->text(), QStringLiteral("/tmp/cover.png"));
    CLASSIC_JSON_EQ(main_saved_profile(world, name)["youtube_thumbnail_path"],
                    Json("/tmp/cover.png"));
    QTest::mouseClick(w.thumbnail_clear, Qt::LeftButton);
    // Clearing stores an empty string. The dumps are compared, so a null or a missing key would
    // not pass.
    CLASSIC_JSON_EQ(main_saved_profile(world, name)["youtube_thumbnail_path"], Json(""));
    QVERIFY(world.dialogs->of_kind("warning").empty());
    QVERIFY(world.settle());
  }

  // Right after start the pill names the active profile; the status refresh
  // then speaks for the encoder and the API, which really serves.
  void status_pills_and_the_api() {
    ClassicWorld world;
    const std::string name = world.state->active_profile_name();
    BeaconryApp& app = world.app([](BeaconryAppOptions& o) {
      o.status_interval = std::chrono::hours(1);  // only the first refresh
    });
    const auto& w = app.widgets();
    // Must be read before settle() lets the first refresh in, which rewrites the pill from "Active
    // profile: " to "Profile: ".
    QCOMPARE(w.profile_pill->text(), QString::fromStdString("Active profile: " + name));
    QVERIFY(world.settle());
    QCOMPARE(w.profile_pill->text(), QString::fromStdString("Profile: " + name));
    QVERIFY(main_pill_shows(w.api_pill, "Stream Deck API: Running", "PillOk.TLabel"));
    QVERIFY(app.api_server() != nullptr);
    httplib::Client client("127.0.0.1", app.api_server()->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto answer = client.Get("/status");
    // The result converts to false when no response came at all, so it is tested before the status
    // is read through it.
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    // A second launch's request brings the window forward.
    QVERIFY(!app.root()->isVisible());
    // This call blocks the GUI thread until the server replies, so the 200 has to come without
    // that thread's help. The window can appear only once events run again, hence the retry below.
    const auto shown = client.Post("/ui/show-window", "", "application/json");
    QVERIFY(shown);
    QCOMPARE(shown->status, 200);
    QTRY_VERIFY(app.root()->isVisible());
    // The probe sees the fake vMix; a refresh then shows it connected.
    QTRY_VERIFY_WITH_TIMEOUT(world.state->get_status().value("vmix_connected", false), 10000);
    world.vmix.set_recording(true);
    // Waits until the state itself knows of the recording. Refreshing earlier could show the old
    // value, and the hourly interval would not correct it during the test.
    QTRY_VERIFY_WITH_TIMEOUT(world.state->get_status().value("vmix_recording", false), 10000);
    app.refresh_status_async();
    QVERIFY(world.settle());
    QVERIFY(main_pill_shows(w.vmix_pill, "vMix: Connected", "PillOk.TLabel"));
    QVERIFY(main_pill_shows(w.streaming_pill, "Streaming: Off", "PillBad.TLabel"));
    QVERIFY(main_pill_shows(w.recording_pill, "Recording: On", "PillOk.TLabel"));

    // After a live check the pill says its overall word; STOP LIVE leaves it neutral.
    world.state->apply_current_values({{"youtube_enabled", true}, {"youtube_vmix_destination", 1}});
    // YouTube is enabled on destination 1 but nothing is streaming, so the check's overall word is
    // "Not live". From then on the streaming pill shows the live check in place of "Streaming:
    // Off".
    QCOMPARE(
        QString::fromStdString(world.state->run_live_check()["live_check"].value("overall", "")),
        QStringLiteral("Not live"));
    app.refresh_status_async();
    QVERIFY(world.settle());
    QVERIFY(main_pill_shows(w.streaming_pill, "Live: Not live", "PillBad.TLabel"));
    world.state->stop_live_check();
    app.refresh_status_async();
    QVERIFY(world.settle());
    QVERIFY(main_pill_shows(w.streaming_pill, "Live: Stopped", "Pill.TLabel"));
  }

  // The pills are told: with the status compared only once an hour, a
  // change the state announces still shows at once.
  void status_pills_follow_announced_changes() {
    ClassicWorld world;
    BeaconryApp& app =
        world.app([](BeaconryAppOptions& o) { o.status_interval = std::chrono::hours(1); });
    const auto& w = app.widgets();
    // The first status must be on screen before the change. With the next comparison an hour away,
    // "Stopped" can then come only from the announcement.
    QTRY_VERIFY_WITH_TIMEOUT(
        main_pill_shows(w.api_pill, "Stream Deck API: Running", "PillOk.TLabel"), 10000);
    world.state->set_companion_api_running(false);
    QTRY_VERIFY_WITH_TIMEOUT(
        main_pill_shows(w.api_pill, "Stream Deck API: Stopped", "PillBad.TLabel"), 10000);
    QVERIFY(world.settle());
  }

  // vMix recording on its own announces nothing: the status watch sees it.
  void status_pills_follow_the_encoder() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    const auto& w = app.widgets();
    QTRY_VERIFY_WITH_TIMEOUT(main_pill_shows(w.vmix_pill, "vMix: Connected", "PillOk.TLabel"),
                             10000);
    // Set directly on the fake, past the application's state. The status interval keeps its
    // default here, since the periodic look is what has to notice.
    world.vmix.set_recording(true);
    QTRY_VERIFY_WITH_TIMEOUT(main_pill_shows(w.recording_pill, "Recording: On", "PillOk.TLabel"),
                             10000);
    QVERIFY(world.settle());
  }

  // Switched off means no server object at all, so api_server() is null rather than a stopped
  // server.
  void api_switched_off_in_the_settings() {
    ClassicWorld world;
    world.state->settings_manager().update(
        {{"companion_api", {{"enabled", false}, {"host", "127.0.0.1"}, {"port", 38788}}}});
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    QVERIFY(app.api_server() == nullptr);
    QVERIFY(main_pill_shows(app.widgets().api_pill, "Stream Deck API: Stopped", "PillBad.TLabel"));
    QTRY_VERIFY(main_log_text(app).contains("Stream Deck API is disabled in settings."));
  }

  // A host that is not this computer is not listened on: the API has no sign-in.
  void api_listens_on_this_computer_only() {
    ClassicWorld world;
    world.state->settings_manager().update(
        {{"companion_api", {{"enabled", true}, {"host", "0.0.0.0"}, {"port", 38788}}}});
    BeaconryApp& app = world.app();
    QVERIFY(world.settle());
    QVERIFY(app.api_server() != nullptr && app.api_server()->is_running());
    QVERIFY(QString::fromStdString(app.api_server()->base_url()).startsWith("http://127.0.0.1:"));
    QTRY_VERIFY(main_log_text(app).contains("listening on 127.0.0.1 only"));
  }

  // Passing false makes a world whose vMix cannot be reached.
  void vmix_closed_shows_offline() {
    ClassicWorld world(false);
    BeaconryApp& app = world.app();
    QTRY_VERIFY_WITH_TIMEOUT(
        main_pill_shows(app.widgets().vmix_pill, "vMix: Offline", "PillBad.TLabel"), 10000);
    // With vMix offline, recording is shown in the neutral style, not the bad one: nothing is
    // known to be wrong with the recording itself.
    QVERIFY(main_pill_shows(app.widgets().recording_pill, "Recording: Off", "Pill.TLabel"));
    QVERIFY(world.settle());
  }

  void network_pill_from_its_own_monitor() {
    for (const bool available : {true, false}) {
      ClassicWorld world;
      // Held by shared pointer so that copies of the callback advance one count, and so that it
      // lives as long as any copy does.
      auto sent = std::make_shared<std::uint64_t>(0);
      BeaconryApp& app = world.app([&](BeaconryAppOptions& o) {
        // Each reading adds 250000 to the first total and 500000 to the second, so two readings
        // always differ. The rate also depends on the time between them, so the pattern below
        // checks the text's form and not its numbers.
        o.network_counters = [available, sent]() -> std::optional<NetworkTotals> {
          if (!available)
            return std::nullopt;
          *sent += 250000;
          return NetworkTotals{*sent, *sent * 2};
        };
      });
      QLabel* pill = app.widgets().network_pill;
      if (available) {
        const QRegularExpression reading(
            QStringLiteral(R"(^Net: up \d+\.\d / down \d+\.\d Mbps$)"));
        QTRY_VERIFY(reading.match(pill->text()).hasMatch() &&
                    ThemeManager::style_of(pill) == "PillOk.TLabel");
      } else {
        QTRY_VERIFY(main_pill_shows(pill, "Net: unavailable", "PillBad.TLabel"));
      }
      QVERIFY(world.settle());
    }
  }

  // Hide and Show flip the log, and the choice survives a restart.
  void log_visibility_is_kept() {
    ClassicWorld world;
    {
      BeaconryApp& app = world.app();
      QVERIFY(world.settle());
      const auto& w = app.widgets();
      app.ui_log("first line");
      QVERIFY(main_log_text(app).contains("first line"));
      QTest::mouseClick(w.log_clear, Qt::LeftButton);
      QCOMPARE(main_log_text(app), QString());
      QVERIFY(w.log_card->isVisibleTo(app.root()));
      QVERIFY(!w.log_show->isVisibleTo(app.root()));
      QTest::mouseClick(w.log_hide, Qt::LeftButton);
      QVERIFY(!w.log_card->isVisibleTo(app.root()));
      QVERIFY(w.log_show->isVisibleTo(app.root()));
      QCOMPARE(w.log_show->text(), QString::fromUtf8("\u25B6  Show status log"));
      // Close, wait for the workers, then destroy the window, so no worker is left running when it
      // goes. The inner scope ends the references to the old window and its widgets before a
      // second one is built on the same data directory.
      app.on_close();
      QVERIFY(app.wait_for_workers(std::chrono::seconds(20)));
      world.window.reset();
    }
    CLASSIC_JSON_EQ(
        classic_json_file(world.dir.path() / "data" / "settings.json")["appearance"]["show_log"],
        Json(false));
    BeaconryApp& again = world.app();
    QVERIFY(!again.log_visible());
    QVERIFY(!again.widgets().log_card->isVisibleTo(again.root()));
    QTest::mouseClick(again.widgets().log_show, Qt::LeftButton);
    QVERIFY(again.widgets().log_card->isVisibleTo(again.root()));
    CLASSIC_JSON_EQ(
        classic_json_file(world.dir.path() / "data" / "settings.json")["appearance"]["show_log"],
        Json(true));
  }

  // The secondary buttons re-flow by width: one per row when narrow, as
  // many as fit (at most eight) when wide.
  void secondary_buttons_reflow() {
    // 158 is the width one column needs: 300 holds 1, 316 is exactly 2, 700 holds 4 with some left
    // over, and 5000 would hold 31 but stops at 8.
    ReflowGrid grid(158);
    for (int i = 0; i < 8; ++i)
      grid.add_widget(new QPushButton(QString::number(i)));
    QCOMPARE(grid.columns_for(300), 1);
    QCOMPARE(grid.columns_for(316), 2);
    QCOMPARE(grid.columns_for(700), 4);
    QCOMPARE(grid.columns_for(5000), 8);
    // A width too small to be real, as before the first layout, is replaced by the grid's size
    // hint.
    QCOMPARE(grid.columns_for(1), grid.columns_for(grid.sizeHint().width()));
    grid.resize(300, 400);
    grid.show();
    QTRY_COMPARE(grid.columns(), 1);
    // These pointers are used again after the next resize, which relies on the re-flow moving the
    // same buttons and not recreating them.
    const auto* first = grid.children_in_order()[0];
    const auto* second = grid.children_in_order()[1];
    QTRY_VERIFY(second->geometry().top() > first->geometry().top());
    grid.resize(1400, 400);
    QTRY_COMPARE(grid.columns(), 8);
    QTRY_COMPARE(second->geometry().top(), first->geometry().top());
    QVERIFY(second->geometry().left() > first->geometry().right());

    ClassicWorld world;
    BeaconryApp& app = world.app();
    app.root()->resize(1400, 760);
    app.root()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.root()));
    QTRY_COMPARE(app.widgets().secondary_grid->columns(), 8);
    app.root()->resize(820, 760);
    // The expected count comes from the grid's actual width, since margins make it differ from the
    // window's. Even the full 820 would give only 5 columns.
    QTRY_COMPARE(app.widgets().secondary_grid->columns(),
                 app.widgets().secondary_grid->width() / 158);
    QVERIFY(app.widgets().secondary_grid->columns() < 8);
    QVERIFY(world.settle());
  }

  // At 820 by 560, the smallest size the window allows, the other areas must not squeeze the
  // editor below 210 pixels.
  void editor_keeps_its_minimum_height() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    app.root()->resize(820, 560);
    app.root()->show();
    QVERIFY(QTest::qWaitForWindowExposed(app.root()));
    QVERIFY(app.widgets().editor_scroll->height() >= 210);
    QVERIFY(world.settle());
  }
};

CLASSIC_TEST(MainWindowTest);

}  // namespace beaconry::testing

#include "main_window_test.moc"
