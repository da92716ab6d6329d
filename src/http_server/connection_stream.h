#pragma once
// The socket side of one connection of the server. cpp-httplib reads every
// request through a Stream and cannot be told to bound the header section
// or a chunked body; reading through this one bounds both, before the
// library has stored what it read.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http_server/head_watch.h"

namespace beaconry {

// Request line and headers together; far above what a browser or Companion
// sends (a few hundred bytes, a few dozen lines).
inline constexpr std::size_t API_MAX_HEADER_BYTES = 64 * 1024;
inline constexpr std::size_t API_MAX_HEADER_COUNT = 100;

enum class RequestRefusal { kNone, kHeadersTooLarge, kHeadTooSlow, kBodyTooLarge };

struct ConnectionOptions {
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  std::chrono::milliseconds keep_alive_timeout{5000};
  std::size_t keep_alive_max_count = 1000;
  // Bytes of one body as sent (chunk framing included).
  std::size_t max_body_wire_bytes = 0;
  // A request head (request line and headers) arrives whole within this,
  // counted from the connection's start for its first request and from the
  // first byte for the later ones.
  std::chrono::milliseconds head_timeout{10000};
  // Where the heads still arriving are counted; none: no bound.
  std::shared_ptr<HeadWatch> heads;
};

class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int sock, const ConnectionOptions& options);
  ~ConnectionStream() override;
  ConnectionStream(const ConnectionStream&) = delete;
  ConnectionStream& operator=(const ConnectionStream&) = delete;

  // Until a request has begun, the bytes read are counted as its header section.
  void begin_request();
  RequestRefusal refusal() const { return refusal_; }
  // The answer ends the connection: part of the request may still be unread,
  // and must never be taken for a request of its own.
  void close_after_response() { close_after_response_ = true; }
  bool must_close() const { return close_after_response_ || refusal_ != RequestRefusal::kNone; }

  // Waits for the next request; false when the client left, the time ran
  // out or the server stopped listening.
  bool wait_for_request(const std::atomic<socket_t>& listening_socket);

  // Sends what was written; false when the client is gone.
  bool flush();

  bool is_readable() const override;
  bool is_writable() const override;
  ssize_t read(char* ptr, std::size_t size) override;
  ssize_t write(const char* ptr, std::size_t size) override;
  void get_remote_ip_and_port(std::string& ip, int& port) const override;
  void get_local_ip_and_port(std::string& ip, int& port) const override;
  socket_t socket() const override { return static_cast<socket_t>(sock_); }

 private:
  bool account(const char* data, std::size_t size);
  // Reads into the empty buffer what the socket holds now (or, waiting, what
  // comes within one slice): bytes read, 0 at its end, -1 (errno set) when
  // there is nothing or it failed.
  ssize_t fill_buffer(bool wait);
  bool send_now(const char* data, std::size_t size);
  void enter_head();
  void leave_head();
  // Until the head's deadline, at most `most`; zero once it has passed or
  // the connection was ended to make room for a newer head.
  std::chrono::milliseconds head_time_left(std::chrono::milliseconds most) const;

  int sock_;
  ConnectionOptions options_;
  std::vector<char> buffer_;
  std::size_t buffer_begin_ = 0;
  std::size_t buffer_end_ = 0;
  std::string pending_;  // written, not yet sent
  bool write_failed_ = false;

  std::chrono::steady_clock::time_point head_deadline_;
  std::optional<HeadWatch::Handle> head_entry_;
  bool first_request_ = true;

  // The current request, as delivered to the library.
  bool in_head_ = true;
  std::size_t head_bytes_ = 0;
  std::size_t head_lines_ = 0;
  std::size_t line_bytes_ = 0;
  bool line_starts_with_cr_ = false;
  std::size_t body_bytes_ = 0;
  RequestRefusal refusal_ = RequestRefusal::kNone;
  bool close_after_response_ = false;

  // Per connection, not per request: the library asks for them every time.
  std::string remote_ip_;
  int remote_port_ = 0;
  std::string local_ip_;
  int local_port_ = 0;
};

// The connection this thread is serving, for the library's hooks that only
// see the request; null outside serve_connection.
ConnectionStream* current_connection();

using RequestProcessor =
    std::function<bool(httplib::Stream& stream, bool close_connection, bool& connection_closed)>;

// Serves one accepted connection (keep-alive included) and closes it. Never
// throws: an exception leaving a connection's thread would end the program.
void serve_connection(int sock, const ConnectionOptions& options,
                      const std::atomic<socket_t>& listening_socket,
                      const RequestProcessor& process) noexcept;

}  // namespace beaconry
