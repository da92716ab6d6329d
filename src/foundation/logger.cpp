#include "foundation/logger.h"

#include <cctype>
#include <ctime>
#include <fstream>
#include <system_error>

#include "foundation/paths.h"
#include "foundation/text_utils.h"
#include "platform/calendar.h"
#include "platform/console.h"
#include "platform/files.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kWarning:
      return "WARNING";
    case LogLevel::kError:
      return "ERROR";
  }
  return "INFO";
}

bool needs_escape(std::string_view text) {
  for (const char byte : text) {
    const auto c = static_cast<unsigned char>(byte);
    // Anything beyond ASCII may be invalid or a C1 control: the full pass.
    if (c < 0x20 || c >= 0x7F)
      return true;
  }
  return false;
}

void append_hex(std::string& out, const char* prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out += kHex[(value >> shift) & 0xF];
}

}  // namespace

std::string escape_log_text(std::string_view text) {
  if (!needs_escape(text))
    return std::string(text);
  const std::string valid = to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size() + 16);
  for (size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_hex(out, "\\x", c, 2);
    } else if (c == 0xC2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      // C1: U+0080 to U+009F (NEL among them).
      append_hex(out, "\\u", static_cast<unsigned char>(valid[i + 1]), 4);
      ++i;
    } else if (c == 0xE2 && i + 2 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(valid[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(valid[i + 2]) == 0xA9)) {
      append_hex(out, "\\u", 0x2000 + (static_cast<unsigned char>(valid[i + 2]) - 0x80), 4);
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

fs::path previous_log_path(const fs::path& file) {
  fs::path previous = file;
  previous += ".1";
  return previous;
}

AppLogger::AppLogger(const fs::path& file, bool to_stderr, std::uintmax_t rotate_bytes)
    : path_(file), to_stderr_(to_stderr), rotate_bytes_(rotate_bytes) {
  std::error_code ec;
  // A missing folder is made private; an existing one is the caller's (the
  // data folder is tightened at start).
  if (file.has_parent_path() && !fs::exists(file.parent_path(), ec))
    create_private_folder(file.parent_path());
  file_ = open_private_append_file(file, ec);
  if (file_ != nullptr) {
    const std::uintmax_t size = fs::file_size(file, ec);
    size_ = ec ? 0 : size;
  } else if (to_stderr_) {
    write_standard_error(format_line(std::chrono::system_clock::now(), LogLevel::kWarning,
                                     "The log file " + file.string() + " cannot be opened (" +
                                         ec.message() + "); messages go to the console only.") +
                         "\n");
  }
}

AppLogger::~AppLogger() {
  if (file_ != nullptr)
    std::fclose(file_);
}

std::string AppLogger::format_line(std::chrono::system_clock::time_point when, LogLevel level,
                                   std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
  std::tm local{};
  local = local_calendar(seconds);
  char stamp[48];
  const size_t n = std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(stamp + n, sizeof(stamp) - n, ",%03d", static_cast<int>(millis < 0 ? 0 : millis));
  std::string line = "[";
  line += stamp;
  line += "] ";
  line += level_name(level);
  line += ": ";
  line += escape_log_text(message);
  return line;
}

void AppLogger::rotate_locked() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  // The rename replaces the older previous file in one step.
  fs::rename(path_, previous_log_path(path_), ec);
  if (!ec)
    file_ = open_private_append_file(path_, ec);
  size_ = 0;
  if (file_ == nullptr && to_stderr_) {
    // Appending on without a rotation would let the file grow for ever.
    write_standard_error(format_line(std::chrono::system_clock::now(), LogLevel::kWarning,
                                     "The log file " + path_.string() + " cannot be rotated (" +
                                         ec.message() + "); messages go to the console only.") +
                         "\n");
  }
}

void AppLogger::log(LogLevel level, std::string_view message) {
  if (level < LogLevel::kInfo)
    return;
  const std::string line = format_line(std::chrono::system_clock::now(), level, message) + "\n";
  std::lock_guard lock(mutex_);
  if (file_ != nullptr && size_ > 0 && size_ + line.size() > rotate_bytes_)
    rotate_locked();
  if (file_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
    size_ += line.size();
  }
  if (to_stderr_)
    write_standard_error(line);
}

namespace {

// The whole lines among the last `max_bytes` of `file`, oldest first, and
// whether the file was read from its start.
std::vector<std::string> tail_lines(const fs::path& file, std::uintmax_t max_bytes,
                                    bool& from_start) {
  std::vector<std::string> lines;
  from_start = false;
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return lines;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0)
    return lines;
  const auto limit = static_cast<std::streamoff>(max_bytes);
  const std::streamoff start = size > limit ? size - limit : 0;
  in.seekg(start);
  std::string text(static_cast<std::size_t>(size - start), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  from_start = start == 0;
  if (start > 0) {
    // The first line read is probably a partial one.
    const std::size_t first = text.find('\n');
    text.erase(0, first == std::string::npos ? text.size() : first + 1);
  }
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> read_log_tail(const fs::path& file, std::size_t max_lines,
                                       std::uintmax_t max_bytes) {
  bool whole = false;
  std::vector<std::string> lines = tail_lines(file, max_bytes, whole);
  // The previous file only matters when the current one is short.
  std::error_code ec;
  if (lines.size() < max_lines && (whole || !fs::exists(file, ec))) {
    bool ignored = false;
    std::vector<std::string> older = tail_lines(previous_log_path(file), max_bytes, ignored);
    older.insert(older.end(), std::make_move_iterator(lines.begin()),
                 std::make_move_iterator(lines.end()));
    lines = std::move(older);
  }
  if (lines.size() > max_lines)
    lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(max_lines));
  for (std::string& line : lines) {
    line = to_valid_utf8(line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
      line.pop_back();
  }
  return lines;
}

namespace {

// A data folder that cannot be created must not stop the program: the log
// then goes to the console only, and the stores report the folder.
fs::path log_file_path() {
  try {
    return ensure_data_dir() / "beaconry.log";
  } catch (const std::exception&) {
    return get_data_dir() / "beaconry.log";
  }
}

}  // namespace

AppLogger& get_app_logger() {
  static AppLogger logger(log_file_path(), true);
  return logger;
}

}  // namespace beaconry
