#include "app/front_end.h"

#include <system_error>

#include "platform/loadable_module.h"
#include "platform/process.h"

#ifndef ORVANE_FRONT_END_LIBDIR
#define ORVANE_FRONT_END_LIBDIR "lib/orvane-beaconry"
#endif

namespace beaconry {

std::vector<std::filesystem::path> front_end_module_candidates(const std::filesystem::path& program,
                                                               const std::string& module_file) {
  const std::filesystem::path bin = program.parent_path();
  return {bin / module_file, bin.parent_path() / ORVANE_FRONT_END_LIBDIR / module_file};
}

FrontEndModule load_front_end(const std::string& module_file, const char* entry_name) {
  FrontEndModule module;
  for (const auto& candidate :
       front_end_module_candidates(current_executable_path(), module_file)) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(candidate, ec))
      continue;
    module.installed = true;
    module.file = candidate;
    ModuleEntry opened = open_module_entry(candidate, entry_name);
    module.entry = opened.address;
    module.error = std::move(opened.error);
    break;
  }
  return module;
}

}  // namespace beaconry
