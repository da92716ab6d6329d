#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_list.h"

namespace beaconry {

std::vector<RunningProcess> list_running_processes() {
  std::vector<RunningProcess> processes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // comm is the executable's name (up to 15 bytes), readable for every process.
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty())
      continue;
    processes.push_back({std::atoi(entry.c_str()), name});
  }
  return processes;
}

}  // namespace beaconry
