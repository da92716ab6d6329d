#include "api/companion_api.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

#include "api/connection_stream.h"
#include "api/request_rules.h"
#include "config/text_utils.h"
#include "core/beaconry_state.h"
#include "platform/open_files.h"

namespace beaconry {

namespace {

// The library's listen backlog is fixed at 5; listen() again on the bound
// socket raises it, or connections beyond five wait a second for a SYN retry.
// Each connection is read through our ConnectionStream, which bounds what the
// library cannot be told to bound (header section, chunked bodies).
class TunedServer : public httplib::Server {
 public:
  void raise_backlog() { ::listen(svr_sock_.load(), SOMAXCONN); }

  // Connections are refused from this descriptor number on, keeping the rest
  // for the program's own files and outbound connections.
  void set_descriptor_reserve(long open_files_limit, std::function<void(const std::string&)> log) {
    if (open_files_limit > 0)
      descriptor_ceiling_ = open_files_limit - std::max(64L, open_files_limit / 8);
    log_ = std::move(log);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (descriptor_ceiling_ > 0 && sock >= descriptor_ceiling_) {
      refuse_connection(sock);
      return false;
    }
    refusing_.store(false);
    ConnectionOptions options;
    options.read_timeout = to_ms(read_timeout_sec_, read_timeout_usec_);
    options.write_timeout = to_ms(write_timeout_sec_, write_timeout_usec_);
    options.keep_alive_timeout = std::chrono::seconds(keep_alive_timeout_sec_);
    options.keep_alive_max_count = keep_alive_max_count_;
    options.max_body_wire_bytes = API_MAX_BODY_WIRE_BYTES;
    serve_connection(sock, options, svr_sock_,
                     [this](httplib::Stream& stream, bool close, bool& closed) {
                       return process_request(stream, close, closed, nullptr);
                     });
    return true;
  }

  void refuse_connection(socket_t sock) {
    static const std::string answer = [] {
      const std::string body =
          _result(false, "Orvane Controller has too many connections open; try again in a moment.")
              .dump();
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
             "Content-Length: " +
             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }();
    ::send(sock, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    if (!refusing_.exchange(true) && log_) {
      try {
        log_("Orvane Controller refuses new connections: " + std::to_string(sock) +
             " files are open, close to the limit of the system.");
      } catch (...) {
      }
    }
  }

  static std::chrono::milliseconds to_ms(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
  }

  long descriptor_ceiling_ = 0;
  std::function<void(const std::string&)> log_;
  // Logged once per spell of refusals, not once per connection.
  std::atomic<bool> refusing_{false};
};

}  // namespace

struct CompanionApiServer::Core {
  TunedServer http;
  RouteTable routes{http};
  std::filesystem::path web_dir;
  std::atomic<int> port{0};
  std::atomic<bool> finished{false};
};

namespace {

using Core = CompanionApiServer::Core;

// A thread per connection: a fixed pool lets idle keep-alive connections and
// blocked operations starve every other client. Each thread keeps the server
// alive until its connection is done, so stop() need not wait for them.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void enqueue(std::function<void()> task) override {
    // The task serves a whole connection and catches what it can; this is
    // the last guard before std::terminate.
    auto guarded = [task = std::move(task)]() noexcept {
      try {
        task();
      } catch (...) {
      }
    };
    try {
      std::thread([guarded, keep = core_] { guarded(); }).detach();
    } catch (const std::system_error&) {
      guarded();  // out of threads: serve this connection on the accept thread
    }
  }
  void shutdown() override {}

 private:
  std::shared_ptr<Core> core_;
};

bool is_own_origin(const std::string& origin, int port) {
  const std::string lower = to_lower_ascii(origin);
  const std::string suffix = ":" + std::to_string(port);
  return lower == "http://127.0.0.1" + suffix || lower == "http://localhost" + suffix;
}

// Host and Origin checks run before any route: a page on the internet that
// resolves its own name to 127.0.0.1, or posts here from another origin,
// must not reach the operations.
httplib::Server::HandlerResponse guard(const Core& core, const httplib::Request& request,
                                       httplib::Response& response) {
  if (request.get_header_value_count("Host") > 1) {
    send_json(response, 400, _result(false, "Request refused: it names more than one Host."));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!is_local_host_header(request.get_header_value("Host"))) {
    send_json(response, 421,
              _result(false,
                      "Request refused: Orvane Controller only answers requests addressed to "
                      "127.0.0.1 or localhost."));
    return httplib::Server::HandlerResponse::Handled;
  }
  const bool reading = request.method == "GET" || request.method == "HEAD";
  if (!reading && request.has_header("Origin") &&
      !is_own_origin(request.get_header_value("Origin"), core.port.load())) {
    send_json(response, 403,
              _result(false,
                      "Request refused: another web page may not change Orvane Beaconry. Use "
                      "the dashboard at http://127.0.0.1:" +
                          std::to_string(core.port.load()) + "/ or the Stream Deck."));
    return httplib::Server::HandlerResponse::Handled;
  }
  if (!reading && !core.routes.has_route(request.method, request.path)) {
    response.set_header("Allow", core.routes.allowed_methods(request.path));
    send_json(response, 405, _result(false, "Method not allowed."));
    return httplib::Server::HandlerResponse::Handled;
  }
  // Refused on its declared length, before any of it is read.
  if (request.has_header("Content-Length")) {
    const std::string length = request.get_header_value("Content-Length");
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == length.data() + length.size() &&
         bytes > API_MAX_BODY_BYTES)) {
      send_json(response, 413, _result(false, "The request body is too large."));
      return httplib::Server::HandlerResponse::Handled;
    }
  }
  // The library would inflate such a body with no bound on its size.
  const std::string encoding = to_lower_ascii(trim(request.get_header_value("Content-Encoding")));
  if (!encoding.empty() && encoding != "identity") {
    send_json(
        response, 415,
        _result(false, "Compressed request bodies are not accepted; send the body as it is."));
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

// API answers are whole documents; the library would otherwise answer every
// range of a Range header, one copy of the answer each. A static file may
// be asked for one range (a media player resuming), no more.
void limit_ranges(const Core& core, const httplib::Request& request) {
  if (request.ranges.empty())
    return;
  auto& ranges = const_cast<httplib::Ranges&>(request.ranges);
  if (ranges.size() > 1 || core.routes.has_route("GET", request.path))
    ranges.clear();
}

// Companion sends a plain body under a multipart content type that has no
// boundary; the library would refuse it before any route sees it. Such a
// body is read as plain text. (The request object is not const; only the
// hook's view of it is.)
void read_boundaryless_multipart_as_text(const httplib::Request& request) {
  const std::string type = to_lower_ascii(request.get_header_value("Content-Type"));
  if (type.rfind("multipart/form-data", 0) != 0 || type.find("boundary=") != std::string::npos) {
    return;
  }
  auto& headers = const_cast<httplib::Headers&>(request.headers);
  headers.erase("Content-Type");
  headers.emplace("Content-Type", "text/plain");
}

// A request with neither Content-Length nor Transfer-Encoding has no body
// (what `curl -X POST` sends). The library would instead read until the
// client closes, and answer 400 after its read time-out.
void give_bodiless_request_a_length(const httplib::Request& request) {
  if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
    return;
  auto& headers = const_cast<httplib::Headers&>(request.headers);
  headers.emplace("Content-Length", "0");
}

std::shared_ptr<Core> create_app(BeaconryState& state, const std::filesystem::path& web_dir) {
  auto core = std::make_shared<Core>();
  core->web_dir = web_dir;
  Core* raw = core.get();
  std::weak_ptr<Core> weak = core;

  auto& http = core->http;
  http.set_descriptor_reserve(open_files_limit(),
                              [&state](const std::string& line) { state.log(line); });
  http.new_task_queue = [weak]() -> httplib::TaskQueue* {
    return new ThreadPerConnection(weak.lock());
  };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would
  // let a second copy bind the same port and share the traffic.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(API_MAX_BODY_BYTES);

  http.set_pre_routing_handler([raw](const httplib::Request& request, httplib::Response& response) {
    const auto verdict = guard(*raw, request, response);
    if (verdict == httplib::Server::HandlerResponse::Unhandled) {
      give_bodiless_request_a_length(request);
      read_boundaryless_multipart_as_text(request);
      limit_ranges(*raw, request);
    }
    // The library reads no body of a refused request, nor of a GET: the
    // connection ends with the answer, so that body is never read as a
    // request of its own.
    const bool reading = request.method == "GET" || request.method == "HEAD";
    const std::string length = request.get_header_value("Content-Length");
    const bool has_body =
        request.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
    ConnectionStream* connection = current_connection();
    if (connection &&
        (verdict == httplib::Server::HandlerResponse::Handled || (reading && has_body)))
      connection->close_after_response();
    return verdict;
  });
  http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
        std::string text = "unknown error";
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          text = e.what();
        } catch (...) {
        }
        send_json(response, 500, _result(false, "API error: " + text));
      });
  // Refusals of the library itself (a body too large, a broken request) get
  // an action result too, and end the connection: the rest of the request
  // may still be unread.
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty())
          return httplib::Server::HandlerResponse::Unhandled;
        ConnectionStream* connection = current_connection();
        const RequestRefusal refusal = connection ? connection->refusal() : RequestRefusal::kNone;
        if (connection)
          connection->close_after_response();
        if (refusal == RequestRefusal::kHeadersTooLarge)
          response.status = 431;
        else if (refusal == RequestRefusal::kBodyTooLarge)
          response.status = 413;
        std::string message = "The request could not be read.";
        if (response.status == 413)
          message = "The request body is too large.";
        else if (response.status == 431)
          message = "The request headers are too large.";
        send_json(response, response.status, _result(false, message));
        return httplib::Server::HandlerResponse::Handled;
      }));

  register_core_routes(core->routes, state);
  register_dashboard_routes(core->routes, state);
  register_control_routes(core->routes, state);
  // Last, so that every route wins over a file of the same name.
  http.Get(".*", [raw](const httplib::Request& request, httplib::Response& response) {
    serve_static_file(raw->web_dir, request, response);
  });
  return core;
}

}  // namespace

CompanionApiServer::CompanionApiServer(BeaconryState& state, std::string host, int port,
                                       std::filesystem::path web_dir)
    : state_(state), host_(std::move(host)), configured_port_(port), web_dir_(std::move(web_dir)) {}

CompanionApiServer::~CompanionApiServer() {
  stop();
}

OkMessage CompanionApiServer::start() {
  std::lock_guard lock(mutex_);
  if (core_ && !core_->finished.load()) {
    return {true, "Orvane Controller already running at " + base_url()};
  }
  if (thread_.joinable())
    thread_.join();
  core_.reset();
  bound_port_ = 0;

  auto core = create_app(state_, web_dir_);
  errno = 0;
  int port = configured_port_;
  bool bound = false;
  if (port == 0) {
    port = core->http.bind_to_any_port(host_);
    bound = port > 0;
  } else {
    bound = core->http.bind_to_port(host_, port);
  }
  if (!bound) {
    const int error = errno;
    const std::string reason = error != 0 ? std::strerror(error) : "the address could not be bound";
    return {false, "Could not start Companion API on " + base_url() + ": " + reason};
  }
  core->http.raise_backlog();
  core->port = port;
  bound_port_ = port;

  thread_ = std::thread([core] {
    core->http.listen_after_bind();
    core->finished = true;
  });
  // stop() only ends a loop that has begun; wait until it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!core->http.is_running() && !core->finished.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  core_ = core;
  if (!core->http.is_running()) {
    core->http.stop();
    thread_.join();
    core_.reset();
    return {false, "Could not start Companion API on " + base_url() + ": the server did not start"};
  }
  return {true, "Orvane Controller running at " + base_url()};
}

void CompanionApiServer::stop() {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable())
    return;
  if (core_)
    core_->http.stop();
  thread_.join();
  core_.reset();
}

bool CompanionApiServer::is_running() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && core_ && !core_->finished.load();
}

std::string CompanionApiServer::base_url() const {
  return "http://" + host_ + ":" + std::to_string(port());
}

int CompanionApiServer::port() const {
  const int bound = bound_port_.load();
  return bound != 0 ? bound : configured_port_;
}

}  // namespace beaconry
