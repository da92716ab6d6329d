// The fake central server's HTTP server and request record; the endpoint
// groups live in their own files.
#include "fake_central/fake_central.h"

#include <httplib.h>

#include "loopback_http_server.h"

namespace beaconry::fakes {

// Routes go in before listening starts, so the first request already finds them all.
FakeCentral::FakeCentral(int port) : server_(std::make_unique<httplib::Server>()) {
  server_->set_payload_max_length(32 * 1024 * 1024);
  install_routes();
  port_ = listen_on_loopback(*server_, port, thread_, "fake central server");
}

// Handlers use this object's members, so the listening thread has to be joined before those are
// destroyed.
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
  // "/a?b=1" is kept as "b=1"; a target without '?' leaves the query empty.
  const size_t q = req.target.find('?');
  if (q != std::string::npos)
    r.query = req.target.substr(q + 1);
  r.content_type = req.get_header_value("Content-Type");
  r.body = req.body;
  // The record is built first, so the lock covers just the append.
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
    // rfind from position 0 can match only at the start, and an empty prefix matches every path.
    if (r.path.rfind(prefix, 0) == 0)
      out.push_back(r);
  }
  return out;
}

}  // namespace beaconry::fakes
