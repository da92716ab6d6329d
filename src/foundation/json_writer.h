#pragma once
// Writes JSON exactly the way the program's stored files and peers expect:
// Python-compatible number and string forms in three layouts.
#include <string>

#include <nlohmann/json.hpp>

namespace beaconry {

using Json = nlohmann::ordered_json;

enum class JsonLayout {
  kIndented,  // indent 2, "," and ": " — the data files
  kCompact,   // "," and ":" — files other programs read back
  kOneLine,   // ", " and ": " on one line — OBS's service.json
};

// Non-ASCII is written as \uXXXX (surrogate pairs beyond the BMP); invalid
// UTF-8 in a string is replaced rather than thrown.
std::string write_json(const Json& value, JsonLayout layout = JsonLayout::kIndented);
// `value` as it reads nested `level` containers deep in a document of that
// layout, so a file can be put together from parts encoded once.
std::string write_json_nested(const Json& value, JsonLayout layout, int level);
// A string value or key exactly as write_json writes it.
std::string write_json_string(const std::string& text);

// A double in Python's repr form: shortest round-trip digits, ".0" on whole
// numbers, exponent when the decimal point falls outside -4..16.
std::string python_float_repr(double value);

}  // namespace beaconry
