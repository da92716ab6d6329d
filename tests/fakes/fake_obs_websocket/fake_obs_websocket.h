#pragma once
// A small obs-websocket 5 server on 127.0.0.1, written from the protocol's
// documentation, for what a real OBS cannot be made to do on demand:
// answering for another request id, chattering, or staying silent.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace beaconry::testing {

struct FakeObsOptions {
  std::string password;                  // empty: no authentication offered
  bool send_hello = true;                // false: never greet (connect stalls)
  bool answer_requests = true;           // false: read requests, answer nothing
  int unrelated_before_response = 0;     // events sent before each response
  bool other_id_response_first = false;  // a response for another request first
  bool omit_request_id = false;          // responses without requestId
  bool reject_identify = false;          // answer Identify with op 5 instead of 2
};

// An output besides OBS's own stream, as a multistream plugin adds one.
struct FakeObsOutput {
  std::string name;
  bool follows_stream = true;  // active while OBS streams; false: never active
  bool stalled = false;        // active, but outputBytes stops growing
  // Started with OBS's stream (as if its button were pressed) but, like a
  // multistream plugin's output, stopped only by StopOutput.
  bool runs_on_its_own = false;
};

class FakeObsWebSocket {
 public:
  explicit FakeObsWebSocket(FakeObsOptions options = {});
  ~FakeObsWebSocket();
  FakeObsWebSocket(const FakeObsWebSocket&) = delete;
  FakeObsWebSocket& operator=(const FakeObsWebSocket&) = delete;

  int port() const;
  void set_options(const FakeObsOptions& options);
  // Requests of this type are answered with result false and the comment.
  void refuse(const std::string& request_type, const std::string& comment);
  // Closes every open connection from the server's side.
  void drop_connections();

  int connections() const;                       // connections accepted so far
  std::vector<nlohmann::json> received() const;  // every message, in order
  std::vector<std::string> request_types() const;
  nlohmann::json stream_settings() const;  // the last SetStreamServiceSettings data
  bool streaming() const;
  // While stalled the stream stays active but outputBytes stops growing.
  void set_output_stalled(bool stalled);
  // Adds an output to GetOutputList, or replaces the one of that name.
  void add_output(const FakeObsOutput& output);

  class Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace beaconry::testing
