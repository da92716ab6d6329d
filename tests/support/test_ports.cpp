// The ports and listeners of child_process.h, through the platform's
// sockets, so that suites on every system have them.
#include <vector>

#include "platform/sockets.h"
#include "support/child_process.h"

namespace beaconry::testing {

namespace {

SocketAddress loopback_any_port() {
  std::vector<SocketAddress> addresses;
  resolve_stream_addresses("127.0.0.1", 0, true, addresses);
  return addresses.empty() ? SocketAddress{} : addresses.front();
}

int port_of(int socket) {
  const auto address = socket >= 0 ? local_address(socket) : std::nullopt;
  return address ? address_port(*address) : 0;
}

}  // namespace

int free_port() {
  const int socket = bind_without_listening(loopback_any_port());
  const int port = port_of(socket);
  if (socket >= 0)
    close_socket(socket);
  return port;
}

ClosedPort::ClosedPort() : fd_(bind_without_listening(loopback_any_port())) {
  port_ = port_of(fd_);
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0)
    close_socket(fd_);
}

SilentListener::SilentListener() : fd_(listen_on(loopback_any_port(), 4, false)) {
  port_ = port_of(fd_);
}

SilentListener::~SilentListener() {
  if (fd_ >= 0)
    close_socket(fd_);
}

std::filesystem::path built_program(const std::string& relative) {
  return std::filesystem::path(ORVANE_BINARY_DIR) / relative;
}

}  // namespace beaconry::testing
