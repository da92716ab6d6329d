#include "http_server/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>

#include "foundation/action_result.h"
#include "foundation/text_utils.h"
#include "http_server/head_watch.h"
#include "http_server/http_wire.h"
#include "http_server/json_answer.h"
#include "http_server/route_methods.h"
#include "http_server/static_files.h"
#include "http_server/worker_pool.h"
#include "platform/open_files.h"
#include "platform/sockets.h"
#include "platform/thread_start.h"

namespace beaconry {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Far more than any form of ours; each part costs a little beyond its bytes.
constexpr std::size_t kMaxFormParts = 1024;
constexpr std::size_t kReadSize = 16 * 1024;
constexpr std::size_t kKeepAliveMaxCount = 1000;
// How often each loop looks at its connections' deadlines.
constexpr std::chrono::milliseconds kSweep{50};

}  // namespace

class Connection;

struct Loop {
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  asio::steady_timer sweeper{io};
  bool sweeping = false;
  // Touched on this loop's thread only.
  std::list<std::weak_ptr<Connection>> connections;
};

struct Route {
  HttpRouteKind kind = HttpRouteKind::kBlocking;
  HttpServer::RouteHandler handler;
};

struct Acceptor {
  explicit Acceptor(asio::io_context& io) : socket(io), retry(io) {}
  tcp::acceptor socket;
  asio::steady_timer retry;
};

// One request from its head to its answer.
struct Exchange {
  httplib::Request request;
  httplib::Response response;
  std::string body;
  httplib::MultipartFormDataMap files;
  const Route* route = nullptr;
  // The one range asked of a file lies outside it: answered 416.
  std::optional<std::uintmax_t> range_outside;
  bool head_only = false;
};

struct HttpServer::Core : std::enable_shared_from_this<HttpServer::Core> {
  HttpServerOptions options;
  RouteMethods methods;
  std::map<std::pair<std::string, std::string>, Route> routes;  // (method, path)
  Route static_files;
  Guard guard;
  std::shared_ptr<HeadWatch> heads;
  std::shared_ptr<WorkerPool> pool;
  long descriptor_ceiling = 0;
  // Logged once per spell of refusals, not once per connection: for want
  // of descriptors, and of threads.
  std::atomic<bool> refusing{false};
  std::atomic<bool> refusing_threads{false};
  std::atomic<bool> stopping{false};
  std::atomic<bool> started{false};
  std::atomic<std::size_t> blocking{0};
  std::atomic<std::size_t> streams{0};
  std::atomic<std::size_t> next_loop{0};

  std::mutex open_mutex;
  std::condition_variable none_open;
  std::size_t open = 0;

  // Last: destroyed first, with the connections their handlers still hold.
  std::vector<std::unique_ptr<Loop>> loops;
  std::vector<std::unique_ptr<Acceptor>> acceptors;

  void log_refusal(std::atomic<bool>& spell, const std::string& reason) {
    if (!spell.exchange(true) && options.log) {
      try {
        options.log(options.name + " refuses new connections: " + reason + ".");
      } catch (...) {
      }
    }
  }
  void connection_began() {
    std::lock_guard lock(open_mutex);
    ++open;
  }
  void connection_ended() {
    std::lock_guard lock(open_mutex);
    if (--open == 0)
      none_open.notify_all();
  }
};

using Core = HttpServer::Core;

namespace {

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
  // Such a body would have to be inflated with no bound on its size.
  const std::string encoding = to_lower_ascii(trim(request.get_header_value("Content-Encoding")));
  if (!encoding.empty() && encoding != "identity") {
    send_json(
        response, 415,
        _result(false, "Compressed request bodies are not accepted; send the body as it is."));
    return true;
  }
  return false;
}

// API answers are whole documents: a Range is dropped. A static file may be
// asked for one range (a media player resuming), no more, and one that lies
// outside the file is answered 416 by the file route.
void limit_ranges(const Core& core, Exchange& exchange) {
  httplib::Request& request = exchange.request;
  if (request.ranges.empty())
    return;
  if (request.ranges.size() > 1 || core.methods.has_route("GET", request.path)) {
    request.ranges.clear();
    return;
  }
  if (!is_reading(request))
    return;
  exchange.range_outside =
      range_outside_file(core.options.web_dir, request.path, request.ranges.front());
  if (exchange.range_outside)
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

// Companion sends a plain body under a multipart content type that has no
// boundary: such a body is read as plain text.
void read_boundaryless_multipart_as_text(httplib::Request& request) {
  const std::string type = to_lower_ascii(request.get_header_value("Content-Type"));
  if (type.rfind("multipart/form-data", 0) != 0 || type.find("boundary=") != std::string::npos) {
    return;
  }
  request.headers.erase("Content-Type");
  request.headers.emplace("Content-Type", "text/plain");
}

// A body framed two ways, or in a way one reader reads differently from
// another, could hide a second request inside the first: one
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

// Before any body is read: true when `exchange.response` holds the answer
// (a refusal). What would throw is answered as a route's exception is.
bool decide(const Core& core, Exchange& exchange) {
  httplib::Request& request = exchange.request;
  httplib::Response& response = exchange.response;
  try {
    if (core.stopping.load()) {
      send_json(response, 503, _result(false, core.options.name + " is shutting down."));
      return true;
    }
    if (has_ambiguous_framing(request)) {
      send_json(response, 400, _result(false, "The request could not be read."));
      return true;
    }
    collapse_route_path(core, request);
    if ((core.guard && core.guard(request, response)) ||
        refuse_beyond_limits(core, request, response)) {
      return true;
    }
    read_boundaryless_multipart_as_text(request);
    if (request.has_header("Range") &&
        !httplib::detail::parse_range_header(request.get_header_value("Range"), request.ranges)) {
      request.ranges.clear();
    }
    limit_ranges(core, exchange);
    return false;
  } catch (const std::exception& error) {
    response = httplib::Response();
    send_json(response, 500, _result(false, std::string("API error: ") + error.what()));
  } catch (...) {
    response = httplib::Response();
    send_json(response, 500, _result(false, "API error: unknown error"));
  }
  return true;
}

void run_route(const Core& core, Exchange& exchange) {
  try {
    if (exchange.route == &core.static_files) {
      serve_static_file(core.options.web_dir, exchange.request, exchange.response,
                        exchange.range_outside);
    } else {
      exchange.route->handler(RouteRequest{exchange.request, exchange.body, exchange.files},
                              exchange.response);
    }
  } catch (const std::exception& error) {
    exchange.response = httplib::Response();
    send_json(exchange.response, 500, _result(false, std::string("API error: ") + error.what()));
  } catch (...) {
    exchange.response = httplib::Response();
    send_json(exchange.response, 500, _result(false, "API error: unknown error"));
  }
}

// The one range of a file the route answered 206.
void cut_to_range(Exchange& exchange) {
  httplib::Response& response = exchange.response;
  const auto& ranges = exchange.request.ranges;
  if (response.status != 206 || ranges.size() != 1)
    return;
  const auto size = static_cast<ssize_t>(response.body.size());
  auto [first, last] = ranges.front();
  ssize_t offset = 0;
  ssize_t length = 0;
  if (first < 0) {
    length = std::min(last, size);
    offset = size - length;
  } else {
    offset = std::min(first, size);
    const ssize_t end = (last < 0 || last >= size) ? size - 1 : last;
    length = std::max<ssize_t>(0, end - offset + 1);
  }
  response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                           std::to_string(offset + length - 1) + "/" +
                                           std::to_string(size));
  response.body =
      response.body.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}  // namespace

// One accepted connection, on its loop's thread; a worker or a stream
// thread holds it while it answers.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Core& core, Loop& loop, tcp::socket socket)
      : core_(core), loop_(loop), socket_(std::move(socket)), heads_(core.heads) {
    core_.connection_began();
  }
  ~Connection() {
    leave_head();
    // Never started, or dropped with its loop: still counted as open.
    if (phase_ != Phase::kClosed)
      core_.connection_ended();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start();
  // Stopping: an idle connection ends now, a busy one after its answer.
  void end_for_stop();
  // Whatever it is doing (the loop is about to end).
  void end_now();
  void check_deadline(SteadyClock::time_point now);
  void answer(const std::shared_ptr<Exchange>& exchange);
  // On the stream's thread.
  void stream(Exchange& exchange);

 private:
  enum class Phase { kHead, kBody, kBusy, kWriting, kStreaming, kClosed };
  enum class Deadline { kNone, kIdle, kHead, kBody, kWrite };

  void read_more();
  void on_read(const boost::system::error_code& error, std::size_t bytes);
  void process();
  void begin_head();
  void leave_head();
  void on_head(std::string_view head);
  void continue_body();
  void dispatch();
  void refuse(int status, const std::string& message);
  void write_answer(Exchange& exchange);
  void after_write();
  void close();
  bool write_blocking(std::string_view data);
  void start_stream(const std::shared_ptr<Exchange>& exchange);

  std::string_view unread() const { return std::string_view(in_).substr(in_begin_); }
  void consume(std::size_t bytes) {
    in_begin_ += bytes;
    if (in_begin_ == in_.size()) {
      in_.clear();
      in_begin_ = 0;
    }
  }

  Core& core_;
  Loop& loop_;
  tcp::socket socket_;
  std::shared_ptr<HeadWatch> heads_;
  std::optional<HeadWatch::Handle> head_entry_;
  std::list<std::weak_ptr<Connection>>::iterator listed_;

  Phase phase_ = Phase::kHead;
  Deadline deadline_kind_ = Deadline::kNone;
  SteadyClock::time_point deadline_{};
  SteadyClock::time_point head_deadline_{};
  bool first_request_ = true;
  bool reading_ = false;
  bool stop_requested_ = false;
  bool close_after_ = false;
  std::size_t served_ = 0;
  std::atomic<bool> stream_ending_{false};

  std::string remote_ip_;
  int remote_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;

  std::array<char, kReadSize> chunk_{};
  std::string in_;
  std::size_t in_begin_ = 0;
  HeadScanner scanner_;
  std::shared_ptr<Exchange> exchange_;
  std::optional<ChunkedReader> chunked_;
  std::size_t body_left_ = 0;
  std::string out_;
};

namespace {

// What a worker or a stream thread holds: the connection is let go before
// the server (members end in reverse order).
struct Job {
  std::shared_ptr<Core> core;
  std::shared_ptr<Exchange> exchange;
  std::shared_ptr<Connection> connection;
};

void sweep(Loop& loop) {
  const auto now = SteadyClock::now();
  for (auto it = loop.connections.begin(); it != loop.connections.end();) {
    auto connection = it->lock();
    ++it;
    if (connection)
      connection->check_deadline(now);
  }
  if (loop.connections.empty()) {
    loop.sweeping = false;
    return;
  }
  loop.sweeper.expires_after(kSweep);
  loop.sweeper.async_wait([&loop](const boost::system::error_code& error) {
    if (!error)
      sweep(loop);
    else
      loop.sweeping = false;
  });
}

}  // namespace

void Connection::start() {
  listed_ = loop_.connections.insert(loop_.connections.end(), weak_from_this());
  if (!loop_.sweeping) {
    loop_.sweeping = true;
    loop_.sweeper.expires_after(kSweep);
    loop_.sweeper.async_wait([&loop = loop_](const boost::system::error_code& error) {
      if (!error)
        sweep(loop);
      else
        loop.sweeping = false;
    });
  }
  if (core_.stopping.load()) {
    close();
    return;
  }
  boost::system::error_code error;
  const auto remote = socket_.remote_endpoint(error);
  if (!error) {
    remote_ip_ = remote.address().to_string();
    remote_port_ = remote.port();
  }
  const auto local = socket_.local_endpoint(error);
  if (!error) {
    local_ip_ = local.address().to_string();
    local_port_ = local.port();
  }
  // The first request's head begins with the connection.
  head_deadline_ = SteadyClock::now() + core_.options.head_timeout;
  if (heads_)
    head_entry_ = heads_->enter(socket_.native_handle());
  deadline_kind_ = Deadline::kIdle;
  deadline_ = std::min(head_deadline_, SteadyClock::now() + core_.options.keep_alive_timeout);
  read_more();
}

void Connection::begin_head() {
  if (heads_ && !head_entry_)
    head_entry_ = heads_->enter(socket_.native_handle());
}

void Connection::leave_head() {
  if (head_entry_) {
    heads_->leave(*head_entry_);
    head_entry_.reset();
  }
}

void Connection::read_more() {
  if (reading_ || phase_ == Phase::kClosed)
    return;
  reading_ = true;
  socket_.async_read_some(
      asio::buffer(chunk_),
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t bytes) {
        self->on_read(error, bytes);
      });
}

void Connection::on_read(const boost::system::error_code& error, std::size_t bytes) {
  reading_ = false;
  // A read cancelled for a refusal being written.
  if (phase_ != Phase::kHead && phase_ != Phase::kBody)
    return;
  if (error || bytes == 0) {
    // Its reading side was shut to make room for a newer head.
    const bool evicted = phase_ == Phase::kHead && head_entry_ && heads_->evicted(*head_entry_);
    if (evicted && !unread().empty())
      refuse(408, "The request headers took too long to arrive.");
    else
      close();
    return;
  }
  in_.append(chunk_.data(), bytes);
  process();
}

void Connection::process() {
  if (phase_ == Phase::kBody) {
    continue_body();
    return;
  }
  if (phase_ != Phase::kHead)
    return;
  if (unread().empty()) {
    deadline_kind_ = Deadline::kIdle;
    const auto idle = SteadyClock::now() + core_.options.keep_alive_timeout;
    deadline_ = first_request_ ? std::min(idle, head_deadline_) : idle;
    read_more();
    return;
  }
  if (!first_request_ && !head_entry_) {
    head_deadline_ = SteadyClock::now() + core_.options.head_timeout;
    begin_head();
  }
  if (head_entry_ && heads_->evicted(*head_entry_)) {
    refuse(408, "The request headers took too long to arrive.");
    return;
  }
  switch (scanner_.scan(unread())) {
    case HeadScan::kMore:
      deadline_kind_ = Deadline::kHead;
      deadline_ = head_deadline_;
      read_more();
      return;
    case HeadScan::kTooLarge:
      refuse(431, "The request headers are too large.");
      return;
    case HeadScan::kComplete:
      break;
  }
  const std::size_t begin = scanner_.begin();
  const std::size_t length = scanner_.length();
  scanner_.reset();
  leave_head();
  first_request_ = false;
  deadline_kind_ = Deadline::kNone;
  // The head is copied into the request; the view ends with consume().
  const std::string head(unread().substr(begin, length));
  consume(begin + length);
  on_head(head);
}

void Connection::on_head(std::string_view head) {
  exchange_ = std::make_shared<Exchange>();
  Exchange& exchange = *exchange_;
  httplib::Request& request = exchange.request;
  if (!parse_head(head, request)) {
    refuse(400, "The request could not be read.");
    return;
  }
  request.remote_addr = remote_ip_;
  request.remote_port = remote_port_;
  request.local_addr = local_ip_;
  request.local_port = local_port_;
  ++served_;
  const std::string connection = to_lower_ascii(request.get_header_value("Connection"));
  if (connection.find("close") != std::string::npos ||
      (request.version == "HTTP/1.0" && connection.find("keep-alive") == std::string::npos) ||
      served_ >= kKeepAliveMaxCount) {
    close_after_ = true;
  }
  if (decide(core_, exchange)) {
    // The rest of the request may still be unread, and must never be taken
    // for a request of its own.
    close_after_ = true;
    write_answer(exchange);
    return;
  }
  const std::string length = request.get_header_value("Content-Length");
  const bool chunked = request.has_header("Transfer-Encoding");
  if (is_reading(request)) {
    // Its body is not read: the connection ends with the answer.
    if (chunked || (!length.empty() && length != "0"))
      close_after_ = true;
    dispatch();
    return;
  }
  // No Content-Length and no Transfer-Encoding: no body (`curl -X POST`).
  body_left_ = 0;
  if (chunked)
    chunked_.emplace(core_.options.max_body_bytes, core_.options.max_body_wire_bytes);
  else if (!length.empty())
    std::from_chars(length.data(), length.data() + length.size(), body_left_);
  if (to_lower_ascii(request.get_header_value("Expect")) == "100-continue" &&
      request.version == "HTTP/1.1" && (chunked || body_left_ > 0) && unread().empty()) {
    if (!write_blocking("HTTP/1.1 100 Continue\r\n\r\n")) {
      close();
      return;
    }
  }
  phase_ = Phase::kBody;
  continue_body();
}

void Connection::continue_body() {
  Exchange& exchange = *exchange_;
  if (chunked_) {
    std::size_t consumed = 0;
    const auto state = chunked_->feed(unread(), consumed, exchange.body);
    consume(consumed);
    if (state == ChunkedReader::State::kTooLarge) {
      refuse(413, "The request body is too large.");
      return;
    }
    if (state == ChunkedReader::State::kBroken) {
      refuse(400, "The request could not be read.");
      return;
    }
    if (state == ChunkedReader::State::kMore) {
      deadline_kind_ = Deadline::kBody;
      deadline_ = SteadyClock::now() + core_.options.io_timeout;
      read_more();
      return;
    }
    chunked_.reset();
  } else {
    const std::size_t take = std::min(body_left_, unread().size());
    exchange.body.append(unread().substr(0, take));
    consume(take);
    body_left_ -= take;
    if (body_left_ > 0) {
      deadline_kind_ = Deadline::kBody;
      deadline_ = SteadyClock::now() + core_.options.io_timeout;
      read_more();
      return;
    }
  }
  deadline_kind_ = Deadline::kNone;
  const std::string boundary =
      multipart_boundary(exchange.request.get_header_value("Content-Type"));
  if (!boundary.empty()) {
    const bool read = parse_multipart(exchange.body, boundary, kMaxFormParts, exchange.files);
    exchange.body.clear();
    if (!read) {
      refuse(400, "The request could not be read.");
      return;
    }
  }
  dispatch();
}

void Connection::dispatch() {
  Exchange& exchange = *exchange_;
  const httplib::Request& request = exchange.request;
  exchange.head_only = request.method == "HEAD";
  const std::string method = exchange.head_only ? "GET" : request.method;
  const auto found = core_.routes.find({method, request.path});
  if (found != core_.routes.end())
    exchange.route = &found->second;
  else if (method == "GET")
    exchange.route = &core_.static_files;
  else {
    refuse(404, "Not found.");
    return;
  }
  if (exchange.route->kind == HttpRouteKind::kFast) {
    run_route(core_, exchange);
    answer(exchange_);
    return;
  }
  phase_ = Phase::kBusy;
  auto job = std::make_shared<Job>(Job{core_.shared_from_this(), exchange_, shared_from_this()});
  ++core_.blocking;
  const WorkerPool::Accepted accepted = core_.pool->submit([job] {
    run_route(*job->core, *job->exchange);
    Core& core = *job->core;
    --core.blocking;
    auto connection = std::move(job->connection);
    Loop& loop = connection->loop_;
    asio::post(loop.io,
               [connection, exchange = std::move(job->exchange)] { connection->answer(exchange); });
    connection.reset();
    job->core.reset();
  });
  if (accepted == WorkerPool::Accepted::kYes)
    return;
  --core_.blocking;
  phase_ = Phase::kHead;
  close_after_ = true;
  if (accepted == WorkerPool::Accepted::kQueueFull) {
    refuse(503, core_.options.name + " is busy with other requests; try again in a moment.");
    return;
  }
  core_.log_refusal(core_.refusing_threads, "no thread could be started for one");
  refuse(503, core_.options.name + " has too many connections open; try again in a moment.");
}

void Connection::answer(const std::shared_ptr<Exchange>& exchange) {
  if (phase_ == Phase::kClosed)
    return;
  if (exchange->response.content_provider_) {
    start_stream(exchange);
    return;
  }
  write_answer(*exchange);
}

void Connection::refuse(int status, const std::string& message) {
  if (!exchange_)
    exchange_ = std::make_shared<Exchange>();
  exchange_->response = httplib::Response();
  send_json(exchange_->response, status, _result(false, message));
  close_after_ = true;
  write_answer(*exchange_);
}

void Connection::write_answer(Exchange& exchange) {
  httplib::Response& response = exchange.response;
  if (response.status == -1)
    response.status = 200;
  cut_to_range(exchange);
  const bool close = close_after_ || stop_requested_ || core_.stopping.load();
  close_after_ = close;
  const bool http10 = exchange.request.version == "HTTP/1.0";
  out_ =
      answer_head(response, AnswerFraming::kLength, response.body.size(), close, http10 && !close);
  if (!exchange.head_only)
    out_ += response.body;
  exchange_.reset();
  phase_ = Phase::kWriting;
  deadline_kind_ = Deadline::kWrite;
  deadline_ = SteadyClock::now() + core_.options.io_timeout;
  asio::async_write(
      socket_, asio::buffer(out_),
      [self = shared_from_this()](const boost::system::error_code& error, std::size_t) {
        if (self->phase_ == Phase::kClosed)
          return;
        if (error) {
          self->close();
          return;
        }
        self->after_write();
      });
}

void Connection::after_write() {
  out_.clear();
  if (close_after_ || stop_requested_ || core_.stopping.load()) {
    close();
    return;
  }
  phase_ = Phase::kHead;
  process();
}

bool Connection::write_blocking(std::string_view data) {
  boost::system::error_code error;
  asio::write(socket_, asio::buffer(data.data(), data.size()), error);
  return !error;
}

void Connection::start_stream(const std::shared_ptr<Exchange>& exchange) {
  if (core_.streams.fetch_add(1) >= core_.options.max_streams) {
    --core_.streams;
    exchange_ = exchange;
    refuse(503, core_.options.name + " has too many event streams open; try again in a moment.");
    return;
  }
  phase_ = Phase::kStreaming;
  deadline_kind_ = Deadline::kNone;
  auto job = std::make_shared<Job>(Job{core_.shared_from_this(), exchange, shared_from_this()});
  const bool started = start_detached([job] {
    job->connection->stream(*job->exchange);
    --job->core->streams;
    auto connection = std::move(job->connection);
    Loop& loop = connection->loop_;
    asio::post(loop.io, [connection] { connection->close(); });
    connection.reset();
    job->exchange.reset();
    job->core.reset();
  });
  if (started) {
    core_.refusing_threads.store(false);
    return;
  }
  --core_.streams;
  phase_ = Phase::kHead;
  exchange_ = exchange;
  core_.log_refusal(core_.refusing_threads, "no thread could be started for one");
  refuse(503, core_.options.name + " has too many connections open; try again in a moment.");
}

void Connection::stream(Exchange& exchange) {
  httplib::Response& response = exchange.response;
  if (response.status == -1)
    response.status = 200;
  const bool chunked = response.is_chunked_content_provider_;
  const std::size_t length = response.content_length_;
  const AnswerFraming framing = chunked      ? AnswerFraming::kChunked
                                : length > 0 ? AnswerFraming::kLength
                                             : AnswerFraming::kUntilClose;
  bool ok = write_blocking(answer_head(response, framing, length, true, false));
  bool done = false;
  std::size_t offset = 0;
  httplib::DataSink sink;
  sink.write = [&](const char* data, std::size_t size) {
    if (!ok || stream_ending_.load())
      return false;
    if (chunked) {
      char digits[20];
      const auto end = std::to_chars(digits, digits + sizeof(digits), size, 16).ptr;
      std::string framed(digits, end);
      framed += "\r\n";
      framed.append(data, size);
      framed += "\r\n";
      ok = write_blocking(framed);
    } else {
      ok = write_blocking(std::string_view(data, size));
    }
    offset += size;
    return ok;
  };
  sink.is_writable = [&] { return ok && !stream_ending_.load(); };
  sink.done = [&] { done = true; };
  try {
    while (ok && !done && !stream_ending_.load() && !(length > 0 && offset >= length)) {
      if (!response.content_provider_(offset, length > offset ? length - offset : 0, sink))
        ok = false;
    }
  } catch (...) {
    ok = false;
  }
  if (ok && done && chunked)
    ok = write_blocking("0\r\n\r\n");
  response.content_provider_success_ = ok && (done || (length > 0 && offset >= length));
}

void Connection::check_deadline(SteadyClock::time_point now) {
  if (phase_ == Phase::kClosed || deadline_kind_ == Deadline::kNone || now < deadline_)
    return;
  switch (deadline_kind_) {
    case Deadline::kHead:
      if (phase_ == Phase::kHead && !unread().empty()) {
        deadline_kind_ = Deadline::kNone;
        boost::system::error_code ignored;
        socket_.cancel(ignored);
        refuse(408, "The request headers took too long to arrive.");
        return;
      }
      close();
      return;
    default:
      close();
      return;
  }
}

void Connection::end_for_stop() {
  stop_requested_ = true;
  if (phase_ == Phase::kHead) {
    close();
  } else if (phase_ == Phase::kStreaming) {
    stream_ending_ = true;
    shutdown_socket(socket_.native_handle(), SocketSide::kBoth);
  }
}

void Connection::end_now() {
  if (phase_ == Phase::kStreaming) {
    stream_ending_ = true;
    shutdown_socket(socket_.native_handle(), SocketSide::kBoth);
  } else if (phase_ != Phase::kBusy) {
    close();
  }
}

void Connection::close() {
  if (phase_ == Phase::kClosed)
    return;
  phase_ = Phase::kClosed;
  loop_.connections.erase(listed_);
  leave_head();
  boost::system::error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  core_.connection_ended();
}

namespace {

void refuse_connection(Core& core, tcp::socket& socket, const std::string& reason) {
  const std::string body =
      _result(false, core.options.name + " has too many connections open; try again in a moment.")
          .dump();
  const std::string answer =
      "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(answer), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  core.log_refusal(core.refusing, reason);
}

void accept_next(Core& core, Acceptor& acceptor) {
  const std::size_t index = core.next_loop.fetch_add(1) % core.loops.size();
  Loop& loop = *core.loops[index];
  acceptor.socket.async_accept(
      loop.io,
      [&core, &acceptor, &loop](const boost::system::error_code& error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor.socket.is_open())
          return;
        if (error) {
          // Out of descriptors, most likely: try again in a moment.
          core.log_refusal(core.refusing, error.message());
          acceptor.retry.expires_after(std::chrono::milliseconds(50));
          acceptor.retry.async_wait([&core, &acceptor](const boost::system::error_code& waited) {
            if (!waited)
              accept_next(core, acceptor);
          });
          return;
        }
        // The rest is kept for the program's own files and outbound connections.
        if (core.descriptor_ceiling > 0 &&
            static_cast<long>(socket.native_handle()) >= core.descriptor_ceiling) {
          refuse_connection(core, socket,
                            std::to_string(socket.native_handle()) +
                                " files are open, close to the limit of the system");
        } else {
          core.refusing.store(false);
          auto connection = std::make_shared<Connection>(core, loop, std::move(socket));
          asio::post(loop.io, [connection] { connection->start(); });
        }
        accept_next(core, acceptor);
      });
}

bool adopt(Core& core, int fd, const SocketAddress& address) {
  auto acceptor = std::make_unique<Acceptor>(core.loops.front()->io);
  boost::system::error_code error;
  acceptor->socket.assign(address_octets(address).size() == 16 ? tcp::v6() : tcp::v4(), fd, error);
  if (error) {
    close_socket(fd);
    return false;
  }
  Acceptor& raw = *acceptor;
  core.acceptors.push_back(std::move(acceptor));
  asio::post(core.loops.front()->io, [&core, &raw] { accept_next(core, raw); });
  return true;
}

}  // namespace

HttpServer::HttpServer(HttpServerOptions options) : core_(std::make_shared<Core>()) {
  core_->options = std::move(options);
  core_->heads = std::make_shared<HeadWatch>(core_->options.max_heads_in_progress);
  core_->pool = std::make_shared<WorkerPool>(std::max<std::size_t>(1, core_->options.max_workers),
                                             core_->options.max_waiting);
  const long limit = open_files_limit();
  if (limit > 0)
    core_->descriptor_ceiling = limit - std::max(64L, limit / 8);
  core_->static_files.kind = HttpRouteKind::kFast;
}

HttpServer::~HttpServer() {
  if (core_->started.load())
    stop(std::chrono::milliseconds(0));
  core_->pool->shutdown();
}

void HttpServer::add_route(HttpMethod method, const std::string& path, RouteHandler handler,
                           HttpRouteKind kind) {
  const std::string name = method == HttpMethod::kGet ? "GET" : "POST";
  core_->methods.add(name, path);
  core_->routes[{name, path}] = Route{kind, std::move(handler)};
}

void HttpServer::set_guard(Guard guard) {
  core_->guard = std::move(guard);
}

bool HttpServer::start(ApiListener listener) {
  if (core_->started.load())
    return false;
  const SocketAddress address = listener.address();
  const std::size_t count = std::max<std::size_t>(1, core_->options.loop_threads);
  for (std::size_t i = 0; i < count; ++i)
    core_->loops.push_back(std::make_unique<Loop>());
  if (!adopt(*core_, listener.release(), address)) {
    core_->loops.clear();
    return false;
  }
  for (const auto& loop : core_->loops) {
    std::thread thread;
    Loop* raw = loop.get();
    if (!start_thread(thread, [raw] {
          for (;;) {
            try {
              raw->io.run();
              return;
            } catch (...) {
            }
          }
        })) {
      end_loops();
      core_->acceptors.clear();
      core_->loops.clear();
      return false;
    }
    threads_.push_back(std::move(thread));
  }
  core_->started = true;
  return true;
}

bool HttpServer::also_serve(ApiListener listener) {
  if (!is_running())
    return false;
  const SocketAddress address = listener.address();
  const int fd = listener.release();
  // The acceptors are the first loop's: added there.
  std::promise<bool> added;
  auto result = added.get_future();
  Core* core = core_.get();
  asio::post(core_->loops.front()->io,
             [core, fd, address, &added] { added.set_value(adopt(*core, fd, address)); });
  return result.get();
}

void HttpServer::end_loops() {
  for (const auto& loop : core_->loops) {
    Loop* raw = loop.get();
    asio::post(raw->io, [raw] {
      for (const auto& weak : std::list<std::weak_ptr<Connection>>(raw->connections)) {
        if (auto connection = weak.lock())
          connection->end_now();
      }
      boost::system::error_code ignored;
      raw->sweeper.cancel(ignored);
    });
    raw->work.reset();
  }
  for (const auto& loop : core_->loops)
    asio::post(loop->io, [raw = loop.get()] { raw->io.stop(); });
  for (std::thread& thread : threads_)
    thread.join();
  threads_.clear();
}

bool HttpServer::stop(std::chrono::milliseconds grace) {
  if (!core_->started.exchange(false))
    return true;
  // No new request and no new connection from here on; idle connections are
  // ended, and the requests being answered are let finish.
  core_->stopping = true;
  Core* core = core_.get();
  for (const auto& loop : core_->loops) {
    Loop* raw = loop.get();
    asio::post(raw->io, [core, raw] {
      if (raw == core->loops.front().get()) {
        for (const auto& acceptor : core->acceptors) {
          boost::system::error_code ignored;
          acceptor->socket.close(ignored);
          acceptor->retry.cancel(ignored);
        }
      }
      for (const auto& weak : std::list<std::weak_ptr<Connection>>(raw->connections)) {
        if (auto connection = weak.lock())
          connection->end_for_stop();
      }
    });
  }
  bool finished = false;
  {
    std::unique_lock lock(core_->open_mutex);
    finished = core_->none_open.wait_for(lock, grace, [this] { return core_->open == 0; });
  }
  end_loops();
  core_->pool->shutdown();
  return finished;
}

bool HttpServer::is_running() const {
  return core_->started.load();
}

std::size_t HttpServer::heads_in_progress() const {
  return core_->heads->size();
}

std::size_t HttpServer::blocking_requests() const {
  return core_->blocking.load();
}

std::size_t HttpServer::open_streams() const {
  return core_->streams.load();
}

}  // namespace beaconry
