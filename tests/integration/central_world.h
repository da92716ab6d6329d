#pragma once
// The central server a station test runs against: the fake (scripted, in
// tests/fakes/fake_central) or orvane-central itself, started in this process
// on 127.0.0.1 over a SQLite folder of its own. A test drives the program and
// then reads what the server did through one small interface: for the real
// server that is its admin API, the way an administrator would see it.
#include <memory>
#include <string>
#include <vector>

#include "central_crypto.h"
#include "central_server.h"
#include "dashboard_world.h"
#include "foundation/json_parse.h"
#include "net/http_client.h"
#include "support/wait_for.h"

namespace beaconry::testing {

enum class CentralKind { kFake, kReal };

inline std::string central_kind_name(const ::testing::TestParamInfo<CentralKind>& info) {
  return info.param == CentralKind::kFake ? "Fake" : "OrvaneCentral";
}

class CentralUnderTest {
 public:
  virtual ~CentralUnderTest() = default;
  virtual std::string base_url() = 0;
  // Where the remote-control WebSocket listens (its own port on the fake).
  virtual std::string remote_base_url() = 0;
  // Each problem report as stored, without its token.
  virtual std::vector<Json> reports() = 0;
  // Publishes a release signed by the fake feed's key (the key the program trusts).
  virtual void publish(const std::string& version, const std::string& file,
                       const std::string& bytes) = 0;
  virtual bool station_online(const std::string& machine_id) = 0;
  // Sends a command to one station; the id to ask for its result with.
  virtual std::string send_command(const std::string& machine_id, const std::string& command,
                                   const Json& args) = 0;
  // The station's answer (without type and requestId), or null while none.
  virtual Json result(const std::string& machine_id, const std::string& command_id) = 0;
};

class FakeCentralUnderTest final : public CentralUnderTest {
 public:
  explicit FakeCentralUnderTest(fakes::FakeCentral& fake) : fake_(fake) {}
  std::string base_url() override { return fake_.base_url(); }
  std::string remote_base_url() override { return fake_.remote.base_url(); }
  std::vector<Json> reports() override {
    std::vector<Json> out;
    for (const auto& body : fake_.reports.received()) {
      Json report = parse_json(body).value_or(Json());
      report.erase("token");
      out.push_back(report);
    }
    return out;
  }
  void publish(const std::string& version, const std::string& file,
               const std::string& bytes) override {
    fake_.updates.publish(version, file, bytes);
  }
  bool station_online(const std::string& machine_id) override {
    for (const auto& hello : fake_.remote.hellos())
      if (hello.value("machineId", "") == machine_id)
        return fake_.remote.open_connections() > 0;
    return false;
  }
  std::string send_command(const std::string&, const std::string& command,
                           const Json& args) override {
    const std::string id = "fake-" + std::to_string(++sent_);
    fake_.remote.send_command(id, command, nlohmann::json::parse(args.dump()));
    return id;
  }
  Json result(const std::string&, const std::string& command_id) override {
    for (const auto& frame : fake_.remote.results()) {
      if (frame.value("requestId", "") != command_id)
        continue;
      Json out = parse_json(frame.dump()).value_or(Json());
      out.erase("type");
      out.erase("requestId");
      return out;
    }
    return nullptr;
  }

 private:
  fakes::FakeCentral& fake_;
  int sent_ = 0;
};

class OrvaneCentralUnderTest final : public CentralUnderTest {
 public:
  // `client_token` is admitted as a deployment token; releases must verify
  // against `release_public_key`; the fake's feed key signs them.
  OrvaneCentralUnderTest(const std::filesystem::path& data_dir, const std::string& client_token,
                         fakes::FakeCentral& signer)
      : signer_(signer) {
    central::CentralConfig config;
    config.port = 0;
    config.data_dir = data_dir;
    config.release_keys = {signer.updates.public_key()};
    server_ =
        std::make_unique<central::CentralServer>(config, central::open_sqlite_store(data_dir));
    server_->start();
    server_->app().store().add_token("Test deployment", "", central::sha256_hex(client_token));
    server_->app().set_admin_password(kPassword);
    sign_in();
  }

  std::string base_url() override { return server_->base_url(); }
  std::string remote_base_url() override { return server_->base_url(); }

  std::vector<Json> reports() override {
    std::vector<Json> out;
    const Json list = admin("GET", "reports");
    for (const auto& summary : list.value("reports", Json::array())) {
      const Json read =
          admin("GET", "reports/" + std::to_string(summary["id"].get<std::int64_t>()));
      out.push_back(read["report"]["body"]);
    }
    std::reverse(out.begin(), out.end());  // oldest first, as the fake keeps them
    return out;
  }
  void publish(const std::string& version, const std::string& file,
               const std::string& bytes) override {
    HttpRequest r;
    r.method = "POST";
    r.url = base_url() + "/admin/api/releases?version=" + version + "&file=" + file;
    r.body = bytes;
    r.content_type = "application/octet-stream";
    r.headers = {{"Cookie", cookie_},
                 {"X-CSRF-Token", csrf_},
                 {"X-Release-Signature",
                  signer_.updates.signature(version, file, central::sha256_hex(bytes))}};
    const HttpResponse answer = HttpClient().send(r);
    EXPECT_EQ(answer.status, 200) << answer.body;
  }
  bool station_online(const std::string& machine_id) override {
    return admin("GET", "stations/" + machine_id)
        .value("station", Json::object())
        .value("online", false);
  }
  std::string send_command(const std::string& machine_id, const std::string& command,
                           const Json& args) override {
    const Json sent =
        admin("POST", "commands",
              Json{{"command", command}, {"args", args}, {"stations", Json::array({machine_id})}});
    EXPECT_EQ(sent.value("ok", false), true) << sent.dump();
    return sent.value("commandId", "");
  }
  Json result(const std::string& machine_id, const std::string& command_id) override {
    const Json read = admin("GET", "commands/" + command_id);
    for (const auto& target : read["command"]["targets"])
      if (target["machineId"] == machine_id && target["state"] == "done")
        return target["result"];
    return nullptr;
  }

 private:
  static constexpr const char* kPassword = "test admin password";

  void sign_in() {
    HttpRequest r;
    r.method = "POST";
    r.url = base_url() + "/admin/api/login";
    r.body = Json{{"password", kPassword}}.dump();
    r.content_type = "application/json";
    const HttpResponse answer = HttpClient().send(r);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string cookie = answer.header("Set-Cookie");
    cookie_ = cookie.substr(0, cookie.find(';'));
    csrf_ = parse_json(answer.body).value_or(Json::object()).value("csrfToken", "");
  }
  Json admin(const std::string& method, const std::string& path, const Json& body = Json()) {
    HttpRequest r;
    r.method = method;
    r.url = base_url() + "/admin/api/" + path;
    r.headers = {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}};
    if (!body.is_null()) {
      r.body = body.dump();
      r.content_type = "application/json";
    }
    return parse_json(HttpClient().send(r).body).value_or(Json::object());
  }

  fakes::FakeCentral& signer_;
  std::unique_ptr<central::CentralServer> server_;
  std::string cookie_, csrf_;
};

// A dashboard world whose central server is the test's parameter.
class CentralWorld : public DashboardWorld, public ::testing::WithParamInterface<CentralKind> {
 protected:
  CentralWorld() {
    if (GetParam() == CentralKind::kFake)
      server = std::make_unique<FakeCentralUnderTest>(central);
    else
      server = std::make_unique<OrvaneCentralUnderTest>(dir / "central", kClientToken, central);
  }
  void TearDown() override { state.reset(); }

  StateOptions central_options(std::vector<std::string> bases = {}) {
    StateOptions o = options();
    if (bases.empty())
      bases = {server->base_url()};
    o.central_server->base_urls = bases;
    o.updater->base_urls = bases;
    return o;
  }

  std::unique_ptr<CentralUnderTest> server;
};

}  // namespace beaconry::testing
