#include "core/live_check.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

LiveCheckProbe answered(const std::string& platform, const std::string& receiving,
                        const std::string& health = "") {
  LiveCheckProbe probe;
  probe.platform = platform;
  probe.encoder = LIVE_CHECK_STREAMING;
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
  probe.unknown_reason = reason;
  return probe;
}

TEST(LiveCheckVerdict, SentenceNamesWhatIsLiveThenEachProblemWithItsFix) {
  const std::vector<LiveCheckProbe> probes = {answered("youtube", LIVE_CHECK_YES, "good"),
                                              answered("facebook", LIVE_CHECK_YES),
                                              answered("youtube2", LIVE_CHECK_NO, "noData")};
  EXPECT_EQ(live_check_message(probes),
            "Live on YouTube and Facebook. Guest YouTube is not receiving video: check its "
            "stream key in the profile, then press START LIVE again.");
  EXPECT_FALSE(live_check_ok(probes));
  EXPECT_FALSE(live_check_settled(probes));
}

TEST(LiveCheckVerdict, OkAndSettledFollowTheAnsweringPlatformsOnly) {
  struct Case {
    const char* name;
    std::vector<LiveCheckProbe> probes;
    bool ok;
    bool settled;
  };
  LiveCheckProbe stalled = answered("youtube", LIVE_CHECK_UNKNOWN);
  stalled.platform_answered = false;
  stalled.encoder_stalled = true;
  LiveCheckProbe signed_out = encoder_only("youtube2", LIVE_CHECK_STREAMING, "signed out");
  const std::vector<Case> cases = {
      {"all receiving",
       {answered("youtube", LIVE_CHECK_YES), answered("facebook", "yes")},
       true,
       true},
      {"unknown platforms do not hold the check open",
       {answered("youtube", LIVE_CHECK_YES), encoder_only("tiktok", LIVE_CHECK_STREAMING),
        signed_out},
       true,
       true},
      {"platform answered but not receiving",
       {answered("youtube", LIVE_CHECK_YES), answered("facebook", LIVE_CHECK_NO)},
       false,
       false},
      {"encoder not streaming to a platform without an API",
       {encoder_only("instagram", LIVE_CHECK_NOT_STREAMING)},
       false,
       false},
      {"encoder stalled", {stalled}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(live_check_ok(c.probes), c.ok) << c.name;
    EXPECT_EQ(live_check_settled(c.probes), c.settled) << c.name;
  }
}

TEST(LiveCheckVerdict, EachEntryCarriesItsOwnDetail) {
  LiveCheckProbe stalled = answered("youtube", LIVE_CHECK_UNKNOWN);
  stalled.encoder_stalled = true;
  const struct {
    LiveCheckProbe probe;
    const char* detail;
  } cases[] = {
      {stalled,
       "OBS says it is streaming but no data is leaving for YouTube: check the network "
       "connection, then stop and start the stream in OBS."},
      {encoder_only("tiktok", LIVE_CHECK_NOT_STREAMING),
       "The encoder is not streaming to TikTok: press START LIVE again, or start the stream in "
       "the encoder."},
      {encoder_only("tiktok", LIVE_CHECK_STREAMING),
       "TikTok cannot be checked (no public API); the encoder is streaming to it."},
      {answered("youtube", LIVE_CHECK_YES, "bad"),
       "YouTube is receiving video but reports its health as bad: check the upload speed and "
       "the encoder's bitrate."},
      {answered("facebook", LIVE_CHECK_YES), "Facebook is receiving video."},
  };
  for (const auto& c : cases) {
    const Json entry = live_check_entry(c.probe);
    EXPECT_EQ(entry.value("detail", ""), c.detail);
    EXPECT_EQ(entry.value("platform", ""), c.probe.platform);
    EXPECT_EQ(entry.value("encoder", ""), c.probe.encoder);
    EXPECT_EQ(entry.value("receiving", ""), c.probe.receiving);
  }
}

TEST(LiveCheckVerdict, NothingLiveAndUncheckedPlatformsAreSaidAsSuch) {
  EXPECT_EQ(live_check_message({}), "No platform is enabled for this profile.");
  EXPECT_EQ(live_check_message({encoder_only("tiktok", LIVE_CHECK_STREAMING),
                                encoder_only("instagram", LIVE_CHECK_STREAMING)}),
            "Not live anywhere yet. TikTok and Instagram cannot be checked from here; look at "
            "their page.");
}

}  // namespace
}  // namespace beaconry
