// The blocking WebSocket client over real sockets on 127.0.0.1.
#include "net/websocket_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "fake_obs_websocket/fake_obs_websocket.h"
#include "support/child_process.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using testing::FakeObsWebSocket;
using testing::SilentListener;

TEST(WebSocketClient, ReceiveTimeOutLeavesTheConnectionUsable) {
  FakeObsWebSocket server;
  WebSocketClient client;
  ASSERT_EQ(client.connect("ws://127.0.0.1:" + std::to_string(server.port()), {}), "");
  ASSERT_EQ(client.receive_text(2s).status, WebSocketReceive::Status::kMessage);  // Hello
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.receive_text(150ms).status, WebSocketReceive::Status::kTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
  EXPECT_TRUE(client.is_open());
  ASSERT_EQ(client.send_text(R"({"op": 1, "d": {"rpcVersion": 1, "eventSubscriptions": 0}})", 2s),
            "");
  const WebSocketReceive identified = client.receive_text(2s);
  ASSERT_EQ(identified.status, WebSocketReceive::Status::kMessage);
  EXPECT_EQ(nlohmann::json::parse(identified.text)["op"], 2);
  client.close();
  EXPECT_FALSE(client.is_open());
  EXPECT_NE(client.send_text("{}", 1s), "");
  EXPECT_EQ(client.receive_text(1s).status, WebSocketReceive::Status::kClosed);
}

TEST(WebSocketClient, ServerCloseEndsWaitingReceiversWithItsReason) {
  FakeObsWebSocket server(testing::FakeObsOptions{"pw", true, true, 0, false, false, false});
  WebSocketClient client;
  ASSERT_EQ(client.connect("ws://127.0.0.1:" + std::to_string(server.port()), {}), "");
  ASSERT_EQ(client.receive_text(2s).status, WebSocketReceive::Status::kMessage);
  ASSERT_EQ(client.send_text(R"({"op": 1, "d": {"rpcVersion": 1, "authentication": "wrong"}})", 2s),
            "");
  const WebSocketReceive ended = client.receive_text(5s);
  EXPECT_EQ(ended.status, WebSocketReceive::Status::kClosed);
  EXPECT_EQ(ended.error, "The server closed the connection (code 4009: Authentication failed.)");
}

TEST(WebSocketClient, OneDeadlineCoversConnectAndUpgrade) {
  // A listener that completes TCP handshakes but never answers the upgrade.
  SilentListener listener;
  const int port = listener.port();
  ASSERT_GT(port, 0);

  WebSocketClient client;
  WebSocketOptions options;
  options.connect_timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.connect("ws://127.0.0.1:" + std::to_string(port) + "/path?x=1", options),
            "Connection timed out");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 2s);
}

TEST(WebSocketClient, KeepAlivePingsAreAnsweredAndBadUrlsRefused) {
  FakeObsWebSocket server;
  WebSocketClient client;
  WebSocketOptions options;
  options.ping_interval = 30ms;
  options.pong_timeout = 200ms;
  ASSERT_EQ(client.connect("ws://127.0.0.1:" + std::to_string(server.port()), options), "");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(client.is_open());
  EXPECT_EQ(client.receive_text(1s).status, WebSocketReceive::Status::kMessage);

  for (const char* url : {"http://127.0.0.1:1", "ws://", "ws://host:99999", "ws://[::1"}) {
    WebSocketClient other;
    EXPECT_NE(other.connect(url, {}), "") << url;
  }
}

}  // namespace
}  // namespace beaconry
