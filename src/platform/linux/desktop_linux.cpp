#include "platform/desktop.h"
#include "platform/desktop_hooks.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace beaconry {

std::string platform_open_url(const std::string& url) {
  const std::string command = env_value("ORVANE_OPEN_URL_COMMAND").value_or("xdg-open");
  return spawn_detached({command, url});
}

ClipboardOutcome platform_copy_text(const std::string& text) {
  ClipboardOutcome outcome;
  if (const ClipboardWriter writer = installed_clipboard_writer()) {
    outcome.supported = true;
    outcome.tool = "desktop";
    outcome.started = true;
    outcome.exit_code = writer(text) ? 0 : 1;
    return outcome;
  }
  std::vector<std::string> argv;
  const bool wayland = env_value("WAYLAND_DISPLAY").has_value();
  const bool x11 = env_value("DISPLAY").has_value();
  if (wayland && find_on_path("wl-copy")) {
    argv = {"wl-copy"};
  } else if (x11) {
    if (find_on_path("xclip")) {
      argv = {"xclip", "-selection", "clipboard"};
    } else if (find_on_path("xsel")) {
      argv = {"xsel", "--clipboard", "--input"};
    }
  }
  if (argv.empty()) {
    outcome.display = wayland || x11;
    // A Wayland session's own tool; X11 (or XWayland alone) needs xclip.
    if (wayland) {
      outcome.missing_tool = "wl-copy";
      outcome.missing_package = "wl-clipboard";
    } else if (x11) {
      outcome.missing_tool = "xclip";
      outcome.missing_package = "xclip";
    }
    return outcome;
  }
  outcome.supported = true;
  outcome.tool = argv[0];
  const ProcessOutcome run = run_with_input(argv, text);
  outcome.started = run.started;
  outcome.exit_code = run.exit_code;
  outcome.error = run.error;
  return outcome;
}

}  // namespace beaconry
