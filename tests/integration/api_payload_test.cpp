// How a value reaches a route: every shape Bitfocus Companion's generic HTTP
// module and the dashboard send, over a real socket.
#include <stdexcept>

#include "api_test_fixture.h"

namespace beaconry::testing {
namespace {

struct TitleCase {
  const char* name;
  std::string target;
  std::string content_type;
  std::string body;
  std::string expected_title;
};

class ApiPayloadTest : public ApiTest {};

TEST_F(ApiPayloadTest, TitleArrivesInEveryShapeCompanionSends) {
  const std::string boundary = "XyZb0und4ry";
  const std::string multipart = "--" + boundary +
                                "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\n"
                                "From Multipart\r\n--" +
                                boundary + "--\r\n";
  const std::vector<TitleCase> cases = {
      {"json title", "/title", "application/json", R"({"title": "Easter Sunday"})",
       "Easter Sunday"},
      {"json key order", "/title", "application/json", R"({"value": "A", "text": "B"})", "A"},
      {"json number", "/title", "application/json; charset=utf-8", R"({"text": 42})", "42"},
      {"invalid json", "/title", "application/json", "  not json  ", "not json"},
      // A JSON string is its text, however it is declared.
      {"json string", "/title", "application/json", R"( "Easter \u2013 Vigil " )",
       "Easter \xE2\x80\x93 Vigil"},
      {"json string as plain text", "/title", "text/plain", R"("Palm Sunday")", "Palm Sunday"},
      {"brackets that are not json", "/title", "text/plain", "[LIVE] Sunday Service",
       "[LIVE] Sunday Service"},
      {"plain text", "/title", "text/plain", "  Good Friday Service \n", "Good Friday Service"},
      {"form", "/title", "application/x-www-form-urlencoded", "title=Hello+World%21&x=1",
       "Hello World!"},
      {"form without keys", "/title", "application/x-www-form-urlencoded", "Just%20Text",
       "Just%20Text"},
      {"multipart header, plain body", "/title", "multipart/form-data", "Vigil Service",
       "Vigil Service"},
      {"real multipart", "/title", "multipart/form-data; boundary=" + boundary, multipart,
       "From Multipart"},
      {"query string", "/title?title=Hello", "text/plain", "", "Hello"},
      {"query string encoded", "/title?value=Palm%20Sunday%20Service", "text/plain", "",
       "Palm Sunday Service"},
      // Key by key: `title` in the query wins over `value` in the JSON body.
      {"earlier key wins", "/title?title=Q", "application/json", R"({"value": "J"})", "Q"},
      {"json before query", "/title?title=Q", "application/json", R"({"title": "J"})", "J"},
      {"invalid utf-8 body", "/title", "text/plain", "Caf\xC3 ok", "Caf\xEF\xBF\xBD ok"},
      // Almost-right JSON still gives its value, not the raw body.
      {"json with an invalid byte", "/title", "application/json",
       "{\"title\":\"a\xFF"
       "b\"}",
       "a\xEF\xBF\xBD"
       "b"},
      {"json with a lone surrogate", "/title", "application/json", R"({"title":"x\ud800"})",
       "x\xEF\xBF\xBD"},
  };
  auto http = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = http.Post(c.target.c_str(), c.body, c.content_type.c_str());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    EXPECT_EQ(json_of(answer)["title"], c.expected_title);
    EXPECT_EQ(state.working_copy().title_template, c.expected_title);
  }
}

// Companion's generic HTTP module sends `{}` as the body of every new
// button, and "[object Object]" when the body is emptied under another
// content type: neither is a value, so the operation says what is missing.
TEST_F(ApiPayloadTest, CompanionDefaultBodiesAreNoValue) {
  struct EmptyCase {
    const char* content_type;
    const char* body;
  };
  const std::vector<EmptyCase> bodies = {
      {"application/json", "{}"},
      {"application/json", R"({"other": 1})"},
      {"application/json", "[]"},
      {"text/plain", " {} "},
      {"text/plain", R"(["Easter"])"},
      {"text/plain", "[object Object]"},
      {"application/x-www-form-urlencoded", "[object Object]"},
  };
  auto http = client();
  ASSERT_TRUE(http.Post("/title", "Easter Sunday", "text/plain"));
  const std::string before = profiles_file();
  for (const auto& c : bodies) {
    SCOPED_TRACE(std::string(c.content_type) + " " + c.body);
    const auto title = http.Post("/title", c.body, c.content_type);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->status, 400);
    EXPECT_EQ(json_of(title), _result(false, "Title cannot be empty."));
    const auto select = http.Post("/profile/select", c.body, c.content_type);
    ASSERT_TRUE(select);
    EXPECT_EQ(select->status, 400);
    EXPECT_EQ(json_of(select)["message"], "Profile name is required.");
  }
  EXPECT_EQ(state.working_copy().title_template, "Easter Sunday");
  EXPECT_EQ(state.active_profile_name(), "Church Service");
  EXPECT_EQ(profiles_file(), before);

  // An empty description is a valid one: `{}` clears it.
  const auto description = http.Post("/description", "{}", "application/json");
  ASSERT_TRUE(description);
  EXPECT_EQ(description->status, 200) << description->body;
  EXPECT_EQ(state.working_copy().description, "");
}

TEST_F(ApiPayloadTest, PlainTemplateIsStoredAndReturnedFormatted) {
  state.apply_current_values({{"speaker_name", "Ruviv"}});
  const auto answer = client().Post("/title", "  {name} preaching  ", "text/plain");
  ASSERT_TRUE(answer);
  EXPECT_EQ(json_of(answer)["title"], "Ruviv preaching");
  EXPECT_EQ(state.working_copy().title_template, "{name} preaching");
  EXPECT_NE(profiles_file().find("{name} preaching"), std::string::npos);
}

// A title button replaces the template; `template` keeps the placeholders
// for later services. The shapes are those Companion's generic HTTP module
// sends: its JSON body re-serialised compactly, a form body as typed, and a
// query string beside its default `{}` body.
TEST_F(ApiPayloadTest, TemplateKeyKeepsPlaceholdersInEveryCompanionShape) {
  struct Case {
    const char* name;
    std::string target;
    const char* content_type;
    std::string body;
  };
  const std::string wanted = "Easter Sunday || {num_date}";
  const std::vector<Case> cases = {
      {"json", "/title", "application/json", R"({"template":"Easter Sunday || {num_date}"})"},
      {"json beside a title", "/title", "application/json",
       R"({"title":"Ignored","template":"Easter Sunday || {num_date}"})"},
      {"form", "/title", "application/x-www-form-urlencoded",
       "template=Easter+Sunday+%7C%7C+%7Bnum_date%7D"},
      {"query", "/title?template=Easter%20Sunday%20%7C%7C%20%7Bnum_date%7D", "application/json",
       "{}"},
  };
  const httplib::Headers companion = {{"Accept-Encoding", "gzip, deflate, br"}};
  auto http = client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(http.Post("/title", companion, "Placeholder gone", "text/plain"));
    ASSERT_EQ(state.working_copy().title_template, "Placeholder gone");
    const auto answer = http.Post(c.target, companion, c.body, c.content_type);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200) << answer->body;
    const Json body = json_of(answer);
    EXPECT_EQ(body, state.set_title(wanted)) << "answers as a title does";
    EXPECT_EQ(body["title"], state._format(wanted));
    EXPECT_EQ(state.working_copy().title_template, wanted);
    EXPECT_NE(profiles_file().find(wanted), std::string::npos);
  }
  // A blank template is refused like a blank title, and changes nothing.
  const auto blank =
      http.Post("/title", R"({"template":"  ","title":"Not used"})", "application/json");
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->status, 400);
  EXPECT_EQ(json_of(blank), _result(false, "Title cannot be empty."));
  EXPECT_EQ(state.working_copy().title_template, wanted);
}

TEST_F(ApiPayloadTest, FailuresAnswer400AndErrorsAnswer500) {
  auto http = client();
  const std::string before = profiles_file();
  for (const char* body : {"", "   "}) {
    const auto answer = http.Post("/title", body, "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_EQ(json_of(answer), _result(false, "Title cannot be empty."));
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json");
  }
  EXPECT_EQ(profiles_file(), before);

  state.set_callbacks([] { throw std::runtime_error("dashboard sync failed"); }, nullptr);
  const auto failed = http.Post("/ui/apply-values", R"({"speaker_name": "A"})", "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 500);
  EXPECT_EQ(json_of(failed), _result(false, "API error: dashboard sync failed"));
  // The server keeps serving.
  const auto after = http.Get("/profiles");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ApiPayloadTest, OversizedBodyIsRefusedWithAResult) {
  // Refused on its declared length, before any of it is read.
  const std::string answer =
      raw_request(server->port(),
                  "POST /title HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                  "Content-Type: text/plain\r\nContent-Length: " +
                      std::to_string(API_MAX_BODY_BYTES + 1) + "\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
  const std::size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(Json::parse(answer.substr(body + 4), nullptr, false)["ok"], false);
  EXPECT_EQ(state.working_copy().title_template, DEFAULT_TITLE_TEMPLATE);
}

}  // namespace
}  // namespace beaconry::testing
