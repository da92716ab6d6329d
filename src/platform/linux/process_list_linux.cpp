#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/linux/proc_table.h"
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

// The real user id from the "Uid:" line of status (real, effective, saved,
// file system); a process that cannot be read belongs to nobody we know.
std::optional<unsigned> real_uid(const std::filesystem::path& proc_entry) {
  std::ifstream status(proc_entry / "status");
  std::string line;
  while (status && std::getline(status, line)) {
    if (line.rfind("Uid:", 0) != 0)
      continue;
    std::istringstream fields(line.substr(4));
    unsigned long uid = 0;
    if (fields >> uid)
      return static_cast<unsigned>(uid);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<RunningProcess> list_processes_in(const std::filesystem::path& table, unsigned owner) {
  std::vector<RunningProcess> processes;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(table, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.empty() || entry.find_first_not_of("0123456789") != std::string::npos)
      continue;
    // comm is the executable's name (up to 15 bytes), readable for every process.
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.empty())
      continue;
    if (real_uid(it->path()) != owner)
      continue;
    if (has_exited(it->path()))
      continue;
    processes.push_back({std::atoi(entry.c_str()), name});
  }
  return processes;
}

std::vector<RunningProcess> list_running_processes() {
  // Another user's OBS on the same machine is not ours to wait for or close.
  return list_processes_in("/proc", static_cast<unsigned>(::getuid()));
}

bool process_is_running(int pid) {
  return pid > 0 && !has_exited(std::filesystem::path("/proc") / std::to_string(pid));
}

}  // namespace beaconry
