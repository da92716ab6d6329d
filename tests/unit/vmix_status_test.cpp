// vMix's status document read into the status the program shows.
#include "encoders/vmix_status.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

TEST(VMixStatus, ReadsTheVmixDocumentOnly) {
  const Json live = vmix_status_from_xml(
      "<vmix><preset> C:\\Stream\\Sunday.vmix </preset><streaming channel1=\"True\">True"
      "</streaming><recording>False</recording></vmix>");
  EXPECT_EQ(live["connected"], true);
  EXPECT_EQ(live["streaming"], true);
  EXPECT_EQ(live["recording"], false);
  EXPECT_EQ(live["preset"], "C:\\Stream\\Sunday.vmix");
  EXPECT_TRUE(live["error"].is_null());

  EXPECT_EQ(vmix_status_from_xml("<html><body>vMix</body></html>"),
            vmix_offline_status("vMix returned an unreadable status response."));
  const Json broken = vmix_status_from_xml("<vmix><streaming>True</streaming");
  EXPECT_EQ(broken["connected"], false);
  EXPECT_EQ(broken["error"].get<std::string>().rfind("Could not read the vMix status: ", 0), 0u);
}

// Recent versions say which destinations stream; older ones give one flag.
TEST(VMixStatus, StreamingDestinationsWhereVmixNamesThem) {
  const Json recent = vmix_status_from_xml(
      "<vmix><streaming channel1=\"True\" channel2=\"False\" channel3=\"true\">True"
      "</streaming></vmix>");
  EXPECT_EQ(recent["streaming_destinations"], Json::array({1, 3}));
  const Json none = vmix_status_from_xml(
      "<vmix><streaming channel1=\"False\" channel2=\"False\">False</streaming></vmix>");
  EXPECT_EQ(none["streaming_destinations"], Json::array());
  EXPECT_FALSE(vmix_status_from_xml("<vmix><streaming>True</streaming></vmix>")
                   .contains("streaming_destinations"));
}

// A preset path in another encoding (a Latin-1 "ü" here) is shown with the
// replacement character; before, the status held bytes no JSON answer can carry.
TEST(VMixStatus, PresetTextIsValidUtf8) {
  const Json status =
      vmix_status_from_xml("<vmix><preset>C:\\Gottesdienst\\Fr\xFChmesse.vmix</preset></vmix>");
  EXPECT_EQ(status["preset"], "C:\\Gottesdienst\\Fr\xEF\xBF\xBDhmesse.vmix");
  EXPECT_NO_THROW((void)status.dump());
}

}  // namespace
}  // namespace beaconry
