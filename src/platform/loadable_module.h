#pragma once
// Code opened at run time: a shared object found by its file and one entry
// point in it, looked up by name.
#include <filesystem>
#include <string>

namespace beaconry {

struct ModuleEntry {
  void* address = nullptr;  // the entry point; null when the module or the name failed
  std::string error;        // why, in the loader's words, when address is null
};

// Opens `file` with every symbol bound now (a missing library fails here,
// not at the first call) and finds `name` in it. The module stays loaded for
// the life of the process: a toolkit's exit handlers must find their code.
ModuleEntry open_module_entry(const std::filesystem::path& file, const char* name);

}  // namespace beaconry
