#pragma once
// The small parsers the server runs on what a client sends, beside Beast's
// own HTTP and WebSocket parsing: kept apart so they can be fuzzed alone.
#include <cstdint>
#include <string>
#include <string_view>

namespace beaconry::central {

// The target's path, percent-decoded, and its raw query. Empty when the
// target is not an absolute path, or holds a bad escape or a control
// character (raw or escaped).
std::string decode_path(std::string_view target, std::string& query);
// The decoded value of `name` in a form-encoded query; empty when absent.
std::string query_value(const std::string& query, const std::string& name);
// The value of cookie `name` in a Cookie header; empty when absent.
std::string cookie_value(const std::string& header, const std::string& name);
// A release's file name: one plain component the feed can serve.
bool plain_file_name(const std::string& name);
// One range of a Range header ("bytes=a-b", "bytes=a-", "bytes=-n") over
// `total` bytes, clipped to it; false when unusable (the answer is then 416).
bool parse_range(const std::string& header, std::uint64_t total, std::uint64_t& first,
                 std::uint64_t& last);

}  // namespace beaconry::central
