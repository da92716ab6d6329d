// Windows: the browsers' App Paths entries (the installers' own record of
// where they put the program), then their usual install folders.
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/browser.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/windows/registry.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

namespace {

namespace fs = std::filesystem;

struct BrowserKind {
  const char* name;
  const wchar_t* app_path_name;               // under ...\CurrentVersion\App Paths
  std::vector<const char*> install_suffixes;  // under each install root
};

bool browser_file_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> app_path(const wchar_t* exe_name) {
  const std::wstring key =
      std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\") + exe_name;
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    if (auto value = windows::read_registry_string(root, key, L"")) {
      std::wstring path = *value;
      if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
      if (browser_file_exists(path))
        return fs::path(path);
    }
  }
  return std::nullopt;
}

// %ProgramFiles%, %ProgramFiles(x86)% and %LOCALAPPDATA% (a per-user install).
std::vector<fs::path> install_roots() {
  std::vector<fs::path> roots;
  for (const char* variable : {"ProgramFiles", "ProgramFiles(x86)", "LOCALAPPDATA"}) {
    if (auto value = env_value(variable))
      roots.emplace_back(windows::to_wide(*value));
  }
  return roots;
}

HANDLE open_browser(int pid, DWORD access) {
  return pid > 0 ? ::OpenProcess(access, FALSE, static_cast<DWORD>(pid)) : nullptr;
}

}  // namespace

std::vector<BrowserCandidate> find_browsers(const std::optional<std::string>& override_path) {
  std::vector<BrowserCandidate> found;
  if (override_path && !override_path->empty()) {
    fs::path path(windows::to_wide(*override_path));
    if (!path.has_parent_path()) {
      if (auto on_path = find_on_path(*override_path))
        path = *on_path;
    }
    if (browser_file_exists(path))
      found.push_back({"ORVANE_BROWSER", path});
    return found;
  }
  const BrowserKind kinds[] = {
      {"Google Chrome", L"chrome.exe", {"Google/Chrome/Application/chrome.exe"}},
      {"Microsoft Edge", L"msedge.exe", {"Microsoft/Edge/Application/msedge.exe"}},
      {"Chromium", nullptr, {"Chromium/Application/chrome.exe"}},
  };
  const auto roots = install_roots();
  for (const BrowserKind& kind : kinds) {
    std::optional<fs::path> chosen;
    if (kind.app_path_name != nullptr)
      chosen = app_path(kind.app_path_name);
    for (const auto& root : roots) {
      for (std::size_t i = 0; !chosen && i < kind.install_suffixes.size(); ++i) {
        const fs::path candidate = root / kind.install_suffixes[i];
        if (browser_file_exists(candidate))
          chosen = candidate;
      }
    }
    if (chosen)
      found.push_back({kind.name, *chosen});
  }
  return found;
}

std::optional<int> browser_process_exited(int pid) {
  const HANDLE process = open_browser(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
  if (process == nullptr)
    return -1;  // gone, or never ours
  std::optional<int> code;
  DWORD exit_code = 0;
  if (::WaitForSingleObject(process, 0) == WAIT_OBJECT_0 &&
      ::GetExitCodeProcess(process, &exit_code))
    code = static_cast<int>(exit_code);
  ::CloseHandle(process);
  return code;
}

bool wait_browser_process(int pid, std::chrono::milliseconds limit) {
  const HANDLE process = open_browser(pid, SYNCHRONIZE);
  if (process == nullptr)
    return true;
  const bool ended =
      ::WaitForSingleObject(process, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

void kill_browser_process(int pid) {
  const HANDLE process = open_browser(pid, PROCESS_TERMINATE | SYNCHRONIZE);
  if (process == nullptr)
    return;
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
  }
  ::CloseHandle(process);
}

bool browser_needs_no_sandbox() {
  return false;
}

}  // namespace beaconry
