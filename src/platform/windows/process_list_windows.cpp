// Toolhelp's snapshot: every process the system lists, by its executable's
// file name ("obs64.exe").
#include <windows.h>

#include <tlhelp32.h>

#include "platform/process_list.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

// An empty list can also mean that the snapshot failed; callers cannot tell the two apart.
std::vector<RunningProcess> list_running_processes() {
  std::vector<RunningProcess> processes;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE)
    return processes;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set first.
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    // Process 0 is the system's idle entry, not a program.
    if (entry.th32ProcessID == 0 || entry.szExeFile[0] == L'\0')
      continue;
    processes.push_back(
        {static_cast<int>(entry.th32ProcessID), windows::from_wide(entry.szExeFile)});
  }
  ::CloseHandle(snapshot);
  return processes;
}

bool process_is_running(int pid) {
  if (pid <= 0)
    return false;
  const HANDLE process =
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr)
    return ::GetLastError() == ERROR_ACCESS_DENIED;  // there, but another user's
  // A process handle is signalled once the process ends, so a zero wait that times out means it
  // still runs. Opening it proves nothing: an ended process can be opened while somebody holds a
  // handle to it.
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

}  // namespace beaconry
