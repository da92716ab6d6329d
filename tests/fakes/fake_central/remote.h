#pragma once
// The central server's remote-control WebSocket, at the root of its own
// listener on 127.0.0.1 (the HTTP endpoints cannot serve WebSockets). It
// records hellos, heartbeats and command results, sends the commands a test
// gives it, and misbehaves on demand: drops connections, stops reading (so
// pings go unanswered), refuses connections, or restarts on the same port.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace beaconry::fakes {

struct RemoteRecord;

struct FakeRemoteTls {
  std::string cert_file;  // PEM; both empty: plain ws
  std::string key_file;
};

class FakeRemote {
 public:
  explicit FakeRemote(int port = 0, FakeRemoteTls tls = {});
  ~FakeRemote();
  FakeRemote(const FakeRemote&) = delete;
  FakeRemote& operator=(const FakeRemote&) = delete;

  int port() const;
  // A base URL for the program: http:// (or https://) 127.0.0.1 and the port.
  std::string base_url() const;

  std::vector<nlohmann::json> hellos() const;
  std::vector<nlohmann::json> heartbeats() const;
  std::vector<nlohmann::json> results() const;
  // Text frames that were not a JSON object: a broken or mixed-up frame.
  int malformed_frames() const;
  int connections() const;  // upgrades completed so far
  int open_connections() const;
  int attempts() const;  // TCP connections accepted, refused ones included

  // Sends one text frame to every open connection (a command, or anything).
  void send_text(const std::string& text);
  void send_command(const nlohmann::json& request_id, const std::string& command,
                    const nlohmann::json& args = nullptr);
  void drop_connections();
  // Every frame received is also printed to standard output (by hand).
  void set_print_frames(bool print);
  // New connections: after the hello nothing more is read, so pings stay
  // unanswered.
  void set_stall_after_hello(bool stall);
  // New connections are closed before the upgrade.
  void set_refuse(bool refuse);
  // Closes the listener and every connection, then listens again on the
  // same port.
  void stop();
  void restart();

  class Impl;

 private:
  // Outlives restarts, so a test sees every connection.
  std::shared_ptr<RemoteRecord> record_;
  std::shared_ptr<Impl> impl_;
  int port_ = 0;
  FakeRemoteTls tls_;
};

}  // namespace beaconry::fakes
