#include "foundation/json_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>
#include <system_error>

#include "foundation/json_parse.h"
#include "platform/calendar.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/process_list.h"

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

namespace {

// The file's content, unless it holds more than `max_bytes` (then
// `too_large`); nothing when it cannot be read.
std::optional<std::string> read_file_within(const fs::path& path, std::uintmax_t max_bytes,
                                            bool& too_large) {
  too_large = false;
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return std::nullopt;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec)
    return std::nullopt;
  if (size > max_bytes) {
    too_large = true;
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  // Read to the end but never past the limit: the file may grow meanwhile.
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  char buffer[65536];
  while (text.size() <= max_bytes) {
    in.read(buffer, sizeof(buffer));
    if (in.gcount() <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad())
    return std::nullopt;
  if (text.size() > max_bytes) {
    too_large = true;
    return std::nullopt;
  }
  return text;
}

std::optional<Json> parse_json_object(const std::optional<std::string>& text) {
  if (!text)
    return std::nullopt;
  // The parser rejects invalid UTF-8 inside strings, so a damaged file falls
  // back to the defaults like any other unparsable one.
  Json parsed = parse_json_value(*text);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  return parsed;
}

}  // namespace

std::optional<Json> read_json_object(const fs::path& path) {
  return parse_json_object(read_file_text(path));
}

BoundedJsonRead read_json_object_within(const fs::path& path, std::uintmax_t max_bytes) {
  BoundedJsonRead read;
  const std::optional<std::string> text = read_file_within(path, max_bytes, read.too_large);
  read.object = parse_json_object(text);
  return read;
}

std::string size_limit_words(std::uintmax_t bytes) {
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0)
    return std::to_string(bytes / kMiB) + " MB";
  return std::to_string((bytes + 1023) / 1024) + " KB";
}

Json load_json_file(const fs::path& path, const Json& fallback) {
  if (auto parsed = read_json_object(path))
    return std::move(*parsed);
  return fallback;
}

namespace {

FileWriteError::Fault fault_of(int error, bool creating_folder) {
  switch (error) {
    case EROFS:
    case EACCES:
    case EPERM:
      return FileWriteError::Fault::kReadOnly;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // also the process's file size limit: no room for the file either way
      return FileWriteError::Fault::kFull;
    case ENOENT:
    case ENOTDIR:
      return FileWriteError::Fault::kMissing;
    case EEXIST:
      return creating_folder ? FileWriteError::Fault::kMissing : FileWriteError::Fault::kOther;
    default:
      return FileWriteError::Fault::kOther;
  }
}

std::string fault_words(FileWriteError::Fault fault, int error) {
  switch (fault) {
    case FileWriteError::Fault::kReadOnly:
      return error == EROFS ? "is read-only" : "is read-only for this user";
    case FileWriteError::Fault::kFull:
      return "is full";
    case FileWriteError::Fault::kMissing:
      return "does not exist and cannot be created";
    case FileWriteError::Fault::kOther:
      break;
  }
  return "cannot be written (" + std::generic_category().message(error) + ")";
}

const char* fix_words(FileWriteError::Fault fault) {
  switch (fault) {
    case FileWriteError::Fault::kReadOnly:
      return "make it writable";
    case FileWriteError::Fault::kFull:
      return "free some space on its drive";
    case FileWriteError::Fault::kMissing:
      return "create it";
    case FileWriteError::Fault::kOther:
      break;
  }
  return "check its drive";
}

}  // namespace

FileWriteError::FileWriteError(std::error_code code, const fs::path& file,
                               std::string_view folder_label, bool creating_folder)
    : std::system_error(code),
      fault_(fault_of(code.value(), creating_folder)),
      folder_(file.has_parent_path() ? file.parent_path() : fs::path(".")) {
  const std::string words = fault_words(fault_, code.value());
  const std::string place = std::string(folder_label) + " " + folder_.string();
  sentence_ = "Could not save " + file.filename().string() + ": the " + place + " " + words + ".";
  folder_problem_ = "The " + place + " " + words + ", so changes cannot be saved there; " +
                    fix_words(fault_) + ".";
}

void write_file_atomically(const fs::path& path, const std::string& content,
                           std::string_view folder_label) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  // A folder made here is private; an existing one keeps the access it has.
  if (!fs::is_directory(folder, ec))
    ec = create_private_folder(folder);
  if (ec)
    throw FileWriteError(ec, path, folder_label, true);
  static std::atomic<unsigned> counter{0};
  const fs::path temp =
      folder / (path.filename().string() + ".tmp-" + std::to_string(current_process_id()) + "-" +
                std::to_string(counter++));
  // Errors name the real file: the temporary one means nothing to the operator.
  std::error_code error = write_flushed_file(temp, content);
  if (!error)
    error = replace_file(temp, path);
  if (error) {
    fs::remove(temp, ec);
    throw FileWriteError(error, path, folder_label, false);
  }
  // Make the rename itself durable.
  flush_folder(folder);
}

namespace {

std::optional<WrittenFile::Identity> file_identity(const fs::path& path) {
  const std::optional<FileIdentity> found = regular_file_identity(path);
  if (!found)
    return std::nullopt;
  return WrittenFile::Identity{found->device, found->inode, found->size, found->modified_ns};
}

}  // namespace

void write_file_if_changed(const fs::path& path, const std::string& content, WrittenFile& last,
                           std::string_view folder_label) {
  if (last.identity && last.content == content && file_identity(path) == last.identity)
    return;
  last.identity.reset();
  write_file_atomically(path, content, folder_label);
  last.content = content;
  last.identity = file_identity(path);
}

void save_json_file(const fs::path& path, const Json& data, std::string_view folder_label) {
  write_file_atomically(path, write_json(data, JsonLayout::kIndented) + "\n", folder_label);
}

namespace {

// The writer's pid when `entry` is named "<file>.tmp-<pid>-<n>" for one of
// `file_names`.
std::optional<int> temp_file_owner(const std::string& entry,
                                   const std::vector<std::string>& file_names) {
  for (const std::string& name : file_names) {
    const std::string prefix = name + ".tmp-";
    if (entry.compare(0, prefix.size(), prefix) != 0)
      continue;
    const std::string rest = entry.substr(prefix.size());
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size() || dash > 9)
      return std::nullopt;
    const auto digits = [](std::string_view text) {
      return text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (!digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
      return std::nullopt;
    return std::stoi(rest.substr(0, dash));
  }
  return std::nullopt;
}

}  // namespace

int remove_stale_temp_files(const fs::path& folder, const std::vector<std::string>& file_names) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec)
    return 0;
  int removed = 0;
  const auto now = fs::file_time_type::clock::now();
  for (const fs::directory_entry& entry : it) {
    const auto owner = temp_file_owner(entry.path().filename().string(), file_names);
    if (!owner || !entry.is_regular_file(ec))
      continue;
    // A running writer renames its file within milliseconds; a minute also
    // covers a dead writer whose pid has been reused since.
    const auto written = entry.last_write_time(ec);
    const bool old = !ec && now - written > std::chrono::minutes(1);
    if ((old || !process_is_running(*owner)) && fs::remove(entry.path(), ec))
      ++removed;
  }
  return removed;
}

std::optional<fs::path> set_aside_unreadable(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec))
    return std::nullopt;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  local = local_calendar(now);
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
