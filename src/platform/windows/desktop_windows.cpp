#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/desktop.h"
#include "platform/desktop_hooks.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

std::string platform_open_url(const std::string& url) {
  if (const auto command = env_value("ORVANE_OPEN_URL_COMMAND"))
    return spawn_detached({*command, url});
  const std::wstring wide = windows::to_wide(url);
  // Above 32 is success; the rest are the old error numbers, which
  // GetLastError repeats.
  const auto rc = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32)
    return {};
  return windows::last_error_text();
}

namespace {

// Another program may hold the clipboard for a moment (a clipboard manager
// reading what was just copied): a few short tries.
bool open_clipboard() {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (::OpenClipboard(nullptr))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace

ClipboardOutcome platform_copy_text(const std::string& text) {
  ClipboardOutcome outcome;
  outcome.supported = true;
  if (const ClipboardWriter writer = installed_clipboard_writer()) {
    outcome.tool = "desktop";
    outcome.started = true;
    outcome.exit_code = writer(text) ? 0 : 1;
    return outcome;
  }
  outcome.tool = "Windows clipboard";
  const std::wstring wide = windows::to_wide(text);
  const std::size_t bytes = (wide.size() + 1) * sizeof(wchar_t);
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (memory == nullptr) {
    outcome.error = windows::last_error_text();
    return outcome;
  }
  void* target = ::GlobalLock(memory);
  if (target != nullptr) {
    std::memcpy(target, wide.c_str(), bytes);
    ::GlobalUnlock(memory);
  }
  if (target == nullptr || !open_clipboard()) {
    outcome.error = windows::last_error_text();
    ::GlobalFree(memory);
    return outcome;
  }
  outcome.started = true;
  ::EmptyClipboard();
  if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
    outcome.error = windows::last_error_text();
    ::GlobalFree(memory);  // still ours: the clipboard did not take it
    outcome.exit_code = 1;
  } else {
    outcome.exit_code = 0;
  }
  ::CloseClipboard();
  return outcome;
}

}  // namespace beaconry
