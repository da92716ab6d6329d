// The program started with --classic: the widget window serves the local
// HTTP API itself, registers nothing at log-on, never calls the central
// server, and ends on SIGHUP (its terminal closing) as on SIGTERM.
#include <httplib.h>

#include <QTest>
#include <csignal>

#include "app/command_line.h"
#include "classic/classic_test_registry.h"
#include "fake_central/fake_central.h"
#include "foundation/action_result.h"
#include "foundation/json_parse.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry::testing {

namespace {

// The port in the log's "Stream Deck API running at" line, or 0.
int entry_logged_port(const std::filesystem::path& log) {
  std::error_code ec;
  if (!std::filesystem::exists(log, ec))
    return 0;
  const std::string text = read_file(log);
  const std::string marker = "Stream Deck API running at http://127.0.0.1:";
  const auto at = text.find(marker);
  return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + marker.size());
}

}  // namespace

class ClassicEntryTest : public QObject {
  Q_OBJECT

 private slots:
  void command_line() {
    const CommandLine plain = parse_command_line({});
    QVERIFY(!plain.classic);
    const CommandLine classic = parse_command_line({"--classic", "--data-dir", "/tmp/x"});
    QVERIFY(classic.classic);
    QVERIFY(classic.error.empty());
    QCOMPARE(classic.data_dir, std::string("/tmp/x"));
  }

  void program_runs_the_classic_window() {
    TempDir dir;
    fakes::FakeCentral central;
    ClosedPort closed;
    const std::filesystem::path data = dir / "data";
    ChildProcess child(
        {built_program("src/orvane-beaconry").string(), "--classic", "--data-dir", data.string()},
        {{"ORVANE_API_PORT", "0"},
         {"QT_QPA_PLATFORM", "offscreen"},
         {"XDG_CONFIG_HOME", (dir / "config").string()},
         {"ORVANE_CENTRAL_SERVER_URLS", central.base_url()},
         {"ORVANE_GOOGLE_AUTH_URL", "http://127.0.0.1:" + std::to_string(closed.port())},
         {"ORVANE_GRAPH_API_URL", "http://127.0.0.1:" + std::to_string(closed.port())},
         {"ORVANE_OPEN_URL_COMMAND", "/bin/true"}},
        dir.path());
    int port = 0;
    QVERIFY2(wait_for(
                 [&] {
                   port = entry_logged_port(data / "beaconry.log");
                   return port != 0 || !child.running();
                 },
                 std::chrono::seconds(30)),
             child.err().c_str());
    QVERIFY2(port != 0, (child.out() + child.err()).c_str());
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(5);
    const auto answer = client.Get("/status");
    QVERIFY(answer);
    QCOMPARE(answer->status, 200);
    const Json status = parse_json(answer->body).value_or(Json::object());
    QVERIFY(flag_of(status, "companion_api_running"));

    child.signal(SIGHUP);
    QCOMPARE(child.wait(std::chrono::seconds(30)), 0);
    // Neither the remote control channel nor the update loop ran, and
    // nothing was registered at log-on.
    QVERIFY(central.requests().empty());
    QVERIFY(!std::filesystem::exists(dir / "config" / "autostart" / "orvane-beaconry.desktop"));
    // The API is gone with the window.
    QVERIFY(!client.Get("/status"));
  }
};

CLASSIC_TEST(ClassicEntryTest);

}  // namespace beaconry::testing

#include "classic_entry_test.moc"
