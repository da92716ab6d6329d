#include "core/live_check.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

LiveCheckProbe answered(const std::string& platform, const std::string& receiving,
                        const std::string& health = "") {
  LiveCheckProbe probe;
  probe.platform = platform;
  probe.encoder = LIVE_CHECK_STREAMING;
  probe.encoder_name = "vMix";
  probe.carrier = "destination 1";
  probe.receiving = receiving;
  probe.health = health;
  probe.platform_answered = true;
  return probe;
}

LiveCheckProbe encoder_only(const std::string& platform, const std::string& encoder,
                            const std::string& reason = "no public API") {
  LiveCheckProbe probe;
  probe.platform = platform;
  probe.encoder = encoder;
  probe.encoder_name = "OBS";
  probe.main_platform = "youtube";
  probe.unknown_reason = reason;
  return probe;
}

LiveCheckProbe on_aitum(LiveCheckProbe probe, const std::string& output) {
  probe.aitum = true;
  probe.carrier = output;
  return probe;
}

LiveCheckProbe unreachable(const std::string& platform) {
  LiveCheckProbe probe = encoder_only(platform, LIVE_CHECK_UNKNOWN);
  probe.encoder_reason = "OBS did not answer.";
  return probe;
}

TEST(LiveCheckVerdict, SentenceNamesWhatIsLiveThenEachProblemWithItsFix) {
  const std::vector<LiveCheckProbe> probes = {answered("youtube", LIVE_CHECK_YES, "good"),
                                              answered("facebook", LIVE_CHECK_YES),
                                              answered("youtube2", LIVE_CHECK_NO, "noData")};
  EXPECT_EQ(live_check_message(probes),
            "Partly live: on YouTube and Facebook only. Guest YouTube: not receiving — Guest "
            "YouTube gets no video although vMix destination 1 sends. Check Guest YouTube's "
            "stream key on the Stream keys tab and its server URL on the Profile tab.");
  EXPECT_EQ(live_check_overall(probes), LIVE_OVERALL_PARTLY);
  EXPECT_FALSE(live_check_ok(probes));
  EXPECT_FALSE(live_check_settled(probes));
}

// One state per platform, and the overall word from them; nothing that is
// only unknown ever counts as live.
TEST(LiveCheckVerdict, StatesAndTheOverallWord) {
  LiveCheckProbe stalled = answered("youtube", LIVE_CHECK_UNKNOWN);
  stalled.platform_answered = false;
  stalled.encoder_stalled = true;
  const LiveCheckProbe receiving = answered("youtube", LIVE_CHECK_YES);
  const LiveCheckProbe sending = encoder_only("tiktok", LIVE_CHECK_STREAMING);
  const LiveCheckProbe not_sent = encoder_only("tiktok", LIVE_CHECK_NOT_SENT);
  const LiveCheckProbe refused = answered("facebook", LIVE_CHECK_NO);
  const LiveCheckProbe off = encoder_only("instagram", LIVE_CHECK_NOT_STREAMING);
  const LiveCheckProbe unknown = unreachable("facebook");
  EXPECT_EQ(live_check_state(receiving), LIVE_STATE_RECEIVING);
  EXPECT_EQ(live_check_state(sending), LIVE_STATE_SENDING);
  EXPECT_EQ(live_check_state(not_sent), LIVE_STATE_NOT_SENT);
  EXPECT_EQ(live_check_state(stalled), LIVE_STATE_STALLED);
  EXPECT_EQ(live_check_state(refused), LIVE_STATE_NOT_RECEIVING);
  EXPECT_EQ(live_check_state(off), LIVE_STATE_NOT_RECEIVING);
  EXPECT_EQ(live_check_state(unknown), LIVE_STATE_UNKNOWN);

  struct Case {
    const char* name;
    std::vector<LiveCheckProbe> probes;
    const char* overall;
    bool ok;
    bool settled;
  };
  const std::vector<Case> cases = {
      {"all receiving", {receiving, answered("facebook", "yes")}, LIVE_OVERALL_LIVE, true, true},
      {"receiving and sending", {receiving, sending}, LIVE_OVERALL_LIVE, true, true},
      {"bad health is live but not ok",
       {answered("youtube", LIVE_CHECK_YES, "bad")},
       LIVE_OVERALL_LIVE,
       false,
       true},
      {"one platform not sent", {receiving, not_sent}, LIVE_OVERALL_PARTLY, false, true},
      {"one platform unknown", {receiving, unknown}, LIVE_OVERALL_PARTLY, false, true},
      {"platform answered but not receiving",
       {receiving, refused},
       LIVE_OVERALL_PARTLY,
       false,
       false},
      {"encoder off", {off}, LIVE_OVERALL_NOT_LIVE, false, false},
      {"encoder stalled", {stalled}, LIVE_OVERALL_NOT_LIVE, false, false},
      {"everything unknown", {unknown, unreachable("tiktok")}, LIVE_OVERALL_NOT_LIVE, false, true},
      // Its button in OBS may be pressed after START LIVE: watched for.
      {"an Aitum output not seen yet",
       {receiving, on_aitum(unreachable("facebook"), "FB Out")},
       LIVE_OVERALL_PARTLY,
       false,
       false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_check_overall(c.probes), c.overall) << c.name;
    EXPECT_EQ(live_check_ok(c.probes), c.ok) << c.name;
    EXPECT_EQ(live_check_settled(c.probes), c.settled) << c.name;
  }
}

// Each state's advice names where it is fixed; none sends the operator back
// to START LIVE when that cannot help.
TEST(LiveCheckVerdict, EachEntryCarriesAdviceThatFitsTheCause) {
  LiveCheckProbe stalled = encoder_only("youtube", LIVE_CHECK_STREAMING);
  stalled.encoder_stalled = true;
  LiveCheckProbe aitum_stalled = on_aitum(encoder_only("facebook", LIVE_CHECK_STREAMING), "FB");
  aitum_stalled.encoder_stalled = true;
  LiveCheckProbe vmix_off = answered("youtube", LIVE_CHECK_UNKNOWN);
  vmix_off.encoder = LIVE_CHECK_NOT_STREAMING;
  vmix_off.carrier = "destination 2";
  LiveCheckProbe vmix_idle = vmix_off;
  vmix_idle.encoder_idle = true;
  const struct {
    LiveCheckProbe probe;
    const char* detail;
  } cases[] = {
      {encoder_only("tiktok", LIVE_CHECK_NOT_SENT),
       "TikTok: not sent — OBS streams only to YouTube. Add an Aitum Multistream output for "
       "TikTok in OBS, or turn TikTok off in this profile."},
      {stalled,
       "YouTube: stalled — OBS says it is streaming but no data is leaving. Check the network "
       "connection, then stop and start the stream in OBS."},
      {aitum_stalled,
       "Facebook: stalled — the Aitum output 'FB' is on in OBS but no data is leaving. Check "
       "the network connection, then stop and start that output in OBS's Aitum Multistream "
       "dock."},
      {encoder_only("youtube", LIVE_CHECK_NOT_STREAMING),
       "YouTube: not receiving — OBS is not streaming. Press START LIVE, or start the stream in "
       "OBS."},
      {on_aitum(encoder_only("tiktok", LIVE_CHECK_NOT_STREAMING), "TikTok Output"),
       "TikTok: not receiving — the Aitum output 'TikTok Output' is not streaming. Start it in "
       "OBS's Aitum Multistream dock and check its server and key there."},
      {vmix_off,
       "YouTube: not receiving — vMix is not streaming to destination 2. Check that "
       "destination's URL and key in vMix's Streaming settings, then start it there."},
      {vmix_idle,
       "YouTube: not receiving — vMix is not streaming. Press START LIVE, or start the stream "
       "in vMix."},
      {encoder_only("tiktok", LIVE_CHECK_STREAMING),
       "TikTok: sending — OBS streams to it, but TikTok cannot be asked (no public API); look "
       "at its live page to be sure."},
      {encoder_only("youtube2", LIVE_CHECK_STREAMING, "not signed in"),
       "Guest YouTube: sending — OBS streams to it, but Guest YouTube cannot be asked (not "
       "signed in); sign in on the Platforms tab to have it checked here."},
      {unreachable("facebook"), "Facebook: unknown — OBS did not answer."},
      {answered("youtube", LIVE_CHECK_YES, "bad"),
       "YouTube: receiving, but YouTube reports its health as bad. Check the upload speed and "
       "the bitrate in vMix destination 1."},
      {answered("facebook", LIVE_CHECK_YES), "Facebook: receiving."},
  };
  for (const auto& c : cases) {
    const Json entry = live_check_entry(c.probe);
    EXPECT_EQ(entry.value("detail", ""), c.detail);
    EXPECT_EQ(entry.value("state", ""), live_check_state(c.probe));
    EXPECT_EQ(entry.value("platform", ""), c.probe.platform);
    EXPECT_EQ(entry.value("encoder", ""), c.probe.encoder);
    EXPECT_EQ(entry.value("receiving", ""), c.probe.receiving);
  }
}

TEST(LiveCheckVerdict, NothingLiveAndUncheckedPlatformsAreSaidAsSuch) {
  EXPECT_EQ(live_check_message({}), "No platform is enabled for this profile.");
  EXPECT_EQ(live_check_overall({}), "");
  EXPECT_FALSE(live_check_ok({}));
  EXPECT_EQ(live_check_message({unreachable("tiktok"), unreachable("instagram")}),
            "Not live anywhere yet. TikTok: unknown — OBS did not answer. Instagram: unknown — "
            "OBS did not answer.");
  EXPECT_EQ(live_check_token(LIVE_OVERALL_PARTLY), "partly-live");
}

}  // namespace
}  // namespace beaconry
