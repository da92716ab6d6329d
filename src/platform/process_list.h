#pragma once
// The running processes of the user this program runs as, by executable name.
#include <string>
#include <vector>

namespace beaconry {

struct RunningProcess {
  int pid = 0;
  std::string name;  // the executable's name, as the system reports it
};

// Other users' processes, and those whose name or owner cannot be read, are
// left out.
std::vector<RunningProcess> list_running_processes();

// False once `pid` has ended, also while it waits to be reaped.
bool process_is_running(int pid);

}  // namespace beaconry
