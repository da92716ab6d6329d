// Two real launches of the program against each other, and against other
// programs holding the API port.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using testing::built_program;
using testing::ChildProcess;
using testing::TempDir;

// Something else listening on the API port, answering /ui/instance its own way.
class PortHolder {
 public:
  explicit PortHolder(std::string identity) : identity_(std::move(identity)) {
    server_.Get("/ui/instance", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(identity_, "application/json");
    });
    server_.Post("/ui/show-window", [this](const httplib::Request&, httplib::Response& res) {
      ++show_requests;
      res.set_content(R"({"ok": true, "message": "shown"})", "application/json");
    });
    port = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~PortHolder() {
    server_.stop();
    thread_.join();
  }
  int port = 0;
  std::atomic<int> show_requests{0};

 private:
  std::string identity_;
  httplib::Server server_;
  std::thread thread_;
};

std::map<std::string, std::string> launch_env(int port) {
  return {{"ORVANE_API_PORT", std::to_string(port)}, {"ORVANE_OPEN_URL_COMMAND", "/bin/true"}};
}

std::vector<std::string> launch_args(const std::filesystem::path& data) {
  return {built_program("src/orvane-beaconry").string(), "--data-dir", data.string()};
}

TEST(SingleInstance, SecondLaunchHandsOverToACopyWithAWindow) {
  TempDir dir;
  PortHolder first(
      R"({"app": "orvane-beaconry", "version": "0.2.90", "pid": 1, "has_window": true})");
  ChildProcess second(launch_args(dir / "data"), launch_env(first.port), dir.path());
  ASSERT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out(), "Orvane Beaconry is already running.\n");
  EXPECT_EQ(first.show_requests.load(), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "data"));
}

TEST(SingleInstance, MinimizedSecondLaunchDoesNotRaiseTheWindow) {
  TempDir dir;
  PortHolder first(R"({"app": "orvane-beaconry", "has_window": true})");
  auto args = launch_args(dir / "data");
  args.push_back("--minimized");
  ChildProcess second(args, launch_env(first.port), dir.path());
  ASSERT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(first.show_requests.load(), 0);
}

TEST(SingleInstance, AnotherProgramOnThePortIsNotHandedOver) {
  for (const std::string identity : {R"({"app": "something-else", "has_window": true})", "not json",
                                     R"({"app": "orvane-beaconry", "has_window": false})"}) {
    TempDir dir;
    PortHolder other(identity);
    ChildProcess launch(launch_args(dir / "data"), launch_env(other.port), dir.path());
    EXPECT_EQ(launch.wait(), 1) << identity;
    // The message is both logged (to the log file and standard error) and
    // written on its own line.
    const std::string message =
        "\nCould not start the Stream Deck API on http://127.0.0.1:" + std::to_string(other.port) +
        ": ";
    EXPECT_NE(("\n" + launch.err()).find(message), std::string::npos) << launch.err();
    EXPECT_EQ(other.show_requests.load(), 0);
  }
}

TEST(SingleInstance, HeadlessFirstCopyServesAndASecondFailsOnThePort) {
  TempDir dir;
  const int port = testing::free_port();
  ChildProcess first(launch_args(dir / "first"), launch_env(port), dir.path());
  ASSERT_TRUE(testing::wait_for([&] {
    return first.out().find("web UI running at") != std::string::npos || !first.running();
  }));
  EXPECT_EQ(first.out(), "Orvane Beaconry web UI running at http://127.0.0.1:" +
                             std::to_string(port) + " (press Ctrl+C to stop).\n");

  httplib::Client client("127.0.0.1", port);
  const auto profiles = client.Get("/profiles");
  ASSERT_TRUE(profiles);
  EXPECT_EQ(profiles->status, 200);

  ChildProcess second(launch_args(dir / "second"), launch_env(port), dir.path());
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("Could not start the Stream Deck API on"), std::string::npos);

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0);
  EXPECT_FALSE(client.Get("/profiles"));
}

}  // namespace
}  // namespace beaconry
