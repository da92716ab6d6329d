// The classic settings window against the fakes: its tabs in both modes,
// what each save runs and shows, and where a typed stream key may go.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>

#include "app/classic/facebook_settings_tab.h"
#include "app/classic/settings_window.h"
#include "classic/classic_test_registry.h"
#include "classic/classic_world.h"
#include "foundation/json_file.h"
#include "foundation/json_parse.h"

namespace beaconry::testing {

namespace {

// The pointer comes from a fresh lookup after the app has been asked for the tab, so a test can
// compare the results of two openings to tell a raised window from a newly built one.
SettingsWindow* open_settings(BeaconryApp& app, const std::string& tab) {
  app.open_settings_window(tab);
  return find_settings_window(app);
}

// The search is recursive and goes by type alone, so it gives the window's main tabs just as long
// as no other QTabWidget inside the window is met first.
QTabWidget* tabs_of(SettingsWindow* window) {
  return window->findChild<QTabWidget*>();
}

// The tab page whose label is `label`.
QWidget* settings_page(SettingsWindow* window, const QString& label) {
  QTabWidget* tabs = tabs_of(window);
  for (int i = 0; i < tabs->count(); ++i) {
    // The match is exact, including case. A tab that gets a new label must be renamed in the tests
    // that ask for it too, or they receive the nullptr below.
    if (tabs->tabText(i) == label)
      return tabs->widget(i);
  }
  return nullptr;
}

// Every text the window shows: labels, buttons, fields, and the main window's log.
QString everything_shown(BeaconryApp& app) {
  QStringList texts;
  // allWidgets covers the whole process and includes hidden widgets, so the text on tabs that are
  // not in front is collected as well.
  for (QWidget* root : QApplication::allWidgets()) {
    if (auto* label = qobject_cast<QLabel*>(root))
      texts << label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(root))
      texts << button->text();
    // text() returns the real characters even where the screen shows dots, so a masked field would
    // look like a leak if it were read here. A secret that lands in a field with normal echo is
    // still caught.
    if (auto* line = qobject_cast<QLineEdit*>(root); line && line->echoMode() == QLineEdit::Normal)
      texts << line->text();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(root))
      texts << plain->toPlainText();
  }
  // Taken by name as well, so the log is covered whatever class of widget holds it. A repeat does
  // no harm, because callers look for substrings.
  texts << app.widgets().log_text->toPlainText();
  return texts.join('\n');
}

// Matching by substring lets a test quote the fixed start of a status line and leave out a part
// that may vary. Hidden labels count too, the first match wins, and nullptr means that no label
// below the root has the text.
QLabel* label_containing(QWidget* root, const QString& text) {
  for (QLabel* label : root->findChildren<QLabel*>()) {
    if (label->text().contains(text))
      return label;
  }
  return nullptr;
}

// clear() comes first because insert() adds at the cursor. insert() also validates the result and
// counts as an edit, whereas setText() would reset the field's modified flag, so a form that asks
// what was edited sees the same as after real typing.
void type_into(QLineEdit* field, const QString& text) {
  field->clear();
  field->insert(text);
}

// A field of the settings form, by its name.
QLineEdit* form_field(BeaconryApp& app, const char* name) {
  // The cast gives nullptr when the name belongs to another kind of widget. Tests look the field
  // up at each use instead of keeping the pointer, since closing and reopening the window builds
  // new widgets.
  return qobject_cast<QLineEdit*>(app.settings_form().widget(name));
}

}  // namespace

// A test that needs the app makes its own ClassicWorld, so settings, keys and recorded dialogs do
// not carry over to the next. Settings that the app should start with are written before
// world.app() is called. A click on a save button that should store something is followed by
// world.settle() before the stored value is read; the appearance choices are read straight away,
// because they apply at once.
class SettingsWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // Goes through the window's life once per theme: build, raise on another tab, ignore an unknown
  // key, close and build again. A failed check leaves the slot at once, so a failure in light mode
  // keeps the dark round from running.
  void builds_in_both_modes_and_opens_once() {
    for (const char* mode : {"light", "dark"}) {
      ClassicWorld world;
      // Stored before world.app() is called, so the mode is already in the settings when the app
      // comes into use. The palette check below then compares the window with that theme.
      world.state->settings_manager().set_appearance({{"theme", mode}});
      BeaconryApp& app = world.app();
      SettingsWindow* window = open_settings(app, "stream");
      QVERIFY(window != nullptr);
      QCOMPARE(window->windowTitle(), QStringLiteral("Orvane Beaconry Settings"));
      QCOMPARE(window->minimumSize(), QSize(720, 520));
      QCOMPARE(window->size(), QSize(900, 760));
      // A widget with a parent is normally drawn inside it. These two checks together ask for a
      // window of its own that the main window still owns, and so destroys along with itself.
      QVERIFY(window->isWindow());
      QCOMPARE(window->parentWidget(), app.root());
      QCOMPARE(window->palette().color(QPalette::Window), app.theme().qcolor("bg"));
      QTabWidget* tabs = tabs_of(window);
      QStringList labels;
      for (int i = 0; i < tabs->count(); ++i)
        labels << tabs->tabText(i);
      // The lists are compared whole, so the order counts as well as the names. Labels are not the
      // keys that open tabs: the tests pair "stream" with Stream Preset, "destinations" with vMix
      // Destinations and "companion" with Stream Deck API.
      QCOMPARE(labels, QStringList({"Facebook", "YouTube", "Stream Preset", "vMix Destinations",
                                    "Appearance", "Instagram", "TikTok", "Stream Deck API"}));
      QCOMPARE(window->current_tab(), std::string("stream"));

      // A second opening raises the same window on the asked tab; a key that
      // names no tab leaves the current one.
      QCOMPARE(open_settings(app, "companion"), window);
      QCOMPARE(window->current_tab(), std::string("companion"));
      QCOMPARE(open_settings(app, "nonsense"), window);
      app.open_settings_window();
      QCOMPARE(window->current_tab(), std::string("companion"));
      // Counts the windows below the main one, so an extra window hidden behind the first would be
      // caught even though the pointers above are equal.
      QCOMPARE(app.root()->findChildren<SettingsWindow*>().size(), 1);

      // "Facebook Setup" on the main window brings the Facebook tab forward.
      app.widgets().actions.at("Facebook Setup")->click();
      QCOMPARE(window->current_tab(), std::string("facebook"));

      // Closed, a new opening builds a fresh window.
      window->close();
      SettingsWindow* again = open_settings(app, "");
      QVERIFY(again != nullptr && again != window);
      // An empty key on a fresh window shows Facebook, the first tab in the list above.
      QCOMPARE(again->current_tab(), std::string("facebook"));
      QVERIFY(world.settle());
    }
  }

  // A whole number is limited to the range 1 to 5, and text that is not one gives the fallback:
  // "9" becomes 5, "0" and "-3" become 1, and "3.5" with fallback 2 gives 2. Blanks around the
  // number and a plus sign are accepted. The very long row of nines ends at its fallback 1 and not
  // at the limit 5, so a number too big to read is not treated as merely a large one.
  void destination_numbers_are_whole_and_limited() {
    // "abc" appears with fallback 1 and again with 2, so an answer that is fixed at 1 cannot pass.
    const struct {
      const char* text;
      int fallback;
      int expected;
    } cases[] = {
        {"9", 1, 5},   {"0", 1, 1},  {"abc", 1, 1}, {"abc", 2, 2}, {"", 2, 2},
        {" 4 ", 1, 4}, {"-3", 2, 1}, {"3.5", 2, 2}, {"+3", 1, 3},  {"99999999999999999999", 1, 1}};
    for (const auto& c : cases)
      QCOMPARE(destination_from_text(c.text, c.fallback), c.expected);
  }

  // Reads the saved values back at two levels, the state's working copy and profiles.json on disk,
  // and then sends the YouTube address on to the vMix fake.
  void save_destinations_writes_the_profile() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "destinations");
    QWidget* page = settings_page(window, "vMix Destinations");
    const auto spins = page->findChildren<QSpinBox*>();
    // The boxes come in the order of the object tree, and the checks below take the first as
    // YouTube's and the second as Facebook's. The count guards that pairing against another spin
    // box on the page.
    QCOMPARE(spins.size(), 2);
    // Two different values, both within 1 to 5, so that crossed fields would show up in the
    // comparison.
    spins[0]->setValue(4);
    spins[1]->setValue(5);
    page->findChild<QCheckBox*>()->setChecked(true);
    // The blanks around both addresses are there to be trimmed; the comparisons below expect them
    // gone.
    type_into(form_field(app, "youtube_stream_server_url"), "  rtmp://a.rtmp.youtube.com/live2  ");
    type_into(form_field(app, "facebook_stream_server_url"), " rtmps://fb.example.test:443/rtmp/ ");
    find_button(page, "Save Destinations")->click();
    QVERIFY(world.settle());
    const ProfileRecord copy = world.state->working_copy();
    QCOMPARE(copy.youtube_vmix_destination, std::int64_t(4));
    QCOMPARE(copy.facebook_vmix_destination, std::int64_t(5));
    QVERIFY(copy.auto_push_vmix_destinations);
    QCOMPARE(QString::fromStdString(copy.youtube_stream_server_url),
             QStringLiteral("rtmp://a.rtmp.youtube.com/live2"));
    QCOMPARE(QString::fromStdString(copy.facebook_stream_server_url),
             QStringLiteral("rtmps://fb.example.test:443/rtmp/"));
    const Json saved = parse_json_value(read_file(world.dir.path() / "data" / "profiles.json"));
    // The closing quote is part of the searched text, so the stored string has to end right there.
    // A trailing blank on disk would fail the check.
    QVERIFY(saved.dump().find("rtmp://a.rtmp.youtube.com/live2\"") != std::string::npos);
    QVERIFY(world.dialogs->of_kind("warning").empty());

    // "Push Destinations" is the main window's: the YouTube destination reaches vMix.
    app.widgets().youtube_toggle->setChecked(true);
    // The push is given a platform that is switched on and has a key, as well as the address and
    // number saved above.
    world.state->set_stream_key("youtube", "yt-push-key");
    find_button(page, "Push Destinations")->click();
    QVERIFY(world.settle());
    // Destination numbers start at 1 for the user and at 0 in the fake, so the saved 4 is looked
    // up as 3.
    QCOMPARE(world.vmix.destination_url(3).value_or(""),
             std::string("rtmp://a.rtmp.youtube.com/live2"));
  }

  // Three worlds are compared. vMix on this computer shows both numbers and has no preset path,
  // vMix switched off hides the numbers, and vMix on another computer shows both and adds the
  // path. The blocks end each world before the next one is built.
  void destination_numbers_follow_the_encoders_in_use() {
    const auto shown_spins = [](QWidget* page) {
      int visible = 0;
      // isVisibleTo(page) tells whether a box would show if the page did. isVisible() would also
      // depend on the window and tab being on screen, which is not the question here.
      for (QSpinBox* spin : page->findChildren<QSpinBox*>())
        visible += spin->isVisibleTo(page) ? 1 : 0;
      return visible;
    };
    {
      ClassicWorld world;  // vMix on this computer
      BeaconryApp& app = world.app();
      QWidget* page = settings_page(open_settings(app, "destinations"), "vMix Destinations");
      QCOMPARE(shown_spins(page), 2);
      QVERIFY(page->findChild<QLineEdit*>("vmix_preset_path") == nullptr);
    }
    {
      ClassicWorld world;
      world.state->apply_current_values({{"vmix_enabled", false}});
      BeaconryApp& app = world.app();
      QWidget* page = settings_page(open_settings(app, "destinations"), "vMix Destinations");
      QCOMPARE(shown_spins(page), 0);
      QVERIFY(find_button(page, "Set YouTube Key")->isVisibleTo(page));
      QVERIFY(page->findChild<QLineEdit*>("vmix_preset_path") == nullptr);
      QWidget* facebook = settings_page(find_settings_window(app), "Facebook");
      QVERIFY(label_containing(facebook, "Facebook stream key: Missing   |   A stream key") !=
              nullptr);
      // find_button still returns the hidden button, so this checks its visibility. The preset
      // path above is the other case: there the field is not made at all.
      QVERIFY(!find_button(facebook, "Push Facebook to vMix")->isVisibleTo(facebook));
    }
    {
      ClassicWorld world(true, {}, false);  // vMix is another computer
      BeaconryApp& app = world.app();
      QWidget* page = settings_page(open_settings(app, "destinations"), "vMix Destinations");
      QCOMPARE(shown_spins(page), 2);
      auto* preset = page->findChild<QLineEdit*>("vmix_preset_path");
      QVERIFY(preset != nullptr);
      QCOMPARE(preset->text(),
               QStringLiteral("C:\\Users\\Public\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix"));
      // The path is one on the vMix computer, so it is kept as text. The saved value must match
      // what was typed, drive letter and backslashes included.
      type_into(preset, "D:\\Church\\Dirided_Arevaz.vmix");
      find_button(page, "Save Destinations")->click();
      QVERIFY(world.settle());
      QCOMPARE(text_of(world.state->get_vmix_settings(), "preset_path"),
               std::string("D:\\Church\\Dirided_Arevaz.vmix"));
    }
  }

  // A scripted prompt plays the user through a cancel, an empty answer and a real key. Once both
  // platforms have a key, the places where one could surface are searched: widgets, the log file,
  // the recent log entries, the files in the world's folder and the recorded dialogs.
  void stream_keys_are_masked_stored_and_never_shown() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    std::vector<std::pair<QString, bool>> asked;
    app.dialogs().ask_text = [&](QWidget*, const QString& title, const QString& prompt,
                                 bool masked) -> std::optional<QString> {
      asked.emplace_back(title + "|" + prompt, masked);
      // The question has just been added, so the size is the number of this call: 1 cancels, 2
      // returns an empty string, and from 3 on the key is returned.
      if (asked.size() == 1)
        return std::nullopt;  // cancelled
      if (asked.size() == 2)
        return QString();  // nothing typed
      return QStringLiteral("live_7788_SECRETKEY_zz");
    };
    SettingsWindow* window = open_settings(app, "destinations");
    QWidget* page = settings_page(window, "vMix Destinations");
    for (int i = 0; i < 3; ++i) {
      find_button(page, "Set YouTube Key")->click();
      QVERIFY(world.settle());
    }
    // One question per click: neither a cancel nor an empty answer makes the app ask again by
    // itself.
    QCOMPARE(asked.size(), std::size_t(3));
    QCOMPARE(asked[0].first, QStringLiteral("Stream Key|Youtube stream key:"));
    QVERIFY(asked[0].second);
    // Cancelled and empty stored nothing; the third did.
    const auto profile = world.state->active_profile_name();
    const CredentialManager& store = world.state->credential_manager();
    QCOMPARE(store.get_stream_key(profile, "youtube").value_or(""),
             std::string("live_7788_SECRETKEY_zz"));
    // A key stored under the wrong platform would show up here.
    QVERIFY(!store.get_stream_key(profile, "facebook").has_value());

    // The first prompt has to be replaced, because its count is already past 2 and it would go on
    // answering with the YouTube key.
    app.dialogs().ask_text = [&](QWidget*, const QString& title, const QString& prompt,
                                 bool masked) -> std::optional<QString> {
      asked.emplace_back(title + "|" + prompt, masked);
      return QStringLiteral("FB-1234-SECRETKEY");
    };
    find_button(page, "Set Facebook Key")->click();
    QVERIFY(world.settle());
    QCOMPARE(asked.back().first, QStringLiteral("Stream Key|Facebook stream key:"));
    QCOMPARE(store.get_stream_key(profile, "facebook").value_or(""),
             std::string("FB-1234-SECRETKEY"));

    // Reopened, the key status says Saved; no key is in any text, log or file.
    window->close();
    window = open_settings(app, "destinations");
    QVERIFY(label_containing(window, "YouTube key: Saved    Facebook key: Saved") != nullptr);
    // Collected after the reopening, when both keys are stored, so a field that was filled again
    // from the store would be included.
    const QString shown = everything_shown(app);
    const std::string log = read_file(world.dir.path() / "beaconry.log");
    const std::string ring = world.state->get_recent_logs().dump();
    for (const char* key : {"live_7788_SECRETKEY_zz", "FB-1234-SECRETKEY"}) {
      QVERIFY2(!shown.contains(key), key);
      QVERIFY(log.find(key) == std::string::npos);
      QVERIFY(ring.find(key) == std::string::npos);
      // The credential manager returned both keys above, so they are stored; still, no file below
      // the world's folder may contain them. Files are read as raw bytes, whatever their format.
      for (const auto& entry : std::filesystem::recursive_directory_iterator(world.dir.path()))
        if (entry.is_regular_file())
          QVERIFY2(read_file(entry.path()).find(key) == std::string::npos, entry.path().c_str());
      for (const auto& d : world.dialogs->shown)
        QVERIFY(!d.text.contains(key));
    }
  }

  // Goes through three answers in turn: No, Yes, and Yes with a store that fails. The answer is
  // queued before each click, so that it is ready when the question comes.
  void clear_keys_asks_and_reports_both() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    const std::string profile = world.state->active_profile_name();
    world.state->set_stream_key("youtube", "yt-key-to-clear");
    world.state->set_stream_key("facebook", "fb-key-to-clear");
    SettingsWindow* window = open_settings(app, "destinations");
    QWidget* page = settings_page(window, "vMix Destinations");

    world.dialogs->yes_no_answers = {false};
    find_button(page, "Clear Keys")->click();
    QVERIFY(world.settle());
    QCOMPARE(world.dialogs->of_kind("ask_yes_no").at(0).text,
             QStringLiteral("Clear stored Facebook and YouTube stream keys for this profile?"));
    // After a No the key must still be there. Without this check, its absence further down would
    // not show that the answer made the difference.
    QVERIFY(world.state->credential_manager().get_stream_key(profile, "youtube").has_value());

    world.dialogs->yes_no_answers = {true};
    find_button(page, "Clear Keys")->click();
    QVERIFY(world.settle());
    QVERIFY(!world.state->credential_manager().get_stream_key(profile, "youtube").has_value());
    QVERIFY(!world.state->credential_manager().get_stream_key(profile, "facebook").has_value());
    QVERIFY(world.dialogs->of_kind("warning").empty());

    // A store that refuses: one warning, with the combined sentence.
    world.credentials->set_failure(std::string("the keyring is locked"));
    world.dialogs->yes_no_answers = {true};
    find_button(page, "Clear Keys")->click();
    QVERIFY(world.settle());
    const auto warnings = world.dialogs->of_kind("warning");
    QCOMPARE(warnings.size(), std::size_t(1));
    QCOMPARE(warnings[0].title, QStringLiteral("Orvane Beaconry"));
    QCOMPARE(warnings[0].text, QStringLiteral("Cleared stored stream keys."));
  }

  // The central server's connection is a line that follows the channel's
  // state while the window is open.
  void central_server_state_is_shown_and_followed() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "companion");
    // Found by object name, because its text is what changes. The same pointer is read before and
    // after, which shows that the line is updated in place without a reopening.
    auto* line = window->findChild<QLabel*>("CentralServerStatus");
    QVERIFY(line != nullptr);
    QCOMPARE(line->text(), QStringLiteral("Central server: off"));
    world.state->start_remote_control();  // this world has no client token
    // The new state may reach the label through the event loop, so the macro keeps running the
    // loop and comparing until the text matches or its time is up. A single comparison could still
    // read the old text.
    QTRY_COMPARE(line->text(),
                 QStringLiteral("Central server: off (no central server client token is set)"));
  }

  // A port that is not a number must stop the whole save. After that, a blank host and a valid
  // port go through together.
  void companion_settings_validate_the_port() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "companion");
    QWidget* page = settings_page(window, "Stream Deck API");
    QCOMPARE(form_field(app, "companion_host")->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form_field(app, "companion_port")->text(), QStringLiteral("38788"));
    const std::filesystem::path file = world.dir.path() / "data" / "settings.json";
    // Kept as raw text, so the comparison after the refused save notices even a rewrite that
    // changes nothing but the formatting.
    const std::string before = read_file(file);

    type_into(form_field(app, "companion_port"), "abc");
    find_button(page, "Save Stream Deck API Settings")->click();
    QCOMPARE(world.dialogs->of_kind("warning").size(), std::size_t(1));
    QCOMPARE(world.dialogs->of_kind("warning")[0].text,
             QStringLiteral("The Stream Deck API port must be a number."));
    QCOMPARE(read_file(file), before);

    type_into(form_field(app, "companion_host"), "   ");
    type_into(form_field(app, "companion_port"), "39001");
    page->findChild<QCheckBox*>()->setChecked(false);
    find_button(page, "Save Stream Deck API Settings")->click();
    QVERIFY(world.settle());
    const Json saved = world.state->settings_manager().get_companion_api_settings();
    // Comparing the dumps checks the object as a whole: no extra keys, and the port as the number
    // 39001, not as a string.
    QCOMPARE(saved.dump(),
             Json({{"enabled", false}, {"host", "127.0.0.1"}, {"port", 39001}}).dump());
    QVERIFY(parse_json_value(read_file(file))["companion_api"]["port"] == 39001);
    QVERIFY(app.widgets().log_text->toPlainText().contains(
        "Saved Stream Deck API settings. Restart the app to apply host/port changes."));
    // Still the single warning from the bad port, so the good save added none.
    QCOMPARE(world.dialogs->of_kind("warning").size(), std::size_t(1));
  }

  void preset_summary_follows_the_choice_and_saves() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "stream");
    QWidget* page = settings_page(window, "Stream Preset");
    auto* combo = page->findChild<QComboBox*>();
    QCOMPARE(combo->currentText(), QStringLiteral("FHD 1080p - 7 Mbps"));
    QVERIFY(label_containing(page,
                             "Encode size: 1920x1080 | Video bitrate: 7000 kbps | Audio "
                             "bitrate: 128 kbps") != nullptr);
    // In a list that cannot be edited, this selects the entry with that text and does nothing if
    // there is none. The summary has to follow before anything is saved.
    combo->setCurrentText("4K 2160p - 10 Mbps");
    QVERIFY(label_containing(page,
                             "Encode size: 3840x2160 | Video bitrate: 10000 kbps | Audio "
                             "bitrate: 192 kbps") != nullptr);
    find_button(page, "Save Preset")->click();
    QVERIFY(world.settle());
    QCOMPARE(world.state->working_copy().stream_preset, std::string("4K 2160p - 10 Mbps"));
    // The bitrate is stored beside the preset's name, so choosing the 10 Mbps preset also sets
    // 10000 kbps.
    QCOMPARE(world.state->working_copy().stream_video_bitrate_kbps, std::int64_t(10000));
    QVERIFY(app.widgets().preset_pill->text().contains("10000 kbps"));
    QVERIFY(world.dialogs->of_kind("warning").empty());
  }

  void youtube_tab_saves_only_what_was_typed() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "youtube");
    QWidget* page = settings_page(window, "YouTube");
    // Matched just up to "Packages: ", so the test does not depend on what comes after it.
    QVERIFY(label_containing(
                page, "Configured: No | Connected: No | Token saved: No | Packages: ") != nullptr);
    // A snapshot of the whole credential store. Saving with blank client fields must not add,
    // change or remove an entry.
    const auto entries_before = world.credentials->entries();
    type_into(form_field(app, "youtube_broadcast_id"), "  bc-42  ");
    page->findChild<QCheckBox*>()->setChecked(false);
    find_button(page, "Save YouTube Setup")->click();
    QVERIFY(world.settle());
    QCOMPARE(world.state->working_copy().youtube_broadcast_id, std::string("bc-42"));
    QVERIFY(!world.state->working_copy().youtube_auto_select_broadcast);
    QCOMPARE(world.credentials->entries(), entries_before);  // no client pair written

    // Connect runs the same save first, and shows the sign-in's failure.
    type_into(form_field(app, "youtube_broadcast_id"), "bc-43");
    find_button(page, "Connect YouTube")->click();
    QVERIFY(world.settle());
    // No other button saved bc-43, so finding it here shows that Connect stored it and that the
    // failed sign-in did not undo the save.
    QCOMPARE(world.state->working_copy().youtube_broadcast_id, std::string("bc-43"));
    const auto warnings = world.dialogs->of_kind("warning");
    QCOMPARE(warnings.size(), std::size_t(1));
    QVERIFY(warnings[0].text.startsWith("No Google app identity is available."));

    // A typed client pair is saved, and reads blank when reopened.
    type_into(form_field(app, "youtube_client_id"), "cid.apps.googleusercontent.com");
    type_into(form_field(app, "youtube_client_secret"), "GOCSPX-typed-secret");
    find_button(page, "Save YouTube Setup")->click();
    QVERIFY(world.settle());
    QVERIFY(world.state->youtube_oauth().get_status()["configured"] == true);
    window->close();
    window = open_settings(app, "youtube");
    // The secret is not put back into the field; the "Configured: Yes" line is what tells the user
    // that it is kept.
    QVERIFY(form_field(app, "youtube_client_secret")->text().isEmpty());
    QVERIFY(label_containing(window, "Configured: Yes") != nullptr);
    QVERIFY(!everything_shown(app).contains("GOCSPX-typed-secret"));
  }

  // Instagram is first saved with both fields empty, which must warn, and then with values. TikTok
  // follows in the same window, and a reopening at the end checks that neither secret comes back
  // on screen.
  void platform_setups_save_through_the_state() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "instagram");
    QWidget* instagram = settings_page(window, "Instagram");
    QVERIFY(
        label_containing(instagram, "Configured: No | Account ID saved: No | Connected: Not yet") !=
        nullptr);
    find_button(instagram, "Save Instagram Setup")->click();
    QVERIFY(world.settle());
    QCOMPARE(world.dialogs->of_kind("warning").at(0).text,
             QStringLiteral("Instagram App ID and App Secret are required."));
    type_into(form_field(app, "instagram_app_id"), " 9001 ");
    type_into(form_field(app, "instagram_app_secret"), "ig-secret-value-77");
    find_button(instagram, "Save Instagram Setup")->click();
    QVERIFY(world.settle());
    QVERIFY(world.state->instagram().get_status()["configured"] == true);
    QVERIFY(
        app.widgets().log_text->toPlainText().contains("Saved Instagram/Meta app setup locally."));

    // This page is used without being brought forward. The window holds all its pages from the
    // start, so fields and buttons work while the Instagram tab is in front.
    QWidget* tiktok = settings_page(window, "TikTok");
    type_into(form_field(app, "tiktok_client_key"), "tt-key");
    type_into(form_field(app, "tiktok_client_secret"), "tt-secret-value-88");
    find_button(tiktok, "Save TikTok Setup")->click();
    QVERIFY(world.settle());
    QVERIFY(world.state->tiktok().get_status()["configured"] == true);
    // The count is still 1, from the empty Instagram save, so neither of the later saves warned.
    QCOMPARE(world.dialogs->of_kind("warning").size(), std::size_t(1));
    window->close();
    window = open_settings(app, "tiktok");
    QVERIFY(label_containing(settings_page(window, "TikTok"),
                             "Configured: Yes | Connected: Not yet") != nullptr);
    QVERIFY(form_field(app, "tiktok_client_key")->text().isEmpty());
    const QString shown = everything_shown(app);
    QVERIFY(!shown.contains("ig-secret-value-77") && !shown.contains("tt-secret-value-88"));
  }

  void appearance_choices_apply_at_once() {
    ClassicWorld world;
    BeaconryApp& app = world.app();
    SettingsWindow* window = open_settings(app, "appearance");
    QWidget* page = settings_page(window, "Appearance");
    std::map<QString, QRadioButton*> radios;
    for (QRadioButton* radio : page->findChildren<QRadioButton*>())
      radios[radio->text()] = radio;
    // Indexing a map with a missing text inserts a null pointer, so the check below catches a
    // renamed choice before one is used.
    QRadioButton* system = radios["Match desktop"];
    QRadioButton* light = radios["Light"];
    QRadioButton* dark = radios["Dark"];
    QVERIFY(system && light && dark);
    // The saved mode shows as chosen; a choice applies and saves at once.
    QCOMPARE(QString::fromStdString(app.theme().mode()), QStringLiteral("dark"));
    QVERIFY(dark->isChecked());
    system->click();
    QCOMPARE(QString::fromStdString(app.theme().mode()), QStringLiteral("system"));
    QVERIFY(!app.theme().is_dark());  // the world's desktop prefers light
    light->click();
    QCOMPARE(text_of(world.state->settings_manager().get_appearance_settings(), "theme"),
             std::string("light"));
    // The main window's theme button moves the choice too.
    app.widgets().theme_button->click();
    QVERIFY(app.theme().is_dark());
    QVERIFY(dark->isChecked() && !light->isChecked());
    QCOMPARE(text_of(world.state->settings_manager().get_appearance_settings(), "theme"),
             std::string("dark"));

    auto* show_log = page->findChild<QCheckBox*>();
    QVERIFY(show_log->isChecked());
    // setChecked() emits toggled but not clicked, so a box wired just to clicked would fail here.
    show_log->setChecked(false);
    QVERIFY(!app.log_visible());
    QVERIFY(world.state->settings_manager().get_appearance_settings()["show_log"] == false);
    // The main window's own control brings the log back, and the box on the open page has to
    // follow it.
    app.widgets().log_show->click();
    QVERIFY(show_log->isChecked());
    QVERIFY(world.settle());
  }

  // Each mode paints the window in its own palette; with
  // ORVANE_CLASSIC_SCREENSHOTS set, the Facebook and vMix Destinations tabs
  // are saved there side by side as classic-settings-<mode>.png.
  void renders_in_both_modes() {
    // Declared outside the loop, so the light picture outlives its world and can be compared with
    // the dark one.
    std::map<std::string, QImage> shots;
    for (const char* mode : {"light", "dark"}) {
      ClassicWorld world;
      world.state->settings_manager().set_appearance({{"theme", mode}});
      BeaconryApp& app = world.app();
      SettingsWindow* window = open_settings(app, "facebook");
      // Tall enough for the whole Facebook tab.
      window->resize(900, 1400);
      // Lets the event loop carry out the resize and its layout before the picture is taken.
      QTest::qWait(50);
      const QImage facebook = window->grab().toImage();
      window->resize(900, 760);
      window->show_tab("destinations");
      QTest::qWait(50);
      const QImage destinations = window->grab().toImage();
      // Sampled three pixels in from the bottom left corner, where the window's plain background
      // is expected.
      QCOMPARE(facebook.pixelColor(3, facebook.height() - 3), app.theme().qcolor("bg"));
      QCOMPARE(destinations.pixelColor(3, destinations.height() - 3), app.theme().qcolor("bg"));
      // At one pixel per unit this is 900 + 900 + 20 = 1820 wide and 1400 high. The shorter
      // destinations picture is drawn from the top, and the border colour shows in the gap and
      // below it.
      QImage both(facebook.width() + destinations.width() + 20, facebook.height(),
                  QImage::Format_RGB32);
      both.fill(app.theme().qcolor("border"));
      QPainter painter(&both);
      painter.drawImage(0, 0, facebook);
      painter.drawImage(facebook.width() + 20, 0, destinations);
      // Ended by hand, because the image is copied into the map while the painter is still in
      // scope.
      painter.end();
      shots[mode] = both;
      QVERIFY(world.settle());
    }
    QVERIFY(shots["light"] != shots["dark"]);
    // Without the variable nothing is written. The folder must already exist, since QImage::save
    // does not create it, and a save that fails also fails the test.
    if (const char* dir = std::getenv("ORVANE_CLASSIC_SCREENSHOTS")) {
      for (const auto& [mode, image] : shots)
        QVERIFY(
            image.save(QDir(dir).filePath(QString("classic-settings-%1.png").arg(mode.c_str()))));
    }
  }
};

// The class is declared in a .cpp file, so the moc output for its Q_OBJECT is included below;
// without it the test slots could not be found and run.
CLASSIC_TEST(SettingsWindowTest);

}  // namespace beaconry::testing

#include "settings_window_test.moc"
