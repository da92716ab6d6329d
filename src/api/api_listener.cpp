#include "api/api_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace beaconry {

ApiListener::~ApiListener() {
  if (fd_ >= 0)
    ::close(fd_);
}

ApiListener::ApiListener(ApiListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      host_(std::move(other.host_)),
      port_(other.port_),
      error_(std::move(other.error_)),
      address_(other.address_) {}

ApiListener& ApiListener::operator=(ApiListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    host_ = std::move(other.host_);
    port_ = other.port_;
    error_ = std::move(other.error_);
    address_ = other.address_;
  }
  return *this;
}

int ApiListener::release() {
  return std::exchange(fd_, -1);
}

ApiListener ApiListener::open(const std::string& host, int port) {
  ApiListener listener;
  listener.host_ = host;
  listener.port_ = port;

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    listener.error_ = ::gai_strerror(rc);
    return listener;
  }
  int error = 0;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    // Accepted connections inherit it: without it every kept-alive request
    // after the first waits for the delayed acknowledgement.
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    if (at->ai_family == AF_INET6)
      ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
    socklen_t length = sizeof(listener.address_);
    if (::bind(fd, at->ai_addr, at->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&listener.address_), &length) == 0) {
      listener.fd_ = fd;
      const auto& stored = listener.address_;
      listener.port_ = stored.ss_family == AF_INET6
                           ? ntohs(reinterpret_cast<const sockaddr_in6*>(&stored)->sin6_port)
                           : ntohs(reinterpret_cast<const sockaddr_in*>(&stored)->sin_port);
      break;
    }
    error = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (listener.fd_ < 0)
    listener.error_ = error != 0 ? std::strerror(error) : "the address could not be bound";
  return listener;
}

}  // namespace beaconry
