#pragma once
// A real API server on an ephemeral port over a state in a temporary folder,
// with a web folder of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "foundation/logger.h"
#include "platform/fake/memory_credential_backend.h"
#include "platform/sockets.h"
#include "support/temp_dir.h"

namespace beaconry::testing {

class ApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  BeaconryState state{
      StateOptions{dir / "data", &logger, std::make_shared<MemoryCredentialBackend>()}};
  std::filesystem::path web = dir / "web";
  std::unique_ptr<CompanionApiServer> server;

  void SetUp() override {
    write_file(web / "index.html", "<!doctype html><title>dashboard</title>");
    server = std::make_unique<CompanionApiServer>(state, "127.0.0.1", 0, web);
    const OkMessage started = server->start();
    ASSERT_TRUE(started.ok) << started.message;
  }
  void TearDown() override { server->stop(); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(15);
    return c;
  }
  std::string profiles_file() const { return read_file(dir / "data" / "profiles.json"); }
};

// A client socket connected to 127.0.0.1:port, or -1. With a receive limit,
// a blocking read gives up after that long instead of hanging the test.
inline int connect_loopback(int port, int receive_limit_seconds = 0) {
  std::vector<SocketAddress> addresses;
  if (!resolve_stream_addresses("127.0.0.1", port, false, addresses).empty() || addresses.empty())
    return -1;
  const int sock = connect_stream(addresses.front(), std::chrono::seconds(10));
  if (sock >= 0 && receive_limit_seconds > 0)
    set_receive_timeout(sock, std::chrono::seconds(receive_limit_seconds));
  return sock;
}

// One request written by hand, for what a client library would not send.
// Reads one answer: up to its Content-Length, or until the server closes.
inline std::string raw_request(int port, const std::string& request) {
  const int sock = connect_loopback(port, 10);
  std::string answer;
  if (sock >= 0) {
    send_bytes(sock, request.data(), request.size(), true);
    char buffer[4096];
    for (std::ptrdiff_t n; (n = receive_bytes(sock, buffer, sizeof(buffer), true)) > 0;) {
      answer.append(buffer, n);
      const std::size_t head_end = answer.find("\r\n\r\n");
      const std::size_t length_at = answer.find("Content-Length: ");
      if (head_end == std::string::npos || length_at == std::string::npos || length_at > head_end) {
        continue;
      }
      const std::size_t length = std::stoul(answer.substr(length_at + 16));
      if (answer.size() >= head_end + 4 + length)
        break;
    }
  }
  if (sock >= 0)
    close_socket(sock);
  return answer;
}

inline Json json_of(const httplib::Result& result) {
  if (!result)
    return Json();
  return Json::parse(result->body, nullptr, false);
}

}  // namespace beaconry::testing
