// The Windows implementations of the platform calls, run under Wine: the
// Credential Manager, the Run key, files replaced while open, sockets and
// the command-line quoting.
#include <winsock2.h>

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/tray/start_at_logon.h"
#include "platform/desktop.h"
#include "platform/desktop_style.h"
#include "platform/display.h"
#include "platform/files.h"
#include "platform/installed_programs.h"
#include "platform/local_time.h"
#include "platform/logon_start.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "platform/windows/credential_manager_backend.h"
#include "platform/windows/process_start.h"
#include "platform/windows/registry.h"
#include "platform/windows/windows_text.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Each test's own service name, so that parallel runs share no entry.
std::string unique_service(const char* what) {
  return std::string("orvane-test-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(WindowsCredentials, StoresReadsReplacesAndRemovesBySecretAndAccount) {
  CredentialManagerBackend store;
  const std::string service = unique_service("credentials");
  ASSERT_TRUE(store.availability().ok());
  EXPECT_EQ(store.lookup(service, "Main/youtube").status, CredentialStatus::kNotFound);
  EXPECT_EQ(store.remove(service, "Main/youtube").status, CredentialStatus::kNotFound);

  const std::string key = "k\xC3\xA9y-\xE2\x82\xAC-1";  // non-ASCII survives as UTF-8
  ASSERT_TRUE(store.store(service, "Main/youtube", key).ok());
  ASSERT_TRUE(store.store(service, "Main/facebook", "other").ok());
  EXPECT_EQ(store.lookup(service, "Main/youtube").value, key);
  ASSERT_TRUE(store.store(service, "Main/youtube", "k2").ok());
  EXPECT_EQ(store.lookup(service, "Main/youtube").value, "k2");
  EXPECT_EQ(store.lookup(service, "Main/facebook").value, "other");

  EXPECT_TRUE(store.remove(service, "Main/youtube").ok());
  EXPECT_EQ(store.lookup(service, "Main/youtube").status, CredentialStatus::kNotFound);
  EXPECT_EQ(store.lookup(service, "Main/facebook").value, "other");
  EXPECT_TRUE(store.remove(service, "Main/facebook").ok());
}

TEST(WindowsCredentials, TheDocumentedLimitIsKeptWithASentenceAndNothingChanges) {
  CredentialManagerBackend store;
  const std::string service = unique_service("limit");
  const std::string largest(kCredentialManagerMaxSecretBytes, 'a');
  ASSERT_TRUE(store.store(service, "token", largest).ok());
  EXPECT_EQ(store.lookup(service, "token").value, largest);

  const std::string secret = "s3cr3t" + std::string(kCredentialManagerMaxSecretBytes, 'b');
  const CredentialOutcome refused = store.store(service, "token", secret);
  EXPECT_EQ(refused.status, CredentialStatus::kFailed);
  EXPECT_EQ(refused.error, "The secret is " + std::to_string(secret.size()) +
                               " bytes long; Windows Credential Manager keeps at most 2560 "
                               "bytes.");
  EXPECT_EQ(refused.error.find("s3cr3t"), std::string::npos);
  EXPECT_EQ(store.lookup(service, "token").value, largest);
  EXPECT_TRUE(store.remove(service, "token").ok());
}

TEST(WindowsLogonStart, TheRunValueIsWrittenOnceQuotedAndRemoved) {
  ASSERT_TRUE(system_keeps_logon_starts());
  const std::string name = unique_service("run");
  const fs::path program = L"C:\\Program Files\\Orvane \u00e9\\orvane-beaconry.exe";
  const OkMessage on = sync_logon_start_value(name, program, true);
  EXPECT_EQ(on.message, "Orvane Beaconry will start with Windows, in the tray.");
  EXPECT_TRUE(on.ok);
  const std::string expected =
      "\"C:\\Program Files\\Orvane \xC3\xA9\\orvane-beaconry.exe\" --minimized";
  EXPECT_EQ(read_logon_start(name).command, expected);

  // A value of another program's path is repaired; the same one stays.
  ASSERT_EQ(write_logon_start(name, "\"C:\\old\\orvane-beaconry.exe\" --minimized"), "");
  EXPECT_TRUE(sync_logon_start_value(name, program, true).ok);
  EXPECT_EQ(read_logon_start(name).command, expected);

  const OkMessage off = sync_logon_start_value(name, program, false);
  EXPECT_EQ(off.message, "Orvane Beaconry will no longer start with Windows.");
  EXPECT_TRUE(off.ok);
  const LogonStartRead gone = read_logon_start(name);
  EXPECT_EQ(gone.command, std::nullopt);
  EXPECT_EQ(gone.error, "");
  EXPECT_TRUE(sync_logon_start_value(name, program, false).ok);  // nothing there is fine
}

TEST(WindowsLogonStart, ADevelopmentBuildNeverRegistersItself) {
  const OkMessage result = sync_start_with_windows(true);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.message, "Start with Windows is only registered by the installed app.");
}

TEST(WindowsFiles, ReplaceGoesOverAnExistingFileAndWaitsForAReaderToLetGo) {
  TempDir dir;
  const fs::path target = dir.path() / L"profiles \u00e9.json";
  testing::write_file(target, "old");
  testing::write_file(dir / "new.part", "new");
  ASSERT_FALSE(replace_file(dir / "new.part", target));
  EXPECT_EQ(testing::read_file(target), "new");

  // An open handle blocks the replacement: one held for longer than the
  // brief retry fails it and changes nothing; one let go meanwhile does not.
  testing::write_file(dir / "newer.part", "newer");
  HANDLE reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(replace_file(dir / "newer.part", target));
  ::CloseHandle(reader);
  EXPECT_EQ(testing::read_file(target), "new");
  EXPECT_EQ(testing::read_file(dir / "newer.part"), "newer");

  reader = ::CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::error_code replaced = std::make_error_code(std::errc::interrupted);
  std::thread replacing([&] { replaced = replace_file(dir / "newer.part", target); });
  ::CloseHandle(reader);
  replacing.join();
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_EQ(testing::read_file(target), "newer");
}

TEST(WindowsFiles, IdentityTellsFilesApartAndSeesAReplacement) {
  TempDir dir;
  testing::write_file(dir / "a", "same");
  testing::write_file(dir / "b", "same");
  const auto a = regular_file_identity(dir / "a");
  const auto b = regular_file_identity(dir / "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->inode, 0u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(regular_file_identity(dir / "a"), a);
  ASSERT_FALSE(replace_file(dir / "b", dir / "a"));
  EXPECT_NE(regular_file_identity(dir / "a"), a);
  EXPECT_EQ(regular_file_identity(dir.path()), std::nullopt);  // a folder is no regular file
}

TEST(WindowsFiles, CopyReplacesAnExistingFile) {
  TempDir dir;
  testing::write_file(dir / "from", "new");
  testing::write_file(dir / "to", "old");
  EXPECT_FALSE(copy_file_replacing(dir / "from", dir / "to"));
  EXPECT_EQ(testing::read_file(dir / "to"), "new");
}

TEST(WindowsSockets, AListenerIsExclusiveAndFailuresCarryPosixNumbers) {
  std::vector<SocketAddress> addresses;
  ASSERT_EQ(resolve_stream_addresses("127.0.0.1", 0, true, addresses), "");
  ASSERT_FALSE(addresses.empty());
  const int listener = listen_on(addresses[0], 0, true);
  ASSERT_GE(listener, 0);
  const auto bound = local_address(listener);
  ASSERT_TRUE(bound);
  const int port = address_port(*bound);

  errno = 0;
  EXPECT_EQ(listen_on(*bound, 0, false), -1);
  EXPECT_EQ(errno, EADDRINUSE);

  // connect_within only tries: its connection is closed at once.
  EXPECT_EQ(connect_within(*bound, std::chrono::seconds(5)), 0);
  const int probed = accept_connection(listener);
  ASSERT_GE(probed, 0);
  char byte = 0;
  EXPECT_EQ(receive_bytes(probed, &byte, 1, true), 0);
  close_socket(probed);

  const SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(client, INVALID_SOCKET);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(bound->bytes.data()),
                      static_cast<int>(bound->length)),
            0);
  const int accepted = accept_connection(listener);
  ASSERT_GE(accepted, 0);
  errno = 0;
  EXPECT_EQ(receive_bytes(accepted, &byte, 1, false), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(::send(client, "x", 1, 0), 1);
  ASSERT_TRUE(wait_for_socket(accepted, SocketWait::kReadable, std::chrono::seconds(5)));
  EXPECT_EQ(receive_bytes(accepted, &byte, 1, false), 1);  // the socket still blocks after
  EXPECT_EQ(byte, 'x');
  // A blocking receive that runs out of its time says so as on Linux.
  set_receive_timeout(accepted, std::chrono::milliseconds(50));
  errno = 0;
  EXPECT_EQ(receive_bytes(accepted, &byte, 1, true), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  std::string host;
  int peer_port = 0;
  const auto peer = peer_address(accepted);
  ASSERT_TRUE(peer && numeric_host_and_port(*peer, host, peer_port));
  EXPECT_EQ(host, "127.0.0.1");
  ::closesocket(client);
  close_socket(accepted);
  close_socket(listener);

  std::vector<SocketAddress> closed;
  ASSERT_EQ(resolve_stream_addresses("127.0.0.1", port, false, closed), "");
  EXPECT_EQ(connect_within(closed[0], std::chrono::seconds(5)), ECONNREFUSED);
}

// What the C runtime and CommandLineToArgvW read back is what was passed.
TEST(WindowsProcesses, ArgumentsSurviveTheCommandLine) {
  const std::vector<std::string> argv = {"C:\\Program Files\\p.exe",
                                         "",
                                         "plain",
                                         "two words",
                                         "say \"hi\"",
                                         "C:\\dir\\",
                                         "C:\\dir with space\\",
                                         "back\\\\\"slash",
                                         "tab\there",
                                         "\xC3\xA9t\xC3\xA9"};
  const std::wstring line = windows::command_line(argv);
  int count = 0;
  LPWSTR* split = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(count, static_cast<int>(argv.size()));
  for (int i = 0; i < count; ++i)
    EXPECT_EQ(windows::from_wide(split[i]), argv[i]) << i;
  ::LocalFree(split);
}

TEST(WindowsProcesses, RunWithInputReportsTheExitCodeAndAMissingProgram) {
  const ProcessOutcome ran = run_with_input({"cmd.exe", "/c", "exit 3"}, "ignored input");
  EXPECT_TRUE(ran.started) << ran.error;
  EXPECT_EQ(ran.exit_code, 3);
  const ProcessOutcome missing = run_with_input({"no-such-program-here.exe"}, "");
  EXPECT_FALSE(missing.started);
  EXPECT_FALSE(missing.error.empty());
  EXPECT_NE(spawn_detached({"no-such-program-here.exe"}), "");
  EXPECT_TRUE(find_on_path("cmd"));  // through PATHEXT
  EXPECT_EQ(current_executable_path().extension(), ".exe");
}

TEST(WindowsPrograms, ObsIsLookedForInTheProgramFoldersTheSystemNames) {
  testing::EnvGuard env;
  env.set("ProgramFiles", "D:\\Programme");
  env.set("ProgramFiles(x86)", "D:\\Programme (x86)");
  EXPECT_EQ(obs_studio_program_places(std::nullopt),
            (std::vector<fs::path>{"D:\\Programme\\obs-studio\\bin\\64bit\\obs64.exe",
                                   "D:\\Programme (x86)\\obs-studio\\bin\\64bit\\obs64.exe",
                                   "D:\\Programme\\obs-studio\\bin\\32bit\\obs32.exe"}));
}

TEST(WindowsPrograms, VMixIsThe64BitProgramWhereInstalledElseTheUsualPlace) {
  TempDir dir;
  testing::EnvGuard env;
  env.set("ProgramFiles", (dir / "Programs").string());
  env.set("ProgramFiles(x86)", (dir / "Programs (x86)").string());
  EXPECT_EQ(vmix_program_place(), dir.path() / "Programs (x86)" / "vMix" / "vMix.exe");
  testing::write_file(dir / "Programs (x86)/vMix/vMix.exe", "");
  EXPECT_EQ(vmix_program_place(), dir.path() / "Programs (x86)" / "vMix" / "vMix.exe");
  testing::write_file(dir / "Programs (x86)/vMix/vMix64.exe", "");
  EXPECT_EQ(vmix_program_place(), dir.path() / "Programs (x86)" / "vMix" / "vMix64.exe");
}

TEST(WindowsStyle, TheAppModeIsReadFromTheCurrentUsersThemeChoice) {
  EXPECT_EQ(desktop_name(), "Windows");
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  const auto before = windows::read_registry_dword(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  for (const DWORD light : {0u, 1u}) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &light,
                                sizeof(light)),
              ERROR_SUCCESS);
    EXPECT_EQ(system_prefers_dark(), light == 0) << light;
  }
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
  EXPECT_EQ(system_prefers_dark(), false);  // no choice made: light
  if (before)
    ::RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &*before,
                      sizeof(*before));
}

TEST(WindowsCalendar, UtcFields) {
  const std::tm same = to_utc_time(std::chrono::system_clock::from_time_t(86400 * 365));
  EXPECT_EQ(same.tm_year, 71);
  EXPECT_EQ(same.tm_yday, 0);
}

// The desktop is the window station, whatever DISPLAY says.
TEST(WindowsClipboard, TheSessionIsADesktopWithoutDisplayVariables) {
  testing::EnvGuard env;
  env.unset("DISPLAY");
  env.unset("WAYLAND_DISPLAY");
  EXPECT_TRUE(desktop_session_present());
}

TEST(WindowsClipboard, CopiedTextIsOnTheClipboardAsUnicode) {
  const std::string text = "rtmp://a.example/live \xE2\x80\x94 k\xC3\xA9y";
  const ClipboardOutcome copied = platform_copy_text(text);
  ASSERT_TRUE(copied.supported);
  ASSERT_EQ(copied.exit_code, 0) << copied.error;
  ASSERT_TRUE(::OpenClipboard(nullptr));
  const HANDLE data = ::GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  const auto* wide = static_cast<const wchar_t*>(::GlobalLock(data));
  const std::string read = windows::from_wide(wide);
  ::GlobalUnlock(data);
  ::CloseClipboard();
  EXPECT_EQ(read, text);
}

}  // namespace
}  // namespace beaconry
