#pragma once
// A real API server on an ephemeral port over a state in a temporary folder,
// with a web folder of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>

#include "api/companion_api.h"
#include "config/logger.h"
#include "core/beaconry_state.h"
#include "support/temp_dir.h"

namespace beaconry::testing {

class ApiTest : public ::testing::Test {
 protected:
  TempDir dir;
  AppLogger logger{dir / "beaconry.log", false};
  BeaconryState state{StateOptions{dir / "data", &logger}};
  std::filesystem::path web = dir / "web";
  std::unique_ptr<CompanionApiServer> server;

  void SetUp() override {
    write_file(web / "index.html", "<!doctype html><title>dashboard</title>");
    server = std::make_unique<CompanionApiServer>(state, "127.0.0.1", 0, web);
    const OkMessage started = server->start();
    ASSERT_TRUE(started.ok) << started.message;
  }
  void TearDown() override { server->stop(); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server->port());
    c.set_connection_timeout(5);
    c.set_read_timeout(15);
    return c;
  }
  std::string profiles_file() const { return read_file(dir / "data" / "profiles.json"); }
  std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(server->port()); }
};

inline Json json_of(const httplib::Result& result) {
  if (!result)
    return Json();
  return Json::parse(result->body, nullptr, false);
}

}  // namespace beaconry::testing
