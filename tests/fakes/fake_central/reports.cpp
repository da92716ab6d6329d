/*
 * Stores each posted body and answers with the scripted status, both under one mutex because
 * server threads and the test's own thread meet here.
 */
#include "fake_central/reports.h"

#include <httplib.h>

#include "fake_central/fake_central.h"

namespace beaconry::fakes {

void FakeReports::install(httplib::Server& server, FakeCentral& central) {
  server.Post(
      "/api/live/bug", [this, &central](const httplib::Request& req, httplib::Response& res) {
        central.record(req);
        int status = 0;
        {
          std::lock_guard lock(mutex_);
          received_.push_back(req.body);
          status = status_;
        }
        // The false argument turns parse exceptions off, so broken JSON becomes a discarded value
        // that fails is_object() and turns a 201 into 400. A scripted 429 stands whatever the body
        // holds.
        const nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
        res.status = status;
        if (status < 300 && !(body.is_object() && body.contains("description"))) {
          res.status = 400;
          res.set_content(R"({"ok":false,"error":"not a report"})", "application/json");
          return;
        }
        res.set_content(status < 300 ? R"({"ok":true})" : R"({"ok":false})", "application/json");
      });
}

void FakeReports::answer_with(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

std::vector<std::string> FakeReports::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace beaconry::fakes
