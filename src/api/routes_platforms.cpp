// Routes that connect and disconnect the platform accounts, save their app
// setup and test the Facebook connection.
#include "api/routes_platforms.h"

#include "core/beaconry_state.h"

namespace beaconry {

namespace {

// A JSON body key as trimmed text: numbers and booleans as written, empty
// when absent or null.
std::string platform_routes_text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key))
    return "";
  const Json& value = body[key];
  if (value.is_null())
    return "";
  return trim(value.is_string() ? value.get<std::string>() : value.dump());
}

}  // namespace

void register_platform_routes(RouteTable& routes, BeaconryState& state) {
  const std::pair<const char*, ActionResult (BeaconryState::*)()> plain[] = {
      {"/youtube/connect", &BeaconryState::connect_youtube},
      {"/youtube/disconnect", &BeaconryState::disconnect_youtube},
      {"/youtube2/connect", &BeaconryState::connect_youtube_guest},
      {"/youtube2/disconnect", &BeaconryState::disconnect_youtube_guest},
      {"/facebook/lookup-page-id", &BeaconryState::lookup_facebook_page_id},
      {"/facebook/clear-live-video", &BeaconryState::clear_facebook_live_video},
      {"/facebook/clear-login-config", &BeaconryState::clear_facebook_login_config},
      {"/facebook/connect", &BeaconryState::connect_facebook},
      {"/facebook/disconnect", &BeaconryState::disconnect_facebook},
      {"/facebook/test-connection", &BeaconryState::test_facebook_connection},
  };
  for (const auto& [path, operation] : plain) {
    routes.post(path, [&state, operation](const RequestPayload&, httplib::Response& response) {
      respond(response, [&] { return (state.*operation)(); });
    });
  }

  routes.post(
      "/youtube/save-setup", [&state](const RequestPayload& payload, httplib::Response& response) {
        respond(response, [&] {
          const Json body = json_body(payload);
          const std::string client_id = platform_routes_text(body, "client_id");
          const std::string client_secret = platform_routes_text(body, "client_secret");
          if (!client_id.empty() || !client_secret.empty()) {
            ActionResult saved = state.save_youtube_oauth_credentials(client_id, client_secret);
            if (!flag_of(saved, "ok"))
              return saved;
          }
          Json values = Json::object();
          values["youtube_broadcast_id"] = platform_routes_text(body, "youtube_broadcast_id");
          values["youtube_auto_select_broadcast"] =
              body.contains("youtube_auto_select_broadcast")
                  ? _as_bool(body["youtube_auto_select_broadcast"])
                  : true;
          state.save_current_profile(values);
          return _result(true, "Saved YouTube setup.");
        });
      });

  routes.post(
      "/facebook/save-setup", [&state](const RequestPayload& payload, httplib::Response& response) {
        respond(response, [&] {
          const Json body = json_body(payload);
          return state.save_facebook_setup(
              platform_routes_text(body, "app_id"), platform_routes_text(body, "app_secret"),
              platform_routes_text(body, "page_id"), platform_routes_text(body, "redirect_uri"),
              platform_routes_text(body, "config_id"));
        });
      });

  // The TikTok and Instagram app setup, for the dashboard's platform pages.
  routes.post("/tiktok/save-setup",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                respond(response, [&] {
                  const Json body = json_body(payload);
                  return state.save_tiktok_setup(platform_routes_text(body, "client_key"),
                                                 platform_routes_text(body, "client_secret"));
                });
              });
  routes.post("/instagram/save-setup",
              [&state](const RequestPayload& payload, httplib::Response& response) {
                respond(response, [&] {
                  const Json body = json_body(payload);
                  return state.save_instagram_setup(platform_routes_text(body, "app_id"),
                                                    platform_routes_text(body, "app_secret"),
                                                    platform_routes_text(body, "account_id"));
                });
              });

  routes.post(
      "/facebook/page-token", [&state](const RequestPayload& payload, httplib::Response& response) {
        respond(response, [&] {
          const std::string token = payload_value(payload, {"token", "page_token", "access_token"});
          const std::string page_id =
              _has_key(payload, "page_id") ? payload_value(payload, {"page_id"}) : "";
          return state.connect_facebook_with_page_token(token, page_id);
        });
      });
}

}  // namespace beaconry
