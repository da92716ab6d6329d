// The obs-websocket messages the client reads: what OBS, or anything else on
// its port, sends is outside input.
#include "encoders/obs_messages.h"

#include <gtest/gtest.h>

namespace beaconry {
namespace {

Json message(const char* text) {
  return *parse_obs_message(text);
}

TEST(ObsMessages, HelloWithAuthenticationIsAnsweredWithTheAuthString) {
  const Json hello =
      message(R"({"op":0,"d":{"rpcVersion":1,"authentication":{"challenge":"c","salt":"s"}}})");
  std::string error;
  const auto identify = obs_identify_message(hello, "pw", error);
  ASSERT_TRUE(identify);
  EXPECT_EQ((*identify)["op"], 1);
  EXPECT_EQ((*identify)["d"]["authentication"], _auth_string("pw", "s", "c"));
  EXPECT_FALSE(obs_identify_message(hello, "", error));
  EXPECT_EQ(error, "OBS requires a WebSocket password, but none is set.");
}

TEST(ObsMessages, RepliesAreMatchedToTheirRequest) {
  const Json ok = message(
      R"({"op":7,"d":{"requestId":"GetVersion","requestStatus":{"result":true},"responseData":{"obsVersion":"29.0.2"}}})");
  EXPECT_EQ(obs_request_reply(ok, "GetVersion").kind, ObsReply::Kind::kSucceeded);
  EXPECT_EQ(obs_request_reply(ok, "GetVersion").response["obsVersion"], "29.0.2");
  EXPECT_EQ(obs_request_reply(ok, "StartStream").kind, ObsReply::Kind::kOther);
  const ObsReply refused = obs_request_reply(
      message(R"({"op":7,"d":{"requestId":"StartStream","requestStatus":{"result":false}}})"),
      "StartStream");
  EXPECT_EQ(refused.kind, ObsReply::Kind::kFailed);
  EXPECT_EQ(refused.error, "OBS request StartStream failed.");
}

// Fields of the wrong type read as missing; they used to throw out of the
// client (and out of the status probe's thread).
TEST(ObsMessages, OddlyTypedFieldsReadAsMissing) {
  for (const char* text : {R"({"op":"2"})", R"({"op":true,"d":{}})", R"({"op":null})",
                           R"({"op":[7],"d":{"requestStatus":{"result":true}}})"}) {
    SCOPED_TRACE(text);
    const Json odd = message(text);
    EXPECT_FALSE(obs_identified(odd));
    EXPECT_EQ(obs_request_reply(odd, "GetVersion").kind, ObsReply::Kind::kOther);
  }
  const Json hello = message(R"({"op":0,"d":{"authentication":{"salt":5,"challenge":null}}})");
  std::string error;
  const auto identify = obs_identify_message(hello, "pw", error);
  ASSERT_TRUE(identify);
  EXPECT_EQ((*identify)["d"]["authentication"], _auth_string("pw", "", ""));
}

}  // namespace
}  // namespace beaconry
