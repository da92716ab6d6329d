#pragma once
// Pages that behave like what Live Producer shows around a live's title,
// description and Go Live button, served on 127.0.0.1. Each page reports
// what was typed into it and clicked on it (synchronously, so a record has
// arrived by the time the script that caused it returns), and every page
// visit is kept with the cookie it carried.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace beaconry::fakes {

struct PageRecord {
  std::string kind;   // "change", "click" or "visit"
  std::string page;   // the path of the page
  std::string what;   // the field or control (data-record, else id), or the cookie of a visit
  std::string value;  // the field's value after a change
  std::uint64_t sequence = 0;  // next_request_sequence() when it arrived
};

class FacebookPages {
 public:
  // `pages_dir` empty: the pages beside this source file.
  explicit FacebookPages(std::filesystem::path pages_dir = {});
  ~FacebookPages();
  FacebookPages(const FacebookPages&) = delete;
  FacebookPages& operator=(const FacebookPages&) = delete;

  int start(int port = 0);  // the bound port, or -1
  void stop();
  int port() const { return port_; }
  std::string url(const std::string& page) const;  // "http://127.0.0.1:<port>/<page>"

  std::vector<PageRecord> records() const;
  std::vector<PageRecord> records(const std::string& kind) const;
  void clear_records();

 private:
  std::filesystem::path pages_dir_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::vector<PageRecord> records_;
};

}  // namespace beaconry::fakes
