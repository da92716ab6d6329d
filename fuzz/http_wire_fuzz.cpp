// The request reader of the API's HTTP server: a head found as its bytes
// arrive is the head found all at once, and a chunked body read in pieces is
// the body read whole, within its limits. Nothing may crash or read past
// what it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "http_server/http_wire.h"

using namespace beaconry;

namespace {

void check_head(std::string_view text) {
  HeadScanner whole;
  const HeadScan at_once = whole.scan(text);
  HeadScanner pieces;
  HeadScan by_byte = HeadScan::kMore;
  for (std::size_t n = 1; n <= text.size() && by_byte == HeadScan::kMore; ++n)
    by_byte = pieces.scan(text.substr(0, n));
  if (at_once == HeadScan::kComplete) {
    FUZZ_CHECK(by_byte == HeadScan::kComplete);
    FUZZ_CHECK(pieces.begin() == whole.begin() && pieces.length() == whole.length());
    FUZZ_CHECK(whole.begin() + whole.length() <= text.size());
    FUZZ_CHECK(whole.length() <= API_MAX_HEADER_BYTES);
    const std::string_view head = text.substr(whole.begin(), whole.length());
    FUZZ_CHECK(head.back() == '\n');
    httplib::Request request;
    if (parse_head(head, request)) {
      FUZZ_CHECK(!request.method.empty());
      FUZZ_CHECK(request.version == "HTTP/1.1" || request.version == "HTTP/1.0");
      FUZZ_CHECK(!request.target.empty());
      FUZZ_CHECK(request.headers.size() <= API_MAX_HEADER_COUNT);
    }
  }
  if (at_once == HeadScan::kTooLarge)
    FUZZ_CHECK(by_byte != HeadScan::kComplete || pieces.length() <= API_MAX_HEADER_BYTES);
}

void check_chunked(std::string_view text, std::size_t split) {
  constexpr std::size_t kMaxBody = 300;
  constexpr std::size_t kMaxWire = 600;
  ChunkedReader whole_reader(kMaxBody, kMaxWire);
  std::string whole_body;
  std::size_t whole_used = 0;
  const auto whole = whole_reader.feed(text, whole_used, whole_body);
  FUZZ_CHECK(whole_used <= text.size());
  FUZZ_CHECK(whole_body.size() <= kMaxBody);

  ChunkedReader split_reader(kMaxBody, kMaxWire);
  std::string split_body;
  std::size_t first_used = 0;
  split = std::min(split, text.size());
  auto state = split_reader.feed(text.substr(0, split), first_used, split_body);
  std::size_t used = first_used;
  if (state == ChunkedReader::State::kMore) {
    FUZZ_CHECK(first_used == split);
    std::size_t second_used = 0;
    state = split_reader.feed(text.substr(split), second_used, split_body);
    used += second_used;
  }
  if (whole == ChunkedReader::State::kDone || state == ChunkedReader::State::kDone) {
    FUZZ_CHECK(whole == state);
    FUZZ_CHECK(whole_body == split_body);
    FUZZ_CHECK(whole_used == used);
  }
}

void check_multipart(std::string_view text) {
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos)
    return;
  const std::string boundary =
      multipart_boundary("multipart/form-data; boundary=" + std::string(text.substr(0, newline)));
  httplib::MultipartFormDataMap files;
  if (parse_multipart(text.substr(newline + 1), boundary, 8, files)) {
    FUZZ_CHECK(files.size() <= 8);
    std::size_t content = 0;
    for (const auto& [name, part] : files)
      content += part.content.size();
    FUZZ_CHECK(content <= text.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);
  switch (data[0] % 3) {
    case 0:
      check_head(text);
      break;
    case 1:
      check_chunked(text, data[1]);
      break;
    default:
      check_multipart(text);
      break;
  }
  return 0;
}
