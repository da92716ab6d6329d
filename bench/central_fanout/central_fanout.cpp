// N simulated stations on one orvane-central (a child process, on SQLite in a
// temporary folder): its memory per connected station, its CPU while they
// only send heartbeats, and a command fanned out to all of them: the time
// until the server holds the last result.
//   central_fanout [--stations N] [--heartbeat-seconds S] [--idle-seconds S] [--rounds R]
#include <utility>  // before Asio 1.74, which uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/json_parse.h"
#include "net/http_client.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using beaconry::HttpClient;
using beaconry::HttpRequest;
using beaconry::Json;
using Clock = std::chrono::steady_clock;

namespace {

// Starts the server as a child process, logs in over its admin HTTP API, then runs the stations as
// WebSocket clients on one io_context in a background thread while the main thread polls that API.
// Stations only answer; every figure comes from the server's own view, either its admin answers or
// its /proc entry. The steps depend on each other: the token exists before the server starts, the
// port is read from its output before the login, and the memory baseline is taken before the first
// station connects. The ids given to the stations are the same ones the commands are addressed to.
struct Options {
  int stations = 5000;
  int heartbeat_seconds = 15;
  int idle_seconds = 30;
  int rounds = 5;
};

// Resident memory from the VmRSS line, which the kernel gives in kB: strtol skips the blanks after
// the six-character prefix and stops at the unit. Gives -1 when the file or the line is not there.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// User plus system time of the process, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself hold spaces or parentheses, so counting
  // fields is only reliable after the last one. Skipping two characters lands on field 3, the
  // state letter.
  const auto close = text.rfind(')');
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  // The index is the field number from proc(5): the first word read is 3, user time is 14 and
  // system time 15, where the loop ends.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14)
      utime = std::stol(field);
    if (i == 15)
      stime = std::stol(field);
  }
  return utime + stime;
}

// One simulated station: hello, heartbeats, and an answer to every command.
class Station : public std::enable_shared_from_this<Station> {
 public:
  // Each station has its own strand, and the timer takes its executor from the stream. The
  // handlers of one station therefore never overlap, and the queue and the buffer need no lock.
  Station(asio::io_context& io, std::string id, std::string token, int heartbeat_seconds)
      : ws_(asio::make_strand(io)),
        timer_(ws_.get_executor()),
        id_(std::move(id)),
        token_(std::move(token)),
        heartbeat_(heartbeat_seconds) {}

  // Connect, WebSocket handshake, then hello. The station must already be owned by a shared_ptr;
  // from here on the pending handlers hold it, so the caller may drop its own. A step that fails
  // starts no further one, and the station is released with its last handler. The counter is kept
  // by reference and must outlive the run.
  void start(const tcp::endpoint& endpoint, std::atomic<int>& open) {
    auto self = shared_from_this();
    beast::get_lowest_layer(ws_).async_connect(endpoint, [self, &open](beast::error_code ec) {
      if (ec)
        return;
      self->ws_.async_handshake("127.0.0.1", "/", [self, &open](beast::error_code hec) {
        if (hec)
          return;
        self->ws_.text(true);
        // The hello is queued before the read and the heartbeat begin, so it is the first message
        // the server gets from this station.
        self->send(Json{{"type", "live-hello"},
                        {"machineId", self->id_},
                        {"token", self->token_},
                        {"hostname", "bench"},
                        {"appVersion", "0.2.90"},
                        {"client", "Bench parish"}}
                       .dump());
        ++open;
        self->read();
        self->beat();
      });
    });
  }

 private:
  // A stream allows one write at a time. A queue of exactly one after the push means nothing is
  // being written, so the write starts here; with two or more, the running write's handler goes on
  // to the next.
  void send(std::string text) {
    queue_.push_back(std::move(text));
    if (queue_.size() == 1)
      write();
  }
  void write() {
    auto self = shared_from_this();
    // asio::buffer only points at the text, so the front entry stays in the queue until the
    // handler runs and is erased there.
    ws_.async_write(asio::buffer(queue_.front()), [self](beast::error_code ec, std::size_t) {
      if (ec)
        return;
      self->queue_.erase(self->queue_.begin());
      if (!self->queue_.empty())
        self->write();
    });
  }
  // One read is pending at a time, and its handler asks for the next. Frames that are not JSON or
  // not a command are dropped without ending the loop.
  void read() {
    auto self = shared_from_this();
    ws_.async_read(buffer_, [self](beast::error_code ec, std::size_t) {
      if (ec)
        return;
      const auto frame = beaconry::parse_json(beast::buffers_to_string(self->buffer_.data()));
      // The frame was copied out above. Left in the buffer, it would stand in front of the next
      // one and spoil its parsing.
      self->buffer_.consume(self->buffer_.size());
      // The answer carries the command's requestId and a fixed state, and is sent at once, so a
      // round includes no work that a real station would do.
      if (frame && frame->is_object() && frame->value("type", "") == "command")
        self->send(Json{{"type", "live-command-result"},
                        {"requestId", (*frame)["requestId"]},
                        {"ok", true},
                        {"message", "State read."},
                        {"state", {{"active_profile", "Sunday"}, {"resolved_title", "Mass"}}}}
                       .dump());
      self->read();
    });
  }
  // Waits first, so the first heartbeat comes one interval after the hello. The timer is set again
  // whatever became of the socket. With the defaults, 5000 stations every 15 s make about 333
  // heartbeats a second on average.
  void beat() {
    auto self = shared_from_this();
    timer_.expires_after(std::chrono::seconds(heartbeat_));
    timer_.async_wait([self](beast::error_code ec) {
      if (ec)
        return;
      self->send(Json{{"type", "live-heartbeat"}, {"machineId", self->id_}}.dump());
      self->beat();
    });
  }

  // Declared before the timer, which is built from this stream's executor.
  websocket::stream<beast::tcp_stream> ws_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::vector<std::string> queue_;
  std::string id_, token_;
  int heartbeat_;
};

// Runs the command through the shell and returns its standard output; empty when the pipe cannot
// be opened.
std::string run_and_read(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char chunk[256];
  while (std::fgets(chunk, sizeof(chunk), pipe) != nullptr)
    out += chunk;
  ::pclose(pipe);
  // The token goes into every hello exactly as returned, so the line end printed after it has to
  // go.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  // Options are read as name and value pairs. An unknown name is skipped with its value, and a
  // last name without a value is ignored: "--rounds 3 --stations" leaves 5000 stations.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (arg == "--stations")
      o.stations = value;
    else if (arg == "--heartbeat-seconds")
      o.heartbeat_seconds = value;
    else if (arg == "--idle-seconds")
      o.idle_seconds = value;
    else if (arg == "--rounds")
      o.rounds = value;
  }
  const std::string program = ORVANE_CENTRAL_PROGRAM;
  // The process id in the name keeps runs side by side out of each other's data.
  const auto data =
      std::filesystem::temp_directory_path() / ("central-fanout-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data);
  // Made on the same data folder the server is then started with; all stations share this one
  // token.
  const std::string token =
      run_and_read(program + " --data " + data.string() + " --new-token bench");
  const std::string password = "bench-password";

  // The server picks its port and says which on its first lines.
  int out[2];
  if (::pipe(out) != 0)
    return 1;
  const pid_t server = ::fork();
  if (server == 0) {
    ::setenv("ORVANE_CENTRAL_ADMIN_PASSWORD", password.c_str(), 1);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    // A named string, because execl gets a pointer into it.
    const std::string data_text = data.string();
    ::execl(program.c_str(), program.c_str(), "--data", data_text.c_str(), "--port", "0",
            static_cast<char*>(nullptr));
    // Reached only when execl failed. _Exit leaves without flushing the stdio buffers copied from
    // the parent, and the closed pipe then ends the parent's wait for a port.
    std::_Exit(127);
  }
  ::close(out[1]);
  int port = 0;
  {
    // The stream stays open after the port is found: with the read end closed, a later write by
    // the server to its standard output would raise SIGPIPE.
    FILE* lines = ::fdopen(out[0], "r");
    char line[256];
    const std::string marker = "listening on http://127.0.0.1:";
    // Ends at the first line with the marker, or at end of file when the server exits. The latter
    // needs the parent's own write end closed, as done above; otherwise fgets would block for
    // good.
    while (port == 0 && lines != nullptr && std::fgets(line, sizeof(line), lines) != nullptr) {
      const std::string text = line;
      if (const auto at = text.find(marker); at != std::string::npos)
        port = std::atoi(text.c_str() + at + marker.size());
    }
  }
  if (port == 0) {
    std::cerr << "central_fanout: the server did not start\n";
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  HttpClient http;
  // Sends JSON with the session's cookie and CSRF token. The login passes both empty, since they
  // come out of its answer.
  auto post = [&](const std::string& path, const Json& body, const std::string& cookie,
                  const std::string& csrf) {
    HttpRequest r;
    r.method = "POST";
    r.url = base + path;
    r.body = body.dump();
    r.content_type = "application/json";
    r.headers = {{"Cookie", cookie}, {"X-CSRF-Token", csrf}};
    return http.send(r);
  };
  beaconry::HttpResponse login;
  // Up to 200 tries with 50 ms between them, so about 10 s besides the requests themselves.
  for (int i = 0; i < 200 && login.status != 200; ++i) {
    login = post("/admin/api/login", Json{{"password", password}}, "", "");
    if (login.status != 200)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (login.status != 200) {
    std::cerr << "central_fanout: the server did not start\n";
    ::kill(server, SIGTERM);
    return 1;
  }
  const std::string set_cookie = login.header("Set-Cookie");
  // Only the name and value go back to the server, not the attributes: "sid=abc; Path=/" becomes
  // "sid=abc". Without a semicolon the whole header is kept.
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));
  const std::string csrf = beaconry::parse_json(login.body)->value("csrfToken", "");
  // Taken after the login, so the cost of the admin session is in the baseline and not charged to
  // the stations.
  const long rss_before = rss_kib(server);

  asio::io_context io;
  std::atomic<int> open{0};
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"),
                               static_cast<unsigned short>(port));
  Json ids = Json::array();
  for (int i = 0; i < o.stations; ++i) {
    char id[32];
    // Zero-padded and distinct: 0 gives s00000, 4999 gives s04999.
    std::snprintf(id, sizeof(id), "s%05d", i);
    ids.push_back(id);
    std::make_shared<Station>(io, id, token, o.heartbeat_seconds)->start(endpoint, open);
  }
  // Started only after the stations have begun to connect: run() returns as soon as it has no
  // work, and would do so at once on an empty context.
  std::thread client_thread([&] { io.run(); });
  // Counts the stations the server itself reports as online, not the sockets opened here. An
  // answer that does not parse counts as none.
  auto online = [&] {
    HttpRequest r;
    r.url = base + "/admin/api/stations";
    r.headers = {{"Cookie", cookie}};
    const auto answer = http.send(r);
    int count = 0;
    if (const auto list = beaconry::parse_json(answer.body))
      for (const auto& s : list->value("stations", Json::array()))
        count += s.value("online", false) ? 1 : 0;
    return count;
  };
  const auto connect_start = Clock::now();
  // Gives up after 120 s and goes on with the stations that made it.
  while (online() < o.stations && Clock::now() - connect_start < std::chrono::seconds(120))
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double connect_seconds =
      std::chrono::duration<double>(Clock::now() - connect_start).count();
  // This count, not the number asked for, is the divisor for the memory and the number of results
  // each round waits for.
  const int connected = online();
  const long rss_after = rss_kib(server);

  const long ticks_before = cpu_ticks(server);
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  const long idle_ticks = cpu_ticks(server) - ticks_before;
  // Ticks to seconds to percent: at 100 ticks a second, 45 ticks over 30 s are 1.5 %.
  const double idle_cpu = 100.0 * static_cast<double>(idle_ticks) /
                          static_cast<double>(::sysconf(_SC_CLK_TCK)) / o.idle_seconds;

  std::vector<double> fanouts;
  for (int round = 0; round < o.rounds; ++round) {
    // The clock starts before the POST, so the time the server takes to accept the command is part
    // of the round.
    const auto start = Clock::now();
    const auto sent =
        post("/admin/api/commands", Json{{"command", "getState"}, {"stations", ids}}, cookie, csrf);
    const std::string id =
        beaconry::parse_json(sent.body).value_or(Json::object()).value("commandId", "");
    int done = 0;
    // A round that does not finish is cut off at 60 s and still recorded with the time it took.
    while (done < connected && Clock::now() - start < std::chrono::seconds(60)) {
      HttpRequest r;
      r.url = base + "/admin/api/commands/" + id;
      r.headers = {{"Cookie", cookie}};
      const auto read = beaconry::parse_json(http.send(r).body).value_or(Json::object());
      // Each answer lists all targets with their present state, so the count starts again from
      // zero.
      done = 0;
      for (const auto& t : read["command"]["targets"])
        done += t.value("state", "") == "done" ? 1 : 0;
      // No sleep after the poll that finds the last result, which would only add to the measured
      // time.
      if (done < connected)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fanouts.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Sorted, the worst round is last and the median in the middle: index 2 of 5. For an even number
  // it is the upper of the two middle ones.
  std::sort(fanouts.begin(), fanouts.end());

  std::printf("stations connected:        %d of %d (in %.1f s)\n", connected, o.stations,
              connect_seconds);
  std::printf("server RSS:                %ld KiB idle, %ld KiB with the stations\n", rss_before,
              rss_after);
  // Growth shared out over the connected stations: from 20000 to 70000 KiB with 5000 of them is
  // 10.0 KiB each.
  std::printf("memory per station:        %.1f KiB\n",
              connected > 0 ? static_cast<double>(rss_after - rss_before) / connected : 0.0);
  std::printf("CPU at idle (heartbeats every %d s): %.2f %% of one core over %d s\n",
              o.heartbeat_seconds, idle_cpu, o.idle_seconds);
  std::printf(
      "fan-out getState to all:   median %.0f ms, worst %.0f ms (%d rounds; polled every 5 ms)\n",
      fanouts[fanouts.size() / 2], fanouts.back(), o.rounds);

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  // The heartbeat timers keep setting themselves again even with the server gone, so without the
  // stop run() would not return and the join would hang.
  io.stop();
  client_thread.join();
  std::error_code ec;
  // The server has been waited for by now, so it no longer writes here. With the error code, a
  // failed removal does not throw.
  std::filesystem::remove_all(data, ec);
  return 0;
}
