// The program's four uses of the central server, each run against the fake
// and against orvane-central: a problem report, an update, and a remote
// command.
#include <gtest/gtest.h>

#include "central_world.h"
#include "support/wait_for.h"

namespace beaconry::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class CentralStationTest : public CentralWorld {};

TEST_P(CentralStationTest, AProblemReportArrivesScrubbedWithItsStation) {
  make_state(central_options());
  const std::string key = "FB-1234567890123456789-Abc";
  const Json result =
      state->submit_bug_report("The stream died; key " + key + " was in use.", "me@example.org");
  EXPECT_EQ(result["ok"], true) << result.dump();
  EXPECT_EQ(result["message"], "Thank you. The report reached PELLWORTH SOLUTIONS.");

  const auto reports = server->reports();
  ASSERT_EQ(reports.size(), 1u);
  const Json& report = reports.front();
  EXPECT_EQ(report["machineId"], state->get_machine_id());
  EXPECT_EQ(report["contact"], "me@example.org");
  EXPECT_EQ(report["description"], "The stream died; key FB-[removed] was in use.");
  EXPECT_EQ(report["context"]["appVersion"], "0.2.90");
  EXPECT_FALSE(report.contains("token"));
  EXPECT_EQ(report.dump().find(key), std::string::npos);
}

TEST_P(CentralStationTest, AnUpdateIsFoundDownloadedAndVerified) {
  const std::string file = "orvane-beaconry_0.2.100_amd64.deb";
  const std::string package = "package bytes " + std::string(600000, 'p');
  server->publish("0.2.100", file, package);
  StateOptions o = central_options();
  o.updater->enabled = true;
  o.updater->installer_command = "/bin/false";  // never reached here
  make_state(std::move(o));

  const Json checked = state->check_for_update();
  EXPECT_EQ(checked["state"], "ready") << checked.dump();
  EXPECT_EQ(checked["message"], "Update 0.2.100 ready to install.");
  EXPECT_EQ(read_file(dir / "data" / "updates" / file), package);
}

TEST_P(CentralStationTest, ACommandFromTheServerChangesTheTitleAndAnswers) {
  StateOptions o = central_options({server->remote_base_url()});
  o.remote_control.backoff_second = 10ms;
  o.remote_control.heartbeat_interval = 50ms;
  o.remote_control.connect_timeout = 2s;
  make_state(std::move(o));
  state->start_remote_control();
  const std::string machine = state->get_machine_id();
  ASSERT_TRUE(wait_for([&] { return server->station_online(machine); }));

  const std::string id = server->send_command(machine, "setTitle", Json{{"value", "Evensong"}});
  Json answer;
  ASSERT_TRUE(wait_for([&] {
    answer = server->result(machine, id);
    return !answer.is_null();
  }));
  EXPECT_EQ(answer["ok"], true) << answer.dump();
  EXPECT_EQ(answer["title"], "Evensong");
  EXPECT_EQ(state->remote_state_summary()["title_template"], "Evensong");

  const std::string read = server->send_command(machine, "getState", Json::object());
  ASSERT_TRUE(wait_for([&] {
    answer = server->result(machine, read);
    return !answer.is_null();
  }));
  EXPECT_EQ(answer["message"], "State read.");
  EXPECT_EQ(answer["state"]["resolved_title"], "Evensong");
}

INSTANTIATE_TEST_SUITE_P(Servers, CentralStationTest,
                         ::testing::Values(CentralKind::kFake, CentralKind::kReal),
                         central_kind_name);

// The fake admits any token; orvane-central checks it.
class CentralTokenTest : public CentralWorld {};

TEST_P(CentralTokenTest, AnUnknownTokenIsRefusedAndTheNextServerIsNotTried) {
  StateOptions o = central_options({server->base_url(), central.base_url()});
  o.central_server->client_token = ClientToken("not-this-deployments-token");
  make_state(std::move(o));
  const Json result = state->submit_bug_report("Nothing works at all today.", "");
  EXPECT_EQ(result["ok"], false);
  EXPECT_TRUE(server->reports().empty());
  EXPECT_TRUE(central.reports.received().empty());  // 401 ends the failover
  EXPECT_NE(read_file(dir / "data" / "beaconry.log")
                .find("Bug report not sent: " + server->base_url() + "/api/live/bug: HTTP 401"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, CentralTokenTest, ::testing::Values(CentralKind::kReal),
                         central_kind_name);

}  // namespace
}  // namespace beaconry::testing
