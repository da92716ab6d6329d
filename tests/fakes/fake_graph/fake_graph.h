#pragma once
// A stand-in for Meta's Graph API (v25.0) and the Facebook login dialog on
// 127.0.0.1, built from Meta's published behaviour: the dialog approves at
// once and redirects to `redirect_uri` with `code` and `state`; codes are
// single use and bound to their app and redirect URI; tokens travel as the
// `access_token` parameter; listings page with `paging.next` links that
// carry their own parameters; a live video can be edited only by the app
// that created it; errors come as {"error": {"message", "type", "code"}}.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace beaconry::fakes {

using GraphJson = nlohmann::ordered_json;

struct GraphRequest {
  std::string method;
  std::string path;
  std::string query;  // the raw query string as sent
  std::string body;
  std::uint64_t sequence = 0;  // next_request_sequence() when it arrived
};

struct FakePage {
  std::string id;
  std::string name;
  std::optional<long long> followers_count;
  std::optional<long long> fan_count;
  // Whether the account listing, and the Page's own node, hand out its token
  // (a login without Page permissions gets neither).
  bool token_in_listing = true;
  bool token_on_node = true;
};

struct FakeLiveVideo {
  std::string id;
  std::string page_id;
  std::string app_id;  // the creating app; empty for Live Producer's own
  std::string status = "LIVE";
  std::string title;
  std::string description;
  std::string stream_key;
  // The ingest stream's video bitrate while video arrives; negative: no
  // video reaches Facebook (the ingest stream carries no health then).
  long video_bitrate = -1;
};

class FakeGraph {
 public:
  // Listens on 127.0.0.1; port 0 lets the system choose.
  explicit FakeGraph(int port = 0);
  ~FakeGraph();
  FakeGraph(const FakeGraph&) = delete;
  FakeGraph& operator=(const FakeGraph&) = delete;

  int port() const { return port_; }
  // Both the Graph root (ORVANE_GRAPH_API_URL) and the web host
  // (ORVANE_FACEBOOK_WEB_URL).
  std::string base_url() const;

  // --- Apps and accounts ---
  void register_app(const std::string& app_id, const std::string& app_secret);
  // The account that "signs in" at the dialog; it manages these Pages in
  // this order and has these permissions granted (the rest declined).
  void set_user(const std::string& user_id, const std::string& name,
                const std::vector<std::string>& managed_page_ids,
                const std::set<std::string>& granted_permissions);
  void add_page(const FakePage& page);
  // The dialog redirects back with error=access_denied.
  void set_login_denied(bool denied);
  // The long-lived exchange (fb_exchange_token) answers with an error.
  void set_long_lived_exchange_fails(bool fails);
  // The most Pages one /me/accounts reply holds, whatever the limit asked
  // (25 when none is asked), and the host its paging.next links name
  // (another host stands for a forged link).
  void set_accounts_page_cap(int size);
  void set_paging_next_base(const std::string& base_url);
  // /me with metadata=1 leaves out metadata.type.
  void set_hide_node_type(bool hide);

  // The next `method` request to exactly `path` gets this answer instead,
  // for replies Meta gives rarely (an outage, a reply missing a field).
  void answer_next(const std::string& method, const std::string& path, int status,
                   const std::string& body);

  // Tokens as Meta would issue them, for tests that start signed in.
  std::string issue_user_token(const std::string& app_id);
  std::string issue_page_token(const std::string& page_id, const std::string& app_id);
  // Every token value handed out (user and Page), for leak checks.
  std::vector<std::string> issued_tokens() const;
  bool is_long_lived(const std::string& token) const;
  std::string token_kind(const std::string& token) const;  // "user", "page" or ""

  // --- Live videos ---
  void add_live_video(const FakeLiveVideo& video);
  // The broadcast moves on (LIVE, ENDED, ...).
  void set_live_video_status(const std::string& id, const std::string& status);
  // Video starts (a bitrate) or stops (negative) arriving on its ingest stream.
  void set_live_video_ingest(const std::string& id, long video_bitrate);
  std::optional<FakeLiveVideo> live_video(const std::string& id) const;
  std::vector<FakeLiveVideo> live_videos() const;

  std::map<std::string, std::string> last_dialog_request() const;
  std::vector<GraphRequest> requests() const;
  std::vector<GraphRequest> requests_to(const std::string& path_prefix) const;

 private:
  struct Token {
    std::string kind;        // "user" or "page"
    std::string subject_id;  // the user or the Page
    std::string app_id;
    bool long_lived = false;
  };
  struct Code {
    std::string app_id;
    std::string redirect_uri;
  };

  void install_routes();
  void record(const httplib::Request& req);
  void dialog(const httplib::Request& req, httplib::Response& res);
  void access_token(const httplib::Request& req, httplib::Response& res);
  void graph_get(const httplib::Request& req, httplib::Response& res);
  void graph_post(const httplib::Request& req, httplib::Response& res);
  // The token of the request, or nothing (error written). Caller holds mutex_.
  std::optional<Token> authorise(const httplib::Request& req, httplib::Response& res);
  std::string mint(const std::string& prefix);
  std::string page_token_locked(const std::string& page_id, const std::string& app_id);
  GraphJson accounts(const httplib::Request& req, const Token& token);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, std::string> apps_;
  std::string user_id_ = "10001";
  std::string user_name_ = "Sam Operator";
  std::vector<std::string> managed_;
  std::set<std::string> granted_;
  std::map<std::string, FakePage> pages_;
  std::vector<FakeLiveVideo> videos_;
  std::map<std::string, Code> codes_;
  std::map<std::string, Token> tokens_;
  bool login_denied_ = false;
  bool long_lived_fails_ = false;
  bool hide_node_type_ = false;
  int accounts_page_cap_ = 100;
  std::string paging_next_base_;
  std::map<std::string, std::string> last_dialog_;
  struct Scripted {
    std::string method, path, body;
    int status = 0;
  };
  std::vector<Scripted> scripted_;
  std::vector<GraphRequest> requests_;
  int serial_ = 0;
};

}  // namespace beaconry::fakes
