// VMixLauncher's runs against the fake vMix: the running cases, the launch
// of a stand-in program that starts the fake, every failure, the button
// state and the single-run guard. Time is virtual: each poll sleeps briefly.
#include "encoders/vmix_launcher.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "fake_vmix/fake_vmix.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace beaconry {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using fakes::FakeVMix;
using testing::TempDir;

using testing::free_port;

// Virtual monotonic time: each poll's sleep adds its seconds and waits a
// little real time so the peer can move.
struct VirtualTime {
  std::atomic<long long> offset_ms{0};
  // Real time spent per poll. Tests that start a real process raise it to 150 ms, so the process
  // can come up before the virtual 60 seconds are used up.
  std::chrono::milliseconds real_pause{20};
  // Fixed once, so the launcher's clock moves through its own sleeps alone; a slow machine does
  // not bring a deadline closer.
  const VMixLauncher::Clock::time_point base = VMixLauncher::Clock::now();
  // Both callbacks keep a pointer to this object, so it must outlive the launcher. In the fixture
  // it is a member, while launchers are locals of the test body and go first.
  void install(VMixLauncher& launcher) {
    launcher.set_clock([this] { return base + std::chrono::milliseconds(offset_ms.load()); },
                       [this](std::chrono::seconds duration) {
                         offset_ms += std::chrono::milliseconds(duration).count();
                         std::this_thread::sleep_for(real_pause);
                       });
  }
};

// Gives each test a running fake vMix, a preset file and a program that can be started but exits
// at once. Tests that need a closed vMix stop the fake and aim the controller at a port held
// closed.
class VMixLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(fake.start(), 0);
    fs::create_directories(preset.parent_path());
    testing::write_file(preset, "<XML/>");
    // Starting this script succeeds, yet no API comes up from it, which is how a launch that times
    // out is staged. The execute bit is needed for the start.
    testing::write_file(exe, "#!/bin/sh\nexit 0\n");
    ::chmod(exe.c_str(), 0755);
  }
  std::unique_ptr<VMixLauncher> make_launcher() {
    auto launcher = std::make_unique<VMixLauncher>(
        [this](const std::string& line) { log_lines.push_back(line); }, exe.string(), preset);
    time.install(*launcher);
    return launcher;
  }
  // The log callback appends here without a lock. A test with two threads may therefore read it
  // just while the launching thread is held still.
  std::vector<std::string> log_lines;
  // Declared before the two paths, because members are initialised in declaration order and both
  // paths are built from it.
  TempDir dir;
  fs::path preset = dir / "Documents" / "QVL_VMIX" / "Dirided_Arevaz.vmix";
  fs::path exe = dir / "vmix";
  FakeVMix fake;
  VirtualTime time;
  VMixController controller() const { return VMixController(fake.api_url(), 2.0); }
};

TEST_F(VMixLauncherTest, StreamingVMixIsLeftUntouched) {
  fake.set_streaming(true);
  fake.set_preset("C:\\other.vmix");
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  EXPECT_EQ(launcher.run(controller()),
            _result(true, "vMix is already streaming; nothing was changed."));
  EXPECT_EQ(fake.calls().size(), 1u);
  EXPECT_TRUE(fake.function_calls().empty());
  EXPECT_EQ(fake.preset(), "C:\\other.vmix");
  EXPECT_EQ(log_lines, (std::vector<std::string>{
                           "Run vMix: button clicked.",
                           "Run vMix: vMix process detected (API reachable).",
                           "Run vMix: streaming detected - leaving the vMix session untouched.",
                       }));
  EXPECT_EQ(launcher.get_state(controller().get_status())["state"], "streaming");
}

TEST_F(VMixLauncherTest, PresetReportedWithOtherCaseAndSlashesCountsAsLoaded) {
  std::string reported = preset.generic_string();
  // Turns the path into upper case, so "Dirided_Arevaz.vmix" is reported as "DIRIDED_AREVAZ.VMIX".
  // The cast to unsigned char matters, since toupper is undefined for negative values other than
  // EOF.
  for (char& c : reported)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  fake.set_preset(reported);
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  EXPECT_EQ(launcher.run(controller()), _result(true, "vMix is ready (preset already loaded)."));
  EXPECT_TRUE(fake.function_calls().empty());
  EXPECT_EQ(log_lines.back(), "Run vMix: correct preset already loaded - nothing to do.");
  const Json state = launcher.get_state(controller().get_status());
  EXPECT_EQ(state, Json({{"state", "ready"},
                         {"text", "vMix Ready"},
                         {"message", "vMix is running with the church preset loaded."},
                         {"disabled", false},
                         {"preset_path", preset.string()},
                         {"runs_here", true}}));
}

TEST_F(VMixLauncherTest, LoadsThePresetIntoARunningVMix) {
  fake.set_preset("C:\\Users\\op\\Documents\\old.vmix");
  // The delay is real time: at 20 ms a poll, up to about 15 polls pass before the new preset
  // shows, so the run has to keep waiting through answers that still name the old one.
  fake.set_preset_load_delay(300ms);
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  EXPECT_EQ(launcher.get_state(controller().get_status())["message"],
            "vMix is running. Click to load the church preset.");
  EXPECT_EQ(launcher.run(controller()), _result(true, "vMix is ready with the church preset."));
  const auto calls = fake.function_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].function, "OpenPreset");
  EXPECT_EQ(calls[0].value, preset.string());
  EXPECT_EQ(log_lines, (std::vector<std::string>{
                           "Run vMix: button clicked.",
                           "Run vMix: vMix process detected (API reachable).",
                           "Run vMix: preset loading started (" + preset.string() + ").",
                           "Run vMix: correct preset detected - vMix ready.",
                       }));
}

TEST_F(VMixLauncherTest, FailuresWhileVMixRuns) {
  fake.set_preset("C:\\old.vmix");
  {
    VMixLauncher launcher([](const std::string&) {}, exe.string(), dir / "missing.vmix");
    EXPECT_EQ(launcher.run(controller()),
              _result(false, "Preset not found: " + (dir / "missing.vmix").string()));
  }
  fake.refuse_function("OpenPreset");
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  EXPECT_EQ(launcher.run(controller()), _result(false, "vMix refused OpenPreset (HTTP 500)."));
  EXPECT_EQ(log_lines.back(), "Run vMix ERROR: vMix refused OpenPreset (HTTP 500).");
  // vMix answers, so the button follows vMix rather than the error.
  EXPECT_EQ(launcher.get_state(controller().get_status())["state"], "closed");

  // A second server, because the first still refuses OpenPreset. The launcher is the same one that
  // just failed, so this also shows that a failed run lets the next one start.
  FakeVMix slow;  // accepts OpenPreset but never shows it in time
  ASSERT_GT(slow.start(), 0);
  slow.set_preset_load_delay(1h);
  const auto before = time.offset_ms.load();
  EXPECT_EQ(launcher.run(VMixController(slow.api_url(), 2.0)),
            _result(false, "vMix did not report the church preset within 60 seconds."));
  // Exactly 60 virtual seconds: the sleeps add up to the limit with no overshoot, while the fake's
  // one-hour delay in real time is nowhere near over.
  EXPECT_EQ(time.offset_ms.load() - before, 60000);
}

TEST_F(VMixLauncherTest, ClosedVMixChecksProgramThenPreset) {
  fake.stop();
  // Held closed: a port merely freed may be taken by another test's server.
  const testing::ClosedPort closed;
  const auto controller = [&closed] {
    return VMixController("http://127.0.0.1:" + std::to_string(closed.port()) + "/api", 2.0);
  };
  const fs::path missing_exe = dir / "no-vmix";
  const fs::path missing_preset = dir / "none" / "Dirided_Arevaz.vmix";
  // Both files are absent and the program is the one named, which fixes the order of the checks:
  // first the program, then the preset.
  VMixLauncher both([](const std::string&) {}, missing_exe.string(), missing_preset);
  EXPECT_EQ(both.run(controller()),
            _result(false, "vMix executable not found: " + missing_exe.string()));
  VMixLauncher no_preset([](const std::string&) {}, exe.string(), missing_preset);
  EXPECT_EQ(no_preset.run(controller()),
            _result(false, "Preset not found: " + missing_preset.string()));

  // The file exists, so it passes the check for the program, but it is not marked executable. The
  // failure then comes from the start itself, and the system's error text ends the message.
  const fs::path not_executable = dir / "vmix.txt";
  testing::write_file(not_executable, "not a program");
  VMixLauncher cannot_start([](const std::string&) {}, not_executable.string(), preset);
  const Json result = cannot_start.run(controller());
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["message"], "Could not start vMix: Permission denied") << result;
}

TEST_F(VMixLauncherTest, ErrorStateShowsUntilVMixAnswers) {
  fake.stop();
  // Held closed: a port merely freed may be taken by another test's server.
  const testing::ClosedPort closed;
  const auto controller = [&closed] {
    return VMixController("http://127.0.0.1:" + std::to_string(closed.port()) + "/api", 2.0);
  };
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;  // the stand-in exits at once
  EXPECT_EQ(launcher.run(controller()),
            _result(false, "vMix did not answer its API within 60 seconds."));
  EXPECT_EQ(log_lines, (std::vector<std::string>{
                           "Run vMix: button clicked.",
                           "Run vMix: launch attempt started (" + exe.string() + ").",
                           "Run vMix ERROR: vMix did not answer its API within 60 seconds.",
                       }));
  const Json offline = controller().get_status();
  EXPECT_EQ(launcher.get_state(offline),
            Json({{"state", "error"},
                  {"text", "vMix Error"},
                  {"message", "vMix did not answer its API within 60 seconds."},
                  {"disabled", false},
                  {"preset_path", preset.string()},
                  {"runs_here", true}}));
  EXPECT_EQ(launcher.get_state(Json())["state"], "error");
  // The order of these checks matters, because get_state changes what the launcher remembers: a
  // connected status drops the stored error. The same offline status that gave "error" before now
  // gives the plain "not running" message.
  EXPECT_EQ(launcher.get_state(Json({{"connected", true}}))["state"], "closed");
  EXPECT_EQ(launcher.get_state(offline)["message"],
            "vMix is not running. Click to launch it with the church preset.");
}

// The stand-in program: records its PID, then becomes the fake vMix on
// `port`, opening the preset it was given (or none).
fs::path write_stand_in(const fs::path& dir, int port, bool open_preset) {
  const fs::path script = dir / "vmix-stand-in";
  // The shell writes its own PID and exec then replaces it with the fake under that same PID, so
  // the file names the process to stop. With port 8088 and a preset, the last line ends in --port
  // 8088 "$1", where $1 is the first argument the launcher passes.
  testing::write_file(script, "#!/bin/sh\necho $$ > '" + (dir / "vmix.pid").string() + "'\nexec '" +
                                  std::string(ORVANE_BINARY_DIR) + "/tests/fake_vmix' --port " +
                                  std::to_string(port) + (open_preset ? " \"$1\"" : "") + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

void stop_stand_in(const fs::path& dir) {
  ASSERT_TRUE(testing::wait_for([&] { return fs::exists(dir / "vmix.pid"); }, 5s));
  const pid_t pid = std::stoi(testing::read_file(dir / "vmix.pid"));
  ::kill(pid, SIGTERM);
}

TEST_F(VMixLauncherTest, LaunchesVMixAndWaitsForThePreset) {
  const int port = free_port();
  const fs::path stand_in = write_stand_in(dir.path(), port, true);
  VMixLauncher launcher([this](const std::string& line) { log_lines.push_back(line); },
                        stand_in.string(), preset);
  time.real_pause = 150ms;
  time.install(launcher);
  const VMixController vmix("http://127.0.0.1:" + std::to_string(port), 2.0);
  const Json result = launcher.run(vmix);
  stop_stand_in(dir.path());
  EXPECT_EQ(result, _result(true, "vMix launched and ready with the church preset."));
  // No "preset loading started" line appears: the program was given the preset when it started, so
  // no OpenPreset step is logged.
  EXPECT_EQ(log_lines, (std::vector<std::string>{
                           "Run vMix: button clicked.",
                           "Run vMix: launch attempt started (" + stand_in.string() + ").",
                           "Run vMix: vMix API detected.",
                           "Run vMix: correct preset detected - vMix ready.",
                       }));
}

TEST_F(VMixLauncherTest, LaunchedVMixWithoutThePresetFails) {
  const int port = free_port();
  const fs::path stand_in = write_stand_in(dir.path(), port, false);
  VMixLauncher launcher({}, stand_in.string(), preset);
  time.real_pause = 150ms;
  time.install(launcher);
  const Json result = launcher.run(VMixController("http://127.0.0.1:" + std::to_string(port)));
  stop_stand_in(dir.path());
  EXPECT_EQ(result,
            _result(false, "vMix started but did not report the church preset within 60 seconds."));
}

// Plays a controller whose status read throws instead of returning an answer. open_preset is not
// reached here, as the run reads the status first.
class ThrowingVMix : public VMixApi {
 public:
  Json get_status() const override { throw std::runtime_error("status reader broke"); }
  Json open_preset(const std::string&) const override { return Json::object(); }
};

TEST_F(VMixLauncherTest, UnexpectedFailureIsReportedAndReleasesTheRun) {
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  EXPECT_EQ(launcher.run(ThrowingVMix()),
            _result(false, "vMix startup error: status reader broke"));
  EXPECT_EQ(launcher.get_state(Json())["state"], "error");
  // Streaming lets the second run finish on its status read. Had the throwing run kept the guard,
  // ok would be false with "already in progress".
  fake.set_streaming(true);
  EXPECT_EQ(launcher.run(controller())["ok"], true);
}

// Holds the first run inside its wait until released.
TEST_F(VMixLauncherTest, ConcurrencySecondRunIsRefusedWhileTheFirstWaits) {
  fake.set_preset("C:\\old.vmix");
  fake.set_preset_load_delay(1h);
  auto owned = make_launcher();
  VMixLauncher& launcher = *owned;
  std::mutex mutex;
  std::condition_variable cv;
  bool waiting = false;
  bool release = false;
  std::atomic<long long> offset{0};
  // Replaces the virtual time that make_launcher installed. Just the first sleep really blocks:
  // release stays true afterwards, so later sleeps return at once and add their seconds until the
  // 60 are reached.
  launcher.set_clock([&] { return VMixLauncher::Clock::time_point(std::chrono::seconds(offset)); },
                     [&](std::chrono::seconds duration) {
                       std::unique_lock lock(mutex);
                       waiting = true;
                       cv.notify_all();
                       cv.wait(lock, [&] { return release; });
                       offset += duration.count();
                     });
  const VMixController vmix = controller();
  auto first = std::async(std::launch::async, [&] { return launcher.run(vmix); });
  {
    std::unique_lock lock(mutex);
    // Once waiting is set, the first run sits in its sleep, so the checks below meet a run that is
    // surely under way.
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return waiting; }));
  }
  const std::size_t lines_before = log_lines.size();
  EXPECT_EQ(launcher.run(vmix), _result(false, "vMix startup is already in progress."));
  const Json state = launcher.get_state(Json({{"connected", true}}));
  EXPECT_EQ(state["state"], "starting");
  EXPECT_EQ(state["text"], "Starting vMix...");
  EXPECT_EQ(state["message"], "vMix is starting or the preset is loading\u2026");
  EXPECT_EQ(state["disabled"], true);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(log_lines.size(), lines_before);  // the refusal logs nothing
    // Set under the mutex, so the sleeping thread cannot check the flag and miss the wake-up in
    // between.
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get(),
            _result(false, "vMix did not report the church preset within 60 seconds."));
  EXPECT_EQ(fake.function_calls().size(), 1u);  // one OpenPreset, from the first run only
}

}  // namespace
}  // namespace beaconry
