#include "foundation/desktop.h"

#include "foundation/text_utils.h"
#include "platform/desktop.h"

namespace beaconry {

OkMessage open_url(const std::string& url) {
  const std::string clean_url = trim(url);
  if (clean_url.empty())
    return {false, "No URL is configured for this action."};
  const std::string error = platform_open_url(clean_url);
  if (!error.empty())
    return {false, "Could not open browser: " + error};
  return {true, "Opened " + clean_url};
}

OkMessage copy_to_clipboard(const std::string& text) {
  const ClipboardOutcome outcome = platform_copy_text(text);
  if (!outcome.supported) {
    if (!outcome.display)
      return {false, "Clipboard copy needs a desktop session: no display was found."};
    return {false, "Clipboard copy needs " + outcome.missing_tool + ", which is not installed. " +
                       "Install it (sudo apt install " + outcome.missing_package +
                       "), then try again."};
  }
  if (!outcome.started || !outcome.error.empty())
    return {false, "Clipboard is not available: " + outcome.error};
  if (outcome.exit_code != 0)
    return {false, "The " + outcome.tool + " clipboard command failed."};
  return {true, "Copied to clipboard."};
}

std::string native_pick_image_file() {
  return platform_pick_image_file();
}

}  // namespace beaconry
