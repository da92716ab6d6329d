#include <string>

#include "platform/thread_name.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

void name_this_thread(const char* name) {
  // SetThreadDescription is Windows 10 1607 and later: looked up, not linked.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr)
    set_description(::GetCurrentThread(),
                    windows::to_wide(std::string(name).substr(0, 15)).c_str());
}

}  // namespace beaconry
