#include "foundation/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace beaconry {

std::string python_float_repr(double value) {
  if (std::isnan(value))
    return "NaN";
  if (std::isinf(value))
    return value > 0 ? "Infinity" : "-Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e_pos = sci.find('e');
  std::string digits = sci.substr(0, e_pos);
  const int exponent = std::atoi(sci.c_str() + e_pos + 1);
  if (const auto dot = digits.find('.'); dot != std::string::npos)
    digits.erase(dot, 1);
  // value = 0.<digits> * 10^decpt
  const int decpt = exponent + 1;
  const int n = static_cast<int>(digits.size());
  std::string out;
  if (decpt <= -4 || decpt > 16) {
    out = digits.substr(0, 1);
    if (n > 1)
      out += "." + digits.substr(1);
    const int e = decpt - 1;
    char ebuf[16];
    std::snprintf(ebuf, sizeof(ebuf), "e%c%02d", e < 0 ? '-' : '+', std::abs(e));
    out += ebuf;
  } else if (decpt <= 0) {
    out = "0." + std::string(static_cast<size_t>(-decpt), '0') + digits;
  } else if (decpt >= n) {
    out = digits + std::string(static_cast<size_t>(decpt - n), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(decpt)) + "." +
          digits.substr(static_cast<size_t>(decpt));
  }
  return sign + out;
}

namespace {

struct Separators {
  const char* item;
  const char* key;
  bool indent;
};

Separators separators_for(JsonLayout layout) {
  switch (layout) {
    case JsonLayout::kIndented:
      return {",", ": ", true};
    case JsonLayout::kCompact:
      return {",", ":", false};
    case JsonLayout::kOneLine:
      break;
  }
  return {", ", ": ", false};
}

void write_string(std::string& out, const std::string& text) {
  out += Json(text).dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
}

void write_value(std::string& out, const Json& value, const Separators& sep, int level) {
  auto newline = [&](int lvl) {
    if (sep.indent) {
      out += '\n';
      out.append(static_cast<size_t>(lvl) * 2, ' ');
    }
  };
  switch (value.type()) {
    case Json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first)
          out += sep.item;
        first = false;
        newline(level + 1);
        write_string(out, key);
        out += sep.key;
        write_value(out, item, sep, level + 1);
      }
      newline(level);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first)
          out += sep.item;
        first = false;
        newline(level + 1);
        write_value(out, item, sep, level + 1);
      }
      newline(level);
      out += ']';
      return;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::number_float:
      out += python_float_repr(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string write_json(const Json& value, JsonLayout layout) {
  std::string out;
  write_value(out, value, separators_for(layout), 0);
  return out;
}

std::string write_json_nested(const Json& value, JsonLayout layout, int level) {
  std::string out;
  write_value(out, value, separators_for(layout), level);
  return out;
}

std::string write_json_string(const std::string& text) {
  std::string out;
  write_string(out, text);
  return out;
}

}  // namespace beaconry
