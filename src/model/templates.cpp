#include "model/templates.h"

#include <cstdio>
#include <vector>

#include "foundation/text_utils.h"
#include "platform/calendar.h"

namespace beaconry {

namespace {

constexpr std::array<const char*, 12> kMonths = {"January",   "February", "March",    "April",
                                                 "May",       "June",     "July",     "August",
                                                 "September", "October",  "November", "December"};

std::string printf_text(const char* format, int a, int b, int c) {
  char buf[64];
  std::snprintf(buf, sizeof(buf), format, a, b, c);
  return buf;
}

// replace_all that stops once the result passes `limit` bytes.
std::string replace_bounded(std::string_view text, std::string_view from, std::string_view to,
                            std::size_t limit) {
  std::string out;
  std::size_t pos = 0;
  while (out.size() <= limit) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  if (out.size() > limit)
    out.resize(utf8_cut(out, limit).size());
  return out;
}

}  // namespace

std::string combine_speaker(std::string_view prefix, std::string_view name) {
  const std::string clean_prefix = trim(prefix);
  const std::string clean_name = trim(name);
  if (clean_name.empty())
    return {};
  if (clean_prefix.empty())
    return clean_name;
  return clean_prefix + " " + clean_name;
}

std::string format_template_text_at(const std::tm& now, std::string_view text,
                                    std::string_view name, std::string_view prefix,
                                    std::string_view ccli, std::string_view streaming) {
  const int month = now.tm_mon + 1;
  const int year = now.tm_year + 1900;
  const int hour12 = now.tm_hour % 12 == 0 ? 12 : now.tm_hour % 12;
  const std::string date = std::string(kMonths[static_cast<size_t>(now.tm_mon) % 12]) +
                           printf_text(" %02d, %04d", now.tm_mday, year, 0);
  const std::pair<std::string_view, std::string> replacements[] = {
      {"{date}", date},
      {"{short_date}", printf_text("%02d/%02d/%04d", month, now.tm_mday, year)},
      {"{num_date}", printf_text("%02d.%02d.%02d", month, now.tm_mday, year % 100)},
      {"{time}",
       printf_text("%d:%02d", hour12, now.tm_min, 0) + (now.tm_hour < 12 ? " AM" : " PM")},
      {"{name}", combine_speaker(prefix, name)},
      {"{prefix}", trim(prefix)},
      {"{ccli}", trim(ccli)},
      {"{streaming}", trim(streaming)},
  };
  std::string out(utf8_cut(text, FORMATTED_TEXT_MAX_BYTES));
  // In sequence, so a value holding a later placeholder is filled again.
  for (const auto& [placeholder, value] : replacements)
    out = replace_bounded(out, placeholder, value, FORMATTED_TEXT_MAX_BYTES);
  // Tidying puts blanks around bare "||", which can still grow the text.
  out = _tidy_separators(out);
  out.resize(utf8_cut(out, FORMATTED_TEXT_MAX_BYTES).size());
  return out;
}

std::string format_template_text(std::string_view text, std::string_view name,
                                 std::string_view prefix, std::string_view ccli,
                                 std::string_view streaming) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  local = local_calendar(now);
  return format_template_text_at(local, text, name, prefix, ccli, streaming);
}

std::string _tidy_separators(std::string_view text) {
  constexpr std::string_view kSep = "||";
  if (text.find(kSep) == std::string_view::npos)
    return std::string(text);
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (true) {
    const size_t hit = text.find(kSep, pos);
    const std::string piece =
        trim(text.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (!piece.empty())
      pieces.push_back(piece);
    if (hit == std::string_view::npos)
      break;
    pos = hit + kSep.size();
  }
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0)
      out += " || ";
    out += pieces[i];
  }
  return out;
}

}  // namespace beaconry
