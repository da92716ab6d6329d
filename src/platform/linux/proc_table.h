#pragma once
// Reading the process table of /proc (or a folder laid out like it).
#include <filesystem>
#include <vector>

#include "platform/process_list.h"

namespace beaconry {

// The running processes under `table` whose real user id is `owner`.
std::vector<RunningProcess> list_processes_in(const std::filesystem::path& table, unsigned owner);

}  // namespace beaconry
