// CredentialManager against a real GNOME Keyring (scripts/test and
// tests/with_keyring.sh start one on a private session bus), and against a
// session bus with no Secret Service, or one that never answers.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/linux/secret_service_backend.h"
#include "platform/process.h"
#include "stores/credential_manager.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool keyring_started() {
  return std::getenv("ORVANE_TEST_KEYRING") != nullptr;
}

class CredentialKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_started())
      GTEST_SKIP() << "needs tests/with_keyring.sh inside dbus-run-session";
  }
  CredentialManager manager{std::make_shared<SecretServiceBackend>()};
  // Suites run in parallel on one keyring: names carry the process id.
  const std::string pid = std::to_string(::getpid());
};

TEST_F(CredentialKeyring, StoresReadsAndClearsStreamKeys) {
  ASSERT_TRUE(manager.is_available());
  const std::string key = "live-key-" + pid + "-x7Qz";
  const std::string profile = "Church Service " + pid;
  EXPECT_EQ(manager.set_stream_key(profile, "YouTube", "  " + key + " "),
            _result(true, "Saved YouTube stream key locally."));
  EXPECT_EQ(manager.get_stream_key("church service " + pid, "youtube"), key);
  EXPECT_TRUE(manager.has_stream_credentials("CHURCH SERVICE " + pid, "YouTube"));
  EXPECT_FALSE(manager.has_stream_credentials(profile, "facebook"));

  // Never in clear on disk, neither as the value nor in the label.
  const char* data_home = std::getenv("XDG_DATA_HOME");
  ASSERT_NE(data_home, nullptr);
  for (const auto& entry : fs::directory_iterator(fs::path(data_home) / "keyrings")) {
    EXPECT_EQ(testing::read_file(entry.path()).find(key), std::string::npos) << entry.path();
  }

  EXPECT_EQ(manager.clear_stream_credentials(profile, "YouTube"),
            _result(true, "Cleared YouTube stream credentials."));
  EXPECT_EQ(manager.get_stream_key(profile, "youtube"), std::nullopt);
  EXPECT_EQ(manager.clear_stream_credentials(profile, "tiktok"),
            _result(true, "No TikTok stream credentials were stored."));
}

TEST_F(CredentialKeyring, GenericSecretsRoundTrip) {
  const std::string token = R"({"token": "abc", "refresh_token": "def"})";
  const std::string name = "youtube2:oauth_token_json_" + pid;
  EXPECT_EQ(manager.set_secret(name, token), _result(true, "Secret saved locally."));
  EXPECT_EQ(manager.get_secret(name), token);
  EXPECT_EQ(manager.set_secret(name, "second"), _result(true, "Secret saved locally."));
  EXPECT_EQ(manager.get_secret(name), "second");
  EXPECT_EQ(manager.delete_secret(name), _result(true, "Secret removed."));
  EXPECT_EQ(manager.delete_secret(name), _result(true, "No local secret was stored."));
  EXPECT_EQ(manager.get_secret(name), std::nullopt);
}

// A Unix socket that takes connections and never speaks: a bus that hangs.
class SilentUnixSocket {
 public:
  explicit SilentUnixSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof(address.sun_path) - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 16);
  }
  ~SilentUnixSocket() { ::close(fd_); }

 private:
  int fd_ = -1;
};

Json run_probe(const std::string& bus_address, int watchdog_ms, const fs::path& out) {
  const ProcessOutcome outcome =
      run_with_input({"env", "DBUS_SESSION_BUS_ADDRESS=" + bus_address,
                      std::string(ORVANE_BINARY_DIR) + "/tests/credential_store_probe",
                      out.string(), std::to_string(watchdog_ms)},
                     "");
  EXPECT_TRUE(outcome.started) << outcome.error;
  EXPECT_EQ(outcome.exit_code, 0);
  Json result = Json::parse(testing::read_file(out), nullptr, false);
  EXPECT_FALSE(result.is_discarded());
  return result;
}

void expect_unavailable(const Json& result) {
  EXPECT_EQ(result["available"], false);
  EXPECT_EQ(result["set_secret"], _result(false, CREDENTIALS_NOT_INSTALLED_SAVE));
  EXPECT_EQ(result["set_stream_key"], _result(false, CREDENTIALS_NOT_INSTALLED_SAVE));
  EXPECT_EQ(result["get_secret_absent"], true);
  EXPECT_EQ(result["read_stream_key_problem"], "");
  EXPECT_EQ(result["has_stream_credentials"], false);
  EXPECT_EQ(result["clear_stream_credentials"], _result(false, CREDENTIALS_NOT_INSTALLED));
  EXPECT_EQ(result["delete_secret"], _result(false, CREDENTIALS_NOT_INSTALLED));
}

// Every write, delete and read names the fault and its fix (`problem`).
void expect_refused(const Json& result, const std::string& problem) {
  EXPECT_EQ(result["set_secret"], _result(false, "Could not save secret: " + problem + "."));
  EXPECT_EQ(result["set_stream_key"],
            _result(false, "Could not save credentials: " + problem + "."));
  EXPECT_EQ(result["get_secret_absent"], true);
  EXPECT_EQ(result["read_stream_key_problem"], problem);
  EXPECT_EQ(result["delete_after_set"],
            _result(false, "Could not remove secret: " + problem + "."));
  EXPECT_EQ(result["clear_stream_credentials"],
            _result(false, "Could not clear YouTube stream credentials: " + problem + "."));
  EXPECT_EQ(result["delete_secret"], _result(false, "Could not remove secret: " + problem + "."));
}

TEST(CredentialKeyringUnavailable, NoSecretServiceOnTheBusAnswersAtOnce) {
  testing::TempDir dir;
  const Json result = run_probe("unix:path=" + (dir / "no-bus").string(), 3000, dir / "out.json");
  expect_unavailable(result);
  EXPECT_LT(result["elapsed_ms"].get<int>(), 2000);
}

// A hung store is not a missing one: it says it is not answering.
TEST(CredentialKeyringUnavailable, BusThatNeverAnswersIsCutByTheWatchdog) {
  testing::TempDir dir;
  SilentUnixSocket silent(dir / "bus");
  Json result = run_probe("unix:path=" + (dir / "bus").string(), 300, dir / "out.json");
  EXPECT_EQ(result["available"], false);
  // The first call hangs until the watchdog; the rest answer at once while it is stuck.
  EXPECT_LT(result["elapsed_ms"].get<int>(), 2000);
  // Calls after the stuck one say so instead of naming the time-out again.
  const std::string waited = "(no answer within 300 ms)";
  const std::string stuck = "(an earlier request is still waiting for it)";
  for (auto& [name, value] : result.items()) {
    Json& text = value.is_object() ? value["message"] : value;
    if (!text.is_string())
      continue;
    std::string message = text;
    if (const auto at = message.find(stuck); at != std::string::npos)
      text = message.replace(at, stuck.size(), waited);
  }
  expect_refused(result, "the keyring is not answering " + waited +
                             "; check that GNOME Keyring is running and not waiting for a "
                             "password, then try again");
}

// A locked keyring answers lookups with "not found" and would ask for its
// password on a write; the store says it is locked instead of waiting for a
// dialog, and never takes it for an empty one.
TEST_F(CredentialKeyring, LockedKeyringRefusesEverythingWithoutAPrompt) {
  testing::TempDir dir;
  const fs::path out = dir / "out.json";
  // A keyring of its own on a bus of its own, so the shared one stays open.
  const std::string lock_then_probe =
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock "
      "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null && exec '" +
      std::string(ORVANE_BINARY_DIR) + "/tests/credential_store_probe' '" + out.string() + "' 3000";
  const ProcessOutcome outcome =
      run_with_input({"dbus-run-session", "--", std::string(ORVANE_TEST_DIR) + "/with_keyring.sh",
                      "sh", "-c", lock_then_probe},
                     "");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.error;
  const Json result = Json::parse(testing::read_file(out), nullptr, false);
  ASSERT_FALSE(result.is_discarded());
  EXPECT_EQ(result["available"], true);
  expect_refused(result, "the keyring is locked; unlock it and try again");
  EXPECT_LT(result["elapsed_ms"].get<int>(), 2500);
}

// tests/integration/keyring_session_test.cpp locks the keyring and stops its
// daemon, so it runs here on a bus and keyring of its own.
TEST_F(CredentialKeyring, LockedAndSilentKeyringsInASessionOfTheirOwn) {
  testing::TempDir dir;
  const fs::path out = dir / "session.log";
  const std::string run_suite =
      "ORVANE_KEYRING_OF_ITS_OWN=1 exec '" + std::string(ORVANE_BINARY_DIR) +
      "/tests/integration_tests' --gtest_filter='KeyringSession.*' >'" + out.string() + "' 2>&1";
  const ProcessOutcome outcome =
      run_with_input({"dbus-run-session", "--", std::string(ORVANE_TEST_DIR) + "/with_keyring.sh",
                      "sh", "-c", run_suite},
                     "");
  const std::string log = testing::read_file(out);
  EXPECT_EQ(outcome.exit_code, 0) << log;
  EXPECT_NE(log.find("[  PASSED  ] 2 tests."), std::string::npos) << log;
  EXPECT_EQ(log.find("SKIPPED"), std::string::npos) << log;
}

}  // namespace
}  // namespace beaconry
