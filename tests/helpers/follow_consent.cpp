// A stand-in for the operator's browser in sign-in tests: given the consent
// URL as its one argument, it loads it and follows the redirect back to the
// program's loopback listener.
//
// ORVANE_TEST_BROWSER_LOG  file that gets one line per request: "<what> <status>"
// ORVANE_TEST_BROWSER_MODE "follow" (default); "forge_first" sends a
//                          redirect with a wrong state before the real one;
//                          "ignore" loads nothing (a closed browser)
#include <cstdlib>
#include <fstream>
#include <string>

#include <httplib.h>

#include "net/url.h"

namespace {

void note(const std::string& line) {
  const char* path = std::getenv("ORVANE_TEST_BROWSER_LOG");
  if (path == nullptr)
    return;
  std::ofstream(path, std::ios::app) << line << "\n";
}

// GET without following redirects; the status and the Location header.
std::pair<int, std::string> fetch(const std::string& address) {
  auto url = beaconry::parse_url(address);
  if (!url || url->scheme != "http")
    return {0, ""};
  httplib::Client client(url->host, url->port);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  auto res = client.Get(url->target.c_str());
  if (!res)
    return {0, ""};
  return {res->status, res->get_header_value("Location")};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  const char* mode_env = std::getenv("ORVANE_TEST_BROWSER_MODE");
  const std::string mode = mode_env ? mode_env : "follow";
  note("opened " + std::string(argv[1]));
  if (mode == "ignore")
    return 0;
  const auto [status, location] = fetch(argv[1]);
  note("consent " + std::to_string(status));
  if (status != 302 || location.empty())
    return 1;
  if (mode == "forge_first") {
    const std::string base = location.substr(0, location.find('?'));
    note("forged " + std::to_string(fetch(base + "?state=not-the-state&code=4/forged").first));
  }
  note("callback " + std::to_string(fetch(location).first));
  return 0;
}
