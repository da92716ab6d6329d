#pragma once
// A stand-in for vMix's Web API on 127.0.0.1, written from its documented
// behaviour: GET /api answers the XML status document, GET /api/?Function=
// runs a function and answers "Function completed successfully." or HTTP
// 500. Tests steer it (refusals, slowness, HTML, silence) and read every
// call it received.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace beaconry::fakes {

struct VMixCall {
  std::string path;
  std::string target;                // path and query exactly as sent
  std::string function;              // empty for a status read
  std::optional<std::string> value;  // absent when the query had no Value
  std::uint64_t sequence = 0;        // next_request_sequence() when it arrived
};

class FakeVMix {
 public:
  static constexpr int kDestinations = 5;

  FakeVMix();
  ~FakeVMix();
  FakeVMix(const FakeVMix&) = delete;
  FakeVMix& operator=(const FakeVMix&) = delete;

  // Listens on 127.0.0.1 (`port` 0: any free port); the bound port, or -1.
  int start(int port = 0);
  void stop();
  int port() const { return port_; }
  std::string api_url() const;  // "http://127.0.0.1:<port>/api"

  // Its state, as the status document reports it.
  void set_preset(const std::string& path);
  std::string preset() const;
  void set_streaming(bool on);  // every destination
  bool streaming() const;
  std::set<int> streaming_destinations() const;
  void set_recording(bool on);
  bool recording() const;
  std::optional<std::string> destination_url(int index) const;
  std::optional<std::string> destination_key(int index) const;

  // Behaviour.
  void refuse_function(const std::string& function_name);  // HTTP 500
  void refuse_destination(int index);                      // HTTP 500 for functions naming it
  void set_delay(std::chrono::milliseconds delay);         // before every answer
  void set_html(bool html);                                // the status read answers a web page
  void set_status_body(std::optional<std::string> body);   // answer this instead of the status
  void set_status_http_error(int status);                  // 0: the status read answers normally
  void set_silent(bool silent);                            // read requests, never answer them
  int held_calls() const;                                  // being kept unanswered by silence
  // Like vMix, it keeps a connection alive after answering (HTTP/1.1); this
  // makes it close each one after its answer instead. Before start().
  void set_close_after_answer(bool close);
  // Connections the calls so far came on.
  std::size_t connections_used() const;
  // An OpenPreset shows in the status only after this long.
  void set_preset_load_delay(std::chrono::milliseconds delay);

  std::vector<VMixCall> calls() const;
  std::vector<VMixCall> function_calls() const;  // without the status reads
  void clear_calls();

 private:
  struct Reply {
    int status = 200;
    std::string body;
    std::string content_type = "text/plain";
  };
  Reply handle(const std::string& path, const std::string& target,
               const std::optional<std::string>& function, const std::optional<std::string>& value);
  Reply run_function(const std::string& function, const std::optional<std::string>& value);
  std::string status_document();
  void wait_while_silent();

  mutable std::mutex mutex_;
  std::condition_variable silence_cv_;
  std::string preset_;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> pending_preset_;
  std::set<int> streaming_;
  bool recording_ = false;
  std::map<int, std::string> urls_;
  std::map<int, std::string> keys_;
  std::set<std::string> refused_functions_;
  std::set<int> refused_destinations_;
  std::chrono::milliseconds delay_{0};
  std::chrono::milliseconds preset_load_delay_{0};
  bool html_ = false;
  std::optional<std::string> status_body_;
  int status_http_error_ = 0;
  bool silent_ = false;
  int held_ = 0;
  bool close_after_answer_ = false;
  std::set<int> client_ports_;
  bool stopping_ = false;
  std::vector<VMixCall> calls_;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

}  // namespace beaconry::fakes
