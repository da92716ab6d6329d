// Facebook sign-in through orvane-central's relay: the station holds no app
// secret, the server exchanges the code with (the fake) Graph. In the
// FacebookSignIn group, so it runs in a network of its own for port 8789.
#include <gtest/gtest.h>

#include "central_crypto.h"
#include "central_server.h"
#include "facebook_world.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

using testing::CallbackPortLock;
using testing::FacebookBrowser;
using testing::FacebookWorld;
using testing::kMetaAppId;
using testing::kMetaAppSecret;

TEST(FacebookSignIn, OrvaneCentralsRelayExchangesTheCodeWithItsSecret) {
  CallbackPortLock port;
  FacebookWorld world;
  FacebookBrowser browser(world);
  world.one_page_account("20001", "Grace Live");
  central::CentralConfig config;
  config.port = 0;
  config.data_dir = world.dir / "central";
  config.graph_url = world.graph.base_url();
  config.facebook_app_id = kMetaAppId;
  config.facebook_config_id = "cfg-77";
  config.facebook_app_secret = kMetaAppSecret;
  central::CentralServer server(config, central::open_sqlite_store(config.data_dir));
  server.start();
  server.app().store().add_token("Parish", "", central::sha256_hex(testing::kClientToken));

  // The build names the app (no secret); the deployment's server holds the secret.
  testing::write_file(world.identity_file(), std::string("{\"app_id\": \"") + kMetaAppId +
                                                 "\", \"config_id\": \"cfg-77\"}");
  auto facebook = world.manager({}, {server.base_url()});
  EXPECT_EQ(facebook->get_status()["identity_source"], "relay");
  ASSERT_TRUE(facebook->save_setup("", "", "20001")["ok"]);
  const ActionResult result = facebook->connect();
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["page_name"], "Grace Live");
  EXPECT_EQ(world.graph.last_dialog_request().at("config_id"), "cfg-77");
  EXPECT_EQ(world.graph.requests_to("/v25.0/oauth/access_token").size(), 1u);  // the relay's
  EXPECT_EQ(world.graph.token_kind(world.stored(FACEBOOK_PAGE_ACCESS_TOKEN_SECRET)), "page");
  world.expect_no_secrets(result);
  EXPECT_EQ(result.dump().find(kMetaAppSecret), std::string::npos);
  // The server knows the station that signed in.
  EXPECT_TRUE(server.app().store().station(world.machine_id).has_value());

  // A revoked token ends the relay for that station.
  const auto tokens = server.app().store().tokens();
  ASSERT_EQ(tokens.size(), 1u);
  ASSERT_TRUE(server.app().revoke_token(tokens.front().id));
  EXPECT_EQ(facebook->connect()["ok"], false);
  EXPECT_EQ(world.graph.requests_to("/v25.0/oauth/access_token").size(), 1u);
}

}  // namespace
}  // namespace beaconry
