#pragma once
// The API's HTTP server: connections on an event loop (Asio), requests that
// may block on a bounded pool of workers (a request that blocks for minutes
// never delays another), fast reads answered on the loop itself. Bounded
// header sections and bodies, no compressed request bodies, a deadline for
// each request head and a bound on the heads still arriving, at most one
// Range of a file, 405 with Allow for a method a path has no route for, and
// a stop that ends idle connections and lets the requests being answered
// finish. cpp-httplib gives only the request and response types. Routes and
// a guard are added before it starts; the dashboard's files are served for
// any GET no route answers.
#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http_server/api_listener.h"

namespace beaconry {

struct HttpServerOptions {
  // How its refusals name the server ("... is shutting down.").
  std::string name;
  // The one limit of a request body, whatever its form (length, chunked,
  // URL-encoded or multipart form): larger ones answer 413.
  std::size_t max_body_bytes = 0;
  // A chunked body as sent carries its framing too; reading stops here even
  // when the framing is all there is.
  std::size_t max_body_wire_bytes = 0;
  // A request head (request line and headers) arrives whole within this,
  // or the connection ends (408 once a line of it has come).
  std::chrono::milliseconds head_timeout{10000};
  // Connections still sending their head; beyond this, the one that has
  // been at it the longest is ended. 0: no bound.
  std::size_t max_heads_in_progress = 256;
  // Threads that run blocking routes, and the requests that may wait for
  // one beyond those; further ones answer 503.
  std::size_t max_workers = 64;
  std::size_t max_waiting = 256;
  // Answers streamed by a route's content provider (an event stream), each
  // on a thread of its own; further ones answer 503.
  std::size_t max_streams = 16;
  // Threads running the event loop.
  std::size_t loop_threads = 2;
  std::chrono::milliseconds keep_alive_timeout{5000};
  // A body's bytes, and an answer, each read or written within this.
  std::chrono::milliseconds io_timeout{5000};
  std::filesystem::path web_dir;
  std::function<void(const std::string&)> log;
};

// What a route sees of one request: the library's request, and its body as
// read by this server (for a GET, the library's).
struct RouteRequest {
  const httplib::Request& http;
  const std::string& body;
  const httplib::MultipartFormDataMap& files;
};

enum class HttpMethod { kGet, kPost };

// kFast: answered on the event loop, for reads that never wait for a lock
// held across a call, the network or the keyring. kBlocking: on a worker.
enum class HttpRouteKind { kBlocking, kFast };

class HttpServer {
 public:
  using RouteHandler = std::function<void(const RouteRequest&, httplib::Response&)>;
  // Runs before any route, and before this server's own limits; true when it
  // answered the request itself (a refusal).
  using Guard = std::function<bool(const httplib::Request&, httplib::Response&)>;

  explicit HttpServer(HttpServerOptions options);
  // Stops accepting; connections still open keep what they use alive.
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Before start(). `path` is exact (no pattern).
  void add_route(HttpMethod method, const std::string& path, RouteHandler handler,
                 HttpRouteKind kind = HttpRouteKind::kBlocking);
  void set_guard(Guard guard);

  // Serves on `listener` on the loop's threads; false when they could not
  // start.
  bool start(ApiListener listener);
  // After start(): serves the same routes on another socket too (the IPv6
  // loopback beside 127.0.0.1), until stop().
  bool also_serve(ApiListener listener);
  // Stops accepting, ends idle connections, then waits up to `grace` for the
  // requests being answered. False when some were still running then.
  bool stop(std::chrono::milliseconds grace);
  // Started, and the loop has not ended on its own.
  bool is_running() const;
  // Connections whose request head is still arriving.
  std::size_t heads_in_progress() const;
  // Blocking requests being run or waiting for a worker; open streams.
  std::size_t blocking_requests() const;
  std::size_t open_streams() const;

  struct Core;

 private:
  void end_loops();

  std::shared_ptr<Core> core_;
  std::vector<std::thread> threads_;
};

}  // namespace beaconry
