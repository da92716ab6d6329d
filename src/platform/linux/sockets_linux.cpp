#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sockets.h"

namespace beaconry {

namespace {

static_assert(sizeof(SocketAddress::bytes) >= sizeof(sockaddr_storage));

const sockaddr* sockaddr_of(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

SocketAddress address_from_storage(const sockaddr_storage& storage, socklen_t length) {
  SocketAddress address;
  std::memcpy(address.bytes.data(), &storage, length);
  address.length = length;
  address.family = storage.ss_family;
  address.type = SOCK_STREAM;
  return address;
}

int poll_events_for(SocketWait wait) {
  return wait == SocketWait::kReadable ? POLLIN : POLLOUT;
}

int poll_timeout_of(std::chrono::milliseconds timeout) {
  return static_cast<int>(timeout.count());
}

timeval timeval_of(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  return timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

}  // namespace

std::string resolve_stream_addresses(const std::string& host, int port, bool passive,
                                     std::vector<SocketAddress>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive)
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return ::gai_strerror(rc);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(SocketAddress::bytes))
      continue;
    SocketAddress address;
    std::memcpy(address.bytes.data(), at->ai_addr, at->ai_addrlen);
    address.length = at->ai_addrlen;
    address.family = at->ai_family;
    address.type = at->ai_socktype;
    address.protocol = at->ai_protocol;
    addresses.push_back(address);
  }
  return {};
}

std::optional<int> connect_within(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const int fd =
      ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
  if (fd < 0)
    return std::nullopt;
  int error = 0;
  if (::connect(fd, sockaddr_of(address), address.length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd entry{fd, POLLOUT, 0};
      const int ready = timeout.count() > 0 ? ::poll(&entry, 1, poll_timeout_of(timeout)) : 0;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = errno;
      } else {
        socklen_t length = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
          error = errno;
      }
    }
  }
  ::close(fd);
  return error;
}

int connect_stream(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const int fd =
      ::socket(address.family, address.type | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
  if (fd < 0)
    return -1;
  int error = 0;
  if (::connect(fd, sockaddr_of(address), address.length) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd entry{fd, POLLOUT, 0};
      const int ready = ::poll(&entry, 1, poll_timeout_of(timeout));
      socklen_t length = sizeof(error);
      if (ready == 0)
        error = ETIMEDOUT;
      else if (ready < 0)
        error = errno;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    }
  }
  if (error == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    error = errno;
  if (error != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int listen_on(const SocketAddress& address, int backlog, bool no_delay) {
  const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  if (fd < 0)
    return -1;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  if (no_delay)
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  if (address.family == AF_INET6)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
  if (::bind(fd, sockaddr_of(address), address.length) != 0 ||
      ::listen(fd, backlog > 0 ? backlog : SOMAXCONN) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int bind_without_listening(const SocketAddress& address) {
  const int fd = ::socket(address.family, address.type | SOCK_CLOEXEC, address.protocol);
  if (fd < 0)
    return -1;
  if (::bind(fd, sockaddr_of(address), address.length) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int accept_connection(int listening) {
  return ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
}

void set_reuse_address(int socket) {
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

std::optional<SocketAddress> local_address(int socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::nullopt;
  return address_from_storage(storage, length);
}

std::optional<SocketAddress> peer_address(int socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof(storage);
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::nullopt;
  return address_from_storage(storage, length);
}

bool numeric_host_and_port(const SocketAddress& address, std::string& host, int& port) {
  char name[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(sockaddr_of(address), address.length, name, sizeof(name), service,
                    sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  host = name;
  port = std::atoi(service);
  return true;
}

bool wait_for_socket(int socket, SocketWait wait, std::chrono::milliseconds timeout) {
  pollfd entry{socket, static_cast<short>(poll_events_for(wait)), 0};
  for (;;) {
    const int ready = ::poll(&entry, 1, poll_timeout_of(timeout));
    if (ready >= 0)
      return ready > 0;
    if (errno != EINTR)
      return false;
  }
}

std::vector<int> wait_readable(const std::vector<int>& sockets, std::chrono::milliseconds timeout) {
  std::vector<pollfd> entries;
  entries.reserve(sockets.size());
  for (const int socket : sockets)
    entries.push_back({socket, POLLIN, 0});
  std::vector<int> readable;
  if (::poll(entries.data(), entries.size(), poll_timeout_of(timeout)) <= 0)
    return readable;
  for (const pollfd& entry : entries) {
    if ((entry.revents & POLLIN) != 0)
      readable.push_back(entry.fd);
  }
  return readable;
}

void set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
  const timeval value = timeval_of(timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
}

void set_send_timeout(int socket, std::chrono::milliseconds timeout) {
  const timeval value = timeval_of(timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

std::ptrdiff_t receive_bytes(int socket, char* data, std::size_t size, bool wait) {
  return ::recv(socket, data, size, wait ? 0 : MSG_DONTWAIT);
}

std::ptrdiff_t send_bytes(int socket, const char* data, std::size_t size, bool wait) {
  return ::send(socket, data, size, MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT));
}

void shutdown_socket(int socket, SocketSide side) {
  const int how = side == SocketSide::kRead    ? SHUT_RD
                  : side == SocketSide::kWrite ? SHUT_WR
                                               : SHUT_RDWR;
  ::shutdown(socket, how);
}

void close_socket(int socket) {
  ::close(socket);
}

void for_each_accepted_connection(
    const SocketAddress& local,
    const std::function<void(int socket, const std::string& host, int port)>& visit) {
  std::vector<int> numbers;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      const long number = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0')
        numbers.push_back(static_cast<int>(number));
    }
    ::closedir(dir);
  }
  for (const int number : numbers) {
    const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      continue;
    const auto own = local_address(fd);
    int listening = 0;
    socklen_t length = sizeof(listening);
    if (own && same_endpoint(*own, local) &&
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 && listening == 0) {
      std::string host;
      int port = 0;
      if (const auto peer = peer_address(fd); peer && numeric_host_and_port(*peer, host, port))
        visit(fd, host, port);
    }
    ::close(fd);
  }
}

}  // namespace beaconry
