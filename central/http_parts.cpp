/*
 * Parses the pieces of a client's request that the server reads as raw text: the target,
 * form-encoded queries, Cookie headers, release file names and Range headers. The functions keep
 * no state and take no lock, so loop threads can call them at the same time. decode_path splits
 * off the query still encoded, and query_value then decodes it pair by pair. Input that fails a
 * check yields an empty string or false, never an exception meant for the caller.
 */
#include "http_parts.h"

#include <algorithm>

#include "foundation/text_utils.h"
#include "net/url.h"

namespace beaconry::central {

std::string decode_path(std::string_view target, std::string& query) {
  // The query is filled in before the path is checked, so it can be set even when the returned
  // path is empty. Without a '?', mark is npos and substr takes the whole target.
  const std::size_t mark = target.find('?');
  query = mark == std::string_view::npos ? std::string() : std::string(target.substr(mark + 1));
  const std::string_view path = target.substr(0, mark);
  if (path.empty() || path.front() != '/')
    return {};
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (byte < 0x20 || byte == 0x7f)
      return {};  // Beast refuses these in a target already; never pass them on
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // Both digits must lie inside the path: "/%2" has size 3 with '%' at index 1, and 1 + 2 >= 3
    // refuses it.
    if (i + 2 >= path.size())
      return {};
    const int hi = hex_digit_value(path[i + 1]);
    const int lo = hex_digit_value(path[i + 2]);
    // The check runs on the decoded byte, so "%00" and "%7F" are refused like their raw forms.
    // Decoding is a single pass: "%252e" becomes the text "%2e", not a dot.
    if (hi < 0 || lo < 0 || hi * 16 + lo < 0x20 || hi * 16 + lo == 0x7f)
      return {};
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string query_value(const std::string& query, const std::string& name) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t equals = pair.find('=');
    if (form_decode(pair.substr(0, equals)) == name)
      return equals == std::string::npos ? std::string() : form_decode(pair.substr(equals + 1));
    // At the last pair end equals the size, so start goes one past it and ends the loop.
    start = end + 1;
  }
  return {};
}

std::string cookie_value(const std::string& header, const std::string& name) {
  std::size_t start = 0;
  while (start < header.size()) {
    const std::size_t end = std::min(header.find(';', start), header.size());
    const std::string pair = trim(header.substr(start, end - start));
    // The character right after the name must be '=', so looking for "sid" skips "sid2=x". The
    // first match wins, and its value is returned undecoded.
    if (pair.size() > name.size() && pair.compare(0, name.size(), name) == 0 &&
        pair[name.size()] == '=')
      return pair.substr(name.size() + 1);
    start = end + 1;
  }
  return {};
}

bool plain_file_name(const std::string& name) {
  // Refusing a leading dot rules out "." and ".." as well as hidden files; the character list
  // below has no slash, backslash or '%'.
  if (name.empty() || name.size() > 200 || name.front() == '.')
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || c == '+';
  });
}

bool parse_range(const std::string& header, std::uint64_t total, std::uint64_t& first,
                 std::uint64_t& last) {
  const std::string prefix = "bytes=";
  if (header.compare(0, prefix.size(), prefix) != 0 || total == 0)
    return false;
  const std::string spec = header.substr(prefix.size());
  const std::size_t dash = spec.find('-');
  if (dash == std::string::npos || spec.find(',') != std::string::npos)
    return false;
  const std::string a = spec.substr(0, dash);
  const std::string b = spec.substr(dash + 1);
  auto number = [](const std::string& text, std::uint64_t& value) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so stoull cannot
    // overflow here.
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    value = std::stoull(text);
    return true;
  };
  if (a.empty()) {
    std::uint64_t suffix = 0;
    if (!number(b, suffix) || suffix == 0)
      return false;
    // With total 100, "bytes=-30" gives 70 to 99; a suffix of 100 or more gives the whole file.
    first = suffix >= total ? 0 : total - suffix;
    last = total - 1;
    return true;
  }
  // first may already have been written when this returns false, so callers must use the outputs
  // only after true.
  if (!number(a, first) || first >= total)
    return false;
  if (b.empty()) {
    last = total - 1;
    return true;
  }
  if (!number(b, last) || last < first)
    return false;
  // With total 100, "bytes=90-200" becomes 90 to 99; last is inclusive.
  last = std::min(last, total - 1);
  return true;
}

}  // namespace beaconry::central
