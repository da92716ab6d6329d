// facebook_pages [--port N]
// Serves the Live Producer look-alike pages until interrupted, printing what
// was typed and clicked, so the browser assistant can be tried by hand
// (point a profile's Facebook address at http://127.0.0.1:<port>/labels).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "facebook_pages/facebook_pages.h"

namespace {
volatile std::sig_atomic_t facebook_pages_stop = 0;
void facebook_pages_on_signal(int) {
  facebook_pages_stop = 1;
}
}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: facebook_pages [--port N]\n");
      return 2;
    }
  }
  std::signal(SIGINT, facebook_pages_on_signal);
  std::signal(SIGTERM, facebook_pages_on_signal);
  beaconry::fakes::FacebookPages pages;
  if (pages.start(port) < 0) {
    std::fprintf(stderr, "facebook_pages: could not listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("facebook_pages: serving on http://127.0.0.1:%d/\n", pages.port());
  std::fflush(stdout);
  std::size_t shown = 0;
  while (!facebook_pages_stop) {
    const auto records = pages.records();
    for (; shown < records.size(); ++shown) {
      const auto& r = records[shown];
      std::printf("%s %s %s %s\n", r.kind.c_str(), r.page.c_str(), r.what.c_str(), r.value.c_str());
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  pages.stop();
  return 0;
}
