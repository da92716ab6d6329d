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
  if (env_value("WAYLAND_DISPLAY") && find_on_path("wl-copy")) {
    argv = {"wl-copy"};
  } else if (env_value("DISPLAY")) {
    if (find_on_path("xclip")) {
      argv = {"xclip", "-selection", "clipboard"};
    } else if (find_on_path("xsel")) {
      argv = {"xsel", "--clipboard", "--input"};
    }
  }
  if (argv.empty())
    return outcome;
  outcome.supported = true;
  outcome.tool = argv[0];
  const ProcessOutcome run = run_with_input(argv, text);
  outcome.started = run.started;
  outcome.exit_code = run.exit_code;
  outcome.error = run.error;
  return outcome;
}

}  // namespace beaconry
