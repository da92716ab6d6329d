#pragma once
// HTTP/1.1 as this server reads and writes it: request heads, bodies as
// sent (a length, or chunks), multipart forms and the bytes of an answer.
// Every reader here is bounded by its caller's limits.
#include <httplib.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace beaconry {

// Far more than a browser or Companion sends (a few hundred bytes, a few
// dozen lines).
inline constexpr std::size_t API_MAX_HEADER_BYTES = 64 * 1024;
inline constexpr std::size_t API_MAX_HEADER_COUNT = 100;

enum class HeadScan { kMore, kComplete, kTooLarge };

// Finds the end of a request head (its first empty line) as its bytes
// arrive, looking at each byte once. Empty lines before the request line
// are skipped.
class HeadScanner {
 public:
  // `data` holds the head from its first byte; true once it is complete,
  // its length then in `length`.
  HeadScan scan(std::string_view data);
  std::size_t length() const { return length_; }
  std::size_t begin() const { return begin_; }
  void reset() { *this = HeadScanner(); }

 private:
  std::size_t seen_ = 0;
  std::size_t begin_ = 0;  // past the empty lines before the request line
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  std::size_t length_ = 0;
};

// Fills method, target, version, path, params and headers; false when the
// head is not a request.
bool parse_head(std::string_view head, httplib::Request& request);

// Reads a chunked body as it arrives. `feed` takes what the socket holds;
// it consumes what belongs to the body and no more.
class ChunkedReader {
 public:
  enum class State { kMore, kDone, kBroken, kTooLarge };
  ChunkedReader(std::size_t max_body, std::size_t max_wire)
      : max_body_(max_body), max_wire_(max_wire) {}
  State feed(std::string_view data, std::size_t& consumed, std::string& body);

 private:
  enum class Part { kSize, kData, kDataEnd, kTrailer };
  Part part_ = Part::kSize;
  std::string line_;
  std::size_t left_ = 0;
  std::size_t wire_ = 0;
  std::size_t max_body_;
  std::size_t max_wire_;
};

// The boundary of a multipart/form-data type, or "".
std::string multipart_boundary(const std::string& content_type);
// Splits a multipart body into its parts; false when it is not well formed
// or has more than `max_parts`.
bool parse_multipart(std::string_view body, const std::string& boundary, std::size_t max_parts,
                     httplib::MultipartFormDataMap& files);

// "OK", "Not Found", ... as cpp-httplib words them.
const char* status_text(int status);

enum class AnswerFraming { kLength, kChunked, kUntilClose };

// The status line and headers of `response`, with its framing and, when the
// connection ends after it or an HTTP/1.0 client keeps it, its Connection
// header.
std::string answer_head(const httplib::Response& response, AnswerFraming framing,
                        std::size_t content_length, bool close, bool say_keep_alive);

}  // namespace beaconry
