// URL parsing and the query encodings: a parsed URL is one a request can be
// sent to and reads back the same when written out again; decoding undoes
// encoding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/url.h"

using namespace beaconry;

namespace {

bool has_space_or_control(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<Url> url = parse_url(text)) {
    FUZZ_CHECK(url->scheme == "http" || url->scheme == "https");
    FUZZ_CHECK(!url->host.empty());
    FUZZ_CHECK(url->port >= 1 && url->port <= 65535);
    FUZZ_CHECK(!url->target.empty() && url->target.front() == '/');
    FUZZ_CHECK(url->target.find('#') == std::string::npos);
    FUZZ_CHECK(!has_space_or_control(url->host) && !has_space_or_control(url->target));
    FUZZ_CHECK(url->host.find('@') == std::string::npos);

    FUZZ_CHECK(url->host.find_first_of("[]") == std::string::npos);
    const bool v6 = url->host.find(':') != std::string::npos;
    const std::string written = url->scheme + "://" + (v6 ? "[" + url->host + "]" : url->host) +
                                ":" + std::to_string(url->port) + url->target;
    const std::optional<Url> again = parse_url(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host &&
               again->port == url->port && again->target == url->target);
  }

  const std::string encoded = percent_encode(text);
  FUZZ_CHECK(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789_.-~%") == std::string::npos);
  FUZZ_CHECK(form_decode(encoded) == text);
  FUZZ_CHECK(form_decode(form_encode(text)) == text);
  const std::string query = form_query({{std::string(text), std::string(text)}});
  FUZZ_CHECK(query.find_first_of("&=", 0) == query.size() / 2);
  (void)form_decode(text);
  return 0;
}
