// Pictures of the main window in both modes, against the fake vMix, for
// people to look at: tests/classic/screenshots.sh saves them under docs/.
#include <QApplication>
#include <QTest>
#include <cstdio>

#include "classic/classic_world.h"

namespace beaconry::testing {

int run_classic_screenshots(const QString& folder) {
  for (const char* mode : {"light", "dark"}) {
    ClassicWorld world;
    world.state->settings_manager().set_appearance({{"theme", mode}});
    world.state->apply_current_values(
        {{"title_template", "Sunday Worship - {date}"},
         {"speaker_prefix", "Rev."},
         {"speaker_name", "Ruth Okafor"},
         {"description",
          "Join us live for Sunday worship.\nCCLI {ccli} | Streaming licence {streaming}"},
         {"facebook_enabled", true},
         {"youtube_enabled", true}});
    BeaconryApp& app = world.app([](BeaconryAppOptions& o) {
      o.network_counters = [] {
        static std::uint64_t sent = 0;
        sent += 1200000;
        return std::optional<NetworkTotals>(NetworkTotals{sent, sent / 3});
      };
    });
    app.root()->show();
    if (!QTest::qWaitForWindowExposed(app.root()))
      return 1;
    QTest::qWait(1500);  // the first status and network readings
    world.settle();
    const QString path = QStringLiteral("%1/classic-%2.png").arg(folder, mode);
    if (!app.root()->grab().save(path)) {
      std::fprintf(stderr, "could not save %s\n", qPrintable(path));
      return 1;
    }
    std::printf("saved %s\n", qPrintable(path));
  }
  return 0;
}

}  // namespace beaconry::testing
