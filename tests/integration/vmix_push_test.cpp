// Stream keys and the vMix destination push, driven through the HTTP routes
// against the fake vMix and the fake Google, with keys in an in-memory store.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "api/companion_api.h"
#include "core/beaconry_state.h"
#include "fake_google/fake_google.h"
#include "fake_vmix/fake_vmix.h"
#include "foundation/logger.h"
#include "platform/fake/memory_credential_backend.h"
#include "stream_services/youtube_token.h"
#include "support/temp_dir.h"
#include "youtube_world.h"

namespace beaconry::testing {
namespace {

// The .invalid top-level domain is reserved and never resolves, so a stray connection cannot reach
// a real service.
constexpr const char* kFacebookUrl = "rtmps://live-api-s.facebook.invalid:443/rtmp/";
constexpr const char* kTikTokUrl = "rtmp://push.tiktok.invalid/live/";
constexpr const char* kInstagramUrl = "rtmps://edgetee-upload.instagram.invalid:443/rtmp/";
constexpr const char* kGuestUrl = "rtmp://b.rtmp.youtube.invalid/live2";
constexpr const char* kYouTubeIngest = "rtmp://a.rtmp.youtube.invalid/live2";
constexpr const char* kUnreachable =
    "vMix is not answering (check it is open with Web Controller on)";

// Stays at status 0 with a null body when a request got no answer, so a check on the status fails
// instead of reading a stale value.
struct Answer {
  int status = 0;
  Json body;
};

// Drives a real CompanionApiServer over a real BeaconryState, with vMix, Google and the credential
// store replaced by fakes. The member order matters: state uses the logger, the backend and the
// fakes' addresses, and server refers to state, so each is destroyed before what it depends on.
class VMixPushTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
  fakes::FakeGoogle google;
  fakes::FakeVMix vmix;
  std::unique_ptr<BeaconryState> state;
  std::unique_ptr<CompanionApiServer> server;
  std::vector<std::string> answers;  // every HTTP answer body, for the leak check
  std::vector<std::string> keys;     // every stream key a test stored

  void SetUp() override {
    ASSERT_GT(vmix.start(), 0);
    // The same client id and secret go to the fake Google and into the identity file, so both
    // sides agree on who is asking.
    google.register_client(kBuiltinClientId, kBuiltinClientSecret);
    write_file(dir / "orvane_app_identity.json",
               std::string("{\"youtube_client_id\": \"") + kBuiltinClientId +
                   "\", \"youtube_client_secret\": \"" + kBuiltinClientSecret + "\"}");
    StateOptions options;
    options.data_dir = dir / "data";
    options.logger = &logger;
    options.credential_backend = backend;
    options.youtube_endpoints = YouTubeEndpoints{google.auth_url(), google.token_url(),
                                                 google.api_url(), google.upload_url()};
    // The identity file lies beside the data folder, not in it, so the tear-down scan of that
    // folder does not meet the client secret written here on purpose.
    options.youtube_identity_file = dir / "orvane_app_identity.json";
    state = std::make_unique<BeaconryState>(options);
    server = std::make_unique<CompanionApiServer>(*state, "127.0.0.1", 0, dir / "web");
    const OkMessage started = server->start();
    ASSERT_TRUE(started.ok) << started.message;
  }

  void TearDown() override {
    // Ends a silence the test may have left on, so no held request stands in the way of the stop.
    vmix.set_silent(false);
    server->stop();
    // No stream key or Google secret may reach an answer, the log or a JSON file.
    std::vector<std::string> secrets = keys;
    for (const auto& secret : google.issued_secrets())
      secrets.push_back(secret);
    std::vector<std::pair<std::string, std::string>> places;
    for (const auto& answer : answers)
      places.emplace_back("an HTTP answer", answer);
    places.emplace_back("beaconry.log", read_file(dir / "beaconry.log"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "data")) {
      if (entry.path().extension() == ".json")
        places.emplace_back(entry.path().string(), read_file(entry.path()));
    }
    // Looks for each secret in each place as plain text. An empty string would be found in all of
    // them, as find returns 0 for it, so keys must hold real values that do not occur in ordinary
    // text.
    for (const auto& secret : secrets) {
      for (const auto& [where, text] : places)
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " leaked into " << where;
    }
  }

  // Records the body of each answer for the tear-down check. The list has no lock, so call this
  // from the test's own thread.
  Answer post(const std::string& path, const Json& body = Json::object()) {
    httplib::Client client("127.0.0.1", server->port());
    client.set_connection_timeout(5);
    client.set_read_timeout(30);
    const auto result = client.Post(path, body.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << path << " got no answer";
      return {};
    }
    answers.push_back(result->body);
    // With exceptions off, a body that is not JSON becomes a discarded value instead of throwing.
    return {result->status, Json::parse(result->body, nullptr, false)};
  }

  // Every platform off, vMix on and pointed at the fake, then `values`.
  void configure(const Json& values) {
    Json all = {{"vmix_enabled", true},           {"auto_push_vmix_destinations", true},
                {"vmix_api_url", vmix.api_url()}, {"facebook_enabled", false},
                {"youtube_enabled", false},       {"tiktok_enabled", false},
                {"instagram_enabled", false},     {"youtube2_enabled", false},
                {"youtube_stream_server_url", ""}};
    // Replaces the defaults key by key: {"facebook_enabled", true} switches on that platform and
    // leaves the other four off. Later calls reset the switches too, so one test can configure
    // several times.
    all.update(values);
    ASSERT_EQ(post("/ui/apply-values", all).status, 200);
  }

  void store_key(const std::string& platform, const std::string& key) {
    // Noted before the request, so the leak check covers the key even if storing it fails.
    keys.push_back(key);
    const Answer answer = post("/stream-key/set", {{"platform", platform}, {"key", key}});
    ASSERT_EQ(answer.status, 200) << answer.body.dump();
  }

  std::string stored_key(const std::string& platform) const {
    return state->credential_manager()
        .get_stream_key(state->active_profile_name(), platform)
        .value_or("");
  }

  // Files a finished sign-in for the main channel, as the browser flow would.
  void sign_in_main_channel() {
    const auto [access, refresh] = google.grant_tokens(kBuiltinClientId, "main");
    YouTubeToken token;
    token.access_token = access;
    token.refresh_token = refresh;
    token.expiry = std::chrono::system_clock::now() + std::chrono::seconds(3000);
    token.token_uri = google.token_url();
    token.client_id = kBuiltinClientId;
    token.client_secret = kBuiltinClientSecret;
    token.scopes = {YOUTUBE_SCOPE};
    ASSERT_TRUE(state->credential_manager().set_secret(YOUTUBE_TOKEN_SECRET,
                                                       serialise_token_record(token))["ok"]);
  }

  // Gives "StartStreaming 0" for a call with a value and "StopStreaming" for one without. The full
  // value is kept, so for key commands use without_values.
  std::vector<std::string> function_trace() const {
    std::vector<std::string> trace;
    for (const auto& call : vmix.function_calls())
      trace.push_back(call.function + (call.value ? " " + *call.value : ""));
    return trace;
  }
};

// The trace without the values: only the destination index each call named.
std::vector<std::string> without_values(const std::vector<fakes::VMixCall>& calls) {
  std::vector<std::string> trace;
  // Keeps the first character, enough for the zero-based indexes 0 to 4 of the five destinations.
  // A value that begins with index 1 gives "StreamingSetKey 1"; a call with no value leaves a
  // trailing space.
  for (const auto& call : calls)
    trace.push_back(call.function + " " + call.value.value_or("").substr(0, 1));
  return trace;
}

TEST_F(VMixPushTest, PushWritesEnabledPlatformsAndFetchesTheSignedInChannelsKey) {
  // The three platforms each take another path: Facebook has a key and a URL, YouTube has neither,
  // and TikTok has a URL but no key. Destinations in the settings count from 1 while vMix indexes
  // count from 0, so destination 2 shows up below as index 1.
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 2},
             {"facebook_stream_server_url", kFacebookUrl},
             {"youtube_enabled", true},
             {"youtube_vmix_destination", 1},
             {"tiktok_enabled", true},
             {"tiktok_vmix_destination", 3},
             {"tiktok_stream_server_url", kTikTokUrl}});
  store_key("facebook", "FB-1234-secret-key");
  sign_in_main_channel();
  // This key reaches the app from the channel and not through store_key, so it must be added to
  // the leak check by hand.
  keys.push_back("yt-channel-key-9876");
  google.add_stream(make_stream("s1", "Sunday", true, "yt-channel-key-9876"));
  // Shows that no YouTube key is stored yet, so the one pushed must have been fetched.
  EXPECT_FALSE(state->credential_flags().at("youtube"));

  const Answer push = post("/vmix/push-destinations");
  EXPECT_EQ(push.status, 200);
  EXPECT_EQ(push.body["message"],
            "vMix: updated Facebook (destination 2), YouTube (destination 1, 'Sunday' from your "
            "channel). Not updated, no stream key: TikTok (destination 3).");
  // A platform skipped for lack of a key does not turn the push into a failure: ok stays true and
  // the status 200, while partial tells that something was left out.
  EXPECT_EQ(push.body["ok"], true);
  EXPECT_EQ(push.body["partial"], true);
  ASSERT_EQ(push.body["destinations"].size(), 3u);
  EXPECT_EQ(push.body["destinations"][1]["message"],
            "Updated vMix destination 1 for YouTube. (stream key fetched from the signed-in "
            "YouTube channel)");
  EXPECT_EQ(push.body["destinations"][2]["skipped"], true);

  // URL before key for each platform, in table order; TikTok untouched.
  EXPECT_EQ(without_values(vmix.function_calls()),
            (std::vector<std::string>{"StreamingSetURL 1", "StreamingSetKey 1", "StreamingSetURL 0",
                                      "StreamingSetKey 0"}));
  EXPECT_EQ(vmix.destination_url(1), kFacebookUrl);
  EXPECT_EQ(vmix.destination_key(1), "FB-1234-secret-key");
  // The fetched key and the channel's ingest address filled the empty fields.
  EXPECT_EQ(vmix.destination_url(0), kYouTubeIngest);
  EXPECT_EQ(vmix.destination_key(0), "yt-channel-key-9876");
  // The fetched key is also stored, and the address is kept in the working copy, which is why the
  // next push needs no request to YouTube.
  EXPECT_EQ(stored_key("youtube"), "yt-channel-key-9876");
  EXPECT_EQ(state->working_copy().youtube_stream_server_url, kYouTubeIngest);
  EXPECT_TRUE(state->credential_flags().at("youtube"));
  EXPECT_NE(read_file(dir / "beaconry.log").find("Fetched the YouTube stream key 'Sunday' ("),
            std::string::npos);

  // With a stored key nothing is fetched again.
  const std::size_t api_calls = google.requests_to("/youtube/").size();
  const Answer again = post("/vmix/push-youtube-destination");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body["message"], "Updated vMix destination 1 for YouTube.");
  EXPECT_EQ(again.body["fetched"], false);
  EXPECT_EQ(google.requests_to("/youtube/").size(), api_calls);

  const Answer facebook = post("/vmix/push-facebook-destination");
  EXPECT_EQ(facebook.body["message"], "Updated vMix destination 2 for Facebook.");

  // A refused key after an accepted URL: the failure names the key step, and
  // the key reaches neither the answer nor the log (checked on tear-down).
  vmix.refuse_function("StreamingSetKey");
  const Answer refused = post("/vmix/push-facebook-destination");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body["message"], "Could not update Facebook vMix stream key.");
  EXPECT_EQ(refused.body["reason"], "vMix refused it");
  EXPECT_EQ(refused.body["unreachable"], false);
}

TEST_F(VMixPushTest, RefusalsAndMissingFieldsAreReportedPerPlatform) {
  // Sets up one obstacle for each platform: Facebook and Instagram are refused, TikTok has no URL
  // and the guest channel has no key.
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 2},
             {"facebook_stream_server_url", kFacebookUrl},
             {"tiktok_enabled", true},
             {"tiktok_vmix_destination", 3},
             {"tiktok_stream_server_url", ""},
             {"instagram_enabled", true},
             {"instagram_vmix_destination", 4},
             {"instagram_stream_server_url", kInstagramUrl},
             {"youtube2_enabled", true},
             {"youtube2_vmix_destination", 5},
             {"youtube2_stream_server_url", kGuestUrl}});
  store_key("facebook", "FB-refused-key");
  store_key("tiktok", "TT-no-url-key");
  store_key("instagram", "IG-refused-key");
  // The fake counts from 0: index 1 is Facebook's destination 2 and index 3 is Instagram's
  // destination 4.
  vmix.refuse_destination(1);
  vmix.refuse_destination(3);

  const Answer push = post("/vmix/push-destinations");
  EXPECT_EQ(push.status, 400);
  // A refusal makes ok false and the status 400. Note that partial is true here although nothing
  // was updated, so a caller cannot take it as proof of some success.
  EXPECT_EQ(push.body["ok"], false);
  EXPECT_EQ(push.body["partial"], true);
  // Platforms are grouped by reason, in the order the reasons first come up. Instagram's refusal
  // does not join Facebook's, because destinations 4 and 5 carry a version hint that makes it a
  // different reason.
  EXPECT_EQ(push.body["message"],
            "vMix: nothing updated. Not updated, vMix refused it: Facebook (destination 2). Not "
            "updated, no server URL: TikTok (destination 3). Not updated, vMix refused it "
            "(destinations 4 and 5 need vMix 28 or newer): Instagram (destination 4). Not "
            "updated, no stream key: Guest YouTube (destination 5).");
  const Json& results = push.body["destinations"];
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0]["message"], "Could not update Facebook vMix URL.");
  EXPECT_EQ(results[0]["unreachable"], false);
  EXPECT_EQ(results[0]["vmix"]["ok"], false);
  EXPECT_EQ(results[1]["message"], "No TikTok server URL is configured.");
  EXPECT_EQ(results[3]["message"],
            "No stored Guest YouTube stream key. Leaving vMix destination unchanged.");
  // A refused URL leaves the key unsent; the refusal does not stop later platforms.
  EXPECT_EQ(without_values(vmix.function_calls()),
            (std::vector<std::string>{"StreamingSetURL 1", "StreamingSetURL 3"}));
  // The guest channel is not signed in: not a single call to Google.
  EXPECT_TRUE(google.requests().empty());
}

TEST_F(VMixPushTest, ClosedVMixCostsOneRequestForFivePlatforms) {
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 2},
             {"facebook_stream_server_url", kFacebookUrl},
             {"youtube_enabled", true},
             {"youtube_vmix_destination", 1},
             {"youtube_stream_server_url", kYouTubeIngest},
             {"tiktok_enabled", true},
             {"tiktok_vmix_destination", 3},
             {"tiktok_stream_server_url", kTikTokUrl},
             {"instagram_enabled", true},
             {"instagram_vmix_destination", 4},
             {"instagram_stream_server_url", kInstagramUrl},
             {"youtube2_enabled", true},
             {"youtube2_vmix_destination", 5},
             {"youtube2_stream_server_url", kGuestUrl}});
  // All five have a key and a URL, so each would be sent if vMix answered; the single request is
  // then due to vMix's silence alone.
  for (const auto& platform : {"facebook", "youtube", "tiktok", "instagram", "youtube2"})
    store_key(platform, std::string("closed-") + platform + "-key");
  // Accepts the connection and reads the request, but never answers.
  vmix.set_silent(true);

  const Answer push = post("/vmix/push-destinations");
  // The first timeout settles the matter for the whole push: the remaining four are reported as
  // unreachable without a request of their own, so the wait is not paid five times.
  EXPECT_EQ(vmix.calls().size(), 1u);
  EXPECT_EQ(push.status, 400);
  EXPECT_EQ(push.body["message"],
            std::string("vMix: nothing updated. Not updated, ") + kUnreachable +
                ": Facebook (destination 2), YouTube (destination 1), TikTok (destination 3), "
                "Instagram (destination 4), Guest YouTube (destination 5).");
  ASSERT_EQ(push.body["destinations"].size(), 5u);
  for (const auto& result : push.body["destinations"]) {
    EXPECT_EQ(result["unreachable"], true) << result.dump();
    EXPECT_EQ(result["reason"], kUnreachable);
  }
  EXPECT_EQ(push.body["destinations"][4]["message"], "vMix is not answering.");
}

// While a push waits for a silent vMix, the working copy and the keyring stay usable.
TEST_F(VMixPushTest, ConcurrencyPushHoldsNoLockWhileVMixIsSilent) {
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 2},
             {"facebook_stream_server_url", kFacebookUrl}});
  store_key("facebook", "FB-concurrent-key");
  vmix.set_silent(true);
  std::atomic<bool> push_done{false};
  // Calls the state directly and not through post, so the answers list is touched by one thread
  // only.
  std::thread pusher([&] {
    state->push_vmix_destinations();
    push_done = true;
  });
  // Waits up to 500 times 10 ms, about 5 seconds, for the request to arrive. From then on the push
  // is surely waiting for an answer.
  for (int i = 0; i < 500 && vmix.calls().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(vmix.calls().size(), 1u);

  // Applying values and storing a key both need state that the push reads too, so either would
  // block until the push ended if it kept a lock across its request.
  EXPECT_EQ(post("/ui/apply-values", {{"title_template", "While pushing"}}).status, 200);
  store_key("tiktok", "TT-concurrent-key");
  EXPECT_EQ(state->working_copy().title_template, "While pushing");
  EXPECT_FALSE(push_done) << "the push finished first, so the others may have waited for it";
  vmix.set_silent(false);
  pusher.join();
}

TEST_F(VMixPushTest, PushSwitchesOfTheProfile) {
  struct Case {
    Json values;
    const char* message;
  };
  // The first case has both switches off and gets the vMix message, so that switch is checked
  // first. The second has a platform on, so the auto-push switch must be what stops it. The third
  // keeps both switches on and has no platform.
  const Case cases[] = {
      {{{"vmix_enabled", false}, {"auto_push_vmix_destinations", false}},
       "vMix is disabled for this profile."},
      {{{"auto_push_vmix_destinations", false}, {"facebook_enabled", true}},
       "vMix destination auto-push is disabled."},
      {Json::object(), "vMix: no destinations are switched on."},
  };
  for (const auto& c : cases) {
    configure(c.values);
    const Answer push = post("/vmix/push-destinations");
    EXPECT_EQ(push.status, 200);
    EXPECT_EQ(push.body["message"], c.message);
    EXPECT_EQ(push.body["destinations"], Json::array());
    EXPECT_EQ(push.body["partial"], false);
  }
  EXPECT_TRUE(vmix.calls().empty());
}

// A slow vMix costs one wait for all destinations, not one per destination:
// three answers each held back cannot all have been waited for in turn.
TEST_F(VMixPushTest, DestinationsStartTogether) {
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 1},
             {"youtube_enabled", true},
             {"youtube_vmix_destination", 2},
             {"tiktok_enabled", true},
             {"tiktok_vmix_destination", 3}});
  constexpr auto kHeldBack = std::chrono::milliseconds(700);
  vmix.set_delay(kHeldBack);
  const auto started = std::chrono::steady_clock::now();
  const Answer start = post("/vmix/start-stream");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(start.body["message"], "vMix streaming started on destination 1, 2, 3.");
  EXPECT_EQ(vmix.streaming_destinations(), (std::set<int>{0, 1, 2}));
  // One after another would take 3 x 700 = 2100 ms; together they take about 700. The limit, 700 *
  // 5 / 2 = 1750 ms, lies between the two, with room for a slow machine.
  EXPECT_LT(took, kHeldBack * 5 / 2) << "the destinations were started one after another";
}

TEST_F(VMixPushTest, StartStreamingStartsExactlyTheProfilesDestinations) {
  // Facebook and YouTube sharing destination 1 start it once.
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 1},
             {"youtube_enabled", true},
             {"youtube_vmix_destination", 1}});
  EXPECT_EQ(state->enabled_vmix_destinations(), std::vector<int>{1});
  Answer start = post("/vmix/start-stream");
  EXPECT_EQ(start.status, 200);
  EXPECT_EQ(start.body["message"], "vMix streaming started on destination 1.");
  EXPECT_EQ(function_trace(), std::vector<std::string>{"StartStreaming 0"});
  EXPECT_EQ(vmix.streaming_destinations(), std::set<int>{0});

  // Destination 2 refused: every number is still tried.
  vmix.clear_calls();
  vmix.refuse_destination(1);
  configure({{"facebook_enabled", true},
             {"facebook_vmix_destination", 2},
             {"tiktok_enabled", true},
             {"tiktok_vmix_destination", 1}});
  start = post("/vmix/start-stream");
  // One destination did start, yet the answer is 400: a single refusal fails the whole request,
  // and the message says what did start.
  EXPECT_EQ(start.status, 400);
  EXPECT_EQ(start.body["message"],
            "vMix would not start destination 2 (started 1). Check that slot is configured in "
            "vMix Settings > Outputs / Streaming.");
  // Facebook comes first with destination 2, but the entry for 2 stands second: the list goes by
  // destination number, not by platform order.
  EXPECT_EQ(start.body["destinations"][1]["destination"], 2);
  std::vector<std::string> both = function_trace();  // sent together: in either order
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<std::string>{"StartStreaming 0", "StartStreaming 1"}));

  // No managed platform: vMix starts whatever it has configured.
  vmix.clear_calls();
  configure(Json::object());
  post("/vmix/start-stream");
  EXPECT_EQ(function_trace(), std::vector<std::string>{"StartStreaming"});

  vmix.clear_calls();
  EXPECT_EQ(post("/vmix/stop-stream").status, 200);
  EXPECT_EQ(post("/vmix/start-recording").status, 200);
  EXPECT_TRUE(vmix.recording());
  EXPECT_EQ(post("/vmix/stop-recording").status, 200);
  EXPECT_FALSE(vmix.recording());
  EXPECT_EQ(function_trace(),
            (std::vector<std::string>{"StopStreaming", "StartRecording", "StopRecording"}));
  EXPECT_FALSE(vmix.streaming());
}

TEST_F(VMixPushTest, StreamKeysAreStoredAndClearedWithTheFlags) {
  // Fills the list by hand, as this test calls the route itself. The ignored key is listed too, so
  // a refused key must not show up in an answer or the log either.
  keys = {"abc-first-key", "zzz-ignored-key"};
  // The name is given with spaces and capitals, and the key under its other field name; both are
  // accepted, and the key and flag land under "youtube".
  Answer set =
      post("/stream-key/set", {{"platform", " YouTube "}, {"stream_key", "abc-first-key"}});
  EXPECT_EQ(set.status, 200);
  EXPECT_EQ(set.body, _result(true, "Saved YouTube stream key locally."));
  EXPECT_EQ(stored_key("youtube"), "abc-first-key");
  EXPECT_TRUE(state->credential_flags().at("youtube"));
  EXPECT_FALSE(state->credential_flags().at("youtube2"));

  // An empty `key` wins over `stream_key`.
  set = post("/stream-key/set",
             {{"platform", "youtube"}, {"key", ""}, {"stream_key", "zzz-ignored-key"}});
  // An empty value is refused rather than taken as a request to clear, and the stored key stays.
  EXPECT_EQ(set.status, 400);
  EXPECT_EQ(set.body["message"], "Stream key is required.");
  EXPECT_EQ(stored_key("youtube"), "abc-first-key");

  const std::string bad = "Platform must be facebook, youtube, youtube2, tiktok or instagram.";
  EXPECT_EQ(post("/stream-key/set", {{"platform", "twitch"}, {"key", "x"}}).body["message"], bad);
  EXPECT_EQ(post("/stream-key/clear", {{"platform", "twitch"}}).body["message"], bad);

  const Answer clear = post("/stream-key/clear", {{"platform", "youtube"}});
  EXPECT_EQ(clear.status, 200);
  EXPECT_EQ(clear.body["message"], "Cleared YouTube stream credentials.");
  EXPECT_EQ(stored_key("youtube"), "");
  EXPECT_FALSE(state->credential_flags().at("youtube"));
}

TEST_F(VMixPushTest, StreamPresetIsSavedAndNeverSentToVMix) {
  struct Case {
    const char* name;
    const char* label;
    const char* size;
    int video;
    int audio;
  };
  // The second name is unknown: it falls back to the 1080p preset at 7000 kbps and is answered
  // with 200, not refused.
  const Case cases[] = {
      {"4K 2160p - 10 Mbps", "4K 2160p - 10 Mbps", "3840x2160", 10000, 192},
      {"not a preset", "FHD 1080p - 7 Mbps", "1920x1080", 7000, 128},
  };
  for (const auto& c : cases) {
    const Answer answer = post("/stream/preset", {{"preset", c.name}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["preset"], (Json{{"label", c.label},
                                           {"encode_size", c.size},
                                           {"video_bitrate_kbps", c.video},
                                           {"audio_bitrate_kbps", c.audio}}));
    EXPECT_EQ(answer.body["vmix_note"],
              "Preset saved in Orvane Beaconry. vMix Streaming Quality must still be matched "
              "manually until a supported vMix API path is added.");
    // Read from disk right after the answer, so the preset must have been written before the route
    // replied. The label is saved, not the name that was sent; the two differ in the second case.
    const Json saved = Json::parse(read_file(dir / "data" / "profiles.json"));
    const Json& profile = saved["profiles"][state->active_profile_name()];
    EXPECT_EQ(profile["stream_preset"], c.label);
    EXPECT_EQ(profile["stream_encode_size"], c.size);
    EXPECT_EQ(profile["stream_video_bitrate_kbps"], c.video);
    EXPECT_EQ(profile["stream_audio_bitrate_kbps"], c.audio);
  }
  EXPECT_TRUE(vmix.calls().empty());
}

TEST(DescribePush, ComposesOneSentenceFromEveryKindOfResult) {
  // Feeds in a mix of results directly, with no server or state. The ok field does not settle the
  // group by itself: TikTok has ok true but is queued because of deferred, and Instagram has ok
  // true but is listed as not updated because of skipped.
  const Json results = Json::parse(R"([
    {"ok": true, "platform": "youtube", "destination": 1, "fetched": true},
    {"ok": true, "platform": "facebook", "target": "aitum", "output": "Main"},
    {"ok": true, "platform": "tiktok", "target": "obs", "deferred": true},
    {"ok": false, "platform": "twitch", "destination": 4},
    {"ok": true, "platform": "instagram", "skipped": true, "destination": 3},
    {"ok": false, "platform": "", "reason": "no server URL"}
  ])");
  // A failure without a reason reads "failed", a skipped one "no stream key", and an empty
  // platform name becomes "Destination". Where a result has no destination number, its target or
  // output is named instead.
  EXPECT_EQ(BeaconryState::_describe_push("OBS", results),
            "OBS: updated YouTube (destination 1, key from your channel), Facebook (Aitum "
            "'Main'); queued TikTok (OBS stream) until OBS closes. Not updated, failed: Twitch "
            "(destination 4). Not updated, no stream key: Instagram (destination 3). Not "
            "updated, no server URL: Destination.");
}

}  // namespace
}  // namespace beaconry::testing
