#include <dlfcn.h>

#include "platform/loadable_module.h"

namespace beaconry {

ModuleEntry open_module_entry(const std::filesystem::path& file, const char* name) {
  ModuleEntry entry;
  // RTLD_NODELETE: a handle closed after a failed lookup leaves what the
  // module registered (its toolkit's exit handlers) mapped.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    const char* why = dlerror();
    entry.error = why != nullptr ? why : "the loader gave no reason";
    return entry;
  }
  dlerror();
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    const char* why = dlerror();
    entry.error = why != nullptr ? why : std::string(name) + " is not in " + file.string();
    dlclose(handle);
    return entry;
  }
  // The handle is kept on purpose: the module lives as long as the process.
  entry.address = address;
  return entry;
}

}  // namespace beaconry
