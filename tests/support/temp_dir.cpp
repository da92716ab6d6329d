#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/files.h"

namespace beaconry::testing {

TempDir::TempDir() {
  const auto folder = create_private_temp_folder("beaconry-test-");
  if (!folder)
    throw std::runtime_error("could not make a temporary folder");
  path_ = *folder;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::filesystem::path fixture_path(const std::string& name) {
  return std::filesystem::path(ORVANE_TEST_DIR) / "fixtures" / name;
}

}  // namespace beaconry::testing
