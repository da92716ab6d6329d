// The wide environment, so that a value outside the ANSI code page (a user
// name in a profile path) arrives whole.
#include <stdlib.h>

#include "platform/environment.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

std::optional<std::string> env_value(const std::string& name) {
  const std::wstring wide_name = windows::to_wide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    if (length == 0)
      return std::nullopt;
    if (length < value.size()) {
      value.resize(length);
      return windows::from_wide(value);
    }
    value.resize(length);
  }
}

void set_env_value(const std::string& name, const std::string& value, bool replace) {
  if (!replace && env_value(name))
    return;
  // _wputenv_s changes the C runtime's copy and the system's together.
  ::_wputenv_s(windows::to_wide(name).c_str(), windows::to_wide(value).c_str());
}

void unset_env_value(const std::string& name) {
  ::_wputenv_s(windows::to_wide(name).c_str(), L"");
}

}  // namespace beaconry
