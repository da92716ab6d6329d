// The central server requests through the real HTTP client against servers
// on 127.0.0.1: the failover rules over real sockets, JSON bodies, and the
// update feed's redirects.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "central_link/central_server.h"
#include "platform/process.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_certificate.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

class ServerThread {
 public:
  explicit ServerThread(httplib::Server& server) : server_(server) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    testing::wait_for([this] { return server_.is_running(); });
  }
  ~ServerThread() {
    server_.stop();
    thread_.join();
  }
  std::string base(const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  httplib::Server& server_;
  int port_ = 0;
  std::thread thread_;
};

// Nothing listens there, and no other test can take it while the suite runs.
std::string unreachable_base() {
  static const testing::ClosedPort closed;
  return "http://127.0.0.1:" + std::to_string(closed.port());
}

TEST(CentralServerHttp, RelayAndProblemReportFailOverOnRealSockets) {
  httplib::Server server;
  std::string content_type;
  Json received;
  server.Post(
      "/api/live/facebook/identity", [&](const httplib::Request& req, httplib::Response& res) {
        content_type = req.get_header_value("Content-Type");
        received = Json::parse(req.body, nullptr, false);
        res.set_content(R"({"ok": true, "available": true, "appId": "1234", "configId": "99"})",
                        "application/json");
      });
  server.Post("/api/live/facebook/exchange", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(R"({"ok": false, "error": "This device is not registered."})",
                    "application/json");
  });
  int bug_posts = 0;
  server.Post("/api/live/bug", [&](const httplib::Request&, httplib::Response& res) {
    ++bug_posts;
    res.status = 429;
  });
  ServerThread running(server);
  const HttpClient client;
  const ClientToken token("0123456789abcdef0123456789abcdef0123456789abcdef");
  const std::vector<std::string> bases = {unreachable_base(), running.base() + "/"};

  const auto identity = post_relay(bases, FACEBOOK_IDENTITY_PATH,
                                   relay_request_body("00AABBCCDDEEFF11", token, Json::object()),
                                   central_post_via(client));
  ASSERT_TRUE(identity.ok) << identity.error;
  EXPECT_EQ(identity.value["appId"], "1234");
  EXPECT_EQ(identity.base_url, running.base());
  EXPECT_EQ(content_type, "application/json");
  EXPECT_EQ(received, (Json{{"machineId", "00AABBCCDDEEFF11"}, {"token", token.reveal()}}));

  // A refusal from the server ends the request even with another base behind it.
  const std::vector<std::string> twice = {running.base(), running.base()};
  const auto exchange = post_relay(twice, FACEBOOK_EXCHANGE_PATH,
                                   relay_request_body("00AABBCCDDEEFF11", token, {{"code", "c"}}),
                                   central_post_via(client));
  EXPECT_FALSE(exchange.ok);
  EXPECT_EQ(exchange.error, "This device is not registered.");
  EXPECT_EQ(exchange.attempts, 1u);

  const auto report = post_bug_report(twice, bug_report_body({{"description", "d"}}, token, ""),
                                      central_post_via(client));
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(bug_posts, 1);
  EXPECT_EQ(report.error, running.base() + "/api/live/bug: HTTP 429");

  // Nobody listening on either address: the last transport failure is kept.
  const auto down = post_relay({unreachable_base()}, FACEBOOK_IDENTITY_PATH, Json::object(),
                               central_post_via(client));
  EXPECT_FALSE(down.ok);
  EXPECT_NE(down.error.find(": "), std::string::npos) << down.error;
}

TEST(CentralServerHttp, UpdateFeedFollowsRedirectsForTheManifestAndTheInstaller) {
  httplib::Server mirror;
  mirror.Get("/feed/orvane-live-latest.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"version": "0.2.91", "file": "Setup-0.2.91.exe", "sha256": "00"})",
                    "application/json");
  });
  mirror.Get("/files/Setup-0.2.91.exe", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("installer bytes", "application/octet-stream");
  });
  ServerThread mirror_running(mirror);

  httplib::Server feed;
  const std::string mirror_base = mirror_running.base();
  // An absolute redirect to another host, and a relative one within it.
  feed.Get("/updates/live/orvane-live-latest.json",
           [&](const httplib::Request&, httplib::Response& res) {
             res.set_redirect(mirror_base + "/feed/moved.json", 302);
           });
  mirror.Get("/feed/moved.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("orvane-live-latest.json", 301);
  });
  feed.Get("/updates/live/Setup-0.2.91.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(mirror_base + "/files/Setup-0.2.91.exe", 307);
    res.set_content("this redirect page must not land in the file", "text/html");
  });
  feed.Get("/updates/live/loop", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/updates/live/loop", 302);
  });
  ServerThread feed_running(feed);
  const HttpClient client;

  const auto manifest =
      fetch_update_manifest({unreachable_base(), feed_running.base()}, central_get_via(client));
  ASSERT_TRUE(manifest.ok) << manifest.error;
  EXPECT_EQ(manifest.value["version"], "0.2.91");
  // The installer comes from the base that served the manifest, not the mirror.
  EXPECT_EQ(manifest.base_url, feed_running.base());

  TempDir dir;
  HttpRequest download;
  download.url = update_installer_url(manifest.base_url, manifest.value["file"].get<std::string>());
  download.connect_timeout = UPDATE_DOWNLOAD_TIMEOUT;
  download.read_timeout = UPDATE_DOWNLOAD_TIMEOUT;
  download.download_to = dir / "Setup-0.2.91.exe";
  const HttpResponse saved = get_following_redirects(client, download);
  ASSERT_TRUE(saved.answered()) << saved.error_text;
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(testing::read_file(dir / "Setup-0.2.91.exe"), "installer bytes");

  HttpRequest loop;
  loop.url = feed_running.base() + "/updates/live/loop";
  loop.connect_timeout = 2s;
  loop.read_timeout = 2s;
  const HttpResponse looped = get_following_redirects(client, loop);
  EXPECT_FALSE(looped.answered());
  EXPECT_NE(looped.error_text.find("Too many redirects"), std::string::npos) << looped.error_text;
}

using testing::TestCertificate;

TEST(CentralServerHttp, ManifestIsNeverFetchedOverARedirectToPlainHttp) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.made);
  httplib::Server plain;
  int plain_hits = 0;
  plain.Get("/updates/live/orvane-live-latest.json",
            [&](const httplib::Request&, httplib::Response& res) {
              ++plain_hits;
              res.set_content(R"({"version": "9.9.9", "file": "evil.exe"})", "application/json");
            });
  ServerThread plain_running(plain);

  httplib::SSLServer secure(certificate.cert.string().c_str(), certificate.key.string().c_str());
  const std::string target = plain_running.base() + "/updates/live/orvane-live-latest.json";
  secure.Get(
      "/updates/live/orvane-live-latest.json",
      [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(target, 302); });
  ServerThread secure_running(secure);

  const HttpClient client(certificate.cert);
  const auto manifest =
      fetch_update_manifest({secure_running.base("https")}, central_get_via(client));
  EXPECT_FALSE(manifest.ok);
  EXPECT_NE(manifest.error.find("Refused a redirect from https to http"), std::string::npos)
      << manifest.error;
  EXPECT_EQ(plain_hits, 0);
}

}  // namespace
}  // namespace beaconry
