/*
 * Answers the relay's two endpoints, identity and exchange, from settings that can be changed
 * while the server runs. Each handler records the request with the central server, runs a shared
 * check, and only then looks at the configured app. The exchange calls the Graph server itself
 * with the app secret and passes back the access token or an error text. One mutex guards the
 * settings, because setters and handlers run on different threads.
 */
#include "fake_central/relay.h"

#include <httplib.h>

#include "fake_central/fake_central.h"

namespace beaconry::fakes {

namespace {

using RelayJson = nlohmann::ordered_json;

void relay_reply(httplib::Response& res, int status, const RelayJson& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

}  // namespace

// All four values change under one lock, so a handler never mixes two apps. Leaving out
// `config_id` clears an earlier one.
void FakeRelay::set_app(const std::string& graph_url, const std::string& app_id,
                        const std::string& app_secret, const std::string& config_id) {
  std::lock_guard lock(mutex_);
  graph_url_ = graph_url;
  app_id_ = app_id;
  app_secret_ = app_secret;
  config_id_ = config_id;
}

// The Graph URL may stay: an empty app ID is what both handlers take to mean that no app is
// configured.
void FakeRelay::clear_app() {
  std::lock_guard lock(mutex_);
  app_id_.clear();
  app_secret_.clear();
  config_id_.clear();
}

void FakeRelay::set_required_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  required_token_ = token;
}

// Status 0 turns the forced failure off again.
void FakeRelay::fail_with(int status, const std::string& error) {
  std::lock_guard lock(mutex_);
  fail_status_ = status;
  fail_error_ = error;
}

void FakeRelay::answer_exchange_without_token(bool without) {
  std::lock_guard lock(mutex_);
  exchange_without_token_ = without;
}

// The handlers keep `this` and a reference to `central`, so both must outlive the server's
// listening.
void FakeRelay::install(httplib::Server& server, FakeCentral& central) {
  // Both endpoints: a JSON body with machineId and token, checked first.
  auto checked = [this](const httplib::Request& req, httplib::Response& res,
                        RelayJson& body) -> bool {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    body = RelayJson::parse(req.body, nullptr, false);
    // Released when the check returns. The handlers lock the same non-recursive mutex afterwards,
    // so it must not still be held then.
    std::lock_guard lock(mutex_);
    // Comes before the validation: after fail_with(503, "busy") even an empty body gets 503.
    if (fail_status_ != 0) {
      relay_reply(res, fail_status_, {{"ok", false}, {"error", fail_error_}});
      return false;
    }
    if (!body.is_object() || !body.contains("machineId") || !body["machineId"].is_string() ||
        body["machineId"].get<std::string>().empty()) {
      relay_reply(res, 400, {{"ok", false}, {"error", "machineId is required."}});
      return false;
    }
    // A missing token reads as empty and is refused whenever one is required.
    if (!required_token_.empty() && body.value("token", "") != required_token_) {
      relay_reply(res, 401, {{"ok", false}, {"error", "This installation is not registered."}});
      return false;
    }
    return true;
  };

  server.Post("/api/live/facebook/identity", [this, &central, checked](const httplib::Request& req,
                                                                       httplib::Response& res) {
    central.record(req);
    RelayJson body;
    if (!checked(req, res, body))
      return;
    std::lock_guard lock(mutex_);
    // Having no app is a normal answer with status 200, not a failure.
    if (app_id_.empty()) {
      relay_reply(res, 200, {{"ok", true}, {"available", false}});
      return;
    }
    relay_reply(res, 200,
                {{"ok", true}, {"available", true}, {"appId", app_id_}, {"configId", config_id_}});
  });

  server.Post("/api/live/facebook/exchange", [this, &central, checked](const httplib::Request& req,
                                                                       httplib::Response& res) {
    central.record(req);
    RelayJson body;
    if (!checked(req, res, body))
      return;
    // Copied so that the lock is free during the Graph call, which can take seconds; holding it
    // would block the setters and the other relay requests.
    std::string graph_url, app_id, app_secret;
    {
      std::lock_guard lock(mutex_);
      // Tested before the app ID, so this answer is given even with no app configured.
      if (exchange_without_token_) {
        relay_reply(res, 200, {{"ok", true}});
        return;
      }
      graph_url = graph_url_;
      app_id = app_id_;
      app_secret = app_secret_;
    }
    if (app_id.empty()) {
      relay_reply(res, 200, {{"ok", false}, {"error", "No Facebook app is configured."}});
      return;
    }
    const std::string code = body.value("code", "");
    const std::string redirect_uri = body.value("redirectUri", "");
    if (code.empty() || redirect_uri.empty()) {
      relay_reply(res, 400, {{"ok", false}, {"error", "code and redirectUri are required."}});
      return;
    }
    httplib::Client graph(graph_url);
    graph.set_connection_timeout(5);
    graph.set_read_timeout(10);
    const httplib::Params params = {{"client_id", app_id},
                                    {"client_secret", app_secret},
                                    {"redirect_uri", redirect_uri},
                                    {"code", code}};
    auto answer = graph.Get("/v25.0/oauth/access_token", params, httplib::Headers{});
    // No HTTP answer at all gives 502, while a refusal by Graph is reported below as 200 with "ok"
    // false.
    if (!answer) {
      relay_reply(res, 502, {{"ok", false}, {"error", "Facebook could not be reached."}});
      return;
    }
    const RelayJson reply = RelayJson::parse(answer->body, nullptr, false);
    if (answer->status != 200 || !reply.is_object() || !reply.contains("access_token")) {
      // {"error": {"message": "Bad code"}} from Graph comes back as {"ok": false, "error": "Bad
      // code"}; without a message the general text stays.
      std::string error = "Facebook refused the code.";
      if (reply.is_object() && reply.contains("error") && reply["error"].is_object())
        error = reply["error"].value("message", error);
      relay_reply(res, 200, {{"ok", false}, {"error", error}});
      return;
    }
    relay_reply(res, 200, {{"ok", true}, {"accessToken", reply["access_token"]}});
  });
}

}  // namespace beaconry::fakes
