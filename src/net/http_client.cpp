#include "net/http_client.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <httplib.h>

#include "foundation/text_utils.h"
#include "net/url.h"
#include "platform/files.h"
#include "platform/sockets.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Failure {
  HttpErrorKind kind = HttpErrorKind::kOther;
  std::string text;
};

std::string seconds_text(milliseconds duration) {
  const double seconds = static_cast<double>(duration.count()) / 1000.0;
  std::string text = std::to_string(seconds);
  while (!text.empty() && text.back() == '0')
    text.pop_back();
  if (!text.empty() && text.back() == '.')
    text.pop_back();
  return text + " s";
}

std::string endpoint_text(const Url& url) {
  const bool v6 = url.host.find(':') != std::string::npos;
  return (v6 ? "[" + url.host + "]" : url.host) + ":" + std::to_string(url.port);
}

int rank(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::kRefused:
      return 3;
    case HttpErrorKind::kTimeout:
      return 2;
    case HttpErrorKind::kUnreachable:
      return 1;
    default:
      return 0;
  }
}

Failure from_errno(int error, const Url& url) {
  Failure failure;
  failure.text = std::string(std::strerror(error)) + " (" + endpoint_text(url) + ")";
  switch (error) {
    case ECONNREFUSED:
      failure.kind = HttpErrorKind::kRefused;
      break;
    case ETIMEDOUT:
      failure.kind = HttpErrorKind::kTimeout;
      break;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
      failure.kind = HttpErrorKind::kUnreachable;
      break;
    default:
      failure.kind = HttpErrorKind::kOther;
  }
  return failure;
}

// The library reports every failed connect the same way; a connect of our
// own tells a refusal (the peer is there, the port closed) from a host that
// cannot be reached or resolved. Only used after the library failed fast.
Failure classify_connect_failure(const Url& url, milliseconds timeout) {
  std::vector<SocketAddress> addresses;
  if (const std::string failure = resolve_stream_addresses(url.host, url.port, false, addresses);
      !failure.empty()) {
    return {HttpErrorKind::kUnreachable, "Could not resolve host " + url.host + ": " + failure};
  }
  Failure best{HttpErrorKind::kOther, "Could not connect (" + endpoint_text(url) + ")"};
  bool have_best = false;
  for (const SocketAddress& address : addresses) {
    const std::optional<int> attempted = connect_within(address, timeout);
    if (!attempted)
      continue;
    const int error = *attempted;
    if (error == 0) {
      // It answers now: the earlier failure was transient.
      return {HttpErrorKind::kOther,
              "The connection failed but the host answers again (" + endpoint_text(url) + ")"};
    }
    Failure attempt = from_errno(error, url);
    if (!have_best || rank(attempt.kind) > rank(best.kind)) {
      best = attempt;
      have_best = true;
    }
  }
  return best;
}

std::string tls_verify_text(long result) {
  return std::string("Certificate verification failed: ") + X509_verify_cert_error_string(result);
}

// A store per client: the client owns and frees it.
X509_STORE* make_ca_store(const std::filesystem::path& extra_ca_file, std::string& error) {
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) {
    error = "Could not create a certificate store";
    return nullptr;
  }
  X509_STORE_set_default_paths(store);
  if (!extra_ca_file.empty() &&
      X509_STORE_load_locations(store, extra_ca_file.string().c_str(), nullptr) != 1) {
    X509_STORE_free(store);
    error = "Could not load the CA file " + extra_ca_file.string();
    return nullptr;
  }
  return store;
}

// Calls stop() on a client whose overall deadline has passed, so a peer
// that trickles its answer cannot outlast it. One thread watches every
// request: a thread of its own per request cost a start and a join on
// every call, which a Stream Deck press waits for.
class DeadlineWatcher {
 public:
  static DeadlineWatcher& instance() {
    // Never destroyed: requests may still run while the process exits.
    static DeadlineWatcher* watcher = new DeadlineWatcher();
    return *watcher;
  }

  struct Entry {
    httplib::ClientImpl* client;
    bool fired = false;
  };
  using Handle = std::multimap<Clock::time_point, Entry>::iterator;

  // Nothing when the watching thread could not start (tried again next time).
  std::optional<Handle> watch(httplib::ClientImpl& client, Clock::time_point deadline) {
    std::lock_guard lock(mutex_);
    if (!thread_started_) {
      if (!start_detached([this] { run(); }))
        return std::nullopt;
      thread_started_ = true;
    }
    const auto waited_for = first_unfired();
    Handle handle = entries_.emplace(deadline, Entry{&client});
    // The thread already wakes in time for a later deadline than the one it waits for.
    if (waited_for == entries_.end() || deadline < waited_for->first)
      wake_.notify_one();
    return handle;
  }

  // Forgets the request; true when its deadline had fired. Once this
  // returns, the watcher no longer touches the client.
  bool finish(Handle handle) {
    std::lock_guard lock(mutex_);
    const bool fired = handle->second.fired;
    entries_.erase(handle);
    return fired;
  }

 private:
  DeadlineWatcher() = default;

  Handle first_unfired() {
    return std::find_if(entries_.begin(), entries_.end(),
                        [](const auto& entry) { return !entry.second.fired; });
  }

  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      const auto next = first_unfired();
      if (next == entries_.end()) {
        wake_.wait(lock);
        continue;
      }
      if (Clock::now() < next->first) {
        // A copy: finish() may erase the entry while this waits.
        const Clock::time_point deadline = next->first;
        wake_.wait_until(lock, deadline);
        continue;
      }
      next->second.fired = true;
      // Under the lock, so finish() cannot return while the client is stopped.
      next->second.client->stop();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, Entry> entries_;
  bool thread_started_ = false;
};

void set_timeout(milliseconds value, auto&& setter) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(value).count();
  setter(static_cast<time_t>(micros / 1000000), static_cast<time_t>(micros % 1000000));
}

}  // namespace

std::string_view http_error_kind_name(HttpErrorKind kind) {
  switch (kind) {
    case HttpErrorKind::kNone:
      return "";
    case HttpErrorKind::kRefused:
      return "refused";
    case HttpErrorKind::kTimeout:
      return "timeout";
    case HttpErrorKind::kUnreachable:
      return "unreachable";
    case HttpErrorKind::kTls:
      return "tls";
    case HttpErrorKind::kInvalidUrl:
      return "invalid_url";
    case HttpErrorKind::kTooLarge:
      return "too_large";
    case HttpErrorKind::kLocalAddress:
      return "local_address";
    case HttpErrorKind::kOther:
      return "other";
  }
  return "other";
}

std::string HttpResponse::header(std::string_view name) const {
  const std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted)
      return value;
  }
  return {};
}

void HttpCancel::cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  if (stop_)
    stop_();
}

bool HttpCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool is_local_network_address(const std::vector<unsigned char>& a) {
  if (a.size() == 16) {
    const bool first_ten_zero =
        std::all_of(a.begin(), a.begin() + 10, [](auto b) { return b == 0; });
    // ::ffff:a.b.c.d, ::a.b.c.d (deprecated) and 64:ff9b::a.b.c.d (NAT64) carry IPv4.
    const bool mapped = first_ten_zero && a[10] == 0xff && a[11] == 0xff;
    const bool compatible = first_ten_zero && a[10] == 0 && a[11] == 0;
    const bool nat64 = a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b &&
                       std::all_of(a.begin() + 4, a.begin() + 12, [](auto b) { return b == 0; });
    if (mapped || compatible || nat64)
      return is_local_network_address({a.begin() + 12, a.end()});
    if (a[0] == 0xff)
      return true;  // multicast
    if ((a[0] & 0xfe) == 0xfc)
      return true;  // unique-local fc00::/7
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80)
      return true;  // link-local fe80::/10
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0)
      return true;  // site-local fec0::/10, retired but still routed locally
    return false;
  }
  if (a.size() != 4)
    return true;
  const unsigned x = a[0];
  const unsigned y = a[1];
  return x == 0 || x == 10 || x == 127 || (x == 100 && (y & 0xc0) == 64) ||
         (x == 169 && y == 254) || (x == 172 && (y & 0xf0) == 16) || (x == 192 && y == 168) ||
         (x == 192 && y == 0 && a[2] == 0) || (x == 198 && (y & 0xfe) == 18) || x >= 224;
}

struct HttpConnectionPool::Slot {
  std::string endpoint;
  std::unique_ptr<httplib::ClientImpl> client;
};

HttpConnectionPool::HttpConnectionPool(std::size_t max_idle) : max_idle_(max_idle) {}

HttpConnectionPool::~HttpConnectionPool() = default;

std::size_t HttpConnectionPool::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

std::unique_ptr<HttpConnectionPool::Slot> HttpConnectionPool::take(const std::string& endpoint) {
  std::lock_guard lock(mutex_);
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if ((*it)->endpoint == endpoint) {
      std::unique_ptr<Slot> slot = std::move(*it);
      idle_.erase(std::next(it).base());
      return slot;
    }
  }
  return nullptr;
}

void HttpConnectionPool::give_back(std::unique_ptr<Slot> slot) {
  std::unique_ptr<Slot> oldest;
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(slot));
  if (idle_.size() > max_idle_) {
    oldest = std::move(idle_.front());
    idle_.erase(idle_.begin());
  }
}

HttpClient::HttpClient() {
  const char* bundle = std::getenv("ORVANE_CA_BUNDLE");
  if (bundle != nullptr && *bundle != '\0')
    extra_ca_file_ = bundle;
  if (const char* allow = std::getenv("ORVANE_DOWNLOAD_ALLOW"); allow != nullptr) {
    std::string_view rest(allow);
    while (!rest.empty()) {
      const std::size_t comma = rest.find(',');
      const std::string entry = trim(rest.substr(0, comma));
      if (!entry.empty())
        allowed_local_.push_back(entry);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
}

HttpClient::HttpClient(std::filesystem::path extra_ca_file)
    : extra_ca_file_(std::move(extra_ca_file)) {}

HttpResponse HttpClient::get(const std::string& url, milliseconds connect_timeout,
                             milliseconds read_timeout, const HttpHeaders& headers) const {
  HttpRequest request;
  request.url = url;
  request.headers = headers;
  request.connect_timeout = connect_timeout;
  request.read_timeout = read_timeout;
  return send(request);
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
  HttpResponse response;
  auto fail = [&response](HttpErrorKind kind, std::string text) {
    response.error = kind;
    response.error_text = std::move(text);
    response.status = 0;
    response.body.clear();
    response.headers.clear();
    return response;
  };

  const auto url = parse_url(request.url);
  if (!url)
    return fail(HttpErrorKind::kInvalidUrl, "Invalid URL: not an http or https URL");

  const auto started = Clock::now();
  milliseconds connect_timeout = std::max(request.connect_timeout, milliseconds(1));
  milliseconds read_timeout = std::max(request.read_timeout, milliseconds(1));
  if (request.deadline) {
    const auto limit = std::max(*request.deadline, milliseconds(1));
    connect_timeout = std::min(connect_timeout, limit);
    read_timeout = std::min(read_timeout, limit);
  }

  // The checked address, when the host must be a public one.
  std::string pinned_address;
  if (request.public_addresses_only) {
    const std::string endpoint = endpoint_text(*url);
    const bool allowed =
        std::find(allowed_local_.begin(), allowed_local_.end(), endpoint) != allowed_local_.end();
    if (!allowed) {
      std::vector<SocketAddress> addresses;
      if (const std::string failure =
              resolve_stream_addresses(url->host, url->port, false, addresses);
          !failure.empty() || addresses.empty()) {
        return fail(HttpErrorKind::kUnreachable, "Could not resolve host " + url->host);
      }
      // Nothing is said about what the local address is or whether it answers.
      for (const SocketAddress& address : addresses) {
        if (is_local_network_address(address_octets(address))) {
          return fail(HttpErrorKind::kLocalAddress,
                      "that address is on this computer or its local network");
        }
      }
      int ignored_port = 0;
      if (!numeric_host_and_port(addresses.front(), pinned_address, ignored_port))
        return fail(HttpErrorKind::kUnreachable, "Could not resolve host " + url->host);
    }
  }

  const bool pooled = request.connections && url->scheme == "http" && !request.download_to &&
                      pinned_address.empty();
  const std::string endpoint = endpoint_text(*url);
  std::unique_ptr<httplib::ClientImpl> client;
  httplib::SSLClient* tls = nullptr;
  bool reused = false;
  if (pooled) {
    if (auto slot = request.connections->take(endpoint)) {
      client = std::move(slot->client);
      reused = true;
    }
  }
  const auto open_client = [&]() -> std::string {
    tls = nullptr;
    if (url->scheme == "https") {
      auto ssl = std::make_unique<httplib::SSLClient>(url->host, url->port);
      tls = ssl.get();
      std::string store_error;
      X509_STORE* store = make_ca_store(extra_ca_file_, store_error);
      if (store == nullptr)
        return store_error;
      ssl->set_ca_cert_store(store);
      ssl->enable_server_certificate_verification(true);
      client = std::move(ssl);
    } else {
      client = std::make_unique<httplib::ClientImpl>(url->host, url->port);
    }
    if (!pinned_address.empty())
      client->set_hostname_addr_map({{url->host, pinned_address}});
    client->set_keep_alive(pooled);
    client->set_follow_location(false);
    client->set_url_encode(false);  // callers hand over an encoded target
    return "";
  };
  if (!client) {
    if (std::string store_error = open_client(); !store_error.empty())
      return fail(HttpErrorKind::kTls, store_error);
  }
  const auto set_timeouts = [&](milliseconds connect) {
    set_timeout(connect, [&](time_t s, time_t us) { client->set_connection_timeout(s, us); });
    set_timeout(read_timeout, [&](time_t s, time_t us) { client->set_read_timeout(s, us); });
    set_timeout(read_timeout, [&](time_t s, time_t us) { client->set_write_timeout(s, us); });
  };
  set_timeouts(connect_timeout);

  httplib::Request req;
  req.method = request.method;
  req.path = url->target;
  for (const auto& [name, value] : request.headers)
    req.headers.emplace(name, value);
  if (!request.content_type.empty())
    req.set_header("Content-Type", request.content_type);
  req.body = request.body;

  // The body goes through our receiver so that the cap, the deadline and the
  // download file apply whatever the status.
  bool too_large = false;
  bool write_failed = false;
  std::uint64_t received = 0;
  std::ofstream file;
  std::filesystem::path part_path;
  bool to_file = false;
  req.response_handler = [&](const httplib::Response& res) {
    if (request.download_to && res.status >= 200 && res.status < 300) {
      part_path = *request.download_to;
      part_path += ".part";
      // Created private first: the stream keeps an existing file's access.
      if (!create_private_file(part_path))
        file.open(part_path, std::ios::binary | std::ios::trunc);
      if (!file.is_open() || !file) {
        write_failed = true;
        return false;
      }
      to_file = true;
    }
    return true;
  };
  req.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    received += length;
    if (request.cancel && request.cancel->cancelled())
      return false;
    if (request.on_progress)
      request.on_progress(received);
    if (received > request.max_body_bytes) {
      too_large = true;
      return false;
    }
    if (to_file) {
      file.write(data, static_cast<std::streamsize>(length));
      if (!file) {
        write_failed = true;
        return false;
      }
    } else {
      response.body.append(data, length);
    }
    return true;
  };

  httplib::Response res;
  httplib::Error error = httplib::Error::Success;
  bool sent = false;
  bool deadline_fired = false;
  bool cancelled = false;
  for (int attempt = 1;; ++attempt) {
    if (request.cancel) {
      std::lock_guard lock(request.cancel->mutex_);
      if (request.cancel->cancelled_)
        return fail(HttpErrorKind::kOther, "The request was cancelled");
      request.cancel->stop_ = [raw = client.get()] { raw->stop(); };
    }
    std::optional<DeadlineWatcher::Handle> watch;
    if (request.deadline) {
      watch = DeadlineWatcher::instance().watch(*client, started + *request.deadline);
      if (!watch)
        return fail(HttpErrorKind::kOther,
                    std::string("Could not keep the request's deadline: ") + NO_THREAD_REASON);
    }
    res = httplib::Response();
    error = httplib::Error::Success;
    const auto attempt_started = Clock::now();
    sent = client->send(req, res, error);
    deadline_fired = watch && DeadlineWatcher::instance().finish(*watch);
    if (request.cancel) {
      std::lock_guard lock(request.cancel->mutex_);
      request.cancel->stop_ = nullptr;  // the client goes away with this call
      cancelled = request.cancel->cancelled_;
    }
    if (sent || deadline_fired || cancelled || too_large || write_failed || received > 0)
      break;
    const auto spent = Clock::now() - started;
    // A kept connection the peer closed meanwhile: once more on a new one.
    const bool stale = reused && (error == httplib::Error::Read || error == httplib::Error::Write);
    // A connect that stalled (its SYN dropped by a full listen queue).
    const bool stalled = (error == httplib::Error::ConnectionTimeout ||
                          (error == httplib::Error::Connection &&
                           Clock::now() - attempt_started + milliseconds(50) >= connect_timeout)) &&
                         attempt < request.connect_attempts;
    const auto left = request.deadline
                          ? std::chrono::duration_cast<milliseconds>(*request.deadline - spent)
                          : read_timeout;
    if (!(stale || stalled) || left <= milliseconds(1))
      break;
    reused = false;
    if (std::string store_error = open_client(); !store_error.empty())
      return fail(HttpErrorKind::kTls, store_error);
    set_timeouts(std::min(connect_timeout, left));
  }
  if (pooled && sent && error == httplib::Error::Success && !deadline_fired && !cancelled &&
      !too_large && !write_failed &&
      to_lower_ascii(res.get_header_value("Connection")) != "close") {
    auto slot = std::make_unique<HttpConnectionPool::Slot>();
    slot->endpoint = endpoint;
    slot->client = std::move(client);
    request.connections->give_back(std::move(slot));
  }
  const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - started);

  auto drop_part = [&] {
    if (file.is_open())
      file.close();
    if (!part_path.empty()) {
      std::error_code ignored;
      std::filesystem::remove(part_path, ignored);
    }
  };

  if (sent && error == httplib::Error::Success && !too_large && !write_failed && !cancelled) {
    if (to_file) {
      file.close();
      std::error_code rename_error;
      if (!file) {
        drop_part();
        return fail(HttpErrorKind::kOther, "Could not write the download");
      }
      std::filesystem::rename(part_path, *request.download_to, rename_error);
      if (rename_error) {
        drop_part();
        return fail(HttpErrorKind::kOther,
                    "Could not save the download: " + rename_error.message());
      }
    }
    response.status = res.status;
    response.reason = res.reason;
    for (const auto& [name, value] : res.headers)
      response.headers.emplace_back(name, value);
    return response;
  }
  drop_part();

  if (too_large) {
    return fail(HttpErrorKind::kTooLarge,
                "The answer is larger than " + std::to_string(request.max_body_bytes) + " bytes");
  }
  if (write_failed)
    return fail(HttpErrorKind::kOther, "Could not write the download");
  if (cancelled)
    return fail(HttpErrorKind::kOther, "The request was cancelled");
  // The read time-out may fire in the same moment as the deadline, before
  // the watcher does: a request that used up its whole deadline says so.
  if (deadline_fired || (request.deadline && error == httplib::Error::Read &&
                         elapsed + milliseconds(50) >= *request.deadline)) {
    return fail(HttpErrorKind::kTimeout, "No complete answer within " +
                                             seconds_text(*request.deadline) + " (" +
                                             endpoint_text(*url) + ")");
  }
  switch (error) {
    case httplib::Error::ConnectionTimeout:
      return fail(HttpErrorKind::kTimeout, "Timed out connecting after " +
                                               seconds_text(connect_timeout) + " (" +
                                               endpoint_text(*url) + ")");
    case httplib::Error::Connection: {
      if (elapsed + milliseconds(50) >= connect_timeout) {
        return fail(HttpErrorKind::kTimeout, "Timed out connecting after " +
                                                 seconds_text(connect_timeout) + " (" +
                                                 endpoint_text(*url) + ")");
      }
      Failure failure = classify_connect_failure(*url, connect_timeout);
      return fail(failure.kind, failure.text);
    }
    case httplib::Error::Read:
      if (elapsed + milliseconds(50) >= read_timeout) {
        return fail(HttpErrorKind::kTimeout, "No answer within " + seconds_text(read_timeout) +
                                                 " (" + endpoint_text(*url) + ")");
      }
      return fail(HttpErrorKind::kOther,
                  "The connection closed before a complete answer (" + endpoint_text(*url) + ")");
    case httplib::Error::Write:
      return fail(HttpErrorKind::kOther,
                  "Could not send the request (" + endpoint_text(*url) + ")");
    case httplib::Error::SSLServerVerification:
      return fail(HttpErrorKind::kTls,
                  tls_verify_text(tls != nullptr ? tls->get_openssl_verify_result() : 0) + " (" +
                      endpoint_text(*url) + ")");
    case httplib::Error::SSLConnection:
    case httplib::Error::SSLLoadingCerts: {
      const long verify = tls != nullptr ? tls->get_openssl_verify_result() : X509_V_OK;
      if (verify != X509_V_OK) {
        return fail(HttpErrorKind::kTls,
                    tls_verify_text(verify) + " (" + endpoint_text(*url) + ")");
      }
      return fail(HttpErrorKind::kTls,
                  httplib::to_string(error) + " (" + endpoint_text(*url) + ")");
    }
    default:
      return fail(HttpErrorKind::kOther,
                  httplib::to_string(error) + " (" + endpoint_text(*url) + ")");
  }
}

}  // namespace beaconry
