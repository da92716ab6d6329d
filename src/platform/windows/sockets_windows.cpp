// Winsock behind the same calls. A SOCKET is a kernel handle: its value fits
// the int the interface passes around (handles use 32 bits, as the system
// keeps them for 32-bit programs). Failures leave the POSIX number that
// matches Winsock's in errno, so callers test the same names everywhere.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/sockets.h"

namespace beaconry {

namespace {

static_assert(sizeof(SocketAddress::bytes) >= sizeof(sockaddr_storage));

// WSAStartup once for the process; the system ends Winsock with it.
void ensure_winsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

int posix_error_of(int wsa_error) {
  switch (wsa_error) {
    case WSAEWOULDBLOCK:
      return EWOULDBLOCK;
    case WSAEINPROGRESS:
      return EINPROGRESS;
    case WSAEALREADY:
      return EALREADY;
    case WSAEINTR:
      return EINTR;
    case WSAETIMEDOUT:
      return ETIMEDOUT;
    case WSAECONNREFUSED:
      return ECONNREFUSED;
    case WSAECONNRESET:
      return ECONNRESET;
    case WSAECONNABORTED:
      return ECONNABORTED;
    case WSAENOTCONN:
      return ENOTCONN;
    case WSAESHUTDOWN:
      return EPIPE;
    case WSAEADDRINUSE:
      return EADDRINUSE;
    case WSAEADDRNOTAVAIL:
      return EADDRNOTAVAIL;
    case WSAEACCES:
      return EACCES;
    case WSAENETUNREACH:
      return ENETUNREACH;
    case WSAEHOSTUNREACH:
      return EHOSTUNREACH;
    case WSAENETDOWN:
      return ENETDOWN;
    case WSAEMFILE:
      return EMFILE;
    case WSAENOBUFS:
      return ENOBUFS;
    case WSAENOTSOCK:
      return ENOTSOCK;
    case WSAEBADF:
      return EBADF;
    case WSAEINVAL:
      return EINVAL;
    case WSAEAFNOSUPPORT:
      return EAFNOSUPPORT;
    case WSAEMSGSIZE:
      return EMSGSIZE;
    default:
      return EIO;
  }
}

int set_errno_from_winsock() {
  errno = posix_error_of(::WSAGetLastError());
  return errno;
}

SOCKET handle_of(int socket) {
  return static_cast<SOCKET>(static_cast<unsigned int>(socket));
}

int number_of(SOCKET socket) {
  return socket == INVALID_SOCKET ? -1 : static_cast<int>(socket);
}

const sockaddr* sockaddr_of(const SocketAddress& address) {
  return reinterpret_cast<const sockaddr*>(address.bytes.data());
}

SocketAddress address_from_storage(const sockaddr_storage& storage, int length) {
  SocketAddress address;
  std::memcpy(address.bytes.data(), &storage, static_cast<std::size_t>(length));
  address.length = static_cast<unsigned>(length);
  address.family = storage.ss_family;
  address.type = SOCK_STREAM;
  return address;
}

bool set_blocking(SOCKET socket, bool blocking) {
  u_long nonblocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &nonblocking) == 0;
}

// A socket is not inherited by the programs we start.
SOCKET new_socket(int family, int type, int protocol) {
  ensure_winsock();
  return ::WSASocketW(family, type, protocol, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

int poll_timeout_of(std::chrono::milliseconds timeout) {
  return static_cast<int>(timeout.count());
}

// Winsock's SO_RCVTIMEO and SO_SNDTIMEO are milliseconds in a DWORD.
void set_timeout_option(int socket, int option, std::chrono::milliseconds timeout) {
  const DWORD value = static_cast<DWORD>(timeout.count());
  ::setsockopt(handle_of(socket), SOL_SOCKET, option, reinterpret_cast<const char*>(&value),
               sizeof(value));
}

// Winsock has no per-call MSG_DONTWAIT: a call without waiting switches the
// socket to non-blocking for its duration. A receive or send that ran out of
// its SO_RCVTIMEO/SO_SNDTIMEO time fails with WSAETIMEDOUT; Linux says EAGAIN
// for that, and so do we, for callers that wait again.
template <typename Call>
std::ptrdiff_t without_waiting(int socket, bool wait, Call call) {
  const SOCKET handle = handle_of(socket);
  if (!wait)
    set_blocking(handle, false);
  const int result = call(handle);
  const int error = result < 0 ? ::WSAGetLastError() : 0;
  if (!wait)
    set_blocking(handle, true);
  if (result < 0) {
    errno = error == WSAETIMEDOUT ? EWOULDBLOCK : posix_error_of(error);
    return -1;
  }
  return result;
}

}  // namespace

std::string resolve_stream_addresses(const std::string& host, int port, bool passive,
                                     std::vector<SocketAddress>& addresses) {
  ensure_winsock();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive)
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return ::gai_strerrorA(rc);
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    if (at->ai_addrlen > sizeof(SocketAddress::bytes))
      continue;
    SocketAddress address;
    std::memcpy(address.bytes.data(), at->ai_addr, at->ai_addrlen);
    address.length = static_cast<unsigned>(at->ai_addrlen);
    address.family = at->ai_family;
    address.type = at->ai_socktype;
    address.protocol = at->ai_protocol;
    addresses.push_back(address);
  }
  return {};
}

std::optional<int> connect_within(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const SOCKET socket = new_socket(address.family, address.type, address.protocol);
  if (socket == INVALID_SOCKET)
    return std::nullopt;
  set_blocking(socket, false);
  int error = 0;
  if (::connect(socket, sockaddr_of(address), static_cast<int>(address.length)) != 0) {
    const int wsa = ::WSAGetLastError();
    error = posix_error_of(wsa);
    if (wsa == WSAEWOULDBLOCK) {
      WSAPOLLFD entry{socket, POLLOUT, 0};
      const int ready = timeout.count() > 0 ? ::WSAPoll(&entry, 1, poll_timeout_of(timeout)) : 0;
      if (ready == 0) {
        error = ETIMEDOUT;
      } else if (ready < 0) {
        error = posix_error_of(::WSAGetLastError());
      } else {
        int so_error = 0;
        int length = sizeof(so_error);
        if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error),
                         &length) != 0)
          so_error = ::WSAGetLastError();
        error = so_error == 0 ? 0 : posix_error_of(so_error);
      }
    }
  }
  ::closesocket(socket);
  return error;
}

int connect_stream(const SocketAddress& address, std::chrono::milliseconds timeout) {
  const SOCKET socket = new_socket(address.family, address.type, address.protocol);
  if (socket == INVALID_SOCKET) {
    set_errno_from_winsock();
    return -1;
  }
  set_blocking(socket, false);
  int error = 0;
  if (::connect(socket, sockaddr_of(address), static_cast<int>(address.length)) != 0) {
    const int wsa = ::WSAGetLastError();
    error = posix_error_of(wsa);
    if (wsa == WSAEWOULDBLOCK) {
      WSAPOLLFD entry{socket, POLLOUT, 0};
      const int ready = ::WSAPoll(&entry, 1, poll_timeout_of(timeout));
      int so_error = 0;
      int length = sizeof(so_error);
      if (ready == 0)
        error = ETIMEDOUT;
      else if (ready < 0)
        error = posix_error_of(::WSAGetLastError());
      else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error),
                            &length) != 0)
        error = posix_error_of(::WSAGetLastError());
      else
        error = so_error == 0 ? 0 : posix_error_of(so_error);
    }
  }
  if (error == 0 && !set_blocking(socket, true))
    error = posix_error_of(::WSAGetLastError());
  if (error != 0) {
    ::closesocket(socket);
    errno = error;
    return -1;
  }
  return number_of(socket);
}

int listen_on(const SocketAddress& address, int backlog, bool no_delay) {
  const SOCKET socket = new_socket(address.family, address.type, address.protocol);
  if (socket == INVALID_SOCKET) {
    set_errno_from_winsock();
    return -1;
  }
  const int yes = 1;
  const char* on = reinterpret_cast<const char*>(&yes);
  // Windows' SO_REUSEADDR would let another program bind the same port and
  // take our connections; exclusive use is what SO_REUSEADDR means on Linux
  // here: a second bind fails.
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, on, sizeof(yes));
  if (no_delay)
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, on, sizeof(yes));
  if (address.family == AF_INET6)
    ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, on, sizeof(yes));
  if (::bind(socket, sockaddr_of(address), static_cast<int>(address.length)) != 0 ||
      ::listen(socket, backlog > 0 ? backlog : SOMAXCONN) != 0) {
    set_errno_from_winsock();
    const int error = errno;
    ::closesocket(socket);
    errno = error;
    return -1;
  }
  return number_of(socket);
}

int bind_without_listening(const SocketAddress& address) {
  const SOCKET socket = new_socket(address.family, address.type, address.protocol);
  if (socket == INVALID_SOCKET) {
    set_errno_from_winsock();
    return -1;
  }
  const int yes = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof(yes));
  if (::bind(socket, sockaddr_of(address), static_cast<int>(address.length)) != 0) {
    set_errno_from_winsock();
    const int error = errno;
    ::closesocket(socket);
    errno = error;
    return -1;
  }
  return number_of(socket);
}

int accept_connection(int listening) {
  const SOCKET socket = ::accept(handle_of(listening), nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    set_errno_from_winsock();
    return -1;
  }
  ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
  return number_of(socket);
}

void set_reuse_address(int socket) {
  const int yes = 1;
  ::setsockopt(handle_of(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
               reinterpret_cast<const char*>(&yes), sizeof(yes));
}

std::optional<SocketAddress> local_address(int socket) {
  sockaddr_storage storage{};
  int length = sizeof(storage);
  if (::getsockname(handle_of(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::nullopt;
  return address_from_storage(storage, length);
}

std::optional<SocketAddress> peer_address(int socket) {
  sockaddr_storage storage{};
  int length = sizeof(storage);
  if (::getpeername(handle_of(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
    return std::nullopt;
  return address_from_storage(storage, length);
}

bool numeric_host_and_port(const SocketAddress& address, std::string& host, int& port) {
  char name[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  if (::getnameinfo(sockaddr_of(address), static_cast<int>(address.length), name, sizeof(name),
                    service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return false;
  }
  host = name;
  port = std::atoi(service);
  return true;
}

bool wait_for_socket(int socket, SocketWait wait, std::chrono::milliseconds timeout) {
  WSAPOLLFD entry{handle_of(socket),
                  static_cast<SHORT>(wait == SocketWait::kReadable ? POLLRDNORM : POLLWRNORM), 0};
  const int ready = ::WSAPoll(&entry, 1, poll_timeout_of(timeout));
  if (ready < 0)
    set_errno_from_winsock();
  return ready > 0;
}

std::vector<int> wait_readable(const std::vector<int>& sockets, std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> entries;
  entries.reserve(sockets.size());
  for (const int socket : sockets)
    entries.push_back({handle_of(socket), POLLRDNORM, 0});
  std::vector<int> readable;
  if (entries.empty() ||
      ::WSAPoll(entries.data(), static_cast<ULONG>(entries.size()), poll_timeout_of(timeout)) <= 0)
    return readable;
  // A closed or failed connection is readable too: its read says so.
  for (const WSAPOLLFD& entry : entries) {
    if ((entry.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0)
      readable.push_back(number_of(entry.fd));
  }
  return readable;
}

void set_receive_timeout(int socket, std::chrono::milliseconds timeout) {
  set_timeout_option(socket, SO_RCVTIMEO, timeout);
}

void set_send_timeout(int socket, std::chrono::milliseconds timeout) {
  set_timeout_option(socket, SO_SNDTIMEO, timeout);
}

std::ptrdiff_t receive_bytes(int socket, char* data, std::size_t size, bool wait) {
  const int length = static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size);
  return without_waiting(socket, wait,
                         [&](SOCKET handle) { return ::recv(handle, data, length, 0); });
}

std::ptrdiff_t send_bytes(int socket, const char* data, std::size_t size, bool wait) {
  // Winsock raises no signal for a closed peer: the send fails instead.
  const int length = static_cast<int>(size > 0x7fffffff ? 0x7fffffff : size);
  return without_waiting(socket, wait,
                         [&](SOCKET handle) { return ::send(handle, data, length, 0); });
}

void shutdown_socket(int socket, SocketSide side) {
  const int how = side == SocketSide::kRead    ? SD_RECEIVE
                  : side == SocketSide::kWrite ? SD_SEND
                                               : SD_BOTH;
  ::shutdown(handle_of(socket), how);
}

void close_socket(int socket) {
  ::closesocket(handle_of(socket));
}

void for_each_accepted_connection(
    const SocketAddress&,
    const std::function<void(int socket, const std::string& host, int port)>&) {
  // Windows offers no list of a process's own sockets: visits none, as the
  // interface allows.
}

}  // namespace beaconry
