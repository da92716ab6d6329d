#include <gtest/gtest.h>

#include <functional>

#include "facebook_world.h"
#include "support/child_process.h"

namespace beaconry {
namespace {

using testing::FacebookWorld;
using testing::kMetaAppId;

// Replies Meta gives rarely, and what the operator is told about each.
TEST(FacebookReplies, RareRepliesAreReportedInTheOperatorsWords) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
    std::function<ActionResult(FacebookOAuthManager&)> run;
    std::string message;
  };
  const auto create = [](FacebookOAuthManager& f) { return f.create_live_video("T", "D"); };
  const auto lookup = [](FacebookOAuthManager& f) { return f.lookup_page_id(); };
  const Case cases[] = {
      {"POST", "/v25.0/20001/live_videos", 200, R"({"id": "v-9"})", create,
       "Facebook created a live video but did not return a secure stream URL."},
      {"POST", "/v25.0/20001/live_videos", 500, "<html>oops</html>", create,
       "Facebook API error: Facebook API returned HTTP 500."},
      {"GET", "/v25.0/me", 200, R"({"name": "Grace Live"})", lookup,
       "Facebook did not return a Page ID for this token."},
      {"GET", "/v25.0/me", 503,
       R"({"error": {"message": "Service temporarily unavailable", "type": "OAuthException", "code": 2}})",
       lookup, "Could not look up Page ID: Facebook API error: Service temporarily unavailable"},
      {"GET", "/v25.0/me/accounts", 200, R"({"data": [{"id": "20001", "name": "Grace Live"}]})",
       [](FacebookOAuthManager& f) { return f._save_selected_page("EAA-user"); },
       "Facebook did not return a Page access token."},
      {"GET", "/v25.0/me", 200, R"({"name": "Grace Live", "metadata": {"type": "page"}})",
       [](FacebookOAuthManager& f) { return f.test_connection(); },
       "Facebook test: PROBLEMS FOUND.\n- Token: OK — Page token for 'Grace Live' (ID ).\n- Page "
       "ID: MISSING — click 'Look Up Page ID' in Settings > Facebook.\n- Stored live video "
       "session: none — Push Titles will look for an active Orvane-created live. Remember: the "
       "API cannot edit a live started in Facebook Live Producer."},
  };
  for (const Case& c : cases) {
    FacebookWorld world;
    world.graph.add_page({"20001", "Grace Live", 150, std::nullopt});
    world.connect_page("20001");
    if (c.message.rfind("Facebook test:", 0) == 0 || c.path == std::string("/v25.0/me/accounts")) {
      ASSERT_TRUE(world.credentials.delete_secret(FACEBOOK_PAGE_ID_SECRET)["ok"]);
    }
    world.graph.answer_next(c.method, c.path, c.status, c.body);
    const ActionResult result = c.run(*world.manager());
    EXPECT_EQ(result["ok"], false) << c.path;
    EXPECT_EQ(result["message"], c.message) << c.path << " " << c.body;
    EXPECT_EQ(world.stored(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET), "") << c.path;
  }
}

TEST(FacebookReplies, NoAnswerAndNoPageToken) {
  FacebookWorld world;
  world.connect_page("20001");
  testing::ClosedPort closed;
  auto offline = std::make_unique<FacebookOAuthManager>(
      world.credentials, [] { return std::string(testing::kMachineId); },
      FacebookEndpoints{"http://127.0.0.1:" + std::to_string(closed.port()), "", std::nullopt},
      world.identity_file());
  EXPECT_EQ(offline->lookup_page_id(),
            _result(false,
                    "Could not look up Page ID: Facebook API request failed. Check the "
                    "internet connection."));
  ASSERT_TRUE(world.credentials.delete_secret(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET)["ok"]);
  EXPECT_EQ(offline->create_live_video("T", "D"),
            _result(false, "Connect Facebook before creating a Facebook LiveVideo.",
                    {{"method", "api"}}));
  // A failed creation stores no live video.
  EXPECT_EQ(world.stored(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET), "");
}

}  // namespace
}  // namespace beaconry
