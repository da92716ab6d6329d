#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code write_all(int fd, std::string_view content) {
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return last_error();
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return {};
}

// Only the owner's bits stay: a file that was there before keeps no group or
// other access.
std::error_code make_descriptor_private(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0)
    return last_error();
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, info.st_mode & 0700) != 0)
    return last_error();
  return {};
}

}  // namespace

std::error_code create_private_folder(const fs::path& folder) {
  std::error_code error;
  const fs::path parent = folder.parent_path();
  if (!parent.empty() && parent != folder)
    fs::create_directories(parent, error);
  if (error)
    return error;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return last_error();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0)
    return last_error();
  if (!S_ISDIR(info.st_mode))
    return std::make_error_code(std::errc::not_a_directory);
  if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), info.st_mode & 0700) != 0)
    return last_error();
  return {};
}

std::optional<fs::path> create_private_temp_folder(const std::string& prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error)
    return std::nullopt;
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    return std::nullopt;
  return fs::path(pattern);
}

std::error_code create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return last_error();
  std::error_code error = make_descriptor_private(fd);
  if (::close(fd) != 0 && !error)
    error = last_error();
  return error;
}

std::FILE* open_private_append_file(const fs::path& path, std::error_code& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = last_error();
    return nullptr;
  }
  error = make_descriptor_private(fd);
  std::FILE* file = error ? nullptr : ::fdopen(fd, "a");
  if (file == nullptr) {
    if (!error)
      error = last_error();
    ::close(fd);
  }
  return file;
}

std::error_code append_in_one_write(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return last_error();
  const ssize_t written = ::write(fd, content.data(), content.size());
  std::error_code error;
  if (written < 0)
    error = last_error();
  ::close(fd);
  return error;
}

bool take_others_access_away(const fs::path& path, std::error_code& error) {
  error.clear();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    error = last_error();
    return false;
  }
  if (S_ISLNK(info.st_mode) || (info.st_mode & 077) == 0)
    return false;
  if (::chmod(path.c_str(), info.st_mode & 0700) != 0) {
    error = last_error();
    return false;
  }
  return true;
}

std::error_code write_flushed_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0)
    return last_error();
  std::error_code error = make_descriptor_private(fd);
  if (!error)
    error = write_all(fd, content);
  if (!error && ::fsync(fd) != 0)
    error = last_error();
  if (::close(fd) != 0 && !error)
    error = last_error();
  return error;
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return last_error();
  return {};
}

void flush_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  FileIdentity identity;
  identity.device = static_cast<unsigned long long>(info.st_dev);
  identity.inode = static_cast<unsigned long long>(info.st_ino);
  identity.size = static_cast<unsigned long long>(info.st_size);
  identity.modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL +
                         static_cast<long long>(info.st_mtim.tv_nsec);
  return identity;
}

std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
  return error;
}

void copy_file_times(const fs::path& from, const fs::path& to) {
  struct stat info {};
  if (::stat(from.c_str(), &info) == 0) {
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, to.c_str(), times, 0);
  }
}

}  // namespace beaconry
