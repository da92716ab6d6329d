// The process list counts only this user's processes: another user's OBS on
// the same machine must not make a push wait for it to close.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/proc_table.h"
#include "platform/process_list.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using testing::TempDir;
using testing::write_file;

// Lays out one process the way /proc does: the name in comm, the state letter after the bracketed
// name in stat, the owner in status. An empty uid_line leaves status out, so the entry has no
// owner to read.
void add_entry(const TempDir& table, const std::string& pid, const std::string& name,
               const std::string& uid_line, char state = 'S') {
  write_file(table / (pid + "/comm"), name + "\n");
  write_file(table / (pid + "/stat"), pid + " (" + name + ") " + state + " 1 1 1\n");
  if (!uid_line.empty())
    write_file(table / (pid + "/status"), "Name:\t" + name + "\n" + uid_line + "\nGid:\t0\n");
}

// The result is sorted because the expected lists are in pid order and binary_search below needs
// sorted input.
std::vector<int> pids_of(const std::vector<RunningProcess>& processes) {
  std::vector<int> pids;
  for (const auto& process : processes)
    pids.push_back(process.pid);
  std::sort(pids.begin(), pids.end());
  return pids;
}

TEST(ProcessList, OnlyTheOwnersRunningProcessesCount) {
  TempDir table;
  add_entry(table, "100", "obs", "Uid:\t1000\t1000\t1000\t1000");
  add_entry(table, "101", "obs", "Uid:\t2000\t2000\t2000\t2000");  // another user's OBS
  add_entry(table, "102", "obs", "Uid:\t1000\t1000\t1000\t1000", 'Z');
  add_entry(table, "103", "obs", "");                              // owner unreadable
  // The first Uid number is the real user, the second the effective one. Entry 104 must show up
  // for 2000 and not for 1000, so the real user decides.
  add_entry(table, "104", "obs", "Uid:\t2000\t1000\t1000\t1000");  // setuid to us: not ours
  add_entry(table, "105", "bash", "Uid:\t1000\t1000\t1000\t1000");
  // /proc also holds names that are not numbers; such a directory must not turn into a process.
  write_file(table / "self/comm", "obs\n");

  const auto mine = list_processes_in(table.path(), 1000);
  EXPECT_EQ(pids_of(mine), (std::vector<int>{100, 105}));
  EXPECT_EQ(pids_of(list_processes_in(table.path(), 2000)), (std::vector<int>{101, 104}));
  // A table that cannot be opened gives an empty list, not an exception.
  EXPECT_TRUE(list_processes_in(table.path() / "missing", 1000).empty());
}

TEST(ProcessList, AProcessOfAnotherUserIsLeftOut) {
  const auto own = pids_of(list_running_processes());
  // This half needs no second user, so it runs before the root check can skip the rest.
  EXPECT_TRUE(std::binary_search(own.begin(), own.end(), static_cast<int>(::getpid())));
  if (::getuid() != 0)
    GTEST_SKIP() << "starting a process as another user needs root";

  constexpr uid_t kNobody = 65534;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once setuid has given up root, setgid would be refused. The
    // child leaves through _exit so that it never runs the test program's own exit handlers.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      ::_exit(3);
    ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
    ::_exit(4);
  }
  const auto of_nobody = [&] {
    const auto pids = pids_of(list_processes_in("/proc", kNobody));
    return std::binary_search(pids.begin(), pids.end(), static_cast<int>(child));
  };
  // Waiting until the child is listed under the other user matters: without it, the child's
  // absence from the second list could just mean it had not switched yet. The child is killed and
  // reaped before the asserts, so a failed one leaves no process behind.
  const bool seen = testing::wait_for(of_nobody);
  const auto after = pids_of(list_running_processes());
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(seen);
  EXPECT_FALSE(std::binary_search(after.begin(), after.end(), static_cast<int>(child)));
}

}  // namespace
}  // namespace beaconry
