#include <gtest/gtest.h>

#include <thread>

#include "net/url.h"
#include "support/env_guard.h"
#include "support/wait_for.h"
#include "youtube_world.h"

namespace beaconry {
namespace {

using testing::EnvGuard;
using testing::kBuiltinClientId;
using testing::kBuiltinClientSecret;
using testing::make_broadcast;
using testing::read_file;
using testing::wait_for;
using testing::YouTubeWorld;

// The "browser": a helper program that loads the consent page and follows
// its redirect to the loopback listener.
struct Browser {
  EnvGuard env;
  std::filesystem::path log;
  Browser(const YouTubeWorld& world, const std::string& mode = "follow")
      : log(world.dir / "browser.log") {
    env.set("ORVANE_OPEN_URL_COMMAND", std::string(ORVANE_BINARY_DIR) + "/tests/follow_consent");
    env.set("ORVANE_TEST_BROWSER_LOG", log.string());
    env.set("ORVANE_TEST_BROWSER_MODE", mode);
  }
  std::string seen() const { return read_file(log); }
};

TEST(YouTubeSignIn, BrowserFlowStoresATokenRecordThatWorks) {
  YouTubeWorld world;
  Browser browser(world);
  world.google.add_broadcast(make_broadcast("b1", "ready", ""));
  auto youtube = world.main_channel();

  const ActionResult result = youtube->connect();
  EXPECT_EQ(result, _result(true, "Connected YouTube account."));

  // The consent request Google saw: loopback redirect on the listener's own
  // port, a fresh state, PKCE, offline access and a forced consent prompt.
  const auto consent = world.google.last_consent_request();
  EXPECT_EQ(consent.at("response_type"), "code");
  EXPECT_EQ(consent.at("client_id"), kBuiltinClientId);
  EXPECT_EQ(consent.at("scope"), "https://www.googleapis.com/auth/youtube.force-ssl");
  EXPECT_EQ(consent.at("code_challenge_method"), "S256");
  EXPECT_EQ(consent.at("code_challenge").size(), 43u);
  EXPECT_EQ(consent.at("access_type"), "offline");
  EXPECT_EQ(consent.at("prompt"), "consent");
  EXPECT_GE(consent.at("state").size(), 32u);
  const auto redirect = parse_url(consent.at("redirect_uri"));
  ASSERT_TRUE(redirect);
  EXPECT_EQ(redirect->scheme, "http");
  EXPECT_EQ(redirect->host, "127.0.0.1");
  EXPECT_GT(redirect->port, 0);
  // The browser notes the listener's answer only after the sign-in went on.
  EXPECT_TRUE(wait_for([&] {
    return browser.seen().find("consent 302\ncallback 200\n") != std::string::npos;
  })) << browser.seen();
  EXPECT_EQ(world.google.token_grants("authorization_code"), 1);

  // The record holds what a refresh needs; the guest channel got nothing.
  const auto record = parse_token_record(world.stored(YOUTUBE_TOKEN_SECRET), YOUTUBE_SCOPE);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->token_uri, world.google.token_url());
  EXPECT_EQ(record->client_id, kBuiltinClientId);
  EXPECT_EQ(record->client_secret, kBuiltinClientSecret);
  EXPECT_FALSE(record->refresh_token.empty());
  EXPECT_FALSE(record->expired());
  EXPECT_EQ(world.stored(YOUTUBE_GUEST_TOKEN_SECRET), "");

  const Json status = youtube->get_status();
  EXPECT_EQ(status, Json::parse(R"({"dependencies_available": true, "identity_source": "builtin",
      "configured": true, "token_saved": true, "connected": true, "needs_reconnect": false})"));
  const ActionResult update = youtube->update_broadcast_metadata("Morning", "Psalm 23");
  EXPECT_TRUE(update["ok"]) << update.dump();

  // The client secret never goes through the browser; tokens appear nowhere.
  EXPECT_EQ(browser.seen().find(kBuiltinClientSecret), std::string::npos);
  world.expect_no_secrets(browser.seen());
  world.expect_no_secrets(result);
  world.expect_no_secrets(status);
  world.expect_no_secrets(update);
  world.expect_tokens_only_in_headers();
}

TEST(YouTubeSignIn, RedirectWithAnotherStateIsTurnedAway) {
  YouTubeWorld world;
  Browser browser(world, "forge_first");
  auto youtube = world.main_channel();
  EXPECT_TRUE(youtube->connect()["ok"]);
  EXPECT_TRUE(wait_for([&] {
    return browser.seen().find("forged 400\ncallback 200\n") != std::string::npos;
  })) << browser.seen();
  EXPECT_EQ(world.google.token_grants("authorization_code"), 1);
}

TEST(YouTubeSignIn, RefusedConsentAndMissingIdentityStoreNothing) {
  YouTubeWorld world;
  Browser browser(world);
  world.google.set_consent_denied(true);
  auto youtube = world.main_channel();
  EXPECT_EQ(
      youtube->connect(),
      _result(false, "YouTube connection failed: Google did not grant access (access_denied)"));
  EXPECT_EQ(world.google.token_grants("authorization_code"), 0);

  std::filesystem::remove(world.identity_file());
  EXPECT_EQ(youtube->connect(),
            _result(false,
                    "No Google app identity is available. This build has no built-in Orvane client "
                    "(orvane_app_identity.json) and no client ID/secret is saved in Settings > "
                    "YouTube."));
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), "");
  EXPECT_EQ(world.google.requests_to("/o/oauth2").size(), 1u);  // only the refused one
}

TEST(YouTubeSignIn, RejectedCodeExchangeIsReported) {
  YouTubeWorld world;
  Browser browser(world);
  // Google knows the client ID but the saved secret is wrong.
  ASSERT_TRUE(world.credentials.set_secret(YOUTUBE_CLIENT_ID_SECRET, kBuiltinClientId)["ok"]);
  ASSERT_TRUE(world.credentials.set_secret(YOUTUBE_CLIENT_SECRET_SECRET, "wrong")["ok"]);
  auto youtube = world.main_channel();
  EXPECT_EQ(youtube->connect(),
            _result(false, "YouTube connection failed: invalid_client: Unauthorized"));
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), "");
}

TEST(YouTubeSignInConcurrency, CancelEndsASignInWaitingForTheBrowser) {
  YouTubeWorld world;
  Browser browser(world, "ignore");  // the operator closed the browser
  auto youtube = world.main_channel();
  ActionResult result;
  std::thread signing_in([&] { result = youtube->connect(); });
  ASSERT_TRUE(wait_for([&] { return browser.seen().find("opened ") != std::string::npos; }));
  youtube->cancel_connect();
  signing_in.join();
  EXPECT_EQ(result, _result(false,
                            "YouTube connection failed: the sign-in was cancelled before the "
                            "browser returned"));
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), "");
}

TEST(YouTubeSignInConcurrency, ANewSignInReplacesOneStillWaiting) {
  YouTubeWorld world;
  Browser browser(world, "ignore");
  auto youtube = world.main_channel();
  ActionResult first;
  std::thread abandoned([&] { first = youtube->connect(); });
  ASSERT_TRUE(wait_for([&] { return browser.seen().find("opened ") != std::string::npos; }));
  browser.env.set("ORVANE_TEST_BROWSER_MODE", "follow");
  const ActionResult second = youtube->connect();
  abandoned.join();
  EXPECT_FALSE(first["ok"]);
  EXPECT_EQ(second, _result(true, "Connected YouTube account."));
}

TEST(YouTubeIdentity, SavedPairWinsAndAHalfSavedPairFallsThrough) {
  YouTubeWorld world;
  auto youtube = world.main_channel();
  EXPECT_EQ(youtube->get_status()["identity_source"], "builtin");
  EXPECT_EQ(youtube->_get_client_secret(), kBuiltinClientSecret);  // trimmed from the file

  EXPECT_EQ(youtube->save_client_credentials("  ", "secret"),
            _result(false, "YouTube client ID and client secret are required."));
  // Only the ID made it into the store.
  ASSERT_TRUE(world.credentials.set_secret(YOUTUBE_CLIENT_ID_SECRET, "custom-id")["ok"]);
  EXPECT_EQ(youtube->get_status()["identity_source"], "builtin");
  EXPECT_EQ(youtube->_get_client_id(), kBuiltinClientId);

  EXPECT_EQ(youtube->save_client_credentials(" custom-id ", " custom-secret\n"),
            _result(true, "Saved YouTube OAuth client credentials locally."));
  EXPECT_EQ(world.stored(YOUTUBE_CLIENT_SECRET_SECRET), "custom-secret");
  EXPECT_EQ(youtube->get_status()["identity_source"], "custom");
  EXPECT_EQ(youtube->_get_client_id(), "custom-id");

  world.backend->set_failure("keyring locked");
  const ActionResult refused = youtube->save_client_credentials("a", "b");
  EXPECT_FALSE(refused["ok"]);
  EXPECT_EQ(refused["message"], world.credentials.set_secret("x", "y")["message"]);
}

TEST(YouTubeIdentity, AppIdentityFileForms) {
  YouTubeWorld world;
  auto youtube = world.main_channel();
  struct Case {
    std::string content;
    std::string source;
  } cases[] = {
      {"\xEF\xBB\xBF{\"youtube_client_id\": \"a\", \"youtube_client_secret\": \"b\"}", "builtin"},
      {R"({"youtube_client_id": "a", "youtube_client_secret": "   "})", ""},
      {R"({"youtube_client_id": "a"})", ""},
      {R"(["youtube_client_id", "a"])", ""},
      {"{not json", ""},
  };
  for (const auto& c : cases) {
    testing::write_file(world.identity_file(), c.content);
    const Json status = youtube->get_status();
    EXPECT_EQ(status["identity_source"], c.source) << c.content;
    EXPECT_EQ(status["configured"], !c.source.empty()) << c.content;
  }
  std::filesystem::remove(world.identity_file());
  EXPECT_EQ(youtube->get_status()["identity_source"], "");
}

TEST(YouTubeStatus, UnusableRecordNeedsReconnectAndStopsPushes) {
  YouTubeWorld world;
  auto youtube = world.main_channel();
  EXPECT_EQ(youtube->update_broadcast_metadata("t", "d"),
            _result(false, "Connect YouTube before pushing titles."));
  ASSERT_TRUE(world.credentials.set_secret(YOUTUBE_TOKEN_SECRET, "{broken")["ok"]);
  const Json status = youtube->get_status();
  EXPECT_EQ(status["token_saved"], true);
  EXPECT_EQ(status["connected"], false);
  EXPECT_EQ(status["needs_reconnect"], true);
  const ActionResult unusable = _result(
      false, "Saved YouTube token could not be used. Disconnect and connect YouTube again.");
  EXPECT_EQ(youtube->update_broadcast_metadata("t", "d"), unusable);
  EXPECT_EQ(youtube->get_stream_ingestion(), unusable);
  EXPECT_TRUE(world.google.requests().empty());  // status and refusals are local
}

TEST(YouTubeRefresh, ExpiredTokenIsRefreshedAndTheRecordRewritten) {
  YouTubeWorld world;
  world.google.add_stream(testing::make_stream("s1", "Main", true, "key-1"));
  world.sign_in(YOUTUBE_TOKEN_SECRET, "main", std::chrono::seconds(-10));
  const auto before = parse_token_record(world.stored(YOUTUBE_TOKEN_SECRET), YOUTUBE_SCOPE);
  ASSERT_TRUE(before && before->expired());
  auto youtube = world.main_channel();

  const ActionResult first = youtube->get_stream_ingestion();
  EXPECT_TRUE(first["ok"]) << first.dump();
  EXPECT_EQ(world.google.token_grants("refresh_token"), 1);
  const auto after = parse_token_record(world.stored(YOUTUBE_TOKEN_SECRET), YOUTUBE_SCOPE);
  ASSERT_TRUE(after);
  EXPECT_NE(after->access_token, before->access_token);
  EXPECT_EQ(after->refresh_token, before->refresh_token);  // Google did not send a new one
  EXPECT_FALSE(after->expired());
  // The API call went out with the new token, never the expired one.
  const auto calls = world.google.requests_to("/youtube/v3/liveStreams");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].authorization, "Bearer " + after->access_token);

  EXPECT_TRUE(youtube->get_stream_ingestion()["ok"]);
  EXPECT_EQ(world.google.token_grants("refresh_token"), 1);  // still fresh: no second refresh
  world.expect_tokens_only_in_headers();
}

TEST(YouTubeRefresh, RevokedOrMissingRefreshTokenNeedsAReconnect) {
  YouTubeWorld world;
  auto youtube = world.main_channel();
  world.sign_in(YOUTUBE_TOKEN_SECRET, "main", std::chrono::seconds(-10));
  world.google.revoke_refresh_tokens();
  const ActionResult revoked = youtube->get_stream_ingestion();
  EXPECT_EQ(revoked, _result(false,
                             "YouTube authorization failed: invalid_grant: Token has been expired "
                             "or revoked."));
  world.expect_no_secrets(revoked);

  ASSERT_TRUE(world.credentials.set_secret(
      YOUTUBE_TOKEN_SECRET,
      R"({"access_token": "ya29.x", "expiry": "2020-01-01T00:00:00Z"})")["ok"]);
  EXPECT_EQ(youtube->get_status()["connected"], true);  // expiry is not checked locally
  EXPECT_EQ(youtube->update_broadcast_metadata("t", "d"),
            _result(false,
                    "YouTube token expired without a refresh token. Disconnect and connect "
                    "YouTube again."));
}

TEST(YouTubeGuest, GuestChannelSignsInAndOutWithoutTouchingTheMainOne) {
  YouTubeWorld world;
  Browser browser(world);
  world.google.add_broadcast(make_broadcast("main-b", "ready", "", "Main title"), "main");
  world.google.add_broadcast(make_broadcast("guest-b", "ready", "", "Guest title"), "guest");
  world.sign_in(YOUTUBE_TOKEN_SECRET, "main");
  const std::string main_record = world.stored(YOUTUBE_TOKEN_SECRET);
  auto main = world.main_channel();
  auto guest = world.guest_channel();

  world.google.set_signed_in_channel("guest");
  EXPECT_EQ(guest->connect(), _result(true, "Connected Guest YouTube account."));
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), main_record);
  EXPECT_NE(world.stored(YOUTUBE_GUEST_TOKEN_SECRET), "");

  const ActionResult pushed = guest->update_broadcast_metadata("Visiting speaker", "");
  EXPECT_TRUE(pushed["ok"]) << pushed.dump();
  EXPECT_EQ(world.google.broadcast("guest-b")->at("snippet")["title"], "Visiting speaker");
  EXPECT_EQ(world.google.broadcast("main-b")->at("snippet")["title"], "Main title");

  EXPECT_EQ(guest->disconnect(), _result(true, "Disconnected Guest YouTube account."));
  EXPECT_EQ(guest->get_status()["connected"], false);
  EXPECT_EQ(main->get_status()["connected"], true);
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), main_record);
  EXPECT_EQ(guest->disconnect(), _result(true, "Disconnected Guest YouTube account."));

  world.backend->set_refusal(CredentialStatus::kLocked);
  EXPECT_EQ(main->disconnect(),
            _result(false,
                    "Could not disconnect the YouTube account. Could not remove secret: the "
                    "keyring is locked; unlock it and try again."));
  world.backend->set_refusal(std::nullopt);
  world.backend->set_available(false);
  EXPECT_EQ(main->disconnect(), _result(false,
                                        "Could not disconnect the YouTube account. Credential "
                                        "storage is not installed."));
  world.backend->set_available(true);
  EXPECT_EQ(world.stored(YOUTUBE_TOKEN_SECRET), main_record);
}

}  // namespace
}  // namespace beaconry
