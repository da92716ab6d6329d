#pragma once
// The desktop services the workflows use: the default browser, the
// clipboard and a file picker. One implementation per operating system.
#include <functional>
#include <optional>
#include <string>

namespace beaconry {

// Hands `url` to the default browser without waiting for it. Empty text on
// success, else the system's description of the failure. The command is
// ORVANE_OPEN_URL_COMMAND when set (given the URL as its one argument).
std::string platform_open_url(const std::string& url);

struct ClipboardOutcome {
  bool supported = false;  // a clipboard tool and a display are present
  std::string tool;        // e.g. "xclip"
  // Not supported: whether there is a display at all, and the tool (and the
  // package it comes in) that would make copying work on it.
  bool display = false;
  std::string missing_tool;
  std::string missing_package;
  bool started = false;
  int exit_code = -1;
  std::string error;
};
ClipboardOutcome platform_copy_text(const std::string& text);

// The front end that owns the desktop's clipboard while it runs (a toolkit
// keeps the copied text on offer after the copy) installs a writer; without
// one a clipboard tool is run. The writer answers whether the text was taken.
using ClipboardWriter = std::function<bool(const std::string&)>;
void set_clipboard_writer(ClipboardWriter writer);

// The front end that owns a window installs a real picker; without one the
// picker answers "nothing chosen".
using ImagePicker = std::function<std::string()>;
void set_image_picker(ImagePicker picker);
bool image_picker_installed();
std::string platform_pick_image_file();

}  // namespace beaconry
