#include <gtest/gtest.h>

#include "facebook_world.h"

namespace beaconry {
namespace {

using testing::FacebookWorld;
using testing::kMetaAppId;

const std::set<std::string> kFbPagePermissions = {"pages_show_list", "pages_read_engagement",
                                                  "pages_manage_posts", "publish_video"};

TEST(FacebookPageToken, APastedPageTokenIsStoredWithTheIdFromTheReply) {
  FacebookWorld world;
  world.one_page_account("20001", "Grace Live");
  auto facebook = world.manager();
  const std::string token = world.graph.issue_page_token("20001", kMetaAppId);
  ASSERT_TRUE(world.credentials.set_secret(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET, "v-1")["ok"]);

  const ActionResult result = facebook->connect_with_page_token("  " + token + " ", "99999");
  EXPECT_EQ(result, _result(true, "Connected Facebook Page: Grace Live.",
                            {{"page_name", "Grace Live"}, {"page_id", "20001"}}));
  EXPECT_EQ(world.stored(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET), token);
  EXPECT_EQ(world.stored(FACEBOOK_PAGE_ID_SECRET), "20001");
  EXPECT_EQ(world.stored(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET), "v-1");  // untouched
  world.expect_no_secrets(result);
}

TEST(FacebookPageToken, APastedUserTokenNeedsAPageIdAndFetchesThePageToken) {
  FacebookWorld world;
  world.one_page_account("20001", "Grace Live");
  auto facebook = world.manager();
  const std::string user_token = world.graph.issue_user_token(kMetaAppId);

  EXPECT_EQ(facebook->connect_with_page_token(user_token),
            _result(false,
                    "That token represents a user or system user, not a Page. Enter the Page ID in "
                    "the field above and paste the token again, or paste a Page token directly. "
                    "Tip: a System User token from Business Suite works — the app will fetch the "
                    "Page token for the Page ID you provide."));
  EXPECT_EQ(world.stored(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET), "");
  EXPECT_EQ(facebook->connect_with_page_token(" "), _result(false, "Paste an access token first."));
  EXPECT_EQ(facebook->connect_with_page_token("EAA-not-a-token", "20001"),
            _result(false,
                    "The token is not valid or has expired. Detail: Facebook API error: Invalid "
                    "OAuth access token - Cannot parse access token"));

  const ActionResult result = facebook->connect_with_page_token(user_token, "20001");
  EXPECT_EQ(result, _result(true, "Connected Facebook Page: Grace Live.",
                            {{"page_name", "Grace Live"}, {"page_id", "20001"}}));
  const std::string page_token = world.stored(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET);
  EXPECT_EQ(world.graph.token_kind(page_token), "page");
  EXPECT_EQ(world.stored(FACEBOOK_USER_ACCESS_TOKEN_SECRET), "");
  world.expect_no_secrets(result);
}

TEST(FacebookPageToken, FailureReportsNameThePagesAndTheMissingPermissions) {
  FacebookWorld world;
  std::vector<std::string> managed;
  for (int i = 1; i <= 12; ++i) {
    const std::string id = std::to_string(30000 + i);
    world.graph.add_page({id, "Page " + id, 10, std::nullopt});
    managed.push_back(id);
  }
  world.graph.add_page({"40000", "Bare Page", 10, std::nullopt, false, false});
  managed.push_back("40000");
  world.graph.set_user("10001", "Sam", managed, {"pages_show_list", "publish_video"});
  auto facebook = world.manager();
  const std::string user_token = world.graph.issue_user_token(kMetaAppId);

  // A Page the account does not manage (the listing has 13 Pages; ten are named).
  EXPECT_EQ(facebook->connect_with_page_token(user_token, "55555")["message"],
            "Facebook connected, but could not get a Page token for Page ID 55555.\n"
            "This Facebook account does NOT manage that Page. Pages it manages: 30001, 30002, "
            "30003, 30004, 30005, 30006, 30007, 30008, 30009, 30010. Fix the Page ID, or sign in "
            "with the account that manages the Page.\n"
            "Missing permissions from this login: pages_read_engagement, pages_manage_posts. Add "
            "them to the Facebook Login for Business configuration (and re-approve them at "
            "login), then reconnect.");

  // Managed, but neither the listing nor the Page itself gives a token.
  world.graph.set_user("10001", "Sam", managed, kFbPagePermissions);
  ASSERT_TRUE(world.credentials.set_secret(FACEBOOK_PAGE_ID_SECRET, "40000")["ok"]);
  EXPECT_EQ(facebook->_save_selected_page(user_token),
            _result(false,
                    "Facebook connected, but could not get a Page token for Page ID 40000.\n"
                    "This account manages that Page, but Facebook returned no Page token — the "
                    "login is missing Page permissions.\n"
                    "All four required Page permissions were granted at login."));

  // A token that cannot list Pages, nor read its permissions (a Page token).
  const std::string page_token = world.graph.issue_page_token("30001", kMetaAppId);
  EXPECT_EQ(facebook->_page_token_failure_message(
                "40000", page_token, facebook->_find_page_in_accounts("40000", page_token)),
            "Facebook connected, but could not get a Page token for Page ID 40000.\n"
            "Could not list managed Pages (Facebook API error: (#100) Tried accessing "
            "nonexisting field (accounts) on node type (Page)). The login is likely missing the "
            "pages_show_list permission.");
  EXPECT_EQ(world.stored(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET), "");
}

TEST(FacebookPageToken, TheListingIsFollowedForFiveRequestsAndOnlyBackToTheGraphApi) {
  FacebookWorld world;
  std::vector<std::string> managed;
  for (int i = 1; i <= 7; ++i) {
    const std::string id = std::to_string(30000 + i);
    // Only the listing hands out tokens, so a Page it never reaches has none.
    world.graph.add_page({id, "Page " + id, 10, std::nullopt, true, false});
    managed.push_back(id);
  }
  world.graph.set_user("10001", "Sam", managed, kFbPagePermissions);
  world.graph.set_accounts_page_cap(1);  // one Page per reply, whatever was asked
  auto facebook = world.manager();
  const std::string user_token = world.graph.issue_user_token(kMetaAppId);

  const PageSearch fifth = facebook->_find_page_in_accounts("30005", user_token);
  EXPECT_EQ(world.graph.token_kind(fifth.page_token), "page");
  EXPECT_EQ(fifth.page_name, "Page 30005");
  EXPECT_EQ(world.graph.requests_to("/v25.0/me/accounts").size(), 5u);
  EXPECT_NE(world.graph.requests_to("/v25.0/me/accounts")[0].query.find("limit=100"),
            std::string::npos);

  // The sixth Page would need a sixth request: reported as not managed.
  const ActionResult sixth = facebook->connect_with_page_token(user_token, "30006");
  EXPECT_EQ(world.graph.requests_to("/v25.0/me/accounts").size(), 10u);
  EXPECT_NE(sixth["message"].get<std::string>().find(
                "This Facebook account does NOT manage that Page. Pages it manages: 30001, 30002, "
                "30003, 30004, 30005. "),
            std::string::npos)
      << sixth.dump();

  // A paging link to another host would carry the token there: not followed.
  fakes::FakeGraph elsewhere;
  world.graph.set_paging_next_base(elsewhere.base_url());
  const PageSearch stopped = facebook->_find_page_in_accounts("30002", user_token);
  EXPECT_EQ(stopped.page_token, "");
  EXPECT_EQ(stopped.managed_ids, std::vector<std::string>{"30001"});
  EXPECT_EQ(stopped.error, "");
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(FacebookPageSelection, ALoginWithoutASavedPageIdStoresTheFirstPageListed) {
  FacebookWorld world;
  world.graph.add_page({"20001", "First", 10, std::nullopt});
  world.graph.add_page({"20002", "Second", 10, std::nullopt});
  world.graph.set_user("10001", "Sam", {"20001", "20002"}, kFbPagePermissions);
  auto facebook = world.manager();
  EXPECT_EQ(facebook->_save_selected_page(world.graph.issue_user_token(kMetaAppId)),
            _result(true, "Connected Facebook Page: First.",
                    {{"page_id", "20001"}, {"page_name", "First"}}));
  EXPECT_EQ(world.stored(FACEBOOK_PAGE_NAME_SECRET), "First");

  FacebookWorld empty;
  empty.graph.set_user("10001", "Sam", {}, kFbPagePermissions);
  auto none = empty.manager();
  EXPECT_EQ(none->_save_selected_page(empty.graph.issue_user_token(kMetaAppId))["message"],
            "Facebook login worked, but no manageable Pages were returned. Either the "
            "pages_show_list permission is missing from the Meta login configuration, or no Page "
            "was selected during login. Fix: enter the Page ID in Settings > Facebook, save, and "
            "connect again — or add pages_show_list to the login configuration.");
}

// The report's lines for a Page connection that works, bar the follower check.
std::string fb_test_report(const std::string& header, const std::string& eligibility,
                           const std::string& token_line =
                               "Token: OK — Page token for 'Grace Live' (ID "
                               "20001).") {
  return header + "\n- " + token_line + "\n- Live video read access: OK. No live videos yet.\n- " +
         eligibility +
         "\n- Stored live video session: none — Push Titles will look for an active "
         "Orvane-created live. Remember: the API cannot edit a live started in Facebook Live "
         "Producer.";
}

TEST(FacebookConnectionTest, TheReportNamesEachCheck) {
  struct Case {
    std::optional<long long> followers;
    std::optional<long long> fans;
    bool ok;
    std::string eligibility;
  };
  const Case cases[] = {
      {99, std::nullopt, false,
       "Go-live eligibility: BLOCKED — only 99 followers. Meta requires 100+ followers (and a 60+ "
       "day old account) to go live."},
      {100, std::nullopt, true, "Go-live eligibility: OK — 100 followers (Meta requires 100+)."},
      {std::nullopt, 250, true, "Go-live eligibility: OK — 250 followers (Meta requires 100+)."},
      {std::nullopt, std::nullopt, true,
       "Go-live eligibility: could not read the follower count for this Page."},
  };
  for (const Case& c : cases) {
    FacebookWorld world;
    world.graph.add_page({"20001", "Grace Live", c.followers, c.fans});
    world.connect_page("20001");
    const ActionResult result = world.manager()->test_connection();
    const std::string header =
        c.ok ? "Facebook test: ALL CHECKS PASSED." : "Facebook test: PROBLEMS FOUND.";
    EXPECT_EQ(result, _result(c.ok, fb_test_report(header, c.eligibility)));
    world.expect_no_secrets(result);
  }
}

TEST(FacebookConnectionTest, TokenProblemsAndTheStoredVideo) {
  FacebookWorld world;
  auto facebook = world.manager();
  EXPECT_EQ(facebook->test_connection(),
            _result(false,
                    "Facebook test: NOT CONNECTED.\nNo Page access token is saved on this "
                    "computer. Use one of the sign-in options in Settings > Facebook first."));
  ASSERT_TRUE(world.credentials.set_secret(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET, "EAA-expired")["ok"]);
  EXPECT_EQ(facebook->test_connection(),
            _result(false,
                    "Facebook test: TOKEN INVALID OR EXPIRED.\nDetail: Facebook API error: Invalid "
                    "OAuth access token - Cannot parse access token\nReconnect Facebook in "
                    "Settings > Facebook."));

  // A token without a type whose ID is the saved Page counts as a Page token.
  world.graph.add_page({"20001", "Grace Live", 500, std::nullopt});
  world.graph.add_live_video({"v-7", "20001", kMetaAppId, "LIVE", "Sunday", "", "FB-7-0-AbKey"});
  world.connect_page("20001");
  ASSERT_TRUE(world.credentials.set_secret(FACEBOOK_LAST_LIVE_VIDEO_ID_SECRET, "v-7")["ok"]);
  world.graph.set_hide_node_type(true);
  EXPECT_EQ(facebook->test_connection(),
            _result(true,
                    "Facebook test: ALL CHECKS PASSED.\n- Token: OK — Page token for 'Grace Live' "
                    "(ID 20001).\n- Live video read access: OK. Latest video status: LIVE.\n- "
                    "Go-live eligibility: OK — 500 followers (Meta requires 100+).\n- Stored live "
                    "video session: v-7 (Push Titles updates this video)."));

  // A Page token for another Page than the saved one; then a user token.
  world.graph.set_hide_node_type(false);
  world.graph.add_page({"20002", "Other", 500, std::nullopt});
  ASSERT_TRUE(world.credentials.set_secret(
      FACEBOOK_PAGE_ACCESS_TOKEN_SECRET, world.graph.issue_page_token("20002", kMetaAppId))["ok"]);
  const std::string mismatch = facebook->test_connection()["message"];
  EXPECT_NE(mismatch.find("\n- Page ID mismatch: saved Page ID is 20001 but the token belongs to "
                          "20002. Click 'Look Up Page ID' to fix the saved value.\n"),
            std::string::npos)
      << mismatch;
  world.graph.set_user("10001", "Sam", {}, kFbPagePermissions);
  ASSERT_TRUE(world.credentials.set_secret(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET,
                                           world.graph.issue_user_token(kMetaAppId))["ok"]);
  ASSERT_TRUE(world.credentials.delete_secret(FACEBOOK_PAGE_ID_SECRET)["ok"]);
  const ActionResult user = facebook->test_connection();
  EXPECT_EQ(user["ok"], false);
  EXPECT_EQ(user["message"],
            "Facebook test: PROBLEMS FOUND.\n- Token: PROBLEM — this is a user token for 'Sam', "
            "not a Page token. A user token cannot edit the Page's live video. Reconnect and "
            "select the Page.\n- Live video read access: FAILED — the app may be missing "
            "pages_read_engagement or Live Video API approval. Detail: Facebook API error: "
            "Unsupported get request. Object with ID '10001' does not exist, cannot be loaded due "
            "to missing permissions, or does not support this operation.\n- Go-live "
            "eligibility: could not read the follower count (Facebook API error: Unsupported get "
            "request. Object with ID '10001' does not exist, cannot be loaded due to missing "
            "permissions, or does not support this operation.).\n- Stored live video session: "
            "v-7 (Push Titles updates this video).");
  world.expect_no_secrets(user);
}

}  // namespace
}  // namespace beaconry
