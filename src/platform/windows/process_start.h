#pragma once
// Starting a program with CreateProcessW, for process.cpp and browser.cpp.
#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace beaconry::windows {

// One argument as the C runtime's parser reads it back unchanged.
std::wstring quote_argument(const std::wstring& argument);
std::wstring command_line(const std::vector<std::string>& argv);

struct StartOptions {
  HANDLE input = nullptr;   // inheritable; NUL when null
  HANDLE output = nullptr;  // standard output and error; NUL when null
  bool search_path = false;
  std::filesystem::path working_dir;
  DWORD extra_flags = 0;
};

struct StartedProcess {
  HANDLE process = nullptr;  // the caller closes it
  int pid = -1;
  std::string error;
  DWORD system_error = 0;  // GetLastError of a failed start
};

StartedProcess start_process(const std::vector<std::string>& argv, const StartOptions& options);

}  // namespace beaconry::windows
