// The theme manager: modes, the system preference, named styles as they
// render, registered widgets across switches, and no colour outside it.
#include <gio/gio.h>
#undef signals

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "app/classic/theme_manager.h"
#include "classic/classic_test_registry.h"

namespace beaconry::testing {

// Colour values written outside the theme manager, one finding per line.
QStringList colour_literals_in(const QString& text) {
  // A quoted hex colour, a QColor built from numbers or text, a named colour
  // constant, or a CSS colour function.
  static const QRegularExpression pattern(QStringLiteral(
      "(\"[^\"\\n]*#[0-9a-fA-F]{3}(?:[0-9a-fA-F]{3})?(?:[0-9a-fA-F]{2})?\\b)"
      "|\\bQColor\\s*\\(\\s*(?:\\d|\")"
      "|\\bQt::(?:white|black|red|green|blue|cyan|magenta|yellow|gray|darkGray|lightGray"
      "|darkRed|darkGreen|darkBlue)\\b"
      "|\\brgba?\\s*\\(|\\bQColorConstants::"));
  // Each line is matched by itself and yields at most one finding. The word boundary after the
  // digits decides which lengths count: "#abc" and "#1f6feb" match, but "#1234" does not, because
  // a digit follows the first three.
  QStringList findings;
  const QStringList lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    // Lines are numbered from 1. The line's text is filled in last, so a "%1" or "%2" inside it is
    // not taken for a placeholder.
    if (pattern.match(lines[i]).hasMatch())
      findings << QStringLiteral("%1: %2").arg(i + 1).arg(lines[i].trimmed());
  }
  return findings;
}

namespace {

// Renders the widget with its children and reads one pixel. A null point, which is also what (0,
// 0) is, means the centre, so a corner has to be asked for as (1, 1).
QColor theme_pixel(QWidget* widget, QPoint at = {}) {
  const QImage image = widget->grab().toImage();
  if (at.isNull())
    at = QPoint(image.width() / 2, image.height() / 2);
  return image.pixelColor(at);
}

// The portal answering color-scheme with `value`, in a child process of this
// program on the same session bus.
class FakePortal {
 public:
  explicit FakePortal(int value) {
    // Runs this same executable again with "--fake-portal" and the value as its arguments. start()
    // does not wait, so wait_registered() has to succeed before the portal is relied on.
    process_.setProgram(QCoreApplication::applicationFilePath());
    process_.setArguments({QStringLiteral("--fake-portal"), QString::number(value)});
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start();
  }
  // Waiting for the exit matters: the bus frees the name once its owner is gone, and the next
  // FakePortal claims the same name.
  ~FakePortal() {
    process_.kill();
    process_.waitForFinished(5000);
  }
  // Asks the bus up to 1000 times, 10 ms apart, so about ten seconds at most. It gives up early
  // once the child has ended, since the name can then no longer appear.
  bool wait_registered() {
    QDBusConnectionInterface* daemon = QDBusConnection::sessionBus().interface();
    const QString name = QStringLiteral("org.freedesktop.portal.Desktop");
    for (int i = 0; i < 1000; ++i) {
      if (daemon->isServiceRegistered(name).value())
        return true;
      if (process_.state() == QProcess::NotRunning)
        return false;
      // qWait() runs the event loop, which lets the process object notice that its child has
      // ended.
      QTest::qWait(10);
    }
    return false;
  }

 private:
  QProcess process_;
};

// Setting the value only hands it to the backend, and the sync waits until pending writes are
// done, so a lookup right after the call sees the new value. g_settings_new() ends the program if
// the schema is not installed.
void theme_set_gnome_scheme(const char* value) {
  GSettings* settings = g_settings_new("org.gnome.desktop.interface");
  g_settings_set_string(settings, "color-scheme", value);
  g_settings_sync();
  g_object_unref(settings);
}

}  // namespace

// Wherever a ThemeManager is built, its root widget is declared before it, so the manager is
// destroyed first and its root is alive for as long as it is.
class ThemeManagerTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs modes_and_resolution() once per row. "kept" is the mode the manager holds after
  // construction, "resolved" the palette that apply() picks. An unknown name such as "ocean" is
  // kept as "system" and then follows the desktop to dark.
  void modes_and_resolution_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("system");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("resolved");
    QTest::newRow("a web theme name") << "ocean"
                                      << "dark"
                                      << "system"
                                      << "dark";
    QTest::newRow("system, desktop dark") << "system"
                                          << "dark"
                                          << "system"
                                          << "dark";
    QTest::newRow("system, no preference") << "system"
                                           << ""
                                           << "system"
                                           << "light";
    QTest::newRow("light over a dark desktop") << "light"
                                               << "dark"
                                               << "light"
                                               << "light";
    QTest::newRow("dark") << "dark"
                          << "light"
                          << "dark"
                          << "dark";
    QTest::newRow("empty") << ""
                           << "light"
                           << "system"
                           << "light";
  }
  void modes_and_resolution() {
    QFETCH(QString, mode);
    QFETCH(QString, system);
    QFETCH(QString, kept);
    QFETCH(QString, resolved);
    QWidget root;
    ThemeManager theme(&root, mode.toStdString());
    // Takes the place of the real desktop lookup, so the rows do not depend on the machine the
    // test runs on.
    theme.set_system_theme_resolver([system] { return system.toStdString(); });
    QCOMPARE(QString::fromStdString(theme.mode()), kept);
    QVERIFY(!theme.is_dark());  // nothing applied yet: the light palette
    QCOMPARE(QString::fromStdString(theme.apply()), resolved);
    QCOMPARE(theme.is_dark(), resolved == "dark");
    QCOMPARE(theme.color("bg"),
             QString::fromStdString((resolved == "dark" ? DARK_PALETTE : LIGHT_PALETTE).at("bg")));
  }

  // Toggling starts from the palette on screen: "system" resolved to dark, so the first toggle
  // gives "light" and the next "dark". Neither leads back to "system"; here set_mode() with an
  // unknown name does.
  void toggle_leaves_system_behind() {
    QWidget root;
    ThemeManager theme(&root, "system");
    theme.set_system_theme_resolver([] { return std::string("dark"); });
    theme.apply();
    theme.toggle();
    QCOMPARE(theme.mode(), std::string("light"));
    QVERIFY(!theme.is_dark());
    theme.toggle();
    QCOMPARE(theme.mode(), std::string("dark"));
    theme.set_mode("plum");
    QCOMPARE(theme.mode(), std::string("system"));
  }

  void unknown_colour_keys() {
    QWidget root;
    ThemeManager theme(&root, "dark");
    theme.apply();
    // An unknown key gives the active palette's text colour, or the caller's fallback when there
    // is one.
    QCOMPARE(theme.color("no_such_key"), QString::fromStdString(DARK_PALETTE.at("fg")));
    QCOMPARE(theme.color("no_such_key", QStringLiteral("fallback")), QStringLiteral("fallback"));
    // "name" is a real palette key but holds no colour, so it is treated like an unknown one.
    QCOMPARE(theme.color("name"), QString::fromStdString(DARK_PALETTE.at("fg")));
    QCOMPARE(theme.color("accent"), QString::fromStdString(DARK_PALETTE.at("accent")));
  }

  void both_palettes_have_every_key() {
    for (const auto* palette : {&LIGHT_PALETTE, &DARK_PALETTE}) {
      // Equal sizes, together with the check that each light key is also in the palette at hand,
      // prove that both have the same keys.
      QCOMPARE(palette->size(), std::size_t(25));
      for (const auto& [key, value] : LIGHT_PALETTE) {
        QVERIFY2(palette->count(key) == 1, key.c_str());
        // "name" holds the palette's name, so it is the one value that need not parse as a colour.
        if (key != "name")
          QVERIFY2(QColor(QString::fromStdString(palette->at(key))).isValid(), key.c_str());
      }
    }
  }

  void style_names_for_status() {
    // The status has three states: not known is muted, true is ok and false is bad. An unset value
    // must not be read as false. The second argument picks the variant for use on a card.
    QCOMPARE(status_style(std::nullopt), std::string("Muted.TLabel"));
    QCOMPARE(status_style(true), std::string("Ok.TLabel"));
    QCOMPARE(status_style(false), std::string("Bad.TLabel"));
    QCOMPARE(status_style(std::nullopt, true), std::string("CardMuted.TLabel"));
    QCOMPARE(status_style(true, true), std::string("CardOk.TLabel"));
    QCOMPARE(status_style(false, true), std::string("CardBad.TLabel"));
    QCOMPARE(pill_style(std::nullopt), std::string("Pill.TLabel"));
    QCOMPARE(pill_style(true), std::string("PillOk.TLabel"));
    QCOMPARE(pill_style(false), std::string("PillBad.TLabel"));
  }

  // The named styles reach the screen, and follow a switch.
  void named_styles_render_in_both_modes() {
    QWidget root;
    auto* layout = new QVBoxLayout(&root);
    // A single blank as text leaves no letter at the centre, so the sampled pixel is the widget's
    // fill.
    auto* accent = new QPushButton(QStringLiteral(" "), &root);
    auto* danger = new QPushButton(QStringLiteral(" "), &root);
    auto* plain = new QPushButton(QStringLiteral(" "), &root);
    auto* pill = new QLabel(QStringLiteral(" "), &root);
    for (QWidget* w : std::initializer_list<QWidget*>{accent, danger, plain, pill})
      layout->addWidget(w);
    // The style names are set before any manager exists, so apply() has to find them on the
    // widgets themselves. The plain button gets no name and shows the default look.
    ThemeManager::set_style(accent, "Accent.TButton");
    ThemeManager::set_style(danger, "Danger.TButton");
    ThemeManager::set_style(pill, "PillOk.TLabel");
    QCOMPARE(ThemeManager::style_of(accent), std::string("Accent.TButton"));
    ThemeManager theme(&root, "light");
    theme.apply();
    root.resize(200, 200);
    root.show();
    QVERIFY(QTest::qWaitForWindowExposed(&root));
    // Light comes twice, so the last turn shows that nothing of the dark palette stays behind.
    for (const char* mode : {"light", "dark", "light"}) {
      theme.set_mode(mode);
      // Lets queued style and repaint events run before the pixels are read.
      QCoreApplication::processEvents();
      const ThemePalette& p = std::string(mode) == "dark" ? DARK_PALETTE : LIGHT_PALETTE;
      QCOMPARE(theme_pixel(accent).name(), QString::fromStdString(p.at("accent")));
      QCOMPARE(theme_pixel(danger).name(), QString::fromStdString(p.at("danger")));
      QCOMPARE(theme_pixel(plain).name(), QString::fromStdString(p.at("surface_alt")));
      QCOMPARE(theme_pixel(pill).name(), QString::fromStdString(p.at("surface")));
      QCOMPARE(theme_pixel(&root, QPoint(1, 1)).name(), QString::fromStdString(p.at("bg")));
    }
  }

  // Registered classic widgets are repainted on every switch; a destroyed
  // one drops out; listeners run in order and a failing one is skipped.
  void registered_widgets_follow_switches() {
    QWidget root;
    ThemeManager theme(&root, "light");
    // register_text() returns the widget it was given. The second argument selects the log's
    // colours and its monospaced font; without it the widget is painted as an ordinary field.
    auto* log = theme.register_text(new QPlainTextEdit(&root), true);
    auto* field = theme.register_text(new QPlainTextEdit(&root));
    auto* list = theme.register_listbox(new QListWidget(&root));
    auto* doomed = theme.register_text(new QPlainTextEdit(&root));
    // This window has no parent, so it cannot inherit from the root and follows a switch only
    // because it is registered.
    QWidget toplevel;
    theme.register_toplevel(&toplevel);
    std::vector<std::string> heard;
    theme.on_change([&](const ThemePalette& p) { heard.push_back("first:" + p.at("name")); });
    theme.on_change([](const ThemePalette&) { throw std::runtime_error("listener failed"); });
    theme.on_change([&](const ThemePalette& p) { heard.push_back("third:" + p.at("name")); });
    // Deleted after registration and before the first switch, so a pointer still held by the
    // manager would be used in the loop below.
    delete doomed;
    for (const char* mode : {"dark", "light", "dark"}) {
      theme.set_mode(mode);
      const ThemePalette& p = std::string(mode) == "dark" ? DARK_PALETTE : LIGHT_PALETTE;
      const auto c = [&](const char* key) { return QColor(QString::fromStdString(p.at(key))); };
      QCOMPARE(log->palette().color(QPalette::Base), c("log_bg"));
      QCOMPARE(log->palette().color(QPalette::Text), c("log_fg"));
      // QFontInfo describes the font really in use, while font() only gives the one requested.
      QVERIFY(QFontInfo(log->font()).fixedPitch());
      QCOMPARE(log->font().pointSize(), 9);
      QCOMPARE(field->palette().color(QPalette::Base), c("field"));
      QCOMPARE(field->palette().color(QPalette::Text), c("fg"));
      QCOMPARE(field->font().pointSize(), 10);
      QCOMPARE(list->palette().color(QPalette::Base), c("field"));
      QCOMPARE(list->palette().color(QPalette::Highlight), c("select_bg"));
      QCOMPARE(toplevel.palette().color(QPalette::Window), c("bg"));
      QCOMPARE(root.palette().color(QPalette::Window), c("bg"));
    }
    // The monospaced text as it renders, not only as it is set.
    log->resize(120, 60);
    QCOMPARE(theme_pixel(log).name(), QString::fromStdString(DARK_PALETTE.at("log_bg")));
    // Three switches reach two working listeners, which makes six entries. Nothing comes before
    // "first:dark", so adding a listener does not call it.
    const std::vector<std::string> expected = {"first:dark",  "third:dark", "first:light",
                                               "third:light", "first:dark", "third:dark"};
    QCOMPARE(heard, expected);
  }

  // Registration paints at once, with the active palette.
  void registration_paints_at_once() {
    QWidget root;
    ThemeManager theme(&root, "dark");
    theme.apply();
    auto* edit = new QPlainTextEdit(&root);
    // apply() has already made the dark palette active. The colours are checked with no further
    // apply() or switch, so registering alone must have painted the widget.
    QCOMPARE(theme.register_text(edit, true), edit);
    QCOMPARE(edit->palette().color(QPalette::Base),
             QColor(QString::fromStdString(DARK_PALETTE.at("log_bg"))));
  }

  // The desktop's preference: the portal first, then GNOME's setting.
  void system_preference_from_the_desktop() {
    if (!QDBusConnection::sessionBus().isConnected())
      QFAIL("no session bus: run the suite through tests/classic/run.sh");
    // This test writes to GNOME's setting. The memory backend keeps that inside the process, away
    // from the user's own desktop.
    if (qgetenv("GSETTINGS_BACKEND") != "memory")
      QFAIL("GSettings must be kept in memory: run the suite through tests/classic/run.sh");
    theme_set_gnome_scheme("default");
    QCOMPARE(resolve_system_theme(), std::string("light"));
    theme_set_gnome_scheme("prefer-dark");
    QCOMPARE(resolve_system_theme(), std::string("dark"));
    {
      // The braces end the portal's life, so its name is free before the next block starts
      // another. GNOME still says dark here, so "light" can only have come from the portal.
      FakePortal portal(2);  // prefers light, over GNOME's dark
      QVERIFY(portal.wait_registered());
      QCOMPARE(resolve_system_theme(), std::string("light"));
    }
    {
      FakePortal portal(0);  // no preference: GNOME's answer stands
      QVERIFY(portal.wait_registered());
      QCOMPARE(resolve_system_theme(), std::string("dark"));
    }
    // GNOME now says light, so the dark answer below has to be the portal's.
    theme_set_gnome_scheme("prefer-light");
    {
      FakePortal portal(1);
      QVERIFY(portal.wait_registered());
      QCOMPARE(resolve_system_theme(), std::string("dark"));
      QWidget root;
      ThemeManager theme(&root, "system");
      // No resolver was set on this manager, so apply() goes through the real desktop lookup.
      QCOMPARE(theme.apply(), std::string("dark"));
    }
    // Puts the setting back to the value this test began with.
    theme_set_gnome_scheme("default");
  }

  void colour_scanner_finds_literals() {
    const QStringList found = colour_literals_in(QStringLiteral(
        "a = \"#1f6feb\";\nb = QColor(255, 0, 0);\nc = Qt::red;\nd = \"rgb(1,2,3)\";\n"
        "e = \"Placeholders: {date}\";\nf = 1; // #include <x>\ng = \"#abc\";"));
    QCOMPARE(found.size(), 5);
    QVERIFY(found[0].startsWith("1:"));
    QVERIFY(found[4].startsWith("7:"));
  }

  // No screen of the classic dashboard carries a colour of its own.
  void no_colour_literal_outside_the_theme_manager() {
    const QString dir = QStringLiteral(ORVANE_TEST_DIR "/../src/app/classic");
    // Without the subdirectory flag, only files directly in this directory are visited.
    QDirIterator files(dir, {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files);
    int scanned = 0;
    QStringList findings;
    while (files.hasNext()) {
      const QString path = files.next();
      // Only the source file is passed over. The manager's header is scanned like the rest.
      if (path.endsWith(QStringLiteral("/theme_manager.cpp")))
        continue;
      QFile file(path);
      QVERIFY(file.open(QIODevice::ReadOnly));
      ++scanned;
      for (const QString& finding : colour_literals_in(QString::fromUtf8(file.readAll())))
        findings << QFileInfo(path).fileName() + ":" + finding;
    }
    // A wrong path would yield no files and so no findings. The minimum keeps such an empty scan
    // from passing.
    QVERIFY(scanned >= 4);
    QVERIFY2(findings.isEmpty(), qPrintable(findings.join('\n')));
  }
};

CLASSIC_TEST(ThemeManagerTest);

}  // namespace beaconry::testing

#include "theme_manager_test.moc"
