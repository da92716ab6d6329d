#pragma once
// A small blocking HTTP/HTTPS client. Every request has a connect and a read
// time-out, optionally an overall deadline; when no HTTP answer comes the
// response says why. It never logs: URLs and bodies may carry secrets.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beaconry {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

enum class HttpErrorKind {
  kNone,          // an HTTP answer came (any status)
  kRefused,       // the peer actively refused the connection
  kTimeout,       // connecting, or waiting for the answer, took too long
  kUnreachable,   // name not resolved, no route to the host or network
  kTls,           // handshake or certificate failure
  kInvalidUrl,    // not an http(s) URL with a host
  kTooLarge,      // the answer exceeded the size cap
  kLocalAddress,  // refused: the host is this computer or on its local network
  kOther,
};

// "refused", "timeout", "unreachable", "tls", "invalid_url", "too_large",
// "local_address", "other" or "".
std::string_view http_error_kind_name(HttpErrorKind kind);

// Ends a request from another thread: the one running with it now, and any
// started with it later.
class HttpCancel {
 public:
  void cancel();
  bool cancelled() const;

 private:
  friend class HttpClient;
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> stop_;
};

// Connections kept open between requests to the same server, for a peer
// that keeps them alive (vMix): a request takes an idle one or opens its
// own, and gives it back once its answer is whole and the peer did not say
// it closes. Plain http only.
class HttpConnectionPool {
 public:
  explicit HttpConnectionPool(std::size_t max_idle = 4);
  ~HttpConnectionPool();
  HttpConnectionPool(const HttpConnectionPool&) = delete;
  HttpConnectionPool& operator=(const HttpConnectionPool&) = delete;

  std::size_t idle() const;

  struct Slot;

 private:
  friend class HttpClient;
  std::unique_ptr<Slot> take(const std::string& endpoint);
  void give_back(std::unique_ptr<Slot> slot);

  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> idle_;  // newest last
  std::size_t max_idle_;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // bearer tokens belong here, never in the URL
  std::string body;
  std::string content_type;  // sent with the body when not empty
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds read_timeout{std::chrono::seconds(30)};
  // The whole exchange, when set; connect and read time-outs shrink to fit.
  std::optional<std::chrono::milliseconds> deadline;
  // When set, the body streams into this file (written beside it, then
  // renamed) instead of HttpResponse::body.
  std::optional<std::filesystem::path> download_to;
  std::uint64_t max_body_bytes = 64ull * 1024 * 1024;
  // For addresses an outsider chose: the host must resolve to public
  // addresses only, and the connection goes to the address that was checked
  // (a second lookup cannot swap it for a local one).
  bool public_addresses_only = false;
  std::shared_ptr<HttpCancel> cancel;
  // Called with the body bytes received so far, as they arrive.
  std::function<void(std::uint64_t)> on_progress;
  // Where the connection may be kept for the next request (plain http, no
  // download); a kept one the peer has closed meanwhile is replaced by a new
  // one, once.
  std::shared_ptr<HttpConnectionPool> connections;
  // A connect that has not completed within connect_timeout is begun anew
  // (a dropped SYN is otherwise sent again only after a second) until this
  // many attempts or the deadline.
  int connect_attempts = 1;
};

// Loopback, unspecified, link-local, private, shared (CGNAT), unique-local,
// multicast and reserved addresses, IPv4 inside IPv6 judged as IPv4.
// `octets`: 4 or 16 bytes in network order; anything else counts as local.
bool is_local_network_address(const std::vector<unsigned char>& octets);

struct HttpResponse {
  int status = 0;  // 0 when no HTTP answer came
  std::string reason;
  HttpHeaders headers;
  std::string body;
  HttpErrorKind error = HttpErrorKind::kNone;
  std::string error_text;  // the system's description of the failure

  bool answered() const { return error == HttpErrorKind::kNone; }
  // First header of that name (case-insensitive), or empty.
  std::string header(std::string_view name) const;
};

class HttpClient {
 public:
  // Trusts the system's CAs plus the file named by ORVANE_CA_BUNDLE, if any.
  // ORVANE_DOWNLOAD_ALLOW (comma-separated host:port, exact) names local
  // servers that public_addresses_only requests may still reach (tests).
  HttpClient();
  // Trusts the system's CAs plus `extra_ca_file` (empty: none).
  explicit HttpClient(std::filesystem::path extra_ca_file);

  HttpResponse send(const HttpRequest& request) const;

  HttpResponse get(const std::string& url, std::chrono::milliseconds connect_timeout,
                   std::chrono::milliseconds read_timeout, const HttpHeaders& headers = {}) const;

 private:
  std::filesystem::path extra_ca_file_;
  std::vector<std::string> allowed_local_;  // "host:port"
};

}  // namespace beaconry
