// HKCU\Software\Microsoft\Windows\CurrentVersion\Run: one REG_SZ value per
// program, its data the command Windows runs at log-on. The key is opened,
// never created (every profile has it), and only the one value is touched:
// the startup approval Task Manager keeps elsewhere is the operator's.
#include <windows.h>

#include "platform/logon_start.h"
#include "platform/windows/process_start.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RunKey {
  HKEY key = nullptr;
  LSTATUS status = ERROR_SUCCESS;
  explicit RunKey(REGSAM access) {
    status = ::RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, access, &key);
  }
  ~RunKey() {
    if (key != nullptr)
      ::RegCloseKey(key);
  }
  RunKey(const RunKey&) = delete;
  RunKey& operator=(const RunKey&) = delete;
};

std::string status_text(LSTATUS status) {
  return windows::error_text(static_cast<DWORD>(status));
}

}  // namespace

bool system_keeps_logon_starts() {
  return true;
}

LogonStartRead read_logon_start(const std::string& name) {
  LogonStartRead read;
  RunKey run(KEY_QUERY_VALUE);
  if (run.status != ERROR_SUCCESS) {
    read.error = status_text(run.status);
    return read;
  }
  const std::wstring value_name = windows::to_wide(name);
  // A command line is at most 32,767 characters; anything longer is not ours.
  constexpr DWORD kMaxBytes = 32768 * sizeof(wchar_t);
  DWORD type = 0;
  DWORD bytes = 0;
  LSTATUS status = ::RegQueryValueExW(run.key, value_name.c_str(), nullptr, &type, nullptr, &bytes);
  if (status == ERROR_FILE_NOT_FOUND)
    return read;
  if (status == ERROR_SUCCESS && (type != REG_SZ && type != REG_EXPAND_SZ)) {
    read.command = std::string();  // a value of another kind is no command of ours
    return read;
  }
  if (status != ERROR_SUCCESS || bytes > kMaxBytes) {
    read.error = status != ERROR_SUCCESS ? status_text(status) : "the value is too long";
    return read;
  }
  std::wstring data(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  status = ::RegQueryValueExW(run.key, value_name.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(data.data()), &bytes);
  if (status != ERROR_SUCCESS) {
    read.error = status_text(status);
    return read;
  }
  data.resize(wcsnlen(data.c_str(), bytes / sizeof(wchar_t)));
  read.command = windows::from_wide(data);
  return read;
}

std::string write_logon_start(const std::string& name, const std::string& command) {
  RunKey run(KEY_SET_VALUE);
  if (run.status != ERROR_SUCCESS)
    return status_text(run.status);
  const std::wstring value_name = windows::to_wide(name);
  const std::wstring data = windows::to_wide(command);
  const LSTATUS status = ::RegSetValueExW(run.key, value_name.c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()),
                                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  return status == ERROR_SUCCESS ? std::string() : status_text(status);
}

std::string remove_logon_start(const std::string& name) {
  RunKey run(KEY_SET_VALUE);
  if (run.status != ERROR_SUCCESS)
    return status_text(run.status);
  const LSTATUS status = ::RegDeleteValueW(run.key, windows::to_wide(name).c_str());
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
    return {};
  return status_text(status);
}

std::string logon_start_command(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments) {
  // The program always in quotes: a path with spaces would otherwise be
  // read as a program "C:\Users\First" with arguments.
  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& argument : arguments)
    line += L" " + windows::quote_argument(windows::to_wide(argument));
  return windows::from_wide(line);
}

}  // namespace beaconry
