#pragma once
// orvane-central's transport: HTTP, WebSocket and TLS on one Asio event loop
// (one io_context, `threads` threads running it), handing every request and
// frame to CentralApp.
#include <memory>
#include <string>

#include "central_app.h"

namespace beaconry::central {

class CentralServer {
 public:
  // Throws std::runtime_error when the address cannot be bound or the TLS
  // files cannot be loaded.
  CentralServer(CentralConfig config, std::unique_ptr<CentralStore> store);
  ~CentralServer();
  CentralServer(const CentralServer&) = delete;
  CentralServer& operator=(const CentralServer&) = delete;

  // Starts the loop threads; returns at once.
  void start();
  // Ends every connection and joins the threads.
  void stop();
  // Runs the loop on the calling thread (and threads-1 more) until stop().
  void run();

  int port() const;
  // http://address:port (https with TLS): what a station's base URL holds.
  std::string base_url() const;
  CentralApp& app();
  // Open TCP connections (for the bound, and tests).
  std::size_t connections() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace beaconry::central
