#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_list.h"

namespace beaconry {

namespace {

// A process that has exited but is not yet reaped (state Z or X) still has
// its /proc entry; it is not running.
bool has_exited(const std::filesystem::path& proc_entry) {
  std::ifstream stat(proc_entry / "stat");
  std::string line;
  if (!stat || !std::getline(stat, line))
    return true;
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size())
    return true;
  const char state = line[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace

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
    if (has_exited(it->path()))
      continue;
    processes.push_back({std::atoi(entry.c_str()), name});
  }
  return processes;
}

bool process_is_running(int pid) {
  return pid > 0 && !has_exited(std::filesystem::path("/proc") / std::to_string(pid));
}

}  // namespace beaconry
