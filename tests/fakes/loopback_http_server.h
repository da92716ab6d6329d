#pragma once
// The HTTP server the fakes run: 127.0.0.1 only, one thread per connection
// (joined on shutdown, so a keep-alive client never starves the others and
// no handler outlives the fake), TCP_NODELAY, and SO_REUSEADDR without the
// library's SO_REUSEPORT.
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "platform/sockets.h"

namespace beaconry::fakes {

class FakeConnectionThreads : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(fn));
  }
  void shutdown() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Binds `server` (its routes already installed) to 127.0.0.1:`port`, or a
// free port for 0, and serves it on `thread` until server.stop(). Returns
// the port; throws std::runtime_error naming `what` when it cannot listen.
inline int listen_on_loopback(httplib::Server& server, int port, std::thread& thread,
                              const std::string& what) {
  server.new_task_queue = [] { return new FakeConnectionThreads(); };
  server.set_tcp_nodelay(true);
  server.set_socket_options(
      [](socket_t sock) { beaconry::set_reuse_address(static_cast<int>(sock)); });
  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port("127.0.0.1");
  } else if (server.bind_to_port("127.0.0.1", port)) {
    bound = port;
  }
  if (bound <= 0)
    throw std::runtime_error(what + " could not listen on 127.0.0.1");
  thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return bound;
}

}  // namespace beaconry::fakes
