// What a socket address says, read the same way on every system: only the
// headers that define the address structures differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstring>

#include "platform/sockets.h"

namespace beaconry {

int address_port(const SocketAddress& address) {
  if (address.family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address.bytes.data())->sin6_port);
  if (address.family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(address.bytes.data())->sin_port);
  return 0;
}

std::vector<unsigned char> address_octets(const SocketAddress& address) {
  if (address.family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in*>(address.bytes.data())->sin_addr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
    return {bytes, bytes + 4};
  }
  if (address.family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6*>(address.bytes.data())->sin6_addr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&in);
    return {bytes, bytes + 16};
  }
  return {};
}

bool same_endpoint(const SocketAddress& a, const SocketAddress& b) {
  if (a.family != b.family)
    return false;
  if (a.family == AF_INET) {
    const auto& x = *reinterpret_cast<const sockaddr_in*>(a.bytes.data());
    const auto& y = *reinterpret_cast<const sockaddr_in*>(b.bytes.data());
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.family == AF_INET6) {
    const auto& x = *reinterpret_cast<const sockaddr_in6*>(a.bytes.data());
    const auto& y = *reinterpret_cast<const sockaddr_in6*>(b.bytes.data());
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
  }
  return false;
}

}  // namespace beaconry
