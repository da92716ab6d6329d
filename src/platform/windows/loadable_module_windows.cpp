/*
 * Loads a DLL and finds one exported name in it, answering with either an address or an error
 * text. A failed load is described by the system's own message, a missing name by a text built
 * here, and in that second case the module is unloaded again.
 */
#include <windows.h>

#include <string>

#include "platform/loadable_module.h"

namespace beaconry {

namespace {

// Must run straight after the failing call, since other system calls may overwrite the thread's
// last error.
std::string last_error_text() {
  const DWORD code = ::GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function expects the address of a pointer, hence the cast, and the
  // text it allocates is released with LocalFree.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (length > 0 && text != nullptr) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                           nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr,
                          nullptr);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
      out.pop_back();
  }
  if (text != nullptr)
    ::LocalFree(text);
  return out.empty() ? "Windows error " + std::to_string(code) : out;
}

}  // namespace

ModuleEntry open_module_entry(const std::filesystem::path& file, const char* name) {
  ModuleEntry entry;
  // The flag has the module's own dependencies looked for in its folder instead of the program's,
  // which Windows defines only for a full path.
  HMODULE module = ::LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    entry.error = last_error_text();
    return entry;
  }
  FARPROC address = ::GetProcAddress(module, name);
  if (address == nullptr) {
    entry.error = std::string(name) + " is not in " + file.string();
    ::FreeLibrary(module);
    return entry;
  }
  // The module stays loaded for the life of the process, as on Linux.
  entry.address = reinterpret_cast<void*>(address);
  return entry;
}

}  // namespace beaconry
