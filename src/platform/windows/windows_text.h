#pragma once
// UTF-8 (everything the program holds) to and from UTF-16 (every wide Win32
// call), and the system's own sentence for an error number.
#include <windows.h>

#include <string>
#include <string_view>

namespace beaconry::windows {

std::wstring to_wide(std::string_view text);
std::string from_wide(std::wstring_view text);
// FormatMessageW's text for `error` (GetLastError's number), without the
// trailing line break; "error N" when the system has none.
std::string error_text(DWORD error);
inline std::string last_error_text() {
  return error_text(::GetLastError());
}

}  // namespace beaconry::windows
