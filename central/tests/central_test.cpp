// orvane-central over loopback: the station endpoints as the program calls
// them, the remote-control channel, and the admin API that watches them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "central_crypto.h"
#include "central_server.h"
#include "foundation/json_parse.h"
#include "net/http_client.h"
#include "net/websocket_client.h"
#include "support/wait_for.h"

namespace beaconry::central {
namespace {

using namespace std::chrono_literals;
using beaconry::testing::wait_for;

// A temporary folder that lives as long as the object. The random part of the name keeps test runs
// at the same time apart.
class Folder {
 public:
  Folder()
      : path_(std::filesystem::temp_directory_path() / ("orvane-central-test-" + random_hex(8))) {
    std::filesystem::create_directories(path_);
  }
  ~Folder() {
    // The error_code overload is used because an exception leaving a destructor would end the
    // program; a failed removal is ignored.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read right after.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The maker's release key, as scripts/sign-release uses it.
class ReleaseKey {
 public:
  // Makes a new key pair for each object, so a signature from one test does not verify in another.
  ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}
  ~ReleaseKey() { EVP_PKEY_free(key_); }
  std::string public_key() const {
    // A raw Ed25519 public key is 32 bytes long. It is passed on in Base64, the form that
    // config.release_keys takes.
    unsigned char raw[32];
    std::size_t length = sizeof(raw);
    EVP_PKEY_get_raw_public_key(key_, raw, &length);
    return base64_encode(std::string(reinterpret_cast<char*>(raw), length));
  }
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char out[64];
    std::size_t length = sizeof(out);
    // The digest stays null because Ed25519 hashes the message itself, and OpenSSL signs it only
    // in one call, not piece by piece. The signature is 64 bytes.
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(context, out, &length, reinterpret_cast<const unsigned char*>(message.data()),
                   message.size());
    EVP_MD_CTX_free(context);
    return base64_encode(std::string(reinterpret_cast<char*>(out), length));
  }

 private:
  EVP_PKEY* key_;
};

// A self-signed certificate for 127.0.0.1, written as PEM files.
bool make_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
  EVP_PKEY* pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x509 = X509_new();
  bool ok = pkey != nullptr && x509 != nullptr;
  if (ok) {
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    // Starting a minute in the past avoids a certificate that is not yet valid when clocks differ
    // slightly. It ends after 2 * 24 * 3600 = 172800 seconds, two days.
    X509_gmtime_adj(X509_getm_notBefore(x509), -60);
    X509_gmtime_adj(X509_getm_notAfter(x509), 2 * 24 * 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name and the key signs itself, so a client can trust the
    // certificate by loading this one file as its CA.
    X509_set_issuer_name(x509, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, x509, x509, nullptr, nullptr, 0);
    // Clients match an IP address against the subject alternative name, so the CN alone would not
    // do. The extension is added before signing because the signature covers it.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    ok = san != nullptr && X509_add_ext(x509, san, -1) == 1 &&
         X509_sign(x509, pkey, EVP_sha256()) > 0;
    X509_EXTENSION_free(san);
  }
  if (ok) {
    FILE* c = std::fopen(cert.c_str(), "w");
    FILE* k = std::fopen(key.c_str(), "w");
    ok = c != nullptr && k != nullptr && PEM_write_X509(c, x509) == 1 &&
         PEM_write_PrivateKey(k, pkey, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // Each handle is checked by itself, as one file may have opened when the other did not.
    if (c != nullptr)
      std::fclose(c);
    if (k != nullptr)
      std::fclose(k);
  }
  X509_free(x509);
  EVP_PKEY_free(pkey);
  return ok;
}

// Starts a real server on a free loopback port for each test, with its own data folder, release
// key, admin password and deployment token. Tests that need other settings reset the server and
// call start() again with an adjusting function.
class CentralTest : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "correct horse battery";

  void SetUp() override { start(); }

  // A second call must follow server.reset(), so that the old server has let go of the database
  // before it is opened again. The data folder stays the same, so the stored records survive, but
  // the port and the token are new; bodies built with the old token have to be rebuilt if they are
  // to carry the current one.
  void start(const std::function<void(CentralConfig&)>& adjust = {}) {
    CentralConfig config;
    // Port 0 lets the system choose, so tests can run side by side; port() and base_url() then
    // give the real one.
    config.port = 0;
    config.data_dir = folder.path() / "data";
    config.release_keys = {release_key.public_key()};
    // Runs last, so a test can override the defaults set above.
    if (adjust)
      adjust(config);
    server = std::make_unique<CentralServer>(config, open_sqlite_store(config.data_dir));
    server->start();
    server->app().set_admin_password(kPassword);
    // The empty machine id makes this a deployment token, which lets one token serve the many
    // station names used below.
    token = server->app().create_token("Deployment", "", &token_id);
  }

  // Sends one request through a new HttpClient. Nothing is carried over between calls, so cookies
  // and tokens have to be passed in headers.
  HttpResponse request(const std::string& method, const std::string& path,
                       const std::string& body = "", HttpHeaders headers = {}) {
    HttpRequest r;
    r.method = method;
    r.url = server->base_url() + path;
    r.body = body;
    r.headers = std::move(headers);
    if (!body.empty())
      r.content_type = "application/json";
    r.connect_timeout = 5s;
    r.read_timeout = 10s;
    return HttpClient().send(r);
  }
  // Sends `text` as it is and reads the answer until the server closes.
  std::string raw_exchange(const std::string& text) {
    // Uses a bare socket because these tests need requests that HttpClient would not send, such as
    // a body shorter than its Content-Length.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(
        {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
    boost::asio::write(socket, boost::asio::buffer(text));
    std::string answer;
    char chunk[4096];
    boost::system::error_code ec;
    // The loop ends only on an error, normally end of file. The request must therefore be one
    // after which the server closes the connection, or the call blocks.
    while (!ec) {
      const std::size_t got = socket.read_some(boost::asio::buffer(chunk), ec);
      answer.append(chunk, got);
    }
    return answer;
  }
  static Json json_of(const HttpResponse& response) {
    // A body that is not JSON gives a null value, so the test fails on its comparison and not on a
    // parse error.
    return parse_json(response.body).value_or(Json());
  }
  Json station_body(const std::string& machine_id, const std::string& with_token) {
    return Json{{"machineId", machine_id}, {"token", with_token}};
  }

  // Signs in; later admin() calls carry the cookie and the CSRF token.
  void sign_in() {
    // ASSERT returns from this helper only, not from the test; after a failed sign-in the calls
    // that follow go out without a session.
    const auto answer = request("POST", "/admin/api/login", Json{{"password", kPassword}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.body;
    const std::string cookie = answer.header("Set-Cookie");
    // Keeps "name=value" and drops the attributes such as HttpOnly, which a client does not send
    // back.
    cookie_ = cookie.substr(0, cookie.find(';'));
    csrf_ = json_of(answer)["csrfToken"];
  }
  HttpResponse admin(const std::string& method, const std::string& path,
                     const Json& body = Json()) {
    HttpHeaders headers = {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}};
    // A null body means that no body is sent; path is relative to /admin/api/.
    return request(method, "/admin/api/" + path, body.is_null() ? "" : body.dump(), headers);
  }

  // The package travels as the raw body, with version and file name in the query and the signature
  // in a header. The query is not encoded, so callers must pass text that is valid in a URL.
  HttpResponse upload(const std::string& version, const std::string& file, const std::string& bytes,
                      const std::string& signature) {
    HttpRequest r;
    r.method = "POST";
    r.url = server->base_url() + "/admin/api/releases?version=" + version + "&file=" + file;
    r.body = bytes;
    r.content_type = "application/octet-stream";
    r.headers = {{"Cookie", cookie_}, {"X-CSRF-Token", csrf_}, {"X-Release-Signature", signature}};
    return HttpClient().send(r);
  }
  std::string signature_for(const std::string& version, const std::string& file,
                            const std::string& bytes) {
    // The signed text combines version, file name and the package's hash, so a change to one of
    // them makes the signature invalid.
    return release_key.sign(release_statement(version, file, sha256_hex(bytes)));
  }

  // A station on the remote-control channel, said hello.
  std::unique_ptr<WebSocketClient> connect_station(const std::string& machine_id,
                                                   const std::string& with_token,
                                                   const std::string& version = "0.2.90") {
    // Returning does not mean that the server has handled the hello. Tests wait for "online" or
    // the station count before they rely on it.
    auto ws = std::make_unique<WebSocketClient>();
    const std::string url = "ws://127.0.0.1:" + std::to_string(server->port());
    EXPECT_EQ(ws->connect(url), "");
    EXPECT_EQ(ws->send_text(Json{{"type", "live-hello"},
                                 {"machineId", machine_id},
                                 {"token", with_token},
                                 {"hostname", "booth-pc"},
                                 {"appVersion", version},
                                 {"client", "St Luke"}}
                                .dump(),
                            5s),
              "");
    return ws;
  }
  Json station(const std::string& machine_id) {
    // Needs sign_in() first. For an unknown station the answer has no "station" member, so the
    // result is null.
    return json_of(admin("GET", "stations/" + machine_id))["station"];
  }

  // Declared before the server and so destroyed after it: the database is closed before its folder
  // is removed.
  Folder folder;
  ReleaseKey release_key;
  std::unique_ptr<CentralServer> server;
  std::string token;
  std::int64_t token_id = 0;
  std::string cookie_, csrf_;
};

// Follows reports from the station endpoint to the admin's list, with the refusals on the way: a
// wrong or missing token gives 401, a body that is not an object 400, and too large a body 413.
TEST_F(CentralTest, ProblemReportsAreStoredWithTheirStationAndReadByTheAdmin) {
  Json report{{"submittedAt", "2026-12-01T10:00:00Z"},
              {"description", "The stream stopped during the sermon."},
              {"context", {{"appVersion", "0.2.90"}, {"client", "St Luke"}}},
              {"log", Json::array({"line one"})},
              {"token", token},
              {"machineId", "machine-a"}};
  const auto sent = request("POST", "/api/live/bug", report.dump());
  EXPECT_EQ(sent.status, 201) << sent.body;

  // The report is otherwise unchanged, so the 401 comes from the token alone.
  report["token"] = "not-a-token";
  EXPECT_EQ(request("POST", "/api/live/bug", report.dump()).status, 401);
  report.erase("token");
  EXPECT_EQ(request("POST", "/api/live/bug", report.dump()).status, 401);
  EXPECT_EQ(request("POST", "/api/live/bug", "[1, 2]").status, 400);
  // Refused from the head alone: the body is never read.
  const std::string too_big = raw_exchange(
      "POST /api/live/bug HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 2000000\r\n\r\n{");
  EXPECT_EQ(too_big.rfind("HTTP/1.1 413", 0), 0u) << too_big;

  // A station may not flood the server: the rest of the hour is refused.
  report["token"] = token;
  // The limit is counted per station: machine-b gets 20 reports accepted and the next one refused,
  // while machine-a, with one so far, is still admitted.
  report["machineId"] = "machine-b";
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(request("POST", "/api/live/bug", report.dump()).status, 201);
  EXPECT_EQ(request("POST", "/api/live/bug", report.dump()).status, 429);
  report["machineId"] = "machine-a";
  EXPECT_EQ(request("POST", "/api/live/bug", report.dump()).status, 201);

  sign_in();
  const Json all = json_of(admin("GET", "reports"));
  // 1 from machine-a, 20 from machine-b and 1 more from machine-a make 22; the refused ones left
  // no record.
  ASSERT_EQ(all["reports"].size(), 22u);
  // The first one, from machine-a, is the oldest.
  const Json list = Json{{"reports", Json::array({all["reports"].back()})}};
  ASSERT_EQ(list["reports"].size(), 1u) << list.dump();
  const Json summary = list["reports"][0];
  EXPECT_EQ(summary["machineId"], "machine-a");
  // The owner comes from "client" in the report's context.
  EXPECT_EQ(summary["owner"], "St Luke");
  EXPECT_EQ(summary["done"], false);
  const std::string id = std::to_string(summary["id"].get<std::int64_t>());
  const Json read = json_of(admin("GET", "reports/" + id))["report"];
  EXPECT_EQ(read["body"]["description"], "The stream stopped during the sermon.");
  EXPECT_FALSE(read["body"].contains("token"));  // the station's secret is not kept
  EXPECT_EQ(admin("POST", "reports/" + id, Json{{"done", true}}).status, 200);
  EXPECT_EQ(json_of(admin("GET", "reports"))["reports"].back()["done"], true);
  // The station is known although it never opened the control channel: its report was enough to
  // record it.
  EXPECT_EQ(station("machine-a")["machineId"], "machine-a");
}

// Follows a token bound to one station from its creation to its revocation, on both the HTTP
// endpoints and the WebSocket channel.
TEST_F(CentralTest, StationTokensAdmitOnlyTheirStationAndRevokingEndsTheirConnection) {
  sign_in();
  const Json created =
      json_of(admin("POST", "tokens", Json{{"label", "Booth"}, {"machineId", "m-1"}}));
  ASSERT_EQ(created["ok"], true) << created.dump();
  const std::string secret = created["secret"];
  const std::string id = std::to_string(created["token"]["id"].get<std::int64_t>());
  const Json listed = json_of(admin("GET", "tokens"));
  EXPECT_EQ(listed.dump().find(secret), std::string::npos);  // shown once, stored hashed

  // Uses the identity endpoint as a cheap probe of whether a token admits a machine: 200 or 401.
  auto identity = [&](const std::string& machine) {
    return request("POST", "/api/live/facebook/identity", station_body(machine, secret).dump())
        .status;
  };
  EXPECT_EQ(identity("m-1"), 200);
  EXPECT_EQ(identity("m-2"), 401);

  auto ws = connect_station("m-1", secret);
  // The hello is handled on the server's thread, so the test polls; revoking earlier could miss
  // the connection it is meant to end.
  ASSERT_TRUE(wait_for([&] { return station("m-1")["online"] == true; }));
  EXPECT_EQ(admin("POST", "tokens/" + id + "/revoke").status, 200);
  // The open connection ends, and the next request is refused.
  const auto closed = ws->receive_text(10s);
  EXPECT_EQ(closed.status, WebSocketReceive::Status::kClosed);
  EXPECT_TRUE(wait_for([&] { return station("m-1")["online"] == false; }));
  EXPECT_EQ(identity("m-1"), 401);
  // ...and a new hello with it gets the connection closed.
  auto again = connect_station("m-1", secret);
  EXPECT_EQ(again->receive_text(10s).status, WebSocketReceive::Status::kClosed);
}

// Uploads a signed release, then reads it back as a station would: manifest first, then the file
// whole and in ranges.
TEST_F(CentralTest, UpdateFeedServesTheSignedReleaseWithRanges) {
  EXPECT_EQ(request("GET", "/updates/live/orvane-live-latest.json").status, 404);
  sign_in();
  std::string package;
  // 70000 bytes of repeating a to z. The repeat length of 26 makes a range that starts one byte
  // off show up in the comparison.
  for (int i = 0; i < 70000; ++i)
    package += static_cast<char>('a' + i % 26);
  const std::string file = "orvane-beaconry_0.2.91_amd64.deb";
  // A signature over another version is refused: the key signs what it names.
  EXPECT_EQ(upload("0.2.92", file, package, signature_for("0.2.91", file, package)).status, 400);
  EXPECT_EQ(
      upload("0.2.91", "../escape.deb", package, signature_for("0.2.91", file, package)).status,
      400);
  const auto uploaded = upload("0.2.91", file, package, signature_for("0.2.91", file, package));
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;

  const Json manifest = json_of(request("GET", "/updates/live/orvane-live-latest.json"));
  EXPECT_EQ(manifest["version"], "0.2.91");
  EXPECT_EQ(manifest["file"], file);
  EXPECT_EQ(manifest["sha256"], sha256_hex(package));
  EXPECT_EQ(manifest["size"], package.size());
  // The station can check the release by itself: the manifest holds the parts of the signed
  // statement and the signature over it.
  EXPECT_TRUE(verify_ed25519(release_key.public_key(),
                             release_statement("0.2.91", file, sha256_hex(package)),
                             manifest["signature"].get<std::string>()));

  const auto whole = request("GET", "/updates/live/" + file);
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, package);
  struct RangeCase {
    std::string range;
    int status;
    std::string body;
  };
  // The last valid offset is 69999. "69995-80000" is therefore cut to the final 5 bytes, "70000-"
  // starts past the end, "5-2" runs backwards, and a list of two ranges is not supported.
  const std::vector<RangeCase> cases = {
      {"bytes=10-19", 206, package.substr(10, 10)},
      {"bytes=69990-", 206, package.substr(69990)},
      {"bytes=-5", 206, package.substr(package.size() - 5)},
      {"bytes=69995-80000", 206, package.substr(69995)},
      {"bytes=70000-", 416, ""},
      {"bytes=5-2", 416, ""},
      {"bytes=1-2,4-5", 416, ""},
  };
  for (const auto& c : cases) {
    const auto answer = request("GET", "/updates/live/" + file, "", {{"Range", c.range}});
    EXPECT_EQ(answer.status, c.status) << c.range;
    if (c.status == 206) {
      EXPECT_EQ(answer.body, c.body) << c.range;
    }
  }
  // The database lies in the data folder, so these names try to reach it, or to leave the feed's
  // folder, through escaped and plain dots. The answer is the same 404 as for a missing file.
  for (const std::string& escape :
       std::vector<std::string>{"..%2fcentral.sqlite3", "%2e%2e/central.sqlite3",
                                "../releases/" + file, "central.sqlite3", ".hidden"})
    EXPECT_EQ(request("GET", "/updates/live/" + escape).status, 404) << escape;

  // The admin sees which stations run the release.
  auto ws = connect_station("m-upd", token, "0.2.91");
  ASSERT_TRUE(wait_for([&] { return station("m-upd")["appVersion"] == "0.2.91"; }));
  const Json releases = json_of(admin("GET", "releases"))["releases"];
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0]["published"], true);
  // The list is matched by version: the station said 0.2.91 in its hello, the version just
  // uploaded.
  EXPECT_EQ(releases[0]["stations"], Json::array({"m-upd"}));
}

// Sends one command to a group and to a named station, answers it as the station would, and checks
// what the admin sees for each target.
TEST_F(CentralTest, CommandsReachTheStationAndTheirResultsReachTheAdmin) {
  sign_in();
  auto ws = connect_station("m-cmd", token);
  ASSERT_TRUE(wait_for([&] { return station("m-cmd")["online"] == true; }));
  Json s = station("m-cmd");
  EXPECT_EQ(s["owner"], "St Luke");
  EXPECT_EQ(s["hostname"], "booth-pc");
  EXPECT_EQ(s["appVersion"], "0.2.90");
  EXPECT_FALSE(s["lastHeartbeat"].get<std::string>().empty());
  // The group is set by the admin, not by the station, and is used to address the command below.
  EXPECT_EQ(admin("POST", "stations/m-cmd", Json{{"group", "North"}}).status, 200);

  // A command name the server does not know is refused before it reaches a station.
  EXPECT_EQ(admin("POST", "commands", Json{{"command", "rmRf"}, {"stations", {"m-cmd"}}}).status,
            400);
  const Json sent = json_of(admin("POST", "commands",
                                  Json{{"command", "setTitle"},
                                       {"args", {{"value", "Evensong"}}},
                                       {"group", "North"},
                                       {"stations", {"m-offline"}}}));
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  const std::string command_id = sent["commandId"];
  // The group North resolves to m-cmd and the list adds m-offline, so there are two targets.
  // m-offline has never connected, yet it is kept as a target with a state of its own.
  EXPECT_EQ(sent["targets"].size(), 2u);

  const auto frame = ws->receive_text(10s);
  ASSERT_EQ(frame.status, WebSocketReceive::Status::kMessage);
  const Json command = parse_json(frame.text).value_or(Json());
  EXPECT_EQ(command["type"], "command");
  EXPECT_EQ(command["command"], "setTitle");
  EXPECT_EQ(command["args"]["value"], "Evensong");
  // The result must return the requestId from the frame, which ties it to this command and target.
  ASSERT_EQ(ws->send_text(Json{{"type", "live-command-result"},
                               {"requestId", command["requestId"]},
                               {"ok", true},
                               {"message", "Title saved."},
                               {"title", "Evensong 3 January"}}
                              .dump(),
                          5s),
            "");
  // The result arrives on another connection than the admin's reads, so its state is polled.
  ASSERT_TRUE(wait_for([&] {
    const Json read = json_of(admin("GET", "commands/" + command_id));
    for (const auto& target : read["command"]["targets"])
      if (target["machineId"] == "m-cmd")
        return target["state"] == "done";
    return false;
  }));
  const Json read = json_of(admin("GET", "commands/" + command_id))["command"];
  for (const auto& target : read["targets"]) {
    if (target["machineId"] == "m-offline")
      EXPECT_EQ(target["state"], "offline");
    else
      EXPECT_EQ(target["result"]["message"], "Title saved.");
  }
  // The title in the result also updates the station's record, not only the command's.
  EXPECT_EQ(station("m-cmd")["title"], "Evensong 3 January");
}

// Watches the admin's event stream while a command is answered, and checks that the result shows
// up there and in the station's record.
TEST_F(CentralTest, EventStreamCarriesEachResultAsItArrives) {
  sign_in();
  auto ws = connect_station("m-sse", token);
  ASSERT_TRUE(wait_for([&] { return station("m-sse")["online"] == true; }));

  // A bare socket is used because the response does not end, and a client that waits for a whole
  // body would never return.
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
  const std::string head =
      "GET /admin/api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie_ + "\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(head));
  std::string received;
  // The text collected so far is kept between calls, so a string that came in the same chunk as an
  // earlier one is still found.
  auto read_until = [&](const std::string& wanted) {
    char chunk[4096];
    while (received.find(wanted) == std::string::npos) {
      boost::system::error_code ec;
      const std::size_t got = socket.read_some(boost::asio::buffer(chunk), ec);
      if (ec)
        return false;
      received.append(chunk, got);
    }
    return true;
  };
  // The stream has to be open before the command is sent, or its result could pass before anyone
  // is listening.
  ASSERT_TRUE(read_until(": connected"));
  EXPECT_NE(received.find("text/event-stream"), std::string::npos);

  const Json sent =
      json_of(admin("POST", "commands", Json{{"command", "getState"}, {"stations", {"m-sse"}}}));
  const auto frame = ws->receive_text(10s);
  ASSERT_EQ(frame.status, WebSocketReceive::Status::kMessage);
  const Json command = parse_json(frame.text).value_or(Json());
  ASSERT_EQ(
      ws->send_text(Json{{"type", "live-command-result"},
                         {"requestId", command["requestId"]},
                         {"ok", true},
                         {"message", "State read."},
                         {"state", {{"active_profile", "Sunday"}, {"resolved_title", "Mass"}}}}
                        .dump(),
                    5s),
      "");
  ASSERT_TRUE(read_until("event: result"));
  ASSERT_TRUE(read_until("State read."));
  EXPECT_NE(received.find(sent["commandId"].get<std::string>()), std::string::npos);
  // The station's profile comes from active_profile and its title from resolved_title in the
  // returned state.
  ASSERT_TRUE(wait_for([&] { return station("m-sse")["profile"] == "Sunday"; }));
  EXPECT_EQ(station("m-sse")["title"], "Mass");
}

// Checks which input the channel ignores and which ends the connection, and what happens when a
// station connects twice.
TEST_F(CentralTest, TheChannelDropsOversizedFramesAndIgnoresJunk) {
  sign_in();
  auto ws = connect_station("m-junk", token);
  ASSERT_TRUE(wait_for([&] { return station("m-junk")["online"] == true; }));
  // An array, text that is not JSON, a second hello under another name, and a result for a request
  // that was never sent. Each is ignored without closing the connection.
  for (const char* junk : {"[1, 2]", "not json", R"({"type":"live-hello","machineId":"other"})",
                           R"({"type":"live-command-result","requestId":"c-999"})"})
    ASSERT_EQ(ws->send_text(junk, 5s), "");
  ASSERT_EQ(ws->send_text(Json{{"type", "live-heartbeat"}, {"machineId", "m-junk"}}.dump(), 5s),
            "");
  EXPECT_EQ(station("m-junk")["online"], true);
  EXPECT_EQ(admin("GET", "stations/other").status, 404);  // a second hello changes nothing

  // The same station again (its old connection not yet seen dead): the new one wins.
  auto second = connect_station("m-junk", token);
  EXPECT_EQ(ws->receive_text(10s).status, WebSocketReceive::Status::kClosed);
  // The end of the old connection must not mark the station offline, since the new one has already
  // taken its place.
  EXPECT_EQ(station("m-junk")["online"], true);
  // Assigning destroys the old client, so ws now stands for the connection in use.
  ws = std::move(second);

  // 300 * 1024 = 307200 bytes in one frame. The send result is not checked because the server may
  // close while the frame is still going out.
  ws->send_text(std::string(300 * 1024, 'x'), 5s);
  EXPECT_EQ(ws->receive_text(10s).status, WebSocketReceive::Status::kClosed);
  EXPECT_TRUE(wait_for([&] { return station("m-junk")["online"] == false; }));
}

// Covers the stored password, the cookie's attributes, the CSRF check on changes and the lockout
// after wrong guesses.
TEST_F(CentralTest, AdminSignInIsHashedRateLimitedAndChecksCsrf) {
  EXPECT_EQ(request("GET", "/admin/api/stations").status, 401);
  const auto stored = server->app().store().setting("admin_password");
  ASSERT_TRUE(stored);
  // Reads the setting straight from the store to see what is really on disk: a scrypt hash that
  // does not contain the password.
  EXPECT_EQ(stored->rfind("scrypt$", 0), 0u);
  EXPECT_EQ(stored->find(kPassword), std::string::npos);

  sign_in();
  const auto answer = request("POST", "/admin/api/login", Json{{"password", kPassword}}.dump());
  const std::string cookie = answer.header("Set-Cookie");
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);  // plain HTTP here

  // A change without the CSRF token is refused; a read is not.
  const HttpHeaders cookie_only = {{"Cookie", cookie_}};
  EXPECT_EQ(request("POST", "/admin/api/tokens", Json{{"label", "x"}}.dump(), cookie_only).status,
            403);
  EXPECT_EQ(request("POST", "/admin/api/tokens", Json{{"label", "x"}}.dump(),
                    {{"Cookie", cookie_}, {"X-CSRF-Token", "wrong"}})
                .status,
            403);
  EXPECT_EQ(request("GET", "/admin/api/tokens", "", cookie_only).status, 200);

  // Five wrong guesses are each answered 401; the sixth attempt gets 429 although its password is
  // right, so the lockout is decided whatever the password.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(request("POST", "/admin/api/login", Json{{"password", "guess"}}.dump()).status, 401);
  const auto locked = request("POST", "/admin/api/login", Json{{"password", kPassword}}.dump());
  EXPECT_EQ(locked.status, 429);
  EXPECT_FALSE(locked.header("Retry-After").empty());

  // The lockout stops new sign-ins only: the session from before still works, until logout makes
  // its cookie invalid.
  EXPECT_EQ(admin("POST", "logout").status, 200);
  EXPECT_EQ(request("GET", "/admin/api/stations", "", cookie_only).status, 401);
}

// Puts a local HTTP server in place of the Graph API and checks that the app secret goes to it but
// not to the station.
TEST_F(CentralTest, RelayLendsTheAppAndExchangesTheCodeWithoutShowingTheSecret) {
  httplib::Server graph;
  std::string secret_seen;
  graph.Get("/v25.0/oauth/access_token", [&](const httplib::Request& req, httplib::Response& res) {
    // Written on the fake server's thread; the test reads it only after the exchange has been
    // answered.
    secret_seen = req.get_param_value("client_secret");
    if (req.get_param_value("code") != "good-code") {
      res.status = 400;
      res.set_content(R"({"error":{"message":"Invalid verification code"}})", "application/json");
      return;
    }
    res.set_content(R"({"access_token":"user-token-1","token_type":"bearer"})", "application/json");
  });
  // Bound before the thread starts, so that the port is known for graph_url and connections can
  // already queue.
  const int graph_port = graph.bind_to_any_port("127.0.0.1");
  std::thread graph_thread([&] { graph.listen_after_bind(); });

  // Carries the token of the first server; new_body below takes the one made by the restart.
  const Json body = station_body("m-fb", token);
  // Without an app configured the endpoint still answers, with available set to false.
  EXPECT_EQ(json_of(request("POST", "/api/live/facebook/identity", body.dump()))["available"],
            false);

  server.reset();
  start([&](CentralConfig& config) {
    config.facebook_app_id = "app-1";
    config.facebook_config_id = "config-1";
    config.facebook_app_secret = "the-app-secret";
    config.graph_url = "http://127.0.0.1:" + std::to_string(graph_port);
  });
  const Json new_body = station_body("m-fb", token);
  const Json identity = json_of(request("POST", "/api/live/facebook/identity", new_body.dump()));
  // Compares the whole object, so an extra field, such as the secret, would fail the test.
  EXPECT_EQ(
      identity,
      (Json{{"ok", true}, {"available", true}, {"appId", "app-1"}, {"configId", "config-1"}}));

  Json exchange = new_body;
  exchange["code"] = "good-code";
  exchange["redirectUri"] = "http://localhost:8789/callback";
  const auto good = request("POST", "/api/live/facebook/exchange", exchange.dump());
  EXPECT_EQ(json_of(good), (Json{{"ok", true}, {"accessToken", "user-token-1"}}));
  EXPECT_EQ(secret_seen, "the-app-secret");
  exchange["code"] = "bad-code";
  const auto bad = request("POST", "/api/live/facebook/exchange", exchange.dump());
  // The message from the Graph API's error is passed on to the station.
  EXPECT_EQ(json_of(bad), (Json{{"ok", false}, {"error", "Invalid verification code"}}));
  EXPECT_EQ(bad.body.find("the-app-secret"), std::string::npos);
  exchange.erase("code");
  EXPECT_EQ(request("POST", "/api/live/facebook/exchange", exchange.dump()).status, 400);

  // With the fake server stopped and its thread joined nothing listens on the port, so the same
  // good code now gives 502.
  graph.stop();
  graph_thread.join();
  exchange["code"] = "good-code";
  const auto unreachable = request("POST", "/api/live/facebook/exchange", exchange.dump());
  EXPECT_EQ(unreachable.status, 502);
}

// Checks the mode of the secret file: 0604 is refused and 0600 accepted.
TEST(CentralSecretFile, OnlyAnOwnerOnlyFileIsAccepted) {
  Folder folder;
  const auto file = folder.path() / "facebook-secret";
  write(file, "s3cret\n");
  using std::filesystem::perms;
  std::string error;
  std::filesystem::permissions(file, perms::owner_read | perms::owner_write | perms::others_read);
  EXPECT_EQ(load_facebook_secret(file, error), "");
  EXPECT_NE(error.find("readable by others"), std::string::npos);
  std::filesystem::permissions(file, perms::owner_read | perms::owner_write);
  // The newline at the end of the file is not part of the secret.
  EXPECT_EQ(load_facebook_secret(file, error), "s3cret");
  // error still held the text from the refused call, so this also shows that success clears it.
  EXPECT_EQ(error, "");
  EXPECT_EQ(load_facebook_secret(folder.path() / "missing", error), "");
  EXPECT_FALSE(error.empty());
}

// Checks the size limit on request heads, then the folder served at /admin/ and the paths that try
// to leave it.
TEST_F(CentralTest, BoundsOnHeadsAndTheAdminFolder) {
  // One header of 20000 bytes exceeds the limit, and the answer is 431.
  const std::string big_head = raw_exchange(
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(20000, 'p') + "\r\n\r\n");
  EXPECT_EQ(big_head.rfind("HTTP/1.1 431", 0), 0u) << big_head.substr(0, 100);

  const auto web = folder.path() / "web";
  std::filesystem::create_directories(web / "assets");
  write(web / "index.html", "<!doctype html><title>Admin</title>");
  write(web / "assets" / "app.js", "console.log(1)");
  // Lies next to the web folder and really exists, so the 404s for it below come from the refused
  // path and not from a missing file.
  write(folder.path() / "outside.txt", "private");
  server.reset();
  start([&](CentralConfig& config) { config.web_dir = web; });
  // A path ending in a slash is answered with the folder's index.html.
  const auto index = request("GET", "/admin/");
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, "<!doctype html><title>Admin</title>");
  EXPECT_EQ(request("GET", "/admin/assets/app.js").header("Content-Type"),
            "text/javascript; charset=utf-8");
  for (const char* escape : {"/admin/../outside.txt", "/admin/%2e%2e/outside.txt",
                             "/admin/assets/..%2f..%2foutside.txt", "/admin/.git"})
    EXPECT_EQ(request("GET", escape).status, 404) << escape;
}

// Restarts the server with a certificate made on the spot, then signs in over HTTPS and says hello
// over WSS.
TEST_F(CentralTest, TlsServesTheSameEndpointsAndMarksTheCookieSecure) {
  const auto cert = folder.path() / "cert.pem";
  const auto key = folder.path() / "key.pem";
  ASSERT_TRUE(make_certificate(cert, key));
  server.reset();
  start([&](CentralConfig& config) {
    config.tls_cert = cert.string();
    config.tls_key = key.string();
  });
  ASSERT_EQ(server->base_url().rfind("https://", 0), 0u);
  HttpRequest login;
  login.method = "POST";
  login.url = server->base_url() + "/admin/api/login";
  login.body = Json{{"password", kPassword}}.dump();
  login.content_type = "application/json";
  // The certificate serves as its own CA file here; the default client further down does not know
  // it and gets no answer.
  const auto answer = HttpClient(cert).send(login);
  ASSERT_EQ(answer.status, 200) << answer.error_text;
  EXPECT_NE(answer.header("Set-Cookie").find("; Secure"), std::string::npos);
  // Without trusting the certificate, nothing gets through.
  EXPECT_FALSE(HttpClient().send(login).answered());

  WebSocketClient ws;
  WebSocketOptions options;
  options.ca_file = cert.string();
  ASSERT_EQ(ws.connect("wss://127.0.0.1:" + std::to_string(server->port()), options), "");
  ASSERT_EQ(ws.send_text(
                Json{{"type", "live-hello"}, {"machineId", "m-tls"}, {"token", token}}.dump(), 5s),
            "");
  // This hello carries only the machine id and the token, so the other fields are optional.
  EXPECT_TRUE(wait_for([&] { return server->app().online_stations() == 1; }));
}

// Sets the bound to two, fills it, and checks that a third connection is closed and that closing
// one makes room again.
TEST_F(CentralTest, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  server.reset();
  start([](CentralConfig& config) { config.limits.max_connections = 2; });
  boost::asio::io_context io;
  const boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(server->port()));
  boost::asio::ip::tcp::socket first(io), second(io), third(io);
  first.connect(endpoint);
  second.connect(endpoint);
  // connect() can succeed in the system's queue before the server has accepted, so the count must
  // reach 2 before the third one tries.
  ASSERT_TRUE(wait_for([&] { return server->connections() == 2; }));
  third.connect(endpoint);
  char byte;
  boost::system::error_code ec;
  third.read_some(boost::asio::buffer(&byte, 1), ec);
  // Depending on how the close arrives, the client sees an end of file or a reset; both mean that
  // it was turned away.
  EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset)
      << ec.message();
  first.close();
  ASSERT_TRUE(wait_for([&] { return server->connections() == 1; }));
  // No release was uploaded, so 404 is the normal answer and proves that the request was served.
  // "Connection: close" lets raw_exchange finish.
  EXPECT_EQ(raw_exchange("GET /updates/live/orvane-live-latest.json HTTP/1.1\r\nHost: x\r\n"
                         "Connection: close\r\n\r\n")
                .rfind("HTTP/1.1 404", 0),
            0u);
}

// Shortens the deadline for the hello to 300 ms and compares a silent connection with one that
// speaks in time.
TEST_F(CentralTest, AConnectionWithoutAHelloIsClosedAtItsDeadline) {
  server.reset();
  start([](CentralConfig& config) { config.limits.hello_deadline = 300ms; });
  WebSocketClient silent;
  ASSERT_EQ(silent.connect("ws://127.0.0.1:" + std::to_string(server->port())), "");
  EXPECT_EQ(silent.receive_text(10s).status, WebSocketReceive::Status::kClosed);
  // A station that says hello in time stays.
  auto ws = connect_station("m-late", token);
  ASSERT_TRUE(wait_for([&] { return server->app().online_stations() == 1; }));
  // Waiting 1 s outlasts the 300 ms deadline, so the timeout shows that the hello ended it and the
  // connection is still open.
  EXPECT_EQ(ws->receive_text(1s).status, WebSocketReceive::Status::kTimeout);
  EXPECT_EQ(server->app().online_stations(), 1u);
}

// Sends one command to 24 stations while 4 threads run the loop, with the answers coming back at
// the same time, to catch results lost between threads.
TEST_F(CentralTest, AFanOutOnFourLoopThreadsGetsEveryAnswer) {
  server.reset();
  start([](CentralConfig& config) { config.threads = 4; });
  sign_in();
  constexpr int kStations = 24;
  std::vector<std::unique_ptr<WebSocketClient>> stations;
  Json ids = Json::array();
  for (int i = 0; i < kStations; ++i) {
    ids.push_back("fan-" + std::to_string(i));
    stations.push_back(connect_station(ids.back(), token));
  }
  // The command goes only to stations that are online, so the test waits for the full count first.
  ASSERT_TRUE(wait_for([&] { return server->app().online_stations() == kStations; }));
  const Json sent =
      json_of(admin("POST", "commands", Json{{"command", "getState"}, {"stations", ids}}));
  const std::string id = sent["commandId"];
  std::vector<std::thread> answering;
  // Each thread holds a reference to one element of the vector, which must not be changed until
  // the threads are joined.
  for (auto& ws : stations)
    answering.emplace_back([&ws] {
      const auto frame = ws->receive_text(10s);
      // Falls back to an empty object because value() needs one; an exception in this thread would
      // end the whole test program.
      const Json command = parse_json(frame.text).value_or(Json::object());
      ws->send_text(Json{{"type", "live-command-result"},
                         {"requestId", command.value("requestId", "")},
                         {"ok", true},
                         {"message", "State read."}}
                        .dump(),
                    5s);
    });
  for (auto& thread : answering)
    thread.join();
  // send_text returns before the server has handled the result, so the "done" targets are counted
  // until there are 24.
  ASSERT_TRUE(wait_for([&] {
    const Json read = json_of(admin("GET", "commands/" + id));
    int done = 0;
    for (const auto& target : read["command"]["targets"])
      done += target["state"] == "done" ? 1 : 0;
    return done == kStations;
  })) << admin("GET", "commands/" + id).body;
}

// Checks that a station which stops reading has its commands refused once its queue is full, while
// another station is served normally.
TEST_F(CentralTest, AStationThatStopsReadingFillsOnlyItsOwnQueue) {
  sign_in();
  // Says hello, then never reads: the server's writes stall once the socket
  // buffers are full, and its queue for this station fills behind them.
  boost::asio::io_context io;
  // A bare Beast stream reads only when told to, so after the handshake nothing drains this
  // socket.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stalled(io);
  stalled.next_layer().connect(
      {boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server->port())});
  stalled.handshake("127.0.0.1", "/");
  stalled.text(true);
  stalled.write(boost::asio::buffer(
      Json{{"type", "live-hello"}, {"machineId", "m-stalled"}, {"token", token}}.dump()));
  auto healthy = connect_station("m-healthy", token);
  ASSERT_TRUE(wait_for([&] { return server->app().online_stations() == 2; }));

  // A title of 60 * 1024 = 61440 bytes fills the buffers in few commands. At most 2000 rounds,
  // about 123 MB, are tried, so the loop ends even if the queue never reports full.
  const Json args{{"value", std::string(60 * 1024, 't')}};
  std::string state;
  for (int i = 0; i < 2000 && state != "queue-full"; ++i) {
    const Json sent =
        json_of(admin("POST", "commands",
                      Json{{"command", "setTitle"}, {"args", args}, {"stations", {"m-stalled"}}}));
    state = sent["targets"][0]["state"];
  }
  EXPECT_EQ(state, "queue-full");
  // The other station is served as before.
  const Json sent = json_of(
      admin("POST", "commands", Json{{"command", "getState"}, {"stations", {"m-healthy"}}}));
  EXPECT_EQ(sent["targets"][0]["state"], "sent");
  const auto frame = healthy->receive_text(10s);
  ASSERT_EQ(frame.status, WebSocketReceive::Status::kMessage);
  EXPECT_EQ(parse_json(frame.text).value_or(Json())["command"], "getState");
}

// Checks that a password matches only its own hash, and that stored text which is malformed or
// names an excessive scrypt cost is refused instead of computed.
TEST(CentralCrypto, PasswordHashesVerifyOnlyTheirPassword) {
  const std::string stored = hash_password("pass phrase");
  EXPECT_TRUE(check_password("pass phrase", stored));
  EXPECT_FALSE(check_password("pass phrasE", stored));
  EXPECT_NE(hash_password("pass phrase"), stored);  // salted
  EXPECT_FALSE(check_password("pass phrase", "scrypt$99999999999$8$1$AAAA$AAAA"));
  EXPECT_FALSE(check_password("pass phrase", "plain"));
}

}  // namespace
}  // namespace beaconry::central
