// ThreadSanitizer cannot model Asio's memory fences; GCC warns about every
// one of them, and warnings are errors here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "fake_central/remote.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <variant>

namespace beaconry::fakes {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

// Frames and counters live apart from Impl so that they carry on across restart(). The loop thread
// writes them and callers read them, hence the mutex. `attempts` counts accepted TCP connections,
// `connections` finished WebSocket handshakes and `open` those still up: a refused client raises
// attempts by 1 and the others by 0.
struct RemoteRecord {
  mutable std::mutex mutex;
  std::vector<Json> hellos, heartbeats, results;
  int malformed = 0;
  int connections = 0;
  int attempts = 0;
  int open = 0;
  bool stall = false;
  bool refuse = false;
  bool print = false;
};

// One run of the server: an acceptor, its sessions and the single thread that runs their handlers.
// While that thread runs, sessions_ belongs to it, so calls from outside post their work to the
// loop instead of touching sessions. Pending handlers hold a shared pointer to this object and
// keep it alive.
class FakeRemote::Impl : public std::enable_shared_from_this<FakeRemote::Impl> {
 public:
  using Plain = websocket::stream<beast::tcp_stream>;
  using Tls = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  struct Session {
    std::variant<std::unique_ptr<Plain>, std::unique_ptr<Tls>> ws;
    beast::flat_buffer buffer;
    // A deque, because appending leaves the front string in place while a write is still reading
    // from it.
    std::deque<std::string> outbox;
    bool writing = false;
    bool open = false;
    // Copied from the record on accept, so a later change of the switch does not reach this
    // session.
    bool stall = false;
    bool saw_hello = false;

    // Runs the same generic code on whichever stream type the session holds.
    template <typename F>
    void with(F&& f) {
      std::visit([&](auto& stream) { f(*stream); }, ws);
    }
  };

  // Binds and listens at once, and throws if the port cannot be had. Accepting waits for start(),
  // because shared_from_this() does not work inside a constructor.
  Impl(int port, const FakeRemoteTls& tls, std::shared_ptr<RemoteRecord> record)
      : record_(std::move(record)) {
    if (!tls.cert_file.empty()) {
      ssl_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
      ssl_->use_certificate_chain_file(tls.cert_file);
      ssl_->use_private_key_file(tls.key_file, asio::ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    // restart() binds the same port again, which lingering closed connections could otherwise
    // prevent.
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    acceptor_.listen();
    // With port 0 the system chooses, so the real number is read back.
    port_ = acceptor_.local_endpoint().port();
  }

  int port() const { return port_; }

  // The first accept is queued before the thread starts; with no work pending, run() would return
  // immediately.
  void start() {
    accept();
    thread_ = std::thread([self = shared_from_this()] { self->ioc_.run(); });
  }

  // Must not be called from a handler, as it joins the loop's own thread. The wait for sessions to
  // close is at most 100 times 10 ms, about one second, and watches the shared counter because
  // sessions_ still belongs to the loop.
  void stop() {
    asio::post(ioc_, [self = shared_from_this()] {
      beast::error_code ignored;
      self->acceptor_.close(ignored);
      self->close_all();
    });
    // The close frames go out first; then the loop ends regardless.
    for (int i = 0; i < 100 && live() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioc_.stop();
    if (thread_.joinable())
      thread_.join();
    // Handlers still queued hold this object: close everything and let them
    // run out, or the object keeps itself alive.
    beast::error_code ignored;
    acceptor_.close(ignored);
    for (auto& session : sessions_)
      session->with([](auto& ws) { beast::get_lowest_layer(ws).close(); });
    // A stopped io_context runs nothing until it is restarted; poll() then runs the handlers that
    // are ready, without waiting for more.
    ioc_.restart();
    ioc_.poll();
    sessions_.clear();
    std::lock_guard lock(record_->mutex);
    record_->open = 0;
  }

  // The text is captured by value, since the work runs after this returns. Sessions still in their
  // handshake are skipped and do not get the text later.
  void send_all(const std::string& text) {
    asio::post(ioc_, [self = shared_from_this(), text] {
      for (auto& session : self->sessions_) {
        if (session->open)
          self->send(session, text);
      }
    });
  }

  void drop_all() {
    asio::post(ioc_, [self = shared_from_this()] { self->close_all(); });
  }

 private:
  int live() const {
    std::lock_guard lock(record_->mutex);
    return record_->open;
  }

  // One accept is pending at a time, and its handler queues the next. Closing the acceptor
  // completes it with an error, which ends the chain.
  void accept() {
    acceptor_.async_accept(
        [self = shared_from_this()](const beast::error_code& ec, tcp::socket socket) {
          if (ec)
            return;
          bool refuse = false;
          bool stall = false;
          {
            std::lock_guard lock(self->record_->mutex);
            ++self->record_->attempts;
            refuse = self->record_->refuse;
            stall = self->record_->stall;
          }
          // The TCP connection is already made here, so the client sees it drop before any TLS or
          // WebSocket handshake.
          if (refuse) {
            beast::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
          } else {
            auto session = std::make_shared<Session>();
            session->stall = stall;
            if (self->ssl_)
              session->ws = std::make_unique<Tls>(std::move(socket), *self->ssl_);
            else
              session->ws = std::make_unique<Plain>(std::move(socket));
            // Listed before the handshake, so that stop() can also close a socket that is still in
            // the middle of one.
            self->sessions_.push_back(session);
            self->handshake(session);
          }
          self->accept();
        });
  }

  // Over TLS the TLS handshake comes first and the WebSocket upgrade follows only if it succeeds;
  // a plain session starts with the upgrade. The session counts as open only once the upgrade is
  // done.
  void handshake(const std::shared_ptr<Session>& session) {
    auto self = shared_from_this();
    auto upgrade = [self, session] {
      session->with([&](auto& ws) {
        ws.async_accept([self, session](const beast::error_code& ec) {
          if (ec)
            return;
          session->open = true;
          {
            std::lock_guard lock(self->record_->mutex);
            ++self->record_->connections;
            ++self->record_->open;
          }
          self->read(session);
        });
      });
    };
    if (auto* tls = std::get_if<std::unique_ptr<Tls>>(&session->ws)) {
      (*tls)->next_layer().async_handshake(asio::ssl::stream_base::server,
                                           [upgrade](const beast::error_code& ec) {
                                             if (!ec)
                                               upgrade();
                                           });
    } else {
      upgrade();
    }
  }

  // Each finished read starts the next, so one is pending per session. The handler holds the
  // session pointer, which keeps the stream and buffer alive even after the session has left the
  // list.
  void read(const std::shared_ptr<Session>& session) {
    auto self = shared_from_this();
    session->with([&](auto& ws) {
      ws.async_read(session->buffer, [self, session](const beast::error_code& ec, std::size_t) {
        if (ec)
          return self->finish(session);
        const std::string text = beast::buffers_to_string(session->buffer.data());
        // async_read appends to the buffer; without this the next frame would be joined to the
        // current one.
        session->buffer.consume(session->buffer.size());
        self->handle(session, text);
        if (session->stall && session->saw_hello)
          return;  // nothing more is read: pings go unanswered
        self->read(session);
      });
    });
  }

  void handle(const std::shared_ptr<Session>& session, const std::string& text) {
    const Json message = Json::parse(text, nullptr, false);
    std::lock_guard lock(record_->mutex);
    if (record_->print)
      std::cout << "received: " << text << std::endl;
    // Valid JSON that is not an object, such as [1], counts as malformed too. An object with an
    // unknown type is ignored without being counted.
    if (!message.is_object()) {
      ++record_->malformed;
      return;
    }
    const std::string type = message.value("type", "");
    if (type == "live-hello") {
      session->saw_hello = true;
      record_->hellos.push_back(message);
    } else if (type == "live-heartbeat") {
      record_->heartbeats.push_back(message);
    } else if (type == "live-command-result") {
      record_->results.push_back(message);
    }
  }

  // The open flag makes the count drop once per session, even if a second path leads here. Erasing
  // gives up just the list's reference; handlers still pending keep theirs.
  void finish(const std::shared_ptr<Session>& session) {
    if (session->open) {
      session->open = false;
      std::lock_guard lock(record_->mutex);
      --record_->open;
    }
    std::erase(sessions_, session);
  }

  // A stream allows one write at a time, so text waits in the outbox while another is under way.
  // Given "a", "b" and "c" in a row, "a" is written at once and each completion starts the next.
  void send(const std::shared_ptr<Session>& session, std::string text) {
    session->outbox.push_back(std::move(text));
    if (!session->writing)
      write_next(session);
  }

  void write_next(const std::shared_ptr<Session>& session) {
    if (session->outbox.empty() || !session->open) {
      session->writing = false;
      return;
    }
    session->writing = true;
    auto self = shared_from_this();
    session->with([&](auto& ws) {
      ws.text(true);
      // The buffer refers to the queued string without copying it, so the string is popped only in
      // the completion handler.
      ws.async_write(asio::buffer(session->outbox.front()),
                     [self, session](const beast::error_code& ec, std::size_t) {
                       session->outbox.pop_front();
                       if (ec) {
                         session->writing = false;
                         return;
                       }
                       self->write_next(session);
                     });
    });
  }

  void close_all() {
    // Walks a copy, because finish() erases from sessions_ during the loop.
    for (auto& session : std::vector<std::shared_ptr<Session>>(sessions_)) {
      if (!session->open)
        continue;
      if (session->stall) {
        // No read is pending to finish the close handshake: drop the socket.
        session->with([](auto& ws) { beast::get_lowest_layer(ws).close(); });
        finish(session);
        continue;
      }
      // The session is not removed here: its pending read ends with an error once the connection
      // closes, and that calls finish().
      session->with([&](auto& ws) {
        ws.async_close(websocket::close_code::going_away, [](const beast::error_code&) {});
      });
    }
  }

  std::shared_ptr<RemoteRecord> record_;
  // Declared before the acceptor and the sessions, so it is built before them and destroyed after
  // them; their sockets depend on it.
  asio::io_context ioc_;
  tcp::acceptor acceptor_{ioc_};
  std::unique_ptr<asio::ssl::context> ssl_;
  std::vector<std::shared_ptr<Session>> sessions_;
  std::thread thread_;
  int port_ = 0;
};

// The port actually bound is kept here, so that restart() returns to the same address even if the
// system chose it.
FakeRemote::FakeRemote(int port, FakeRemoteTls tls)
    : record_(std::make_shared<RemoteRecord>()), tls_(std::move(tls)) {
  impl_ = std::make_shared<Impl>(port, tls_, record_);
  port_ = impl_->port();
  impl_->start();
}

FakeRemote::~FakeRemote() {
  stop();
}

int FakeRemote::port() const {
  return port_;
}

std::string FakeRemote::base_url() const {
  return std::string(tls_.cert_file.empty() ? "http" : "https")
      .append("://127.0.0.1:")
      .append(std::to_string(port_));
}

std::vector<Json> FakeRemote::hellos() const {
  std::lock_guard lock(record_->mutex);
  return record_->hellos;
}

std::vector<Json> FakeRemote::heartbeats() const {
  std::lock_guard lock(record_->mutex);
  return record_->heartbeats;
}

std::vector<Json> FakeRemote::results() const {
  std::lock_guard lock(record_->mutex);
  return record_->results;
}

int FakeRemote::malformed_frames() const {
  std::lock_guard lock(record_->mutex);
  return record_->malformed;
}

int FakeRemote::connections() const {
  std::lock_guard lock(record_->mutex);
  return record_->connections;
}

int FakeRemote::open_connections() const {
  std::lock_guard lock(record_->mutex);
  return record_->open;
}

int FakeRemote::attempts() const {
  std::lock_guard lock(record_->mutex);
  return record_->attempts;
}

// Returns before anything is written. After stop() there is no server to take the text, and it is
// dropped.
void FakeRemote::send_text(const std::string& text) {
  if (impl_)
    impl_->send_all(text);
}

void FakeRemote::send_command(const Json& request_id, const std::string& command,
                              const Json& args) {
  Json message = {{"type", "command"}, {"requestId", request_id}, {"command", command}};
  // Null arguments leave the key out: ID 1 with "getState" sends
  // {"command":"getState","requestId":1,"type":"command"}.
  if (!args.is_null())
    message["args"] = args;
  send_text(message.dump());
}

void FakeRemote::drop_connections() {
  if (impl_)
    impl_->drop_all();
}

// Applies to connections accepted from now on; those already up keep their setting.
void FakeRemote::set_stall_after_hello(bool stall) {
  std::lock_guard lock(record_->mutex);
  record_->stall = stall;
}

// Looked up for every frame, so it takes effect on open connections as well.
void FakeRemote::set_print_frames(bool print) {
  std::lock_guard lock(record_->mutex);
  record_->print = print;
}

void FakeRemote::set_refuse(bool refuse) {
  std::lock_guard lock(record_->mutex);
  record_->refuse = refuse;
}

// Can be repeated: the second call finds no server and does nothing.
void FakeRemote::stop() {
  if (impl_) {
    impl_->stop();
    impl_.reset();
  }
}

// The old server must release the port before the new one binds it. The record is handed on, so
// counters and stored frames continue rather than start from zero.
void FakeRemote::restart() {
  stop();
  impl_ = std::make_shared<Impl>(port_, tls_, record_);
  impl_->start();
}

}  // namespace beaconry::fakes
