#pragma once
// What another program on the same X display sees of our windows: which are
// shown, what they show, the tray icon, clicks and the clipboard.
#include <optional>
#include <string>
#include <vector>

// Xlib's own types stay out of this header: its macros break code batched after it.
struct _XDisplay;

namespace beaconry::testing {

using XWindowId = unsigned long;

class X11Desktop {
 public:
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  bool connected() const { return display_ != nullptr; }

  // Every top-level window of process `pid` (by _NET_WM_PID) named `title`.
  std::vector<XWindowId> windows_named(int pid, const std::string& title);
  bool viewable(XWindowId window);
  bool any_viewable(int pid, const std::string& title);
  // The window manager's close request (the title bar's close button).
  void request_close(XWindowId window);
  // A small window of `pid` embedded in another client: its tray icon.
  std::optional<XWindowId> tray_icon(int pid);
  // Mapped override-redirect windows of `pid` (popup menus).
  std::vector<XWindowId> popups(int pid);
  // Press and release `button` at (x, y) inside `window`.
  void click(XWindowId window, unsigned button, int x, int y);
  void size_of(XWindowId window, int& width, int& height);
  // The window's pixels as a PNG file; the number of distinct colours, 0
  // when nothing could be read.
  int screenshot(XWindowId window, const std::string& png_path);
  // The CLIPBOARD selection as UTF-8 text; nothing when no owner answers.
  std::optional<std::string> clipboard_text();

 private:
  std::optional<int> pid_of(XWindowId window);
  std::string name_of(XWindowId window);
  void walk(XWindowId window, std::vector<XWindowId>& out);
  void walk_children(XWindowId window, std::vector<XWindowId>& out);

  _XDisplay* display_ = nullptr;
};

}  // namespace beaconry::testing
