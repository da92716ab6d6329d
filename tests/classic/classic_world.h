#pragma once
// A state wired to the fake vMix and the fake Graph API, with every other
// outside address on a closed port, page opens written to a file, keys in a
// memory store, and dialogs the test answers. Make the window with app().
#include <QString>
#include <QTest>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/classic/beaconry_app.h"
#include "core/beaconry_state.h"
#include "fake_graph/fake_graph.h"
#include "fake_vmix/fake_vmix.h"
#include "platform/fake/memory_credential_backend.h"
#include "support/child_process.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace beaconry::testing {

// What the dialogs were asked, and the answers queued for them.
struct DialogLog {
  struct Shown {
    std::string kind;  // "warning", "information", "ask_text", "ask_yes_no", "open_file"
    QString title;
    QString text;
  };
  std::vector<Shown> shown;
  std::deque<std::optional<QString>> text_answers;  // none: cancelled
  std::deque<bool> yes_no_answers;
  std::deque<QString> file_answers;

  std::vector<Shown> of_kind(const std::string& kind) const;
};

struct ClassicWorld {
  TempDir dir;
  EnvGuard env;
  ClosedPort closed;
  fakes::FakeVMix vmix;
  fakes::FakeGraph graph;
  std::shared_ptr<MemoryCredentialBackend> credentials;
  std::unique_ptr<AppLogger> logger;
  std::unique_ptr<BeaconryState> state;
  std::shared_ptr<DialogLog> dialogs = std::make_shared<DialogLog>();
  std::unique_ptr<BeaconryApp> window;

  // `browser` empty: no browser to drive.
  // `vmix_here` false: no vMix program named, so vMix is another computer.
  explicit ClassicWorld(bool vmix_running = true, const std::string& browser = {},
                        bool vmix_here = true);
  ~ClassicWorld();

  std::string closed_url() const;
  // The window, built now; options get the dialogs, a free API port and
  // fast loops unless `adjust` says otherwise.
  BeaconryApp& app(const std::function<void(BeaconryAppOptions&)>& adjust = {});
  // Waits (spinning the event loop) for the window's workers and the
  // results they handed back.
  bool settle(int timeout_ms = 20000);
  std::vector<std::string> opened() const;
  // The Page connected through the fake Graph API, with a live video this
  // app made ("v1") and can edit. False when a secret could not be filed.
  bool connect_facebook();
  // vMix function calls named `function`, in order.
  std::vector<fakes::VMixCall> vmix_calls_named(const std::string& function) const;
};

// The visible text of every push button with `text`, or null.
QPushButton* find_button(QWidget* root, const QString& text);

}  // namespace beaconry::testing
