/*
 * Accepts TCP or TLS connections and serves HTTP requests, WebSocket stations and server-sent
 * event streams from one io_context run by several threads. Each connection gets its own strand,
 * and its coroutines run there, so connection state needs no locks. A request's head is read
 * first, since route and headers decide how its body is read and whether the connection becomes a
 * long-lived link. Other threads reach such a link through its outbox, which posts to the strand,
 * while one writer coroutine sends the frames. Stopping closes the acceptor and the links, ends
 * the loop and then joins the threads and the pool.
 */
#include "central_server.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <deque>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#include "central_crypto.h"
#include "foundation/text_utils.h"
#include "http_parts.h"

namespace beaconry::central {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

// Base for the longer limits too: four times this for each chunk of a file sent, ten times for a
// whole upload.
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr std::size_t kFileChunk = 256 * 1024;

// Finds the TCP stream under a plain or a TLS stream, so deadlines and socket closes are written
// once for both.
template <class Stream>
beast::tcp_stream& lowest(Stream& stream) {
  return beast::get_lowest_layer(stream);
}

// Closes only the sending half: the peer sees a clean end after the last answer instead of a
// reset.
awaitable<void> goodbye(PlainStream& stream) {
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  co_return;
}

// TLS ends with an exchange of close messages; the deadline keeps a silent peer from holding the
// coroutine.
awaitable<void> goodbye(TlsStream& stream) {
  beast::error_code ec;
  lowest(stream).expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
}

// Counts open connections for the server's bound.
struct Counted {
  // Lives in the coroutine's frame, so the count drops on each way out, also when the frame is
  // destroyed unfinished.
  explicit Counted(std::atomic<std::size_t>& counter) : counter_(counter) { ++counter_; }
  ~Counted() { --counter_; }
  // A copy would lower the counter twice for one connection.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  std::atomic<std::size_t>& counter_;
};

// Frames to one peer, written in order from a queue on the connection's
// strand; send() may come from any thread.
class Outbox {
 public:
  Outbox(asio::any_io_executor executor, std::size_t limit, std::size_t byte_limit)
      : executor_(executor), signal_(executor), limit_(limit), byte_limit_(byte_limit) {
    // The timer serves as a wake-up signal, not a clock: it never expires by itself, and
    // cancelling it wakes drain().
    signal_.expires_at(asio::steady_timer::time_point::max());
  }
  // `owner` keeps the outbox alive until the frame is queued.
  bool push(std::string text, std::shared_ptr<void> owner) {
    // Runs on the caller's thread, so it looks only at the atomics; queue_ belongs to the strand.
    // With a byte limit of 1000 and 900 bytes held, a frame of 200 is refused while one of 100
    // still fits.
    if (queued_.load() >= limit_ || bytes_.load() + text.size() > byte_limit_ || closed_.load())
      return false;
    // Counted before the post, so frames still on their way to the strand weigh against the limits
    // as well.
    ++queued_;
    bytes_ += text.size();
    asio::post(executor_, [this, owner = std::move(owner), text = std::move(text)]() mutable {
      queue_.push_back(std::move(text));
      signal_.cancel();
    });
    return true;
  }
  // Runs on the strand.
  template <class Write>
  awaitable<void> drain(Write write) {
    while (!closed_.load()) {
      // A cancelled wait reports an error that means nothing here. The loop goes round and looks
      // at closed_ and the queue again.
      if (queue_.empty()) {
        beast::error_code ec;
        signal_.expires_at(asio::steady_timer::time_point::max());
        co_await signal_.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      std::string text = std::move(queue_.front());
      queue_.pop_front();
      // The frame count drops when writing starts but the bytes only when it ends, so a slow
      // peer's current frame still uses up the byte limit.
      --queued_;
      const bool written = co_await write(text);
      bytes_ -= text.size();
      if (!written)
        break;
    }
    // After a failed write nothing drains the queue any more, so push() must start refusing
    // frames.
    closed_ = true;
  }
  void close(std::shared_ptr<void> owner) {
    // Set at once, so push() refuses from here on. The posted cancel then wakes a waiting drain(),
    // which leaves without writing the frames still queued.
    closed_ = true;
    asio::post(executor_, [this, owner = std::move(owner)] { signal_.cancel(); });
  }
  bool closed() const { return closed_.load(); }

 private:
  asio::any_io_executor executor_;
  asio::steady_timer signal_;
  std::deque<std::string> queue_;
  std::atomic<std::size_t> queued_{0};
  std::atomic<std::size_t> bytes_{0};  // queued and being written
  std::atomic<bool> closed_{false};
  std::size_t limit_;
  std::size_t byte_limit_;
};

// One station's WebSocket. It owns the stream, and shared ownership keeps it alive while a
// coroutine or a posted handler still uses it.
template <class Stream>
class WsLink : public StationLink, public std::enable_shared_from_this<WsLink<Stream>> {
 public:
  WsLink(Stream stream, CentralApp& app)
      : ws_(std::move(stream)),
        app_(app),
        outbox_(ws_.get_executor(), app.config().limits.station_queue,
                app.config().limits.station_queue_bytes) {}

  bool send(std::string text) override {
    return outbox_.push(std::move(text), this->shared_from_this());
  }
  // Callable from any thread, as the socket is touched only on its strand. It skips the WebSocket
  // closing handshake; the pending read in run() fails, and run() then reports the station as
  // closed.
  void close() override {
    auto self = this->shared_from_this();
    outbox_.close(self);
    asio::post(ws_.get_executor(), [self] {
      beast::error_code ec;
      lowest(self->ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      lowest(self->ws_).socket().close(ec);
    });
  }

  // Takes the upgrade request that serve() has already read, accepts it, and reads frames until an
  // error. The app hears of the link through its first text frame.
  awaitable<void> run(http::request<http::empty_body> request) {
    auto self = this->shared_from_this();
    // The WebSocket layer has its own timeouts, set below; the TCP stream's deadline left over
    // from reading the head would cut the link off.
    lowest(ws_).expires_never();
    // A ping after 30 s of silence; no answer within the next 30 s ends it.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = std::chrono::seconds(30);
    timeouts.idle_timeout = std::chrono::seconds(60);
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    // A longer message makes the read fail, which ends the connection.
    ws_.read_message_max(app_.config().limits.frame_bytes);
    beast::error_code ec;
    co_await ws_.async_accept(request, asio::redirect_error(use_awaitable, ec));
    if (ec)
      co_return;
    ws_.text(true);
    // Writing runs beside the read loop on the same strand. Beast allows one read and one write at
    // a time, so all frames go through this single writer.
    asio::co_spawn(ws_.get_executor(), writer(self), asio::detached);
    asio::co_spawn(ws_.get_executor(), hello_deadline(self), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
      co_await ws_.async_read(buffer, asio::redirect_error(use_awaitable, ec));
      if (ec)
        break;
      // Binary messages are read and dropped without ending the link.
      if (ws_.got_text())
        app_.on_station_text(self, beast::buffers_to_string(buffer.data()));
      // Without this the next message would be appended to the one just handled.
      buffer.consume(buffer.size());
    }
    // The outbox closes first, so a send() made while the app handles the closing is refused
    // rather than queued.
    outbox_.close(self);
    app_.on_station_closed(self);
  }

 private:
  // A connection that never identifies itself would hold a slot for ever.
  static awaitable<void> hello_deadline(std::shared_ptr<WsLink> self) {
    asio::steady_timer timer(self->ws_.get_executor());
    timer.expires_after(self->app_.config().limits.hello_deadline);
    beast::error_code ec;
    co_await timer.async_wait(asio::redirect_error(use_awaitable, ec));
    // Holding self keeps the link object until the timer fires, even if the peer left long before;
    // the closed() check covers that case.
    if (!self->outbox_.closed() && !self->app_.identified(self.get()))
      self->close();
  }

  static awaitable<void> writer(std::shared_ptr<WsLink> self) {
    // The lambda refers to self by reference, which holds because self lives in this coroutine's
    // frame and drain() is awaited inside it.
    co_await self->outbox_.drain([&self](const std::string& text) -> awaitable<bool> {
      beast::error_code ec;
      co_await self->ws_.async_write(asio::buffer(text), asio::redirect_error(use_awaitable, ec));
      co_return !ec;
    });
  }

  // Must stay ahead of outbox_, whose constructor takes its executor from this stream.
  websocket::stream<Stream> ws_;
  CentralApp& app_;
  Outbox outbox_;
};

// One admin's event stream: an HTTP answer that never ends by itself. It uses the same outbox and
// ownership pattern as WsLink, plus a keep-alive timer.
template <class Stream>
class EventStream : public EventLink, public std::enable_shared_from_this<EventStream<Stream>> {
 public:
  EventStream(Stream stream, CentralApp& app)
      : stream_(std::move(stream)),
        app_(app),
        outbox_(stream_.get_executor(), app.config().limits.event_queue,
                app.config().limits.event_queue_bytes),
        keep_alive_(stream_.get_executor()) {}

  bool send(std::string text) override {
    return outbox_.push(std::move(text), this->shared_from_this());
  }
  void close() override {
    auto self = this->shared_from_this();
    outbox_.close(self);
    asio::post(stream_.get_executor(), [self] {
      beast::error_code ec;
      // Wakes pinger(), which would otherwise hold the object until its next tick.
      self->keep_alive_.cancel();
      lowest(self->stream_).socket().close(ec);
    });
  }

  awaitable<void> run() {
    auto self = this->shared_from_this();
    lowest(stream_).expires_never();
    beast::error_code ec;
    // Written by hand because the answer has no length: the body runs until the connection closes.
    // The last line, starting with a colon, is an event-stream comment that clients ignore.
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n: connected\n\n";
    co_await asio::async_write(stream_, asio::buffer(head),
                               asio::redirect_error(use_awaitable, ec));
    if (ec)
      co_return;
    // Called before the writer starts; what the app sends from inside it waits in the outbox and
    // goes out after the head.
    app_.on_events_opened(self);
    asio::co_spawn(stream_.get_executor(), writer(self), asio::detached);
    asio::co_spawn(stream_.get_executor(), pinger(self), asio::detached);
    // Nothing more is expected from the admin: reading only sees the close.
    char sink[512];
    for (;;) {
      co_await stream_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
      if (ec)
        break;
    }
    outbox_.close(self);
    keep_alive_.cancel();
    app_.on_events_closed(self);
  }

 private:
  static awaitable<void> writer(std::shared_ptr<EventStream> self) {
    co_await self->outbox_.drain([&self](const std::string& text) -> awaitable<bool> {
      beast::error_code ec;
      co_await asio::async_write(self->stream_, asio::buffer(text),
                                 asio::redirect_error(use_awaitable, ec));
      co_return !ec;
    });
  }
  static awaitable<void> pinger(std::shared_ptr<EventStream> self) {
    while (!self->outbox_.closed()) {
      beast::error_code ec;
      self->keep_alive_.expires_after(std::chrono::seconds(20));
      co_await self->keep_alive_.async_wait(asio::redirect_error(use_awaitable, ec));
      if (ec)
        break;
      // Goes through the outbox like an event, so it cannot land in the middle of another frame.
      self->send(": keep-alive\n\n");
    }
  }

  Stream stream_;
  CentralApp& app_;
  Outbox outbox_;
  asio::steady_timer keep_alive_;
};

// A coroutine of its own (not a lambda's): the work lives in its frame.
awaitable<HttpOut> run_deferred(std::function<HttpOut()> work) {
  co_return work();
}

}  // namespace

// Holds the server's state and its connection coroutines, which use it through a raw pointer.
// Member order matters: ioc is destroyed before connections and tls, because the frames it still
// holds refer to both.
class CentralServer::Impl {
 public:
  Impl(CentralConfig config, std::unique_ptr<CentralStore> store)
      : app(std::move(config), std::move(store)),
        pool(2),
        tls(asio::ssl::context::tls_server),
        acceptor(ioc) {
    const auto& c = app.config();
    // Either setting alone turns TLS on, so a half-filled pair is not quietly served as plain
    // HTTP.
    use_tls = !c.tls_cert.empty() || !c.tls_key.empty();
    if (use_tls) {
      tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                      asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                      asio::ssl::context::no_tlsv1_1);
      beast::error_code ec;
      tls.use_certificate_chain_file(c.tls_cert, ec);
      if (!ec)
        tls.use_private_key_file(c.tls_key, asio::ssl::context::pem, ec);
      if (ec)
        throw std::runtime_error("Cannot load the TLS certificate or key: " + ec.message());
    }
    // Binding happens here rather than in start(), so a busy port throws from the constructor and
    // port() already works before the loop runs.
    const tcp::endpoint endpoint(asio::ip::make_address(c.address),
                                 static_cast<unsigned short>(c.port));
    acceptor.open(endpoint.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
  }

  awaitable<void> accept_loop() {
    for (;;) {
      beast::error_code ec;
      // Each socket gets a new strand as its executor; everything later spawned on that executor
      // runs one step at a time, whichever thread picks it up.
      tcp::socket socket = co_await acceptor.async_accept(asio::make_strand(ioc),
                                                          asio::redirect_error(use_awaitable, ec));
      if (ec) {
        // Closing the acceptor in begin_stop() ends the loop here; other errors concern one
        // attempt only.
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
          co_return;
        continue;
      }
      // Over the bound the socket is closed without an answer.
      if (connections.load() >= app.config().limits.max_connections) {
        socket.close(ec);
        continue;
      }
      auto executor = socket.get_executor();
      Impl* self = this;
      if (use_tls) {
        asio::co_spawn(executor, serve_tls(self, std::move(socket)), asio::detached);
      } else {
        asio::co_spawn(executor, serve(self, PlainStream(std::move(socket))), asio::detached);
      }
    }
  }

  // The handshake runs in the connection's own coroutine, so a slow peer does not hold up
  // accepting others.
  static awaitable<void> serve_tls(Impl* self, tcp::socket socket) {
    TlsStream stream(std::move(socket), self->tls);
    lowest(stream).expires_after(kReadTimeout);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server,
                                    asio::redirect_error(use_awaitable, ec));
    if (ec)
      co_return;
    co_await serve(self, std::move(stream));
  }

  // Sends either a file range or a body held in memory. Errors are not returned: after a failed
  // write, the next read on the connection fails and ends it.
  template <class Stream>
  static awaitable<void> write_out(Stream& stream, const HttpOut& out, bool keep_alive,
                                   bool head_only) {
    beast::error_code ec;
    if (out.file) {
      http::response<http::empty_body> res{static_cast<http::status>(out.status), 11};
      res.set(http::field::content_type, out.content_type);
      for (const auto& [name, value] : out.headers)
        res.set(name, value);
      // The serializer sends only the head, so the length must be set by hand; the file's bytes
      // follow as raw writes.
      res.content_length(out.file->length);
      res.keep_alive(keep_alive);
      http::response_serializer<http::empty_body> serializer{res};
      co_await http::async_write_header(stream, serializer,
                                        asio::redirect_error(use_awaitable, ec));
      if (ec || head_only)
        co_return;
      std::ifstream in(out.file->path, std::ios::binary);
      in.seekg(static_cast<std::streamoff>(out.file->offset));
      std::vector<char> chunk(kFileChunk);
      std::uint64_t left = out.file->length;
      // A length of 600000 goes out as 262144, 262144 and 75712 bytes, so memory use stays at one
      // chunk whatever the file's size.
      while (left > 0 && in) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        in.read(chunk.data(), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0)
          break;
        // Renewed for each chunk, so a large file may take long in total as long as every chunk
        // gets through within two minutes.
        lowest(stream).expires_after(kReadTimeout * 4);
        co_await asio::async_write(stream, asio::buffer(chunk.data(), got),
                                   asio::redirect_error(use_awaitable, ec));
        if (ec)
          co_return;
        left -= got;
      }
      if (left > 0)  // the file shrank under us: the length is wrong, end the connection
        lowest(stream).socket().close(ec);
      co_return;
    }
    http::response<http::string_body> res{static_cast<http::status>(out.status), 11};
    res.set(http::field::content_type, out.content_type);
    res.set(http::field::cache_control, "no-store");
    for (const auto& [name, value] : out.headers)
      res.set(name, value);
    res.body() = head_only ? std::string() : out.body;
    res.keep_alive(keep_alive);
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(use_awaitable, ec));
  }

  // Answers with keep-alive off, so callers leave their loop afterwards; the request's body may
  // still be unread.
  template <class Stream>
  static awaitable<void> plain_answer(Stream& stream, int status, const std::string& error) {
    HttpOut out;
    out.status = status;
    out.body = Json{{"ok", false}, {"error", error}}.dump();
    co_await write_out(stream, out, false, false);
  }

  // Serves one connection: read a head, choose how to read the body, let the app answer, and
  // repeat while keep-alive holds. A link takes the stream over for good.
  template <class Stream>
  static awaitable<void> serve(Impl* self, Stream stream) {
    Counted counted(self->connections);
    CentralApp& app = self->app;
    const auto& limits = app.config().limits;
    // Declared outside the loop because a read may bring in bytes of the body or of the next
    // request, which the following read must find here.
    beast::flat_buffer buffer;
    std::string remote;
    {
      beast::error_code ec;
      const auto peer = lowest(stream).socket().remote_endpoint(ec);
      remote = ec ? std::string() : peer.address().to_string();
    }
    for (;;) {
      beast::error_code ec;
      // Restarted for each request, so an idle keep-alive connection ends after 30 seconds. A body
      // that is not an upload shares this deadline with its head.
      lowest(stream).expires_after(kReadTimeout);
      http::request_parser<http::empty_body> head;
      head.header_limit(static_cast<std::uint32_t>(limits.header_bytes));
      // The body's bound depends on the route, checked once the head is in.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      co_await http::async_read_header(stream, buffer, head,
                                       asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == http::error::header_limit)
          co_await plain_answer(stream, 431, "The request head is too large.");
        else if (ec != http::error::end_of_stream && ec != asio::error::eof &&
                 ec != beast::error::timeout && ec != asio::error::connection_reset &&
                 ec != asio::error::operation_aborted)
          co_await plain_answer(stream, 400, "Bad request.");
        break;
      }
      const auto& header = head.get();
      HttpIn in;
      in.method = std::string(header.method_string());
      in.path =
          decode_path(std::string_view(header.target().data(), header.target().size()), in.query);
      in.remote_address = remote;
      if (in.path.empty()) {
        co_await plain_answer(stream, 400, "Bad request.");
        break;
      }
      if (websocket::is_upgrade(header)) {
        if (in.path != "/") {
          co_await plain_answer(stream, 404, "Not found.");
          break;
        }
        // The stream now belongs to the link, so this branch returns instead of breaking out to
        // goodbye(). Awaiting run() here keeps the connection counted while the link lives.
        auto link = std::make_shared<WsLink<Stream>>(std::move(stream), app);
        co_await link->run(head.release());
        co_return;
      }
      // Copied now, because header refers into head, which is moved into the body parser below.
      in.cookie = std::string(header[http::field::cookie]);
      in.csrf = std::string(header["X-CSRF-Token"]);
      in.range = std::string(header[http::field::range]);
      in.signature = std::string(header["X-Release-Signature"]);
      const bool keep_alive = header.keep_alive();
      const std::uint64_t limit = app.body_limit(in.method, in.path);
      // Refuses by the announced length before reading the body. A chunked body announces none, so
      // the parser's own limit stops it later.
      if (head.content_length() && *head.content_length() > limit) {
        co_await plain_answer(stream, 413, "The request body is too large.");
        break;
      }
      // Only a body we would read is asked for.
      if (beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, 11};
        co_await http::async_write(stream, go_on, asio::redirect_error(use_awaitable, ec));
        if (ec)
          break;
      }
      if (app.is_upload(in.method, in.path)) {
        http::request_parser<http::file_body> body{std::move(head)};
        body.body_limit(limit);
        // A random name of 16 hex digits keeps parallel uploads apart, and write_new refuses to
        // open a file that already exists.
        in.body_file = app.upload_folder() / ("upload-" + random_hex(8));
        body.get().body().open(in.body_file.c_str(), beast::file_mode::write_new, ec);
        if (ec) {
          co_await plain_answer(stream, 500, "The upload could not be stored.");
          break;
        }
        lowest(stream).expires_after(kReadTimeout * 10);
        co_await http::async_read(stream, buffer, body, asio::redirect_error(use_awaitable, ec));
        body.get().body().close();
        // The connection ends here in either case, and the partial file is removed first since the
        // app never gets to see it.
        if (ec) {
          std::error_code ignored;
          std::filesystem::remove(in.body_file, ignored);
          if (ec == http::error::body_limit)
            co_await plain_answer(stream, 413, "The package is too large.");
          break;
        }
      } else {
        http::request_parser<http::string_body> body{std::move(head)};
        body.body_limit(limit);
        co_await http::async_read(stream, buffer, body, asio::redirect_error(use_awaitable, ec));
        if (ec) {
          if (ec == http::error::body_limit)
            co_await plain_answer(stream, 413, "The request body is too large.");
          break;
        }
        in.body = std::move(body.get().body());
      }
      HttpOut out = app.handle(in);
      if (out.deferred) {
        auto work = std::move(out.deferred);
        // Work that waits on the network runs in the pool, so it does not block a loop thread.
        // This coroutine resumes on its own strand with the result.
        out = co_await asio::co_spawn(self->pool.get_executor(), run_deferred(std::move(work)),
                                      use_awaitable);
      }
      // As with the WebSocket, the stream moves into the link and goodbye() must not touch it.
      if (out.events) {
        auto link = std::make_shared<EventStream<Stream>>(std::move(stream), app);
        co_await link->run();
        co_return;
      }
      co_await write_out(stream, out, keep_alive, in.method == "HEAD");
      if (!keep_alive)
        break;
    }
    co_await goodbye(stream);
  }

  // Closes what is open, then ends the loop once those closes have run.
  void begin_stop() {
    // Posted, so the acceptor is closed from a loop thread and the caller returns at once; stop()
    // does the waiting.
    asio::post(ioc, [this] {
      beast::error_code ec;
      acceptor.close(ec);
      app.close_all();
      asio::post(ioc, [this] { ioc.stop(); });
    });
  }

  // Links the app still holds belong to sockets of this loop: they go first,
  // then the loop (with the coroutines it still holds), then the rest.
  ~Impl() { app.drop_links(); }

  CentralApp app;
  std::atomic<std::size_t> connections{0};
  asio::thread_pool pool;  // the calls that wait on the network (Graph)
  asio::ssl::context tls;
  bool use_tls = false;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::vector<std::thread> threads;
  bool started = false;
};

CentralServer::CentralServer(CentralConfig config, std::unique_ptr<CentralStore> store)
    : impl_(std::make_unique<Impl>(std::move(config), std::move(store))) {}

CentralServer::~CentralServer() {
  stop();
}

void CentralServer::start() {
  if (impl_->started)
    return;
  impl_->started = true;
  // Spawned before the threads start, since run() returns at once when the loop has no work.
  asio::co_spawn(impl_->acceptor.get_executor(), impl_->accept_loop(), asio::detached);
  const int count = std::max(1, impl_->app.config().threads);
  for (int i = 0; i < count; ++i)
    impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
}

void CentralServer::run() {
  // SIGINT and SIGTERM end the loop from inside it: a signal handler could
  // not wait for the loop's threads.
  asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  // Closing down normally cancels this wait, which arrives as an error and must not trigger
  // another stop.
  signals.async_wait([impl = impl_.get()](const beast::error_code& ec, int) {
    if (!ec)
      impl->begin_stop();
  });
  start();
  // Blocks until the loop ends, by a signal or by stop() from elsewhere.
  for (auto& thread : impl_->threads)
    thread.join();
  impl_->threads.clear();
  // The threads are gone already; this call still joins the pool and clears started.
  stop();
}

void CentralServer::stop() {
  // Makes a second call harmless, such as the destructor's after run() or after an explicit
  // stop().
  if (!impl_ || !impl_->started)
    return;
  impl_->begin_stop();
  for (auto& thread : impl_->threads)
    if (thread.joinable())
      thread.join();
  impl_->threads.clear();
  // Waits for pool work already handed over, so stopping can take as long as a network call in
  // progress.
  impl_->pool.join();
  impl_->started = false;
}

int CentralServer::port() const {
  // Asks the socket rather than the config: with port 0 the system picks one, and this returns the
  // real number.
  return impl_->acceptor.local_endpoint().port();
}

std::string CentralServer::base_url() const {
  const auto& c = impl_->app.config();
  return std::string(impl_->use_tls ? "https://" : "http://") + c.address + ":" +
         std::to_string(port());
}

std::size_t CentralServer::connections() const {
  return impl_->connections.load();
}

CentralApp& CentralServer::app() {
  return impl_->app;
}

}  // namespace beaconry::central
