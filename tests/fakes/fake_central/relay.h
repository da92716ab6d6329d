#pragma once
// The Facebook relay: the app identity and the code exchange the program asks for when it holds no
// Meta app secret of its own. The exchange is done here with the app secret, against the Graph
// API's /oauth/access_token, as the real relay does on the server.
#include <mutex>
#include <string>

namespace httplib {
class Server;
}  // namespace httplib

namespace beaconry::fakes {

class FakeCentral;

class FakeRelay {
 public:
  // Adds this group's routes; called once, before the server listens.
  void install(httplib::Server& server, FakeCentral& central);

  // The Meta app the relay lends: its ID and config ID go to the program,
  // the secret stays here. `graph_url` is the Graph root (without /v25.0).
  void set_app(const std::string& graph_url, const std::string& app_id,
               const std::string& app_secret, const std::string& config_id = "");
  // No app configured: identity answers available false.
  void clear_app();
  // The client token requests must carry; empty accepts any.
  void set_required_token(const std::string& token);
  // Every relay request answers this status with {"ok": false, "error": ...}.
  void fail_with(int status, const std::string& error);
  // The exchange answers {"ok": true} with no accessToken.
  void answer_exchange_without_token(bool without);

 private:
  mutable std::mutex mutex_;
  std::string graph_url_;
  std::string app_id_;
  std::string app_secret_;
  std::string config_id_;
  std::string required_token_;
  bool exchange_without_token_ = false;
  int fail_status_ = 0;
  std::string fail_error_;
};

}  // namespace beaconry::fakes
