// Files with wide paths throughout. A file or folder under the user's
// profile (where everything of ours lives) inherits the profile's access:
// this user, the system and the administrators, nobody else, so "private"
// asks for nothing beyond that.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "platform/files.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace {

std::error_code error_of(DWORD error) {
  return {static_cast<int>(error), std::system_category()};
}

std::error_code last_error() {
  return error_of(::GetLastError());
}

// Another program (a virus scanner, the search indexer, a reader of ours)
// may hold the file open for a moment; Windows then refuses to replace it.
bool is_momentary(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

constexpr int kReplaceTries = 40;
constexpr auto kReplacePause = std::chrono::milliseconds(25);

HANDLE open_for_write(const fs::path& path, DWORD disposition, DWORD access) {
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

long long filetime_ns(const FILETIME& time) {
  ULARGE_INTEGER value;
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<long long>(value.QuadPart) * 100;
}

}  // namespace

std::error_code create_private_folder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error)
    return error;
  if (!fs::is_directory(folder, error))
    return error ? error : std::make_error_code(std::errc::not_a_directory);
  return {};
}

std::optional<fs::path> create_private_temp_folder(const std::string& prefix) {
  std::error_code error;
  const fs::path base = fs::temp_directory_path(error);
  if (error)
    return std::nullopt;
  // CreateDirectoryW fails on a name that exists: a clash just tries again.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 8; ++i)
      name.push_back(kLetters[random() % (sizeof(kLetters) - 1)]);
    const fs::path folder = base / name;
    if (::CreateDirectoryW(folder.c_str(), nullptr))
      return folder;
    if (::GetLastError() != ERROR_ALREADY_EXISTS)
      return std::nullopt;
  }
  return std::nullopt;
}

std::error_code create_private_file(const fs::path& path) {
  const HANDLE file = open_for_write(path, CREATE_ALWAYS, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE)
    return last_error();
  ::CloseHandle(file);
  return {};
}

std::FILE* open_private_append_file(const fs::path& path, std::error_code& error) {
  error.clear();
  std::FILE* file = ::_wfopen(path.c_str(), L"ab");
  if (file == nullptr)
    error = {errno, std::generic_category()};
  return file;
}

std::error_code append_in_one_write(const fs::path& path, std::string_view content) {
  // A handle opened for appending only writes each call at the end, whole.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return last_error();
  DWORD written = 0;
  std::error_code error;
  if (!::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr))
    error = last_error();
  ::CloseHandle(file);
  return error;
}

bool take_others_access_away(const fs::path& path, std::error_code& error) {
  error.clear();
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    error = last_error();
  return false;
}

std::error_code write_flushed_file(const fs::path& path, std::string_view content) {
  const HANDLE file = open_for_write(path, CREATE_ALWAYS, GENERIC_WRITE);
  if (file == INVALID_HANDLE_VALUE)
    return last_error();
  std::error_code error;
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0 && !error) {
    const DWORD chunk = static_cast<DWORD>(left > (1u << 30) ? (1u << 30) : left);
    DWORD written = 0;
    if (!::WriteFile(file, data, chunk, &written, nullptr)) {
      error = last_error();
      break;
    }
    data += written;
    left -= written;
  }
  if (!error && !::FlushFileBuffers(file))
    error = last_error();
  if (!::CloseHandle(file) && !error)
    error = last_error();
  return error;
}

std::error_code replace_file(const fs::path& from, const fs::path& to) {
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return {};
    const DWORD error = ::GetLastError();
    if (!is_momentary(error) || attempt >= kReplaceTries)
      return error_of(error);
    std::this_thread::sleep_for(kReplacePause);
  }
}

void flush_folder(const fs::path&) {
  // MOVEFILE_WRITE_THROUGH has already made the rename durable.
}

std::optional<FileIdentity> regular_file_identity(const fs::path& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  const bool read = ::GetFileInformationByHandle(file, &info) != 0;
  ::CloseHandle(file);
  if (!read || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  FileIdentity identity;
  identity.device = info.dwVolumeSerialNumber;
  identity.inode =
      (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  identity.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  identity.modified_ns = filetime_ns(info.ftLastWriteTime);
  return identity;
}

// The C++ library's copy_file refuses to overwrite here ("File exists").
std::error_code copy_file_replacing(const fs::path& from, const fs::path& to) {
  if (!::CopyFileW(from.c_str(), to.c_str(), FALSE))
    return last_error();
  return {};
}

void copy_file_times(const fs::path& from, const fs::path& to) {
  const HANDLE source = ::CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (source == INVALID_HANDLE_VALUE)
    return;
  FILETIME accessed{}, written{};
  const bool read = ::GetFileTime(source, nullptr, &accessed, &written) != 0;
  ::CloseHandle(source);
  if (!read)
    return;
  const HANDLE target = open_for_write(to, OPEN_EXISTING, FILE_WRITE_ATTRIBUTES);
  if (target == INVALID_HANDLE_VALUE)
    return;
  ::SetFileTime(target, nullptr, &accessed, &written);
  ::CloseHandle(target);
}

}  // namespace beaconry
