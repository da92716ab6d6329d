#include "platform/console.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

void write_standard_error(std::string_view text) {
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE)
    return;
  // A console shows UTF-16 correctly whatever its code page; a file or a
  // pipe gets the UTF-8 bytes as they are.
  DWORD mode = 0;
  if (::GetConsoleMode(error, &mode)) {
    const std::wstring wide = windows::to_wide(text);
    DWORD written = 0;
    ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(left > 65536 ? 65536 : left);
    if (!::WriteFile(error, data, chunk, &written, nullptr) || written == 0)
      return;
    data += written;
    left -= written;
  }
}

}  // namespace beaconry
