// ThreadSanitizer cannot model Asio's memory fences; GCC warns about every
// one of them, and warnings are errors here.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include "fake_obs_websocket/fake_obs_websocket.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "request_log.h"

namespace beaconry::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;

namespace {
// The salt and challenge go out in the greeting and are hashed again in handle(), as text and
// without decoding. Being fixed, they give the same expected answer for a given password on every
// connection.
constexpr const char* kSalt = "lM1GncleQOaCu9lT1yeUZhFYnqhsLLP1G5lAGo3ixaI=";
constexpr const char* kChallenge = "+IxH4CnCiqpX1rM9scsNynZzbOe4KhDeYcTNS3PDaeY=";

// The request fields of the requests this fake serves, from obs-websocket's
// docs/generated/protocol.json (5.7.3; tests/contract/schemas holds it):
// name, type and whether it may be left out.
struct RequestField {
  const char* name;
  const char* type;  // "String", "Object", "Number", "Boolean"
  bool optional;
};
// A new request needs a row here and a branch in answer(). Without the row field_check() refuses
// it with 204; without the branch answer() does.
const std::map<std::string, std::vector<RequestField>>& served_requests() {
  static const std::map<std::string, std::vector<RequestField>> table = {
      {"GetVersion", {}},
      {"GetStreamStatus", {}},
      {"GetRecordStatus", {}},
      {"SetStreamServiceSettings",
       {{"streamServiceType", "String", false}, {"streamServiceSettings", "Object", false}}},
      {"StartStream", {}},
      {"StopStream", {}},
      {"StartRecord", {}},
      {"StopRecord", {}},
      {"GetOutputList", {}},
      {"GetOutputStatus", {{"outputName", "String", false}}},
      {"StopOutput", {{"outputName", "String", false}}},
  };
  return table;
}

// A type name outside these four passes, so a misspelt type in the table would switch the check
// off for that field.
bool has_type(const Json& value, const std::string& type) {
  if (type == "String")
    return value.is_string();
  if (type == "Object")
    return value.is_object();
  if (type == "Number")
    return value.is_number();
  if (type == "Boolean")
    return value.is_boolean();
  return true;
}

// The status obs-websocket answers a request with before running it, as its
// RequestHandler checks fields: 203, 204, 300, 301, 401 or 403; null when the
// request may run.
Json field_check(const Json& d) {
  // The order of the checks decides which code a request with several mistakes gets.
  // SetStreamServiceSettings without requestData gets 301; with an empty object it gets 300 for
  // streamServiceType; with the number 5 there it gets 401, and with an empty string 403.
  if (!d.contains("requestType") || !d["requestType"].is_string())
    return {
        {"result", false}, {"code", 203}, {"comment", "Your request is missing a `requestType`."}};
  const auto request = served_requests().find(d["requestType"].get<std::string>());
  if (request == served_requests().end())
    return {{"result", false}, {"code", 204}, {"comment", "Your request type is not valid."}};
  // Data is demanded only when some field must be present, so GetVersion passes with no
  // requestData at all.
  bool required = false;
  for (const RequestField& field : request->second)
    required = required || !field.optional;
  const bool has_data = d.contains("requestData") && d["requestData"].is_object();
  if (required && !has_data) {
    return {{"result", false},
            {"code", 301},
            {"comment", "Your request data is missing or invalid (non-object)"}};
  }
  const Json data = has_data ? d["requestData"] : Json::object();
  for (const RequestField& field : request->second) {
    // Presence is tested before the value is read, because operator[] on a const Json has
    // undefined behaviour for a missing key.
    if (!data.contains(field.name)) {
      if (field.optional)
        continue;
      return {{"result", false},
              {"code", 300},
              {"comment", std::string("Your request is missing the `") + field.name + "` field."}};
    }
    if (!has_type(data[field.name], field.type)) {
      return {{"result", false},
              {"code", 401},
              {"comment", std::string("The field value of `") + field.name + "` must be " +
                              (std::string(field.type) == "Object" ? "an object." : "a string.")}};
    }
    // This comes after the type check, so get<std::string>() cannot throw here.
    if (std::string(field.type) == "String" && data[field.name].get<std::string>().empty()) {
      return {{"result", false},
              {"code", 403},
              {"comment", std::string("The field value of `") + field.name + "` cannot be empty."}};
    }
  }
  return nullptr;
}

// What the contract test sees of a request: the stream key's value blanked.
Json loggable(Json d) {
  // The parameter is a copy, so blanking the key leaves the message kept in received_ as the
  // client sent it.
  if (d.contains("requestData") && d["requestData"].is_object()) {
    Json& data = d["requestData"];
    if (data.contains("streamServiceSettings") && data["streamServiceSettings"].is_object() &&
        data["streamServiceSettings"].contains("key")) {
      data["streamServiceSettings"]["key"] = "REDACTED";
    }
  }
  return d;
}

// The protocol's documented steps, kept apart from the client's own code.
std::string base64_sha256(const std::string& text) {
  // A SHA-256 digest has 32 bytes, which gives 4 * ((32 + 2) / 3) = 44 characters. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out(4 * ((length + 2) / 3), '\0');
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(length));
  return out;
}
}  // namespace

// One thread runs ioc_ and owns the sockets and sessions, while the test's thread reaches the
// recorded state through mutex_. Most handlers capture a bare this, so stop() has to join that
// thread before the object goes away.
class FakeObsWebSocket::Impl : public std::enable_shared_from_this<FakeObsWebSocket::Impl> {
 public:
  // Binding to port 0 lets the system pick a free port, so several fakes can run side by side. The
  // number is read back before the thread starts, which is why port() needs no lock.
  explicit Impl(FakeObsOptions options) : options_(std::move(options)) {
    acceptor_.open(tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
  }

  // The first accept is queued before the thread starts, since run() returns at once when the
  // context has no work.
  void start() {
    accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }

  // The closing is posted because the acceptor and the sessions belong to the I/O thread. The wait
  // is bounded at 50 rounds of 10 ms, half a second, and ends early once no session is live; the
  // thread is joined in either case.
  void stop() {
    asio::post(ioc_, [this] {
      beast::error_code ignored;
      acceptor_.close(ignored);
      close_all();
    });
    // Give the sessions a moment to finish, then stop regardless.
    for (int i = 0; i < 50 && live_sessions_.load() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ioc_.stop();
    if (thread_.joinable())
      thread_.join();
  }

  struct Session {
    explicit Session(tcp::socket socket) : ws(std::move(socket)) {}
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::deque<std::string> outbox;
    bool writing = false;
    bool identified = false;
    bool closed = false;
  };

  // Each accepted connection queues the next accept. Closing the acceptor completes the pending
  // one with an error, and that ends the chain.
  void accept() {
    acceptor_.async_accept([this](const beast::error_code& ec, tcp::socket socket) {
      if (ec)
        return;
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);  // small answers go out at once
      auto session = std::make_shared<Session>(std::move(socket));
      {
        std::lock_guard lock(mutex_);
        ++connections_;
      }
      // Only a weak pointer is kept here. The handlers of pending operations hold the shared ones,
      // so a session is freed when its last handler is done.
      sessions_.push_back(session);
      // Counted before the handshake, so that the finish() of a failed handshake takes off exactly
      // what was added.
      ++live_sessions_;
      session->ws.async_accept([this, session](const beast::error_code& accept_ec) {
        if (accept_ec)
          return finish(session);
        FakeObsOptions options = snapshot();
        if (options.send_hello) {
          Json d = {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
          if (!options.password.empty())
            d["authentication"] = {{"challenge", kChallenge}, {"salt", kSalt}};
          send(session, Json{{"op", 0}, {"d", d}});
        }
        // Reading starts even when no greeting was sent, so whatever a client sends to a silent
        // server is still recorded.
        read(session);
      });
      accept();
    });
  }

  // One message is handled at a time: the next read is queued only after handle() returns, so
  // requests are answered in the order they came.
  void read(const std::shared_ptr<Session>& session) {
    session->ws.async_read(
        session->buffer, [this, session](const beast::error_code& ec, std::size_t) {
          if (ec)
            return finish(session);
          const std::string text = beast::buffers_to_string(session->buffer.data());
          session->buffer.consume(session->buffer.size());
          // With exceptions turned off, malformed text parses to a discarded value. That is not an
          // object, so handle() gives it op -1 and ignores it after recording it.
          handle(session, Json::parse(text, nullptr, false));
          if (!session->closed)
            read(session);
        });
  }

  void handle(const std::shared_ptr<Session>& session, const Json& message) {
    {
      // Recorded ahead of every check, so received() also shows malformed messages and those that
      // lead to a close.
      std::lock_guard lock(mutex_);
      received_.push_back(message);
    }
    // One copy serves the whole message, so a set_options() call in between cannot mix old and new
    // settings within one answer.
    const FakeObsOptions options = snapshot();
    const int op = message.is_object() ? message.value("op", -1) : -1;
    const Json d = message.is_object() ? message.value("d", Json::object()) : Json::object();
    if (op == 1) {
      if (!options.password.empty()) {
        // The password and salt are hashed and encoded first, then that text with the challenge
        // appended is hashed and encoded again. The order of both joins is fixed by the protocol,
        // and a change would turn away clients with the right password.
        const std::string expected =
            base64_sha256(base64_sha256(options.password + kSalt) + kChallenge);
        if (d.value("authentication", "") != expected)
          return close(session, 4009, "Authentication failed.");
      }
      // Set before the reject_identify branch, so a client that carries on after the op 5 message
      // still has its requests answered.
      session->identified = true;
      if (options.reject_identify)
        return send(session, Json{{"op", 5}, {"d", {{"eventType", "ExitStarted"}}}});
      return send(session, Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}});
    }
    if (op != 6)
      return;
    if (!session->identified)
      return close(session, 4007, "Not identified.");
    const std::string type =
        d.is_object() && d.contains("requestType") && d["requestType"].is_string()
            ? d["requestType"].get<std::string>()
            : std::string();
    {
      std::lock_guard lock(mutex_);
      // Noted once the client has identified but before the request is checked, so refused and
      // unanswered requests count too. A missing or non-string requestType is noted as an empty
      // string.
      request_types_.push_back(type);
    }
    fakes::log_contract_request("obs", {{"op", op}, {"d", loggable(d)}});
    // The request is already recorded and logged at this point, but returning here means it
    // changes no stream or recording state.
    if (!options.answer_requests)
      return;
    for (int i = 0; i < options.unrelated_before_response; ++i) {
      send(session, Json{{"op", 5},
                         {"d", {{"eventType", "CurrentProgramSceneChanged"}, {"eventIntent", 4}}}});
    }
    // This goes out after the unrelated events and just before the real response, so a client that
    // takes the first op 7 message without comparing requestId picks up the wrong result.
    if (options.other_id_response_first) {
      send(session, Json{{"op", 7},
                         {"d",
                          {{"requestType", "GetVersion"},
                           {"requestId", "someone-else"},
                           {"requestStatus",
                            {{"result", false}, {"code", 600}, {"comment", "not yours"}}}}}});
    }
    Json response = {{"requestType", type}};
    if (!options.omit_request_id)
      response["requestId"] = d.value("requestId", "");
    // The field check comes before answer(), so a malformed request changes nothing and gets its
    // field error even when refuse() names its type. On success answer() also puts responseData
    // into this same response.
    const Json refused = field_check(d);
    response["requestStatus"] = refused.is_null()
                                    ? answer(type, d.value("requestData", Json::object()), response)
                                    : refused;
    send(session, Json{{"op", 7}, {"d", response}});
  }

  // The request's status; fills responseData on success.
  Json answer(const std::string& type, const Json& data, Json& response) {
    // Held for the whole answer, so the test's thread sees a request's effects either complete or
    // not at all. Nothing called below may lock mutex_ again, as std::mutex is not recursive.
    std::lock_guard lock(mutex_);
    if (auto it = refusals_.find(type); it != refusals_.end()) {
      return {{"result", false}, {"code", 500}, {"comment", it->second}};
    }
    if (type == "GetVersion") {
      response["responseData"] = {
          {"obsVersion", "29.0.2"}, {"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}};
    } else if (type == "GetStreamStatus") {
      // outputBytes counts what left since the stream started.
      if (streaming_ && !output_stalled_)
        output_bytes_ += 250000;
      // The count grows per question and not with time: after StartStream the first two polls
      // report 250000 and 500000. A stalled stream repeats its last number while outputActive
      // stays true.
      response["responseData"] = {{"outputActive", streaming_},
                                  {"outputReconnecting", false},
                                  {"outputBytes", output_bytes_}};
    } else if (type == "GetRecordStatus") {
      response["responseData"] = {{"outputActive", recording_}, {"outputPaused", false}};
    } else if (type == "GetOutputList") {
      // OBS lists its own outputs (simple output mode) before any plugin's.
      Json outputs = Json::array();
      const auto add = [&](const std::string& name, const std::string& kind, bool active,
                           bool service) {
        outputs.push_back({{"outputName", name},
                           {"outputKind", kind},
                           {"outputWidth", 1920},
                           {"outputHeight", 1080},
                           {"outputActive", active},
                           {"outputFlags",
                            {{"OBS_OUTPUT_AUDIO", true},
                             {"OBS_OUTPUT_VIDEO", true},
                             {"OBS_OUTPUT_ENCODED", true},
                             {"OBS_OUTPUT_MULTI_TRACK", !service},
                             {"OBS_OUTPUT_SERVICE", service}}}});
      };
      // The two built-in outputs are made up on the spot from streaming_ and recording_; outputs_
      // holds the added ones alone, which follow in order of name.
      add("simple_stream", "rtmp_output", streaming_, true);
      add("simple_file_output", "ffmpeg_muxer", recording_, false);
      for (const auto& [name, output] : outputs_)
        add(name, "rtmp_output", extra_active(output), true);
      response["responseData"] = {{"outputs", outputs}};
    } else if (type == "GetOutputStatus") {
      const std::string name = data.value("outputName", "");
      const auto found = outputs_.find(name);
      if (found == outputs_.end() && name != "simple_stream") {
        return {{"result", false},
                {"code", 600},
                {"comment", "No output was found with the name `" + name + "`."}};
      }
      // For simple_stream this only reads the counter, which GetStreamStatus moves forward. An
      // added output of the same name takes precedence.
      bool active = streaming_;
      long long bytes = output_bytes_;
      if (found != outputs_.end()) {
        active = extra_active(found->second);
        // Each added output has its own counter, moved forward by asking about that output. The
        // map starts it at zero, so the first poll of a running output reports 250000, or 0 when
        // it is stalled.
        if (active && !found->second.stalled)
          extra_bytes_[name] += 250000;
        bytes = active ? extra_bytes_[name] : 0;
      }
      response["responseData"] = {{"outputActive", active},           {"outputReconnecting", false},
                                  {"outputTimecode", "00:00:10.000"}, {"outputDuration", 10000},
                                  {"outputCongestion", 0.0},          {"outputBytes", bytes},
                                  {"outputSkippedFrames", 0},         {"outputTotalFrames", 300}};
    } else if (type == "SetStreamServiceSettings") {
      stream_settings_ = data;
    } else if (type == "StartStream" || type == "StopStream") {
      const bool start = type == "StartStream";
      // A second StartStream gets code 500 and leaves the byte count alone, as does StopStream on
      // an idle stream.
      if (streaming_ == start) {
        return {{"result", false},
                {"code", 500},
                {"comment", start ? "The stream output is already active."
                                  : "The stream output is not active."}};
      }
      streaming_ = start;
      // The count restarts on both start and stop. Outputs that follow the stream lose theirs as
      // well, while those in running_alone_ are left running, with their count, when the stream
      // stops.
      output_bytes_ = 0;
      for (const auto& [name, output] : outputs_) {
        if (!output.runs_on_its_own)
          extra_bytes_.erase(name);
        else if (start)
          running_alone_.insert(name);
      }
    } else if (type == "StopOutput") {
      const std::string name = data.value("outputName", "");
      const auto found = outputs_.find(name);
      // The lookup covers added outputs only, so simple_stream gets 600 here unless one of that
      // name was added; StopStream is what ends OBS's own stream.
      if (found == outputs_.end()) {
        return {{"result", false},
                {"code", 600},
                {"comment", "No output was found with the name `" + name + "`."}};
      }
      if (!extra_active(found->second))
        return {{"result", false}, {"code", 501}, {"comment", "The output is not running."}};
      // The two kinds stop differently. An output that runs on its own comes back with the next
      // StartStream, but one that follows the stream has its flag cleared and stays off until
      // add_output() replaces it.
      if (found->second.runs_on_its_own)
        running_alone_.erase(name);
      else
        found->second.follows_stream = false;
      extra_bytes_.erase(name);
    } else if (type == "StartRecord" || type == "StopRecord") {
      // There is no check of the current state, so a repeated StartRecord or StopRecord succeeds,
      // unlike its stream counterpart.
      recording_ = type == "StartRecord";
    } else {
      // field_check() has already turned unknown types away, so this is reached by a type that is
      // in the table but has no branch above.
      return {{"result", false}, {"code", 204}, {"comment", "Your request type is not valid."}};
    }
    return {{"result", true}, {"code", 100}};
  }

  // The caller holds mutex_. runs_on_its_own takes precedence, and follows_stream is then not
  // looked at.
  bool extra_active(const FakeObsOutput& output) const {
    if (output.runs_on_its_own)
      return running_alone_.contains(output.name);
    return output.follows_stream && streaming_;
  }

  // To be called on the I/O thread. Beast allows one write at a time per stream, so messages queue
  // in outbox and the writing flag tells whether a write is already under way.
  void send(const std::shared_ptr<Session>& session, const Json& message) {
    session->outbox.push_back(message.dump());
    if (!session->writing)
      write_next(session);
  }

  void write_next(const std::shared_ptr<Session>& session) {
    // Once the session is closed the rest of the queue is dropped, and clearing writing lets
    // close_after_writes() go ahead.
    if (session->outbox.empty() || session->closed) {
      session->writing = false;
      return;
    }
    session->writing = true;
    session->ws.text(true);
    // The buffer points into the front string, which therefore stays queued until the write
    // completes. Adding to the back of a deque does not move the elements already there.
    session->ws.async_write(asio::buffer(session->outbox.front()),
                            [this, session](const beast::error_code& ec, std::size_t) {
                              session->outbox.pop_front();
                              if (ec) {
                                session->writing = false;
                                return;
                              }
                              write_next(session);
                            });
  }

  void close(const std::shared_ptr<Session>& session, int code, const std::string& reason) {
    // Set first, so that no further read is queued and no waiting message is written while the
    // close is pending.
    session->closed = true;
    close_after_writes(session,
                       websocket::close_reason(static_cast<websocket::close_code>(code), reason));
  }

  void close_after_writes(const std::shared_ptr<Session>& session, websocket::close_reason why) {
    if (session->writing) {
      // Looks again every 5 ms until the message being written is out. The handler holds the
      // timer, which would otherwise be destroyed on return and cancel its own wait.
      auto timer = std::make_shared<asio::steady_timer>(ioc_, std::chrono::milliseconds(5));
      timer->async_wait([this, session, why, timer](const beast::error_code&) {
        close_after_writes(session, why);
      });
      return;
    }
    session->ws.async_close(why, [this, session](const beast::error_code&) { finish(session); });
  }

  // Must run on the I/O thread. The sockets are cut without a WebSocket close handshake, so
  // clients see a lost connection, and the failing read or handshake then leads to finish().
  void close_all() {
    for (auto& weak : sessions_) {
      if (auto session = weak.lock()) {
        beast::error_code ignored;
        beast::get_lowest_layer(session->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(session->ws).socket().close(ignored);
      }
    }
  }

  // Must run once per session, or stop() would wait on a wrong count. A session ends through a
  // failed handshake, a failed read or a completed close, and close() keeps another read from
  // being queued.
  void finish(const std::shared_ptr<Session>& session) {
    session->closed = true;
    --live_sessions_;
  }

  // Locks mutex_ itself, so it must not be called with the lock held.
  FakeObsOptions snapshot() {
    std::lock_guard lock(mutex_);
    return options_;
  }

  asio::io_context ioc_{1};
  // Built from ioc_, so it has to stay declared after it.
  tcp::acceptor acceptor_{ioc_};
  std::thread thread_;
  int port_ = 0;
  std::vector<std::weak_ptr<Session>> sessions_;  // I/O thread only
  std::atomic<int> live_sessions_{0};

  // Guards the members below, which both the I/O thread and the test's thread use.
  mutable std::mutex mutex_;
  FakeObsOptions options_;
  int connections_ = 0;
  std::vector<Json> received_;
  std::vector<std::string> request_types_;
  std::map<std::string, std::string> refusals_;
  Json stream_settings_;
  bool streaming_ = false;
  bool output_stalled_ = false;
  long long output_bytes_ = 0;
  bool recording_ = false;
  std::map<std::string, FakeObsOutput> outputs_;
  std::map<std::string, long long> extra_bytes_;
  std::set<std::string> running_alone_;  // outputs started that only StopOutput ends
};

// The port is bound and listening when this returns, so a client may connect straight away.
FakeObsWebSocket::FakeObsWebSocket(FakeObsOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
  impl_->start();
}
FakeObsWebSocket::~FakeObsWebSocket() {
  impl_->stop();
}

int FakeObsWebSocket::port() const {
  return impl_->port_;
}
// Applies from the next message or handshake. A client greeted earlier was told about
// authentication under the old password setting, so a change in between can make its Identify
// fail.
void FakeObsWebSocket::set_options(const FakeObsOptions& options) {
  std::lock_guard lock(impl_->mutex_);
  impl_->options_ = options;
}
// Lasts for the life of the fake; a second call for the same type replaces the comment.
void FakeObsWebSocket::refuse(const std::string& request_type, const std::string& comment) {
  std::lock_guard lock(impl_->mutex_);
  impl_->refusals_[request_type] = comment;
}
// Returns before the connections are cut, because the work is posted to the I/O thread. The fake
// goes on accepting new ones.
void FakeObsWebSocket::drop_connections() {
  auto impl = impl_;
  asio::post(impl_->ioc_, [impl] { impl->close_all(); });
}
int FakeObsWebSocket::connections() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->connections_;
}
std::vector<Json> FakeObsWebSocket::received() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->received_;
}
std::vector<std::string> FakeObsWebSocket::request_types() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->request_types_;
}
Json FakeObsWebSocket::stream_settings() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->stream_settings_;
}
void FakeObsWebSocket::set_output_stalled(bool stalled) {
  std::lock_guard lock(impl_->mutex_);
  impl_->output_stalled_ = stalled;
}
// Replaces the settings but not the byte count or the running state, so an output already running
// on its own keeps running.
void FakeObsWebSocket::add_output(const FakeObsOutput& output) {
  std::lock_guard lock(impl_->mutex_);
  impl_->outputs_[output.name] = output;
}
bool FakeObsWebSocket::streaming() const {
  std::lock_guard lock(impl_->mutex_);
  return impl_->streaming_;
}

}  // namespace beaconry::testing
