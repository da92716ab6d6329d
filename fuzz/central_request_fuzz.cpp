// orvane-central's own parsing of what a client sends (the request target,
// the query, the Cookie and Range headers, a release's file name): whatever
// comes in, a decoded path is absolute and NUL-free, a range lies inside the
// file, and an accepted file name cannot leave the releases folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http_parts.h"

using namespace beaconry::central;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::string query;
  const std::string path = decode_path(text, query);
  if (!path.empty()) {
    FUZZ_CHECK(path.front() == '/');
    for (const char c : path)
      FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
    FUZZ_CHECK(path.size() <= text.size());
  }
  query_value(query, "version");
  query_value(text, "");
  cookie_value(text, "orvane_admin");

  for (const std::uint64_t total :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{70000}, ~std::uint64_t{0}}) {
    std::uint64_t first = 0, last = 0;
    if (parse_range(text, total, first, last)) {
      FUZZ_CHECK(total > 0);
      FUZZ_CHECK(first <= last);
      FUZZ_CHECK(last < total);
    }
  }

  if (plain_file_name(text)) {
    FUZZ_CHECK(!text.empty() && text.size() <= 200);
    FUZZ_CHECK(text.front() != '.');
    FUZZ_CHECK(text.find_first_of("/\\\0", 0, 3) == std::string::npos);
  }
  return 0;
}
