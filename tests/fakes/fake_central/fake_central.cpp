// The fake central server's HTTP server and request record; the endpoint
// groups live in their own files.
#include "fake_central/fake_central.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <stdexcept>

#include <httplib.h>

namespace beaconry::fakes {

namespace {

// One thread per connection, joined on shutdown, so a keep-alive client never
// starves the others and no handler outlives the server.
class CentralConnectionThreads : public httplib::TaskQueue {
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

}  // namespace

FakeCentral::FakeCentral(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new CentralConnectionThreads(); };
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
  });
  server_->set_payload_max_length(32 * 1024 * 1024);
  install_routes();
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else if (server_->bind_to_port("127.0.0.1", port)) {
    port_ = port;
  }
  if (port_ <= 0)
    throw std::runtime_error("fake central server could not listen on 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeCentral::~FakeCentral() {
  server_->stop();
  if (thread_.joinable())
    thread_.join();
}

std::string FakeCentral::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeCentral::install_routes() {
  relay.install(*server_, *this);
  reports.install(*server_, *this);
  updates.install(*server_, *this);
}

void FakeCentral::record(const httplib::Request& req) {
  CentralRequest r;
  r.method = req.method;
  r.path = req.path;
  const size_t q = req.target.find('?');
  if (q != std::string::npos)
    r.query = req.target.substr(q + 1);
  r.content_type = req.get_header_value("Content-Type");
  r.body = req.body;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(r));
}

std::vector<CentralRequest> FakeCentral::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<CentralRequest> FakeCentral::requests_to(const std::string& prefix) const {
  std::vector<CentralRequest> out;
  for (auto& r : requests()) {
    if (r.path.rfind(prefix, 0) == 0)
      out.push_back(r);
  }
  return out;
}

}  // namespace beaconry::fakes
