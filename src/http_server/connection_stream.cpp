#include "http_server/connection_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sockets.h"

namespace beaconry {

namespace {

constexpr std::size_t kBufferSize = 16 * 1024;
// The keep-alive wait looks this often whether the server still listens.
constexpr std::chrono::milliseconds kStopCheck{100};

thread_local ConnectionStream* t_current = nullptr;

class CurrentConnection {
 public:
  explicit CurrentConnection(ConnectionStream* stream) { t_current = stream; }
  ~CurrentConnection() { t_current = nullptr; }
  CurrentConnection(const CurrentConnection&) = delete;
  CurrentConnection& operator=(const CurrentConnection&) = delete;
};

}  // namespace

ConnectionStream::ConnectionStream(int sock, const ConnectionOptions& options)
    : sock_(sock), options_(options), buffer_(kBufferSize) {
  if (const auto peer = peer_address(sock))
    numeric_host_and_port(*peer, remote_ip_, remote_port_);
  if (const auto local = local_address(sock))
    numeric_host_and_port(*local, local_ip_, local_port_);
  // The slice of the keep-alive wait, after which it looks whether the
  // server still listens. Other reads never block on the socket itself.
  set_receive_timeout(sock, kStopCheck);
  head_deadline_ = std::chrono::steady_clock::now() + options_.head_timeout;
  enter_head();
}

ConnectionStream::~ConnectionStream() {
  leave_head();
}

void ConnectionStream::enter_head() {
  if (options_.heads && !head_entry_)
    head_entry_ = options_.heads->enter(sock_);
}

void ConnectionStream::leave_head() {
  if (head_entry_) {
    options_.heads->leave(*head_entry_);
    head_entry_.reset();
  }
}

std::chrono::milliseconds ConnectionStream::head_time_left(std::chrono::milliseconds most) const {
  if (head_entry_ && options_.heads->evicted(*head_entry_))
    return std::chrono::milliseconds(0);
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(head_deadline_ -
                                                                 std::chrono::steady_clock::now());
  return std::clamp(left, std::chrono::milliseconds(0), most);
}

void ConnectionStream::begin_request() {
  // The first request's head began with the connection.
  if (!first_request_) {
    head_deadline_ = std::chrono::steady_clock::now() + options_.head_timeout;
    enter_head();
  }
  first_request_ = false;
  in_head_ = true;
  head_bytes_ = 0;
  head_lines_ = 0;
  line_bytes_ = 0;
  line_starts_with_cr_ = false;
  body_bytes_ = 0;
  refusal_ = RequestRefusal::kNone;
  close_after_response_ = false;
}

bool ConnectionStream::wait_for_request(const std::atomic<socket_t>& listening_socket) {
  if (!flush())
    return false;
  if (buffer_begin_ < buffer_end_)
    return true;  // the client sent its next request with the last one
  // A blocking receive that gives up after each slice (SO_RCVTIMEO, set
  // below): one system call per request instead of a poll() and a read.
  auto deadline = std::chrono::steady_clock::now() + options_.keep_alive_timeout;
  if (first_request_)
    deadline = std::min(deadline, head_deadline_);
  while (listening_socket.load() != INVALID_SOCKET) {
    const ssize_t received = fill_buffer(true);
    if (received > 0)
      return true;
    if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      return false;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
  }
  return false;
}

bool ConnectionStream::is_readable() const {
  return buffer_begin_ < buffer_end_ ||
         wait_for_socket(sock_, SocketWait::kReadable, options_.read_timeout);
}

bool ConnectionStream::is_writable() const {
  return wait_for_socket(sock_, SocketWait::kWritable, options_.write_timeout);
}

// Counts what the library is given. The header section ends at the first
// empty line after the request line, as the library reads it.
bool ConnectionStream::account(const char* data, std::size_t size) {
  std::size_t used = 0;
  while (in_head_ && used < size) {
    const char c = data[used++];
    ++head_bytes_;
    if (c != '\n') {
      if (line_bytes_++ == 0)
        line_starts_with_cr_ = c == '\r';
      continue;
    }
    const bool empty_line = line_bytes_ == 1 && line_starts_with_cr_;
    line_bytes_ = 0;
    if (empty_line && head_lines_ > 0) {
      in_head_ = false;
      leave_head();
    } else if (++head_lines_ > API_MAX_HEADER_COUNT + 1) {
      refusal_ = RequestRefusal::kHeadersTooLarge;
      return false;
    }
  }
  if (in_head_) {
    if (head_bytes_ > API_MAX_HEADER_BYTES) {
      refusal_ = RequestRefusal::kHeadersTooLarge;
      return false;
    }
    return true;
  }
  body_bytes_ += size - used;
  if (body_bytes_ > options_.max_body_wire_bytes) {
    refusal_ = RequestRefusal::kBodyTooLarge;
    return false;
  }
  return true;
}

ssize_t ConnectionStream::fill_buffer(bool wait) {
  ssize_t received;
  do {
    received = receive_bytes(sock_, buffer_.data(), buffer_.size(), wait);
  } while (received < 0 && errno == EINTR && !wait);
  if (received > 0) {
    buffer_begin_ = 0;
    buffer_end_ = static_cast<std::size_t>(received);
  }
  return received;
}

ssize_t ConnectionStream::read(char* ptr, std::size_t size) {
  if (refusal_ != RequestRefusal::kNone)
    return -1;
  if (in_head_ && head_time_left(options_.head_timeout).count() == 0) {
    refusal_ = RequestRefusal::kHeadTooSlow;
    return -1;
  }
  if (buffer_begin_ == buffer_end_) {
    // Try first, wait only when nothing is there: a kept-alive client's
    // next request is usually waiting already, and poll() would be a
    // second system call for every request.
    ssize_t received;
    for (bool waited = false;;) {
      received = fill_buffer(false);
      if (received >= 0)
        break;
      // Whatever the client waits for (an interim "100 Continue") goes first.
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || waited || !flush())
        return -1;
      const auto wait = in_head_ ? head_time_left(options_.read_timeout) : options_.read_timeout;
      if (!wait_for_socket(sock_, SocketWait::kReadable, wait)) {
        if (in_head_ && head_time_left(options_.head_timeout).count() == 0)
          refusal_ = RequestRefusal::kHeadTooSlow;
        return -1;
      }
      waited = true;
    }
    if (received == 0) {
      // Ended to make room for a newer head.
      if (in_head_ && head_time_left(options_.head_timeout).count() == 0) {
        refusal_ = RequestRefusal::kHeadTooSlow;
        return -1;
      }
      return 0;
    }
  }
  const std::size_t count = std::min(size, buffer_end_ - buffer_begin_);
  const char* from = buffer_.data() + buffer_begin_;
  if (!account(from, count))
    return -1;
  std::memcpy(ptr, from, count);
  buffer_begin_ += count;
  return static_cast<ssize_t>(count);
}

// The library writes an answer's head and body separately; sent as they
// come, with TCP_NODELAY, they would cost two system calls and two packets
// per answer. They are kept until the answer is complete (the stream is
// asked to read again, or the connection ends) or a buffer's worth is there.
ssize_t ConnectionStream::write(const char* ptr, std::size_t size) {
  if (write_failed_)
    return -1;
  if (pending_.size() + size > kBufferSize * 4) {
    if (!flush())
      return -1;
    if (size > kBufferSize * 4)
      return send_now(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }
  pending_.append(ptr, size);
  return static_cast<ssize_t>(size);
}

bool ConnectionStream::flush() {
  if (pending_.empty())
    return !write_failed_;
  const bool sent = send_now(pending_.data(), pending_.size());
  pending_.clear();
  return sent;
}

bool ConnectionStream::send_now(const char* data, std::size_t size) {
  while (!write_failed_ && size > 0) {
    const ssize_t sent = send_bytes(sock_, data, size, false);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
               wait_for_socket(sock_, SocketWait::kWritable, options_.write_timeout)) {
      continue;
    } else {
      write_failed_ = true;
    }
  }
  return !write_failed_;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  ip = remote_ip_;
  port = remote_port_;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
  ip = local_ip_;
  port = local_port_;
}

ConnectionStream* current_connection() {
  return t_current;
}

namespace {

// After a refusal the client may still be sending: closing with its bytes
// unread would reset the connection and could destroy our answer before the
// client reads it. Read and drop what comes, for a bounded time and amount.
void close_gently(int sock) {
  shutdown_socket(sock, SocketSide::kWrite);  // after the answer was flushed
  constexpr std::size_t kMaxDrainBytes = 64 * 1024 * 1024;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<char> sink(kBufferSize);
  for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !wait_for_socket(sock, SocketWait::kReadable, left))
      break;
    const ssize_t received = receive_bytes(sock, sink.data(), sink.size(), true);
    if (received <= 0)
      break;
    drained += static_cast<std::size_t>(received);
  }
}

}  // namespace

void serve_connection(int sock, const ConnectionOptions& options,
                      const std::atomic<socket_t>& listening_socket,
                      const RequestProcessor& process) noexcept {
  try {
    ConnectionStream stream(sock, options);
    const CurrentConnection current(&stream);
    for (std::size_t left = options.keep_alive_max_count; left > 0; --left) {
      if (!stream.wait_for_request(listening_socket))
        break;
      stream.begin_request();
      bool connection_closed = false;
      const bool answered = process(stream, left == 1, connection_closed);
      stream.flush();
      if (stream.must_close()) {
        close_gently(sock);
        break;
      }
      if (!answered || connection_closed)
        break;
    }
  } catch (...) {
    // The connection ends; the program goes on.
  }
  shutdown_socket(sock, SocketSide::kBoth);
  close_socket(sock);
}

}  // namespace beaconry
