#include "app/tray/tray_live_line.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

Json status_with(Json check, bool streaming = true, bool working = false) {
  Json status = {
      {"vmix_connected", true}, {"vmix_streaming", streaming}, {"live_workflow_running", working}};
  if (!check.is_null())
    status["live_check"] = std::move(check);
  return status;
}

// The tray's line and the Stream Deck live badge read the same verdict: the
// word, each platform's state, and the round's time once a round answered.
TEST(TrayLiveLine, SaysTheBadgesWordWithEachPlatformAndTheRoundsTime) {
  const Json platforms = {{{"platform", "facebook"}, {"state", "sending"}},
                          {{"platform", "youtube"}, {"state", "not receiving"}}};
  const struct {
    Json status;
    std::string line;
    std::string badge;  // caption and text
  } cases[] = {
      {status_with(Json(), false), "Off air", " OFF AIR"},
      {status_with(Json()), "vMix is streaming (not checked)", " LIVE"},
      {status_with(
           {{"overall", "Checking"}, {"platforms", Json::array()}, {"checked_at_local", nullptr}}),
       "Checking", " CHECKING"},
      {status_with({{"overall", "Partly live"},
                    {"platforms", platforms},
                    {"checked_at_local", "01:05:09 PM"}}),
       "Partly live (Facebook: sending, YouTube: not receiving), checked 01:05:09 PM",
       "PARTLY LIVE"},
      {status_with({{"overall", "Stopped"},
                    {"message", "Stopped at 01:06:00 PM."},
                    {"platforms", platforms},
                    {"checked_at_local", "01:05:09 PM"}},
                   false),
       "Stopped at 01:06:00 PM.", "STOPPED OFF AIR"},
      {status_with({{"overall", "Live"}, {"platforms", platforms}}, true, true),
       "Working… Live (Facebook: sending, YouTube: not receiving)", " WORKING"},
  };
  for (const auto& c : cases) {
    const BadgeFacts facts =
        badge_facts(c.status, true, false, c.status.value("live_workflow_running", false));
    EXPECT_EQ(tray_live_line(c.status, facts), c.line);
    const BadgeLook look = *badge_look("live", facts);
    EXPECT_EQ(look.caption + " " + look.text, c.badge) << c.line;
  }
}

}  // namespace
}  // namespace beaconry
