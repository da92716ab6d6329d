#pragma once
// The running processes of this user's system, by executable name.
#include <string>
#include <vector>

namespace beaconry {

struct RunningProcess {
  int pid = 0;
  std::string name;  // the executable's name, as the system reports it
};

// Processes whose name cannot be read are left out.
std::vector<RunningProcess> list_running_processes();

// False once `pid` has ended, also while it waits to be reaped.
bool process_is_running(int pid);

}  // namespace beaconry
