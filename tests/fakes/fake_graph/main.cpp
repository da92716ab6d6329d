// Runs the fake Graph API and login dialog by hand, seeded with one Meta app
// and an account that manages one Page with 150 followers:
//   fake_graph [--port N] [--app-id ID] [--app-secret SECRET]
// then point the program at it with the ORVANE_GRAPH_API_URL and
// ORVANE_FACEBOOK_WEB_URL variables it prints, and save the App ID and
// Secret in Settings > Facebook (or in orvane_app_identity.json). Any browser
// that opens the login dialog is sent straight back with a code.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_graph/fake_graph.h"

int main(int argc, char** argv) {
  int port = 0;
  std::string app_id = "1234567890";
  std::string app_secret = "fake-meta-app-secret";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (flag == "--app-id") {
      app_id = argv[i + 1];
    } else if (flag == "--app-secret") {
      app_secret = argv[i + 1];
    } else {
      std::cerr << "unknown option " << flag << "\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  beaconry::fakes::FakeGraph graph(port);
  graph.register_app(app_id, app_secret);
  graph.add_page({"20001", "Grace Church Live", 150, 140});
  graph.set_user(
      "10001", "Sam Operator", {"20001"},
      {"pages_show_list", "pages_read_engagement", "pages_manage_posts", "publish_video"});
  std::cout << "fake Graph API listening on " << graph.base_url() << "\n"
            << "ORVANE_GRAPH_API_URL=" << graph.base_url() << "\n"
            << "ORVANE_FACEBOOK_WEB_URL=" << graph.base_url() << "\n"
            << "App ID " << app_id << ", App Secret " << app_secret
            << " (save both in Settings > Facebook, or leave the secret out and run fake_central"
               " with --facebook-graph to sign in through the relay)\n"
            << std::flush;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
