#include "config/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/json_parse.h"

namespace beaconry {

namespace fs = std::filesystem;

std::optional<std::string> read_file_text(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return buffer.str();
}

std::optional<Json> read_json_object(const fs::path& path) {
  const std::optional<std::string> text = read_file_text(path);
  if (!text)
    return std::nullopt;
  // The parser rejects invalid UTF-8 inside strings, so a damaged file falls
  // back to the defaults like any other unparsable one.
  Json parsed = parse_json_value(*text);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  return parsed;
}

Json load_json_file(const fs::path& path, const Json& fallback) {
  if (auto parsed = read_json_object(path))
    return std::move(*parsed);
  return fallback;
}

namespace {

[[noreturn]] void throw_errno(const std::string& what, const fs::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void write_all(int fd, const std::string& content, const fs::path& path) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      throw_errno("Could not write", path);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void write_file_atomically(const fs::path& path, const std::string& content) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  fs::create_directories(folder);
  static std::atomic<unsigned> counter{0};
  const fs::path temp = folder / (path.filename().string() + ".tmp-" + std::to_string(::getpid()) +
                                  "-" + std::to_string(counter++));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    throw_errno("Could not create", temp);
  try {
    write_all(fd, content, temp);
    if (::fsync(fd) != 0)
      throw_errno("Could not flush", temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw_errno("Could not close", temp);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    throw_errno("Could not replace", path);
  }
  // Make the rename itself durable.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

void save_json_file(const fs::path& path, const Json& data) {
  write_file_atomically(path, write_json(data, JsonLayout::kIndented) + "\n");
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    return std::nullopt;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
  fs::path target = path;
  target += std::string(".unreadable-") + stamp;
  // Two failures within one second must not overwrite the first copy.
  for (int i = 1; fs::exists(target, ec); ++i) {
    target = path;
    target += std::string(".unreadable-") + stamp + "-" + std::to_string(i);
  }
  fs::rename(path, target, ec);
  if (ec)
    return std::nullopt;
  return target;
}

}  // namespace beaconry
