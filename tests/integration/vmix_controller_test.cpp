// VMixController against the fake vMix, a closed port and a silent one.
#include "encoders/vmix_controller.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.h"

#include "fake_vmix/fake_vmix.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
using fakes::FakeVMix;

// Nothing listens there, and no other test can take it while the suite runs.
int closed_port() {
  static const testing::ClosedPort closed;
  return closed.port();
}

class VMixControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(fake.start(), 0); }
  FakeVMix fake;
  VMixController controller{"", 2.0};
  VMixController client() const { return VMixController(fake.api_url() + "/", 2.0); }
};

TEST_F(VMixControllerTest, ReadsTheStatusDocument) {
  fake.set_preset("C:\\Users\\op\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix");
  fake.set_recording(true);
  const Json status = client().get_status();
  EXPECT_EQ(status["connected"], true);
  EXPECT_EQ(status["streaming"], false);
  EXPECT_EQ(status["recording"], true);
  EXPECT_EQ(status["preset"], "C:\\Users\\op\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix");
  EXPECT_TRUE(status["error"].is_null());
  // The status read is a plain GET of the root: no slash, no query.
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0].target, "/api");
}

TEST_F(VMixControllerTest, StatusFlagsAndPresetAreReadLeniently) {
  const std::pair<const char*, Json> cases[] = {
      {"<vmix><streaming>True</streaming><preset>  C:\\p.vmix \n</preset></vmix>",
       {{"streaming", true}, {"recording", false}, {"preset", "C:\\p.vmix"}}},
      {"<vmix><streaming> ON </streaming><recording>yes</recording></vmix>",
       {{"streaming", true}, {"recording", true}, {"preset", ""}}},
      {"<vmix><streaming>1</streaming><recording>False</recording><preset/></vmix>",
       {{"streaming", true}, {"recording", false}, {"preset", ""}}},
      {"<vmix><streaming></streaming><recording>0</recording></vmix>",
       {{"streaming", false}, {"recording", false}, {"preset", ""}}},
  };
  for (const auto& [body, expected] : cases) {
    fake.set_status_body(body);
    const Json status = client().get_status();
    EXPECT_EQ(status["connected"], true) << body;
    for (const auto& [key, value] : expected.items())
      EXPECT_EQ(status[key], value) << body;
  }
}

TEST_F(VMixControllerTest, UnusableAnswersGiveTheOfflineStatus) {
  auto expect_offline = [](const Json& status) {
    EXPECT_EQ(status["connected"], false);
    EXPECT_EQ(status["streaming"], false);
    EXPECT_EQ(status["recording"], false);
    EXPECT_EQ(status["preset"], "");
  };
  fake.set_status_http_error(500);
  Json status = client().get_status();
  expect_offline(status);
  EXPECT_EQ(status["error"],
            "vMix is not reachable. Make sure vMix is open and Web Controller is enabled.");

  fake.set_status_http_error(0);
  fake.set_html(true);  // not well-formed: the parser's own text
  status = client().get_status();
  expect_offline(status);
  EXPECT_NE(status["error"].get<std::string>().find("mismatch"), std::string::npos) << status;

  fake.set_status_body("<html><body><p>Web Controller</p></body></html>");
  status = client().get_status();
  expect_offline(status);
  EXPECT_EQ(status["error"], "vMix returned an unreadable status response.");
  EXPECT_FALSE(client().check_connection());
}

TEST_F(VMixControllerTest, FunctionQueriesUseFormEncoding) {
  const VMixController vmix = client();
  EXPECT_EQ(vmix.start_streaming(), Json({{"ok", true},
                                          {"message", "vMix StartStreaming command sent."},
                                          {"data", Json::object()}}));
  vmix.stop_streaming(0);
  vmix.start_streaming(2);
  vmix.start_recording();
  vmix.stop_recording();
  vmix.open_preset("C:\\Users\\Op Name\\Documents\\QVL_VMIX\\Dirided_Arevaz.vmix");
  vmix.set_stream_url(0, "rtmp://a/b");
  vmix.set_stream_key(1, "ab c&d=e");

  const auto calls = fake.function_calls();
  ASSERT_EQ(calls.size(), 8u);
  const char* targets[] = {
      "/api/?Function=StartStreaming",
      "/api/?Function=StopStreaming&Value=0",
      "/api/?Function=StartStreaming&Value=2",
      "/api/?Function=StartRecording",
      "/api/?Function=StopRecording",
      "/api/?Function=OpenPreset&Value=C%3A%5CUsers%5COp+Name%5CDocuments%5CQVL_VMIX%5C"
      "Dirided_Arevaz.vmix",
      "/api/?Function=StreamingSetURL&Value=0%2Crtmp%3A%2F%2Fa%2Fb",
      "/api/?Function=StreamingSetKey&Value=1%2Cab+c%26d%3De",
  };
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i].target, targets[i]);
  EXPECT_FALSE(calls[0].value.has_value());
  EXPECT_EQ(fake.destination_url(0), "rtmp://a/b");
  EXPECT_EQ(fake.destination_key(1), "ab c&d=e");
  EXPECT_EQ(fake.streaming_destinations(), (std::set<int>{1, 2, 3, 4}));
  EXPECT_TRUE(vmix.is_streaming());
  EXPECT_FALSE(vmix.is_recording());
}

TEST_F(VMixControllerTest, RefusalIsReportedWithStatusAndTheKeyRedacted) {
  fake.refuse_function("StreamingSetKey");
  const Json result = client().set_stream_key(0, "sk-live-123");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["message"], "vMix refused StreamingSetKey (HTTP 500).");
  EXPECT_EQ(result["data"]["status"], 500);
  EXPECT_EQ(result["data"]["refused"], true);
  const std::string error = result["data"]["error"];
  EXPECT_NE(error.find("Value=[redacted]"), std::string::npos) << error;
  EXPECT_EQ(result.dump().find("sk-live-123"), std::string::npos) << result;

  fake.refuse_destination(3);
  EXPECT_EQ(client().start_streaming(3)["message"], "vMix refused StartStreaming (HTTP 500).");
}

TEST_F(VMixControllerTest, SilentVMixNeverBlocksLongerThanTheTimeout) {
  fake.set_silent(true);
  const VMixController vmix(fake.api_url(), 0.4);
  auto started = std::chrono::steady_clock::now();
  const Json status = vmix.get_status();
  EXPECT_EQ(status["connected"], false);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);

  started = std::chrono::steady_clock::now();
  const Json result = vmix.set_stream_key(0, "sk-live-456");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(result["message"],
            "Could not reach vMix. Make sure vMix is open and Web Controller is enabled.");
  EXPECT_FALSE(result["data"].contains("refused"));
  EXPECT_EQ(result.dump().find("sk-live-456"), std::string::npos) << result;
  fake.set_silent(false);
}

TEST(VMixControllerClosed, ClosedPortIsUnreachableNotRefused) {
  const VMixController vmix("http://127.0.0.1:" + std::to_string(closed_port()), 2.0);
  const auto started = std::chrono::steady_clock::now();
  const Json status = vmix.get_status();
  EXPECT_EQ(status["connected"], false);
  EXPECT_NE(status["error"].get<std::string>().find("refused"), std::string::npos) << status;

  const Json result = vmix.set_stream_key(2, "sk-live-789");
  EXPECT_EQ(result, Json({{"ok", false},
                          {"message",
                           "Could not reach vMix. Make sure vMix is open and Web "
                           "Controller is enabled."},
                          {"data", {{"error", result["data"]["error"]}}}}));
  const std::string error = result["data"]["error"];
  EXPECT_NE(error.find("Value=[redacted]"), std::string::npos) << error;
  EXPECT_EQ(error.find("sk-live-789"), std::string::npos) << error;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

// Like vMix, the fake keeps each connection alive: one controller's calls
// share one. One that closes after each answer gets a new connection for
// each call, and every call still succeeds.
TEST(VMixControllerConnections, CallsShareAKeptConnectionAndOpenANewOneWhenClosed) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closes after each answer" : "keeps connections alive");
    FakeVMix fake;
    fake.set_close_after_answer(close);
    ASSERT_GT(fake.start(), 0);
    VMixController controller(fake.api_url(), 2.0);
    for (int i = 0; i < 5; ++i) {
      EXPECT_TRUE(controller.start_stream().ok);
      EXPECT_EQ(controller.get_status()["connected"], true);
    }
    EXPECT_EQ(fake.function_calls().size(), 5u);
    EXPECT_EQ(fake.connections_used(), close ? 10u : 1u);
  }
}

// vMix restarted between two calls: the kept connection is dead, and the
// next call goes out on a new one rather than failing.
TEST(VMixControllerConnections, AKeptConnectionVMixClosedIsReplaced) {
  FakeVMix first;
  const int port = first.start();
  ASSERT_GT(port, 0);
  VMixController controller(first.api_url(), 2.0);
  ASSERT_TRUE(controller.start_stream().ok);
  first.stop();
  FakeVMix second;
  ASSERT_EQ(second.start(port), port);
  EXPECT_TRUE(controller.stop_stream().ok);
  EXPECT_EQ(second.function_calls().size(), 1u);
}

}  // namespace
}  // namespace beaconry
