#pragma once
// A fresh folder under /tmp for one test, removed afterwards.
#include <filesystem>
#include <string>

namespace beaconry::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// Path of a file under tests/fixtures.
std::filesystem::path fixture_path(const std::string& name);

}  // namespace beaconry::testing
