// CreateProcessW with a command line quoted the way CommandLineToArgvW and
// the C runtime split it again.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstring>

#include "platform/environment.h"
#include "platform/process.h"
#include "platform/thread_start.h"
#include "platform/windows/process_start.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

namespace fs = std::filesystem;

namespace windows {

std::wstring quote_argument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  for (auto at = argument.begin();; ++at) {
    std::size_t backslashes = 0;
    while (at != argument.end() && *at == L'\\') {
      ++at;
      ++backslashes;
    }
    if (at == argument.end()) {
      // Doubled, so the closing quote stays a quote.
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*at == L'"') {
      // Twice the run plus one: the pairs read back as the backslashes, the odd one escapes the
      // quote. One backslash before a quote is written as three and then the quote.
      quoted.append(backslashes * 2 + 1, L'\\');
      quoted.push_back(*at);
    } else {
      quoted.append(backslashes, L'\\');
      quoted.push_back(*at);
    }
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& argument : argv) {
    if (!line.empty())
      line.push_back(L' ');
    line += quote_argument(to_wide(argument));
  }
  return line;
}

// Inheritable, because the child receives it as a standard handle.
HANDLE null_device(bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  return ::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
}

// Handles given in the options stay the caller's to close; only the NUL handles opened here are
// closed here, after the start has been tried. On failure the process handle is null and both the
// text and the error code are set.
StartedProcess start_process(const std::vector<std::string>& argv, const StartOptions& options) {
  StartedProcess started;
  if (argv.empty()) {
    started.error = "No program given";
    return started;
  }
  fs::path program = fs::path(to_wide(argv[0]));
  // Only the file to run is resolved; the command line keeps argv[0] as it was given. A name not
  // found on the path is tried as it stands.
  if (options.search_path && !program.has_parent_path()) {
    if (auto found = find_on_path(argv[0]))
      program = *found;
  }
  // Not const: CreateProcessW may write into the command line's buffer.
  std::wstring line = command_line(argv);
  const std::wstring application = program.wstring();
  const HANDLE in = options.input != nullptr ? options.input : null_device(false);
  const HANDLE out = options.output != nullptr ? options.output : null_device(true);
  STARTUPINFOEXW info{};
  info.StartupInfo.cb = sizeof(info);
  info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  info.StartupInfo.hStdInput = in;
  info.StartupInfo.hStdOutput = out;
  info.StartupInfo.hStdError = out;
  // Only the three standard handles are passed on, whatever else of ours
  // happens to be inheritable at this moment.
  HANDLE passed[3] = {in, out, out};
  // A handle may not appear twice in the list. Output and error share one, so different input and
  // output give 2, and one handle for everything gives 1.
  const DWORD passed_count = out == in ? 1 : (passed[1] == passed[2] ? 2 : 3);
  // The first call is meant to fail; it only reports how many bytes the list needs.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  // The attribute list refers to this buffer and to the passed array, so both must outlive
  // CreateProcessW and the list's deletion.
  std::vector<unsigned char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  bool listed = ::InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, passed,
                                            passed_count * sizeof(HANDLE), nullptr, nullptr);
  info.lpAttributeList = listed ? list : nullptr;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW |
                (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) | options.extra_flags;
  const std::wstring folder = options.working_dir.wstring();
  PROCESS_INFORMATION process{};
  const BOOL ok =
      ::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                       folder.empty() ? nullptr : folder.c_str(), &info.StartupInfo, &process);
  // Read at once, before the cleanup calls below can replace it.
  const DWORD error = ok ? 0 : ::GetLastError();
  if (listed)
    ::DeleteProcThreadAttributeList(list);
  if (options.input == nullptr)
    ::CloseHandle(in);
  if (options.output == nullptr)
    ::CloseHandle(out);
  if (!ok) {
    started.error = error_text(error);
    started.system_error = error;
    return started;
  }
  ::CloseHandle(process.hThread);
  started.process = process.hProcess;
  started.pid = static_cast<int>(process.dwProcessId);
  return started;
}

}  // namespace windows

// Feeds the input to the program, closes the pipe so that it sees the end of its input, and only
// then waits for it, without a time limit. Waiting before the close would hang on a program that
// reads to the end. The program's output goes to NUL.
ProcessOutcome run_with_input(const std::vector<std::string>& argv, const std::string& input) {
  ProcessOutcome outcome;
  // Both ends start out inheritable, then the write end is withdrawn: a child holding it would
  // never see its own input end.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
    outcome.error = windows::last_error_text();
    return outcome;
  }
  ::SetHandleInformation(write_end, HANDLE_FLAG_INHERIT, 0);
  windows::StartOptions options;
  options.input = read_end;
  options.search_path = true;
  // Our copy of the read end is closed right after the start, so that writing to a program that
  // has already exited fails instead of blocking on a full pipe.
  const windows::StartedProcess started = windows::start_process(argv, options);
  ::CloseHandle(read_end);
  if (started.process == nullptr) {
    ::CloseHandle(write_end);
    outcome.error = started.error;
    return outcome;
  }
  outcome.started = true;
  const char* data = input.data();
  std::size_t left = input.size();
  DWORD write_error = 0;
  // At most 64 KiB a call, moving on by what was really written: 150,000 bytes go as 65,536,
  // 65,536 and 18,928 when each write is complete.
  while (left > 0) {
    DWORD written = 0;
    if (!::WriteFile(write_end, data, static_cast<DWORD>(left > 65536 ? 65536 : left), &written,
                     nullptr)) {
      write_error = ::GetLastError();
      break;
    }
    data += written;
    left -= written;
  }
  ::CloseHandle(write_end);
  ::WaitForSingleObject(started.process, INFINITE);
  // Starts at 1 so that an exit code that cannot be read counts as a failure.
  DWORD code = 1;
  ::GetExitCodeProcess(started.process, &code);
  ::CloseHandle(started.process);
  outcome.exit_code = static_cast<int>(code);
  // A program that fails before reading its input breaks the pipe: its own
  // failure is the one to report.
  if (write_error != 0 && outcome.exit_code == 0)
    outcome.error = windows::error_text(write_error);
  return outcome;
}

// Returns an empty string once the program has started and the error text otherwise. Nothing waits
// for it, and closing its handle does not end it.
std::string spawn_detached(const std::vector<std::string>& argv, const fs::path& working_dir) {
  windows::StartOptions options;
  options.search_path = true;
  options.working_dir = working_dir;
  // Its own process group, and out of any job of ours: it outlives us.
  options.extra_flags = CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
  windows::StartedProcess started = windows::start_process(argv, options);
  // Access denied is how a job refuses breakaway, so only that error earns a second try; if it had
  // another cause, the retry reports it.
  if (started.process == nullptr && started.system_error == ERROR_ACCESS_DENIED) {
    options.extra_flags = CREATE_NEW_PROCESS_GROUP;  // a job that allows no breakaway
    started = windows::start_process(argv, options);
  }
  if (started.process == nullptr)
    return started.error;
  ::CloseHandle(started.process);
  return {};
}

ChannelProcessStart spawn_with_channel(const std::vector<std::string>&, const fs::path&) {
  ChannelProcessStart start;
  start.error = "a program cannot be given a channel on its descriptors 3 and 4 on Windows";
  return start;
}

// A name with a folder is tried only there, others in each PATH folder in turn. The name as
// written comes first, then, if it has no extension, each PATHEXT ending: with ".COM;.EXE", tool
// is tried as tool, tool.COM and tool.EXE before the next folder.
std::optional<fs::path> find_on_path(const std::string& name) {
  const fs::path given = fs::path(windows::to_wide(name));
  std::vector<std::wstring> extensions = {L""};
  if (!given.has_extension()) {
    const std::string pathext = env_value("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
    std::size_t start = 0;
    // The last piece has no semicolon after it; its end is the string's size, and the step past
    // that ends the loop. Empty pieces are skipped.
    while (start <= pathext.size()) {
      std::size_t end = pathext.find(';', start);
      if (end == std::string::npos)
        end = pathext.size();
      if (end > start)
        extensions.push_back(windows::to_wide(pathext.substr(start, end - start)));
      start = end + 1;
    }
  }
  auto runnable = [&](const fs::path& base) -> std::optional<fs::path> {
    for (const auto& extension : extensions) {
      fs::path candidate = base;
      candidate += extension;
      // With an error code, a folder that cannot be read counts as no match instead of throwing.
      std::error_code ec;
      if (fs::is_regular_file(candidate, ec))
        return candidate;
    }
    return std::nullopt;
  };
  if (given.has_parent_path())
    return runnable(given);
  const std::string dirs = env_value("PATH").value_or("");
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(';', start);
    if (end == std::string::npos)
      end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // An empty entry joined with the name would mean the current folder, so it is skipped.
    if (!dir.empty()) {
      if (auto found = runnable(fs::path(windows::to_wide(dir)) / given))
        return found;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Falls back to the current folder, not a file, when the system gives no name.
fs::path current_executable_path() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return fs::current_path();
    // A cut-off path reports the full buffer size, so only a smaller length is complete. Otherwise
    // the buffer doubles: 260, 520, 1,040 characters.
    if (length < path.size()) {
      path.resize(length);
      return fs::path(path);
    }
    path.resize(path.size() * 2);
  }
}

int current_process_id() {
  return static_cast<int>(::GetCurrentProcessId());
}

void prepare_standard_descriptors() {
  // A program started without a console (from the Start menu, at log-on)
  // has no standard streams: they point at NUL, so nothing of ours lands on
  // a number the log file is given later.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) == -1) {
      const int null_fd = ::_wopen(L"NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
      // The runtime gives out the lowest free number, so NUL often lands on fd itself; closing it
      // then would undo the work.
      if (null_fd >= 0 && null_fd != fd) {
        ::_dup2(null_fd, fd);
        ::_close(null_fd);
      }
    }
  }
}

}  // namespace beaconry
