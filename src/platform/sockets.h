#pragma once
// Stream sockets and waiting on them, the way each operating system does it.
// A socket is the system's descriptor number; -1 is none. Calls that fail
// leave the system's error number in errno, as the calls they wrap do.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_numbers.h"

namespace beaconry {

// One resolved address, as the system stores it.
struct SocketAddress {
  std::array<unsigned char, 128> bytes{};
  unsigned length = 0;
  int family = 0;
  int type = 0;
  int protocol = 0;
};

// The addresses of host:port for a stream connection; `passive` for a
// listening socket. Empty text on success, else the resolver's description.
std::string resolve_stream_addresses(const std::string& host, int port, bool passive,
                                     std::vector<SocketAddress>& addresses);

// A non-blocking connect to `address`, waiting up to `timeout` for it: 0 once
// connected, else the system's error number (ETIMEDOUT when the time ran
// out). Nothing when no socket could be made for it.
std::optional<int> connect_within(const SocketAddress& address, std::chrono::milliseconds timeout);

// A blocking stream socket connected to `address` within `timeout`,
// close-on-exec; -1 (errno set, ETIMEDOUT when the time ran out) on failure.
int connect_stream(const SocketAddress& address, std::chrono::milliseconds timeout);

// A listening socket on `address`, close-on-exec, with SO_REUSEADDR and no
// other sharing (a second bind of the same port fails), IPv6 only on an IPv6
// address. `backlog` 0 is the system's most; `no_delay` (TCP_NODELAY) is
// inherited by the connections it accepts. -1 (errno set) on failure.
int listen_on(const SocketAddress& address, int backlog, bool no_delay);

// A socket bound to `address` that never listens and shares the port with
// no other socket: while it lives, connections to the port are refused and
// no listener can take it. -1 (errno set) on failure.
int bind_without_listening(const SocketAddress& address);

// Accepts a waiting connection, close-on-exec; -1 when there is none.
int accept_connection(int listening);

// SO_REUSEADDR, for a socket a library creates and binds itself.
void set_reuse_address(int socket);

std::optional<SocketAddress> local_address(int socket);
std::optional<SocketAddress> peer_address(int socket);
int address_port(const SocketAddress& address);
// The address itself in network order: 4 bytes (IPv4) or 16 (IPv6); empty
// for any other family.
std::vector<unsigned char> address_octets(const SocketAddress& address);
// The same family, address and port.
bool same_endpoint(const SocketAddress& a, const SocketAddress& b);
// The numeric address ("127.0.0.1", "::1") and port; false when it has none.
bool numeric_host_and_port(const SocketAddress& address, std::string& host, int& port);

enum class SocketWait { kReadable, kWritable };
// Waits until `socket` is readable or writable (retrying an interrupted
// wait); false when the time ran out or the wait failed.
bool wait_for_socket(int socket, SocketWait wait, std::chrono::milliseconds timeout);
// Those of `sockets` that are readable within `timeout` (one wait; empty
// when it ran out, was interrupted or failed).
std::vector<int> wait_readable(const std::vector<int>& sockets, std::chrono::milliseconds timeout);

// A blocking receive or send gives up after this long (per call).
void set_receive_timeout(int socket, std::chrono::milliseconds timeout);
void set_send_timeout(int socket, std::chrono::milliseconds timeout);

// Bytes received, 0 at the end of the stream, -1 (errno set) on failure or,
// without `wait`, when nothing is there.
std::ptrdiff_t receive_bytes(int socket, char* data, std::size_t size, bool wait);
// Bytes sent, -1 (errno set) on failure. Never raises SIGPIPE; without
// `wait`, sends only what fits now.
std::ptrdiff_t send_bytes(int socket, const char* data, std::size_t size, bool wait);

enum class SocketSide { kRead, kWrite, kBoth };
void shutdown_socket(int socket, SocketSide side);
void close_socket(int socket);

// Calls `visit` for every connection this process holds that was accepted
// on `local`, with the client's numeric address and port. `visit` gets a
// duplicate of the socket, closed after the call: another thread may close
// the original meanwhile and the system hand its number to another file.
// Where the process's descriptors cannot be listed, visits none.
void for_each_accepted_connection(
    const SocketAddress& local,
    const std::function<void(int socket, const std::string& host, int port)>& visit);

}  // namespace beaconry
