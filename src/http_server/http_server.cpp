#include "http_server/http_server.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <optional>
#include <regex>
#include <system_error>

#include "foundation/action_result.h"
#include "foundation/text_utils.h"
#include "http_server/connection_drain.h"
#include "http_server/connection_stream.h"
#include "http_server/head_watch.h"
#include "http_server/json_answer.h"
#include "http_server/route_methods.h"
#include "http_server/static_files.h"
#include "platform/open_files.h"
#include "platform/sockets.h"
#include "platform/thread_start.h"

namespace beaconry {

// What was decided about one request before the library routes it. The
// library hands a request it may change only to the setup step, ahead of its
// pre-routing hook: every change is made there, and the answer to a request
// refused there is kept here until the hook gives it to the library.
struct PendingRequest {
  bool answered = false;
  httplib::Response answer;
  // The one range asked of a file lies outside it: answered 416.
  std::optional<std::uintmax_t> range_outside;
};

namespace {

// Far more than any form of ours; each part costs a little beyond its bytes.
constexpr std::size_t kMaxFormParts = 1024;

// The request this thread is between the setup step and its answer.
thread_local PendingRequest* t_pending = nullptr;

class PendingScope {
 public:
  explicit PendingScope(PendingRequest* pending) { t_pending = pending; }
  ~PendingScope() { t_pending = nullptr; }
  PendingScope(const PendingScope&) = delete;
  PendingScope& operator=(const PendingScope&) = delete;
};

std::string escape_regex(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

// Set while the accepting thread hands over a connection for which no thread
// could be started.
thread_local bool t_no_thread = false;

class RefuseForLackOfThreads {
 public:
  RefuseForLackOfThreads() { t_no_thread = true; }
  ~RefuseForLackOfThreads() { t_no_thread = false; }
  RefuseForLackOfThreads(const RefuseForLackOfThreads&) = delete;
  RefuseForLackOfThreads& operator=(const RefuseForLackOfThreads&) = delete;
};

// Serves on a socket bound by ApiListener (SO_REUSEADDR only, full backlog)
// instead of binding one the library's way. Each connection is read through
// our ConnectionStream, which bounds what the library cannot be told to bound
// (header section, chunked bodies).
class TunedServer : public httplib::Server {
 public:
  using Setup = std::function<void(httplib::Request&, PendingRequest&)>;

  void adopt_listener(int fd) { svr_sock_ = fd; }
  void set_setup(Setup setup) { setup_ = std::move(setup); }
  void set_max_body_wire_bytes(std::size_t bytes) { max_body_wire_bytes_ = bytes; }
  void set_head_limits(std::chrono::milliseconds timeout, std::size_t max_heads) {
    head_timeout_ = timeout;
    heads_ = std::make_shared<HeadWatch>(max_heads);
  }
  const HeadWatch& heads() const { return *heads_; }
  // A connection accepted on another listening socket, served as the
  // library serves its own (a thread of its own, or 503).
  void serve_accepted(httplib::TaskQueue& queue, int sock) {
    queue.enqueue([this, sock] { process_and_close_socket(sock); });
  }
  // The adopted socket, when the loop never ran (stop() closes it otherwise).
  void close_listener() {
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET)
      close_socket(sock);
  }

  // Connections are refused from this descriptor number on, keeping the rest
  // for the program's own files and outbound connections.
  void set_descriptor_reserve(long open_files_limit, std::string name,
                              std::function<void(const std::string&)> log) {
    if (open_files_limit > 0)
      descriptor_ceiling_ = open_files_limit - std::max(64L, open_files_limit / 8);
    name_ = std::move(name);
    log_ = std::move(log);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (t_no_thread) {
      refuse_connection(sock, "no thread could be started for one");
      return false;
    }
    if (descriptor_ceiling_ > 0 && static_cast<long>(sock) >= descriptor_ceiling_) {
      refuse_connection(sock,
                        std::to_string(sock) + " files are open, close to the limit of the system");
      return false;
    }
    refusing_.store(false);
    ConnectionOptions options;
    options.read_timeout = to_ms(read_timeout_sec_, read_timeout_usec_);
    options.write_timeout = to_ms(write_timeout_sec_, write_timeout_usec_);
    options.keep_alive_timeout = std::chrono::seconds(keep_alive_timeout_sec_);
    options.keep_alive_max_count = keep_alive_max_count_;
    options.max_body_wire_bytes = max_body_wire_bytes_;
    options.head_timeout = head_timeout_;
    options.heads = heads_;
    serve_connection(
        sock, options, svr_sock_, [this](httplib::Stream& stream, bool close, bool& closed) {
          PendingRequest pending;
          const PendingScope scope(&pending);
          return process_request(
              stream, close, closed,
              [this, &pending](httplib::Request& request) { setup_(request, pending); });
        });
    return true;
  }

  void refuse_connection(socket_t sock, const std::string& reason) {
    const std::string body =
        _result(false, name_ + " has too many connections open; try again in a moment.").dump();
    const std::string answer =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    send_bytes(sock, answer.data(), answer.size(), false);
    shutdown_socket(sock, SocketSide::kBoth);
    close_socket(sock);
    if (!refusing_.exchange(true) && log_) {
      try {
        log_(name_ + " refuses new connections: " + reason + ".");
      } catch (...) {
      }
    }
  }

  static std::chrono::milliseconds to_ms(time_t sec, time_t usec) {
    return std::chrono::milliseconds(sec * 1000 + usec / 1000);
  }

  Setup setup_;
  std::size_t max_body_wire_bytes_ = 0;
  std::chrono::milliseconds head_timeout_{10000};
  std::shared_ptr<HeadWatch> heads_;
  long descriptor_ceiling_ = 0;
  std::string name_;
  std::function<void(const std::string&)> log_;
  // Logged once per spell of refusals, not once per connection.
  std::atomic<bool> refusing_{false};
};

struct HttpServer::Core {
  TunedServer http;
  HttpServerOptions options;
  RouteMethods methods;
  Guard guard;
  std::atomic<bool> finished{false};
  std::atomic<bool> stop_also_served{false};
  SocketAddress address{};
  std::shared_ptr<ConnectionRegistry> connections = std::make_shared<ConnectionRegistry>();
};

namespace {

using Core = HttpServer::Core;

// A thread per connection: a fixed pool lets idle keep-alive connections and
// blocked operations starve every other client. Each thread keeps the server
// alive until its connection is done and is counted until then, so that
// stop() can wait for the requests still using what the routes use.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  void enqueue(std::function<void()> task) override {
    auto count = core_->connections;
    count->begin();
    const bool started = start_detached([task, keep = core_, count]() mutable {
      serve_guarded(task);
      // Released before the count drops: once stop() sees no connection,
      // nothing of the server is left on this thread.
      task = nullptr;
      keep.reset();
      count->end();
    });
    if (!started) {
      // Out of threads: the connection is answered 503 on the accepting
      // thread, which must not wait for a slow client.
      const RefuseForLackOfThreads refuse;
      serve_guarded(task);
      count->end();
    }
  }
  void shutdown() override {}

 private:
  // The task serves a whole connection and catches what it can; this is the
  // last guard before std::terminate.
  static void serve_guarded(const std::function<void()>& task) noexcept {
    try {
      task();
    } catch (...) {
    }
  }

  std::shared_ptr<Core> core_;
};

bool is_reading(const httplib::Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

// The limits of this server, after the guard: true when `response` holds
// the refusal.
bool refuse_beyond_limits(const Core& core, const httplib::Request& request,
                          httplib::Response& response) {
  if (!is_reading(request) && !core.methods.has_route(request.method, request.path)) {
    response.set_header("Allow", core.methods.allowed_methods(request.path));
    send_json(response, 405, _result(false, "Method not allowed."));
    return true;
  }
  // Refused on its declared length, before any of it is read.
  if (request.has_header("Content-Length")) {
    const std::string length = request.get_header_value("Content-Length");
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bytes);
    if (error == std::errc::result_out_of_range ||
        (error == std::errc() && end == length.data() + length.size() &&
         bytes > core.options.max_body_bytes)) {
      send_json(response, 413, _result(false, "The request body is too large."));
      return true;
    }
  }
  // The library would inflate such a body with no bound on its size.
  const std::string encoding = to_lower_ascii(trim(request.get_header_value("Content-Encoding")));
  if (!encoding.empty() && encoding != "identity") {
    send_json(
        response, 415,
        _result(false, "Compressed request bodies are not accepted; send the body as it is."));
    return true;
  }
  return false;
}

// API answers are whole documents; the library would otherwise answer every
// range of a Range header, one copy of the answer each. A static file may
// be asked for one range (a media player resuming), no more, and one that
// lies outside the file is answered 416 by the file route.
void limit_ranges(const Core& core, httplib::Request& request, PendingRequest& pending) {
  if (request.ranges.empty())
    return;
  if (request.ranges.size() > 1 || core.methods.has_route("GET", request.path)) {
    request.ranges.clear();
    return;
  }
  if (!is_reading(request))
    return;
  pending.range_outside =
      range_outside_file(core.options.web_dir, request.path, request.ranges.front());
  if (pending.range_outside)
    request.ranges.clear();
}

// A base URL entered with a trailing slash makes Companion ask for
// //status: a path that names a route once its slashes are collapsed is
// that route. Static files keep their own rules.
void collapse_route_path(const Core& core, httplib::Request& request) {
  std::string clean = collapse_slashes(request.path);
  if (clean != request.path && core.methods.has_path(clean))
    request.path = std::move(clean);
}

// API answers are a few hundred bytes on the loopback: compressing them (the
// library does whenever a client offers br or gzip, as Companion's does)
// costs several times what answering does. Only a static file that exists
// may be compressed; a 404 for a missing one is an answer like the others.
void answer_uncompressed_unless_static(const Core& core, httplib::Request& request) {
  if (is_reading(request) && !core.methods.has_path(request.path) &&
      is_static_file(core.options.web_dir, request.path)) {
    return;
  }
  request.headers.erase("Accept-Encoding");
}

// Companion sends a plain body under a multipart content type that has no
// boundary; the library would refuse it before any route sees it. Such a
// body is read as plain text.
void read_boundaryless_multipart_as_text(httplib::Request& request) {
  const std::string type = to_lower_ascii(request.get_header_value("Content-Type"));
  if (type.rfind("multipart/form-data", 0) != 0 || type.find("boundary=") != std::string::npos) {
    return;
  }
  request.headers.erase("Content-Type");
  request.headers.emplace("Content-Type", "text/plain");
}

// A request with neither Content-Length nor Transfer-Encoding has no body
// (what `curl -X POST` sends). The library would instead read until the
// client closes, and answer 400 after its read time-out.
void give_bodiless_request_a_length(httplib::Request& request) {
  if (request.has_header("Content-Length") || request.has_header("Transfer-Encoding"))
    return;
  request.headers.emplace("Content-Length", "0");
}

// A body framed two ways, or in a way the library reads differently from
// another reader, could hide a second request inside the first: one
// Content-Length (repeated only with the same digits) or one
// Transfer-Encoding that is exactly chunked, never both.
bool has_ambiguous_framing(const httplib::Request& request) {
  const std::size_t lengths = request.get_header_value_count("Content-Length");
  const std::size_t encodings = request.get_header_value_count("Transfer-Encoding");
  if (encodings > 1 || (encodings == 1 && lengths > 0))
    return true;
  if (encodings == 1)
    return to_lower_ascii(trim(request.get_header_value("Transfer-Encoding"))) != "chunked";
  std::string first;
  for (std::size_t i = 0; i < lengths; ++i) {
    const std::string length = trim(request.get_header_value("Content-Length", i));
    if (length.empty() || length.size() > 19 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
    if (i == 0)
      first = length;
    else if (length != first)
      return true;
  }
  return false;
}

void decide(const Core& core, httplib::Request& request, PendingRequest& pending) {
  // Counted before any route runs; once stopping, nothing reaches the routes.
  if (!core.connections->begin_request(request.remote_addr, request.remote_port)) {
    send_json(pending.answer, 503, _result(false, core.options.name + " is shutting down."));
    pending.answered = true;
  } else if (has_ambiguous_framing(request)) {
    send_json(pending.answer, 400, _result(false, "The request could not be read."));
    pending.answered = true;
  } else {
    collapse_route_path(core, request);
    answer_uncompressed_unless_static(core, request);
    pending.answered = (core.guard && core.guard(request, pending.answer)) ||
                       refuse_beyond_limits(core, request, pending.answer);
    if (!pending.answered) {
      give_bodiless_request_a_length(request);
      read_boundaryless_multipart_as_text(request);
      limit_ranges(core, request, pending);
    }
  }
  // The library reads no body of a refused request, nor of a GET: the
  // connection ends with the answer, so that body is never read as a
  // request of its own.
  const std::string length = request.get_header_value("Content-Length");
  const bool has_body =
      request.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
  ConnectionStream* connection = current_connection();
  if (connection && (pending.answered || (is_reading(request) && has_body)))
    connection->close_after_response();
}

// The setup step: what would throw is answered as the library answers an
// exception of a route.
void prepare(const Core& core, httplib::Request& request, PendingRequest& pending) {
  try {
    decide(core, request, pending);
  } catch (const std::exception& error) {
    pending.answer = httplib::Response();
    send_json(pending.answer, 500, _result(false, std::string("API error: ") + error.what()));
    pending.answered = true;
  } catch (...) {
    pending.answer = httplib::Response();
    send_json(pending.answer, 500, _result(false, "API error: unknown error"));
    pending.answered = true;
  }
}

// Reads a POST body ourselves rather than through the library, whose reader
// refuses URL-encoded forms over 8 KiB and has no bound for a chunked body:
// one limit, max_body_bytes, for every form.
bool read_body(const Core& core, const httplib::Request& request,
               const httplib::ContentReader& reader, httplib::Response& response, std::string& body,
               httplib::MultipartFormDataMap& files) {
  std::size_t total = 0;
  bool too_large = false;
  const auto fits = [&](std::size_t more) {
    total += more;
    too_large = total > core.options.max_body_bytes;
    return !too_large;
  };
  bool read = false;
  if (request.is_multipart_form_data()) {
    httplib::MultipartFormDataMap::iterator part = files.end();
    read = reader(
        [&](const httplib::MultipartFormData& header) {
          if (files.size() >= kMaxFormParts)
            return false;
          part = files.emplace(header.name, header);
          return fits(header.name.size() + header.filename.size());
        },
        [&](const char* data, std::size_t size) {
          if (part == files.end() || !fits(size))
            return false;
          part->second.content.append(data, size);
          return true;
        });
  } else {
    read = reader([&](const char* data, std::size_t size) {
      if (!fits(size))
        return false;
      body.append(data, size);
      return true;
    });
  }
  if (read)
    return true;
  ConnectionStream* connection = current_connection();
  if (connection) {
    connection->close_after_response();
    too_large = too_large || connection->refusal() == RequestRefusal::kBodyTooLarge;
  }
  send_json(response, too_large ? 413 : 400,
            _result(false, too_large ? "The request body is too large."
                                     : "The request could not be read."));
  return false;
}

void install_hooks(const std::shared_ptr<Core>& core) {
  Core* raw = core.get();
  std::weak_ptr<Core> weak = core;
  auto& http = core->http;
  http.set_descriptor_reserve(open_files_limit(), core->options.name, core->options.log);
  http.set_max_body_wire_bytes(core->options.max_body_wire_bytes);
  http.set_head_limits(core->options.head_timeout, core->options.max_heads_in_progress);
  http.new_task_queue = [weak]() -> httplib::TaskQueue* {
    return new ThreadPerConnection(weak.lock());
  };
  http.set_tcp_nodelay(true);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(core->options.max_body_bytes);

  http.set_setup([raw](httplib::Request& request, PendingRequest& pending) {
    prepare(*raw, request, pending);
  });
  http.set_pre_routing_handler([](const httplib::Request&, httplib::Response& response) {
    if (t_pending == nullptr || !t_pending->answered)
      return httplib::Server::HandlerResponse::Unhandled;
    response.status = t_pending->answer.status;
    for (const auto& header : t_pending->answer.headers)
      response.headers.insert(header);
    response.body = std::move(t_pending->answer.body);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Called once an answer is written.
  http.set_logger([raw](const httplib::Request&, const httplib::Response&) {
    raw->connections->end_request();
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
        else if (refusal == RequestRefusal::kHeadTooSlow)
          response.status = 408;
        else if (refusal == RequestRefusal::kBodyTooLarge)
          response.status = 413;
        std::string message = "The request could not be read.";
        if (response.status == 413)
          message = "The request body is too large.";
        else if (response.status == 431)
          message = "The request headers are too large.";
        else if (response.status == 408)
          message = "The request headers took too long to arrive.";
        send_json(response, response.status, _result(false, message));
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace

HttpServer::HttpServer(HttpServerOptions options) : core_(std::make_shared<Core>()) {
  core_->options = std::move(options);
  install_hooks(core_);
}

HttpServer::~HttpServer() {
  stop_also_served();
  if (thread_.joinable()) {
    core_->http.stop();
    thread_.join();
  }
}

void HttpServer::add_route(HttpMethod method, const std::string& path, RouteHandler handler) {
  const Core* raw = core_.get();
  if (method == HttpMethod::kGet) {
    core_->methods.add("GET", path);
    core_->http.Get(escape_regex(path),
                    [handler = std::move(handler)](const httplib::Request& request,
                                                   httplib::Response& response) {
                      handler(RouteRequest{request, request.body, request.files}, response);
                    });
    return;
  }
  core_->methods.add("POST", path);
  // The library hands every POST to a route with a content reader.
  core_->http.Post(escape_regex(path),
                   [raw, handler = std::move(handler)](const httplib::Request& request,
                                                       httplib::Response& response,
                                                       const httplib::ContentReader& reader) {
                     std::string body;
                     httplib::MultipartFormDataMap files;
                     if (read_body(*raw, request, reader, response, body, files))
                       handler(RouteRequest{request, body, files}, response);
                   });
}

void HttpServer::set_guard(Guard guard) {
  core_->guard = std::move(guard);
}

bool HttpServer::start(ApiListener listener) {
  Core* raw = core_.get();
  // Last, so that every route wins over a file of the same name.
  core_->http.Get(".*", [raw](const httplib::Request& request, httplib::Response& response) {
    serve_static_file(raw->options.web_dir, request, response,
                      t_pending ? t_pending->range_outside : std::nullopt);
  });
  core_->address = listener.address();
  core_->http.adopt_listener(listener.release());

  std::shared_ptr<Core> core = core_;
  const bool started = start_thread(thread_, [core] {
    core->http.listen_after_bind();
    core->finished = true;
  });
  if (!started) {
    core->http.close_listener();
    return false;
  }
  // stop() only ends a loop that has begun; wait until it has.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!core->http.is_running() && !core->finished.load() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!core->http.is_running()) {
    core->http.stop();
    thread_.join();
    return false;
  }
  return true;
}

bool HttpServer::also_serve(ApiListener listener) {
  if (!is_running())
    return false;
  const int fd = listener.release();
  std::shared_ptr<Core> core = core_;
  std::thread accepting;
  const bool started = start_thread(accepting, [core, fd] {
    const std::unique_ptr<httplib::TaskQueue> queue(core->http.new_task_queue());
    // Looks this often whether the server stops.
    constexpr std::chrono::milliseconds kSlice{100};
    while (!core->stop_also_served.load()) {
      if (wait_readable({fd}, kSlice).empty())
        continue;
      const int sock = accept_connection(fd);
      if (sock >= 0)
        core->http.serve_accepted(*queue, sock);
    }
    close_socket(fd);
  });
  if (!started) {
    close_socket(fd);
    return false;
  }
  also_threads_.push_back(std::move(accepting));
  return true;
}

void HttpServer::stop_also_served() {
  core_->stop_also_served = true;
  for (std::thread& accepting : also_threads_)
    accepting.join();
  also_threads_.clear();
}

bool HttpServer::stop(std::chrono::milliseconds grace) {
  if (!thread_.joinable())
    return true;
  // No new request and no new connection from here on; idle connections are
  // ended, and the requests being answered are let finish.
  core_->connections->stop_requests();
  stop_also_served();
  core_->http.stop();
  thread_.join();
  end_idle_connections(core_->address, core_->connections->busy_peers());
  return core_->connections->wait_until_none(std::chrono::steady_clock::now() + grace);
}

bool HttpServer::is_running() const {
  return thread_.joinable() && !core_->finished.load();
}

std::size_t HttpServer::heads_in_progress() const {
  return core_->http.heads().size();
}

}  // namespace beaconry
