// The classic main window against the fake vMix: how it builds, what its
// controls run, what it shows, and that it stays responsive.
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include "api/companion_api.h"
#include "app/classic/classic_widgets.h"
#include "classic/classic_test_registry.h"
#include "classic/classic_world.h"

namespace beaconry::testing {

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void builds_in_both_modes() {
    for (const char* mode : {"light", "dark"}) {
      ClassicWorld world;
      world.state->settings_manager().set_appearance({{"theme", mode}});
      BeaconryApp& app = world.app();
      QCOMPARE(app.root()->windowTitle(), QStringLiteral("Orvane Beaconry"));
      QCOMPARE(app.root()->minimumSize(), QSize(820, 560));
      QCOMPARE(app.theme().is_dark(), std::string(mode) == "dark");
      QCOMPARE(app.widgets().theme_button->text(), std::string(mode) == "dark"
                                                       ? QStringLiteral("Light theme")
                                                       : QStringLiteral("Dark theme"));
      QVERIFY(world.settle());
    }
  }
};

CLASSIC_TEST(MainWindowTest);

}  // namespace beaconry::testing

#include "main_window_test.moc"
