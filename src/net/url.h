#pragma once
// URL parsing and the two query encodings outbound requests use.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beaconry {

struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // without brackets for an IPv6 literal
  int port = 0;        // the scheme's default when the URL names none
  std::string target;  // path plus query, at least "/"; no fragment
};

// Only http and https URLs with a host parse; anything else is absent.
std::optional<Url> parse_url(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits and "_.-~".
std::string percent_encode(std::string_view text);

// HTML form encoding of one component: like percent_encode, but a space
// becomes "+".
std::string form_encode(std::string_view text);

// "name=value&name=value" with both sides form-encoded, in the given order.
std::string form_query(const std::vector<std::pair<std::string, std::string>>& params);

// Reverses form_encode ("+" is a space; a broken escape is kept as it is).
std::string form_decode(std::string_view text);

}  // namespace beaconry
