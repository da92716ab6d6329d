#include "api/connection_drain.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace beaconry {

namespace {

// The connection this thread serves, from its first request until it ends.
thread_local std::shared_ptr<ConnectionRegistry::Peer> current_peer;

std::string peer_key(const std::string& address, int port) {
  return address + " " + std::to_string(port);
}

}  // namespace

void ConnectionRegistry::begin() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void ConnectionRegistry::end() {
  std::shared_ptr<Peer> peer = std::move(current_peer);
  std::lock_guard lock(mutex_);
  if (peer)
    peers_.remove(peer);
  if (--open_ == 0)
    none_left_.notify_all();
}

bool ConnectionRegistry::begin_request(const std::string& remote_addr, int remote_port) {
  if (!current_peer) {
    auto peer = std::make_shared<Peer>();
    peer->key = peer_key(remote_addr, remote_port);
    std::lock_guard lock(mutex_);
    peers_.push_back(peer);
    current_peer = std::move(peer);
  }
  // Busy first, then the check, against stop_requests' flag first, then the
  // look at who is busy (both sequentially consistent): either this request
  // sees the stop, or the stop sees this request.
  current_peer->busy.store(true);
  if (stopping_.load()) {
    current_peer->busy.store(false);
    return false;
  }
  return true;
}

void ConnectionRegistry::end_request() {
  if (current_peer)
    current_peer->busy.store(false);
}

void ConnectionRegistry::stop_requests() {
  stopping_.store(true);
}

std::set<std::string> ConnectionRegistry::busy_peers() const {
  std::set<std::string> busy;
  std::lock_guard lock(mutex_);
  for (const auto& peer : peers_) {
    if (peer->busy.load())
      busy.insert(peer->key);
  }
  return busy;
}

bool ConnectionRegistry::wait_until_none(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return none_left_.wait_until(lock, deadline, [this] { return open_ == 0; });
}

namespace {

bool same_address(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family)
    return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
  }
  return false;
}

// The client of a connection accepted on `local` ("address port", as the
// library reports it in a request), or nothing for any other descriptor.
std::optional<std::string> accepted_peer(int fd, const sockaddr_storage& local) {
  sockaddr_storage own{};
  socklen_t length = sizeof(own);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 ||
      !same_address(own, local)) {
    return std::nullopt;
  }
  int listening = 0;
  length = sizeof(listening);
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening != 0)
    return std::nullopt;
  sockaddr_storage peer{};
  length = sizeof(peer);
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    return std::nullopt;
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  if (::getnameinfo(reinterpret_cast<sockaddr*>(&peer), length, host, sizeof(host), port,
                    sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return peer_key(host, std::atoi(port));
}

}  // namespace

void end_idle_connections(const sockaddr_storage& local, const std::set<std::string>& busy) {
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
    // Work on a duplicate: the connection's own thread may close the number
    // meanwhile and the system hand it to another file; the duplicate still
    // names what was checked.
    const int fd = ::fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
      continue;
    const auto peer = accepted_peer(fd, local);
    if (peer && busy.count(*peer) == 0)
      ::shutdown(fd, SHUT_RD);
    ::close(fd);
  }
}

}  // namespace beaconry
