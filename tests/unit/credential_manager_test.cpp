// CredentialManager's names and messages over the in-memory store.
#include "stores/credential_manager.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_credential_backend.h"

namespace beaconry {
namespace {

class CredentialManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
  CredentialManager manager{backend};
};

TEST_F(CredentialManagerTest, SecretNamesLowerCaseProfileAndPlatform) {
  EXPECT_EQ(CredentialManager::_secret_name("Church Service", "YouTube", "stream_key"),
            "church service:youtube:stream_key");
  EXPECT_EQ(CredentialManager::_secret_name("  Main ", " Facebook ", "server_url"),
            "main:facebook:server_url");
  EXPECT_EQ(CredentialManager::_secret_name("", "tiktok", "stream_key"),
            "default:tiktok:stream_key");
  EXPECT_EQ(CredentialManager::_secret_name("   ", "tiktok", "stream_key"),
            "default:tiktok:stream_key");
}

TEST_F(CredentialManagerTest, SetStreamKeyTrimsAndNamesThePlatformAsPassed) {
  const auto result = manager.set_stream_key("Church Service", "YouTube", "  abcd-1234  ");
  EXPECT_EQ(result, _result(true, "Saved YouTube stream key locally."));
  const auto entries = backend->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(
      entries.begin()->first,
      std::make_pair(std::string(SERVICE_NAME), std::string("church service:youtube:stream_key")));
  EXPECT_EQ(entries.begin()->second, "abcd-1234");
  EXPECT_EQ(manager.get_stream_key("church service", "youtube"), "abcd-1234");
  EXPECT_TRUE(manager.has_stream_credentials("CHURCH SERVICE", "YouTube"));
  EXPECT_FALSE(manager.has_stream_credentials("Other", "youtube"));
}

TEST_F(CredentialManagerTest, BlankStreamKeyIsRefusedAndNothingStored) {
  EXPECT_EQ(manager.set_stream_key("Main", "facebook", "   "),
            _result(false, "Stream key is required."));
  EXPECT_TRUE(backend->entries().empty());
}

TEST_F(CredentialManagerTest, EmptyStoredKeyDoesNotCountAsCredentials) {
  backend->store(SERVICE_NAME, "main:youtube:stream_key", "");
  EXPECT_EQ(manager.get_stream_key("Main", "youtube"), "");
  EXPECT_FALSE(manager.has_stream_credentials("Main", "youtube"));
}

TEST_F(CredentialManagerTest, ClearRemovesKeyAndOldServerUrl) {
  EXPECT_EQ(manager.clear_stream_credentials("Main", "tiktok"),
            _result(true, "No TikTok stream credentials were stored."));
  backend->store(SERVICE_NAME, "main:tiktok:server_url", "rtmp://old");
  EXPECT_EQ(manager.clear_stream_credentials("Main", "tiktok"),
            _result(true, "Cleared TikTok stream credentials."));
  manager.set_stream_key("Main", "tiktok", "k");
  EXPECT_EQ(manager.clear_stream_credentials("MAIN", "TikTok"),
            _result(true, "Cleared TikTok stream credentials."));
  EXPECT_TRUE(backend->entries().empty());
}

TEST_F(CredentialManagerTest, GenericSecretsAreStoredUnchanged) {
  EXPECT_EQ(manager.set_secret("facebook:page_name", "  My Page "),
            _result(true, "Secret saved locally."));
  EXPECT_EQ(manager.get_secret("facebook:page_name"), "  My Page ");
  EXPECT_EQ(manager.delete_secret("facebook:page_name"), _result(true, "Secret removed."));
  EXPECT_EQ(manager.get_secret("facebook:page_name"), std::nullopt);
  EXPECT_EQ(manager.delete_secret("facebook:page_name"),
            _result(true, "No local secret was stored."));
}

TEST_F(CredentialManagerTest, UnavailableStoreGivesTheInstallMessagesAndNoValues) {
  manager.set_stream_key("Main", "youtube", "k");
  manager.set_secret("youtube:oauth_client_id", "id");
  backend->set_available(false);
  EXPECT_FALSE(manager.is_available());
  EXPECT_EQ(manager.set_stream_key("Main", "youtube", "k2"),
            _result(false, CREDENTIALS_NOT_INSTALLED_SAVE));
  EXPECT_EQ(manager.set_secret("youtube:oauth_client_id", "x"),
            _result(false, CREDENTIALS_NOT_INSTALLED_SAVE));
  EXPECT_EQ(manager.clear_stream_credentials("Main", "youtube"),
            _result(false, "Credential storage is not installed."));
  EXPECT_EQ(manager.delete_secret("youtube:oauth_client_id"),
            _result(false, "Credential storage is not installed."));
  EXPECT_EQ(manager.get_secret("youtube:oauth_client_id"), std::nullopt);
  EXPECT_EQ(manager.get_stream_key("Main", "youtube"), std::nullopt);
  EXPECT_FALSE(manager.has_stream_credentials("Main", "youtube"));
}

TEST_F(CredentialManagerTest, StoreFailuresAreReportedWithTheirText) {
  backend->set_failure("The keyring refused the item");
  EXPECT_EQ(manager.set_stream_key("Main", "youtube", "k"),
            _result(false, "Could not save credentials: The keyring refused the item"));
  EXPECT_EQ(manager.set_secret("tiktok:client_key", "k"),
            _result(false, "Could not save secret: The keyring refused the item"));
  EXPECT_EQ(manager.get_secret("tiktok:client_key"), std::nullopt);
  // A delete the store refused is not "nothing was stored".
  EXPECT_EQ(manager.delete_secret("tiktok:client_key"),
            _result(false, "Could not remove secret: The keyring refused the item"));
  EXPECT_EQ(
      manager.clear_stream_credentials("Main", "youtube"),
      _result(false, "Could not clear YouTube stream credentials: The keyring refused the item"));
  EXPECT_EQ(manager.read_stream_key("Main", "youtube").problem, "The keyring refused the item");
}

// A locked or silent store is not an empty one: nothing is changed, every
// answer says which it is and what to do, and reads say they could not read.
TEST_F(CredentialManagerTest, LockedOrSilentStoreRefusesAndChangesNothing) {
  manager.set_stream_key("Main", "youtube", "k");
  manager.set_secret("youtube:oauth_client_id", "id");
  const auto before = backend->entries();
  const struct {
    CredentialStatus status;
    std::string error;
    std::string problem;
    std::string reason;
  } cases[] = {
      {CredentialStatus::kLocked, "The default keyring is locked",
       "the keyring is locked; unlock it and try again", CREDENTIALS_LOCKED_REASON},
      {CredentialStatus::kNotAnswering, "no answer within 4 s",
       std::string("the keyring is not answering (no answer within 4 s); check that ") +
           CREDENTIALS_STORE_NAME + " is running and not waiting for a password, then try again",
       CREDENTIALS_NOT_ANSWERING_REASON},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    backend->set_refusal(c.status, c.error);
    EXPECT_EQ(manager.clear_stream_credentials("Main", "youtube"),
              _result(false, "Could not clear YouTube stream credentials: " + c.problem + "."));
    EXPECT_EQ(manager.set_stream_key("Main", "youtube", "k2"),
              _result(false, "Could not save credentials: " + c.problem + "."));
    EXPECT_EQ(manager.set_secret("youtube:oauth_client_id", "x"),
              _result(false, "Could not save secret: " + c.problem + "."));
    EXPECT_EQ(manager.delete_secret("youtube:oauth_client_id"),
              _result(false, "Could not remove secret: " + c.problem + "."));
    const SecretRead read = manager.read_stream_key("Main", "youtube");
    EXPECT_TRUE(read.unreadable());
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.reason, c.reason);
    EXPECT_EQ(read.value, std::nullopt);
    EXPECT_EQ(manager.read_secret("youtube:oauth_client_id").problem, c.problem);
    EXPECT_EQ(backend->entries(), before);
  }
  backend->set_refusal(std::nullopt);
  EXPECT_FALSE(manager.read_stream_key("Main", "tiktok").unreadable());
  EXPECT_EQ(manager.get_stream_key("Main", "youtube"), "k");
}

}  // namespace
}  // namespace beaconry
