// URL parsing and the query encodings.
#include <gtest/gtest.h>

#include "net/url.h"

namespace beaconry {
namespace {

using namespace std::string_literals;

TEST(HttpClientUrl, ParsesSchemeHostPortAndTarget) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* target;
  };
  for (const Case& c : {
           Case{"http://127.0.0.1:8088/api", "http", "127.0.0.1", 8088, "/api"},
           Case{"  HTTPS://Example.org  ", "https", "Example.org", 443, "/"},
           Case{"http://h?x=1#frag", "http", "h", 80, "/?x=1"},
           Case{"http://[::1]:38788/status", "http", "::1", 38788, "/status"},
       }) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text;
    EXPECT_EQ(url->scheme, c.scheme);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->target, c.target);
  }
  EXPECT_FALSE(parse_url("http://[::1/"));
  EXPECT_FALSE(parse_url("http://h:/"));
  EXPECT_FALSE(parse_url("http://h:12a/"));
  EXPECT_FALSE(parse_url("http://h/a b"));
  // A NUL or another control byte would cut or bend the name looked up and
  // the request line sent.
  for (const std::string& text : {"http://127.0.0.1\0.example/"s, "http://h\x01/"s,
                                  "http://h/a\x7f"s, "http://h/a\0b"s, "http://[::1\x0b]/"s}) {
    EXPECT_FALSE(parse_url(text)) << ::testing::PrintToString(text);
  }
  // Brackets only enclose an IPv6 literal; "[[]" named the host "[".
  for (const char* text : {"http://[[]/", "http://[a[b]:80/", "http://a]b/", "http://a[b:80/"})
    EXPECT_FALSE(parse_url(text)) << text;
}

TEST(HttpClientUrl, FormEncodingMatchesHtmlForms) {
  EXPECT_EQ(form_encode("0,rtmp://a/b"), "0%2Crtmp%3A%2F%2Fa%2Fb");
  EXPECT_EQ(form_encode("a b_c.d-e~f"), "a+b_c.d-e~f");
  EXPECT_EQ(form_encode("C:\\Users\\Ö"), "C%3A%5CUsers%5C%C3%96");
  EXPECT_EQ(percent_encode("a b+"), "a%20b%2B");
  EXPECT_EQ(form_query({{"Function", "StartStreaming"}, {"Value", "0"}}),
            "Function=StartStreaming&Value=0");
  EXPECT_EQ(form_decode("a+b%2Cc%zz%4"), "a b,c%zz%4");
  EXPECT_EQ(form_decode(form_encode("x & y = ü")), "x & y = ü");
}

}  // namespace
}  // namespace beaconry
