// X11: the polite close is the WM_DELETE_WINDOW client message of the
// window's WM_PROTOCOLS, which is what a window manager sends for a click on
// the close button. Windows are matched to processes through _NET_WM_PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "platform/window_close.h"

namespace beaconry {

namespace {

// A window can vanish between listing and asking; Xlib's default handler
// would end the whole program for that.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

long window_pid(Display* display, Window window, Atom pid_atom) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (type == XA_CARDINAL && format == 32 && count == 1)
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr)
    XFree(data);
  return pid;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

bool accepts_delete(Display* display, Window window, Atom delete_atom) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    found = std::find(protocols, protocols + count, delete_atom) != protocols + count;
    XFree(protocols);
  }
  return found;
}

std::vector<Window> children_of(Display* display, Window window) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

}  // namespace

WindowCloseOutcome post_close_to_windows(const std::vector<int>& pids) {
  WindowCloseOutcome outcome;
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0')
    return outcome;

  static std::mutex x_mutex;  // the error handler is process-wide
  std::lock_guard lock(x_mutex);
  XErrorHandler previous = XSetErrorHandler(ignore_x_error);
  Display* display = XOpenDisplay(display_name);
  if (display == nullptr) {
    XSetErrorHandler(previous);
    return outcome;
  }
  outcome.available = true;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  const Atom protocols_atom = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_atom = XInternAtom(display, "WM_DELETE_WINDOW", False);

  auto ask = [&](Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols_atom;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_atom);
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) != 0)
      ++outcome.posted;
  };
  auto owned = [&](Window window) {
    const long pid = window_pid(display, window, pid_atom);
    return pid > 0 && std::find(pids.begin(), pids.end(), static_cast<int>(pid)) != pids.end();
  };

  // Top-level windows are the root's children, or, under a reparenting
  // window manager, the client windows one level inside its frames.
  for (Window top : children_of(display, DefaultRootWindow(display))) {
    if (!viewable(display, top))
      continue;
    if (window_pid(display, top, pid_atom) > 0) {
      if (owned(top) && accepts_delete(display, top, delete_atom))
        ask(top);
      continue;
    }
    for (Window inner : children_of(display, top)) {
      if (viewable(display, inner) && owned(inner) && accepts_delete(display, inner, delete_atom))
        ask(inner);
    }
  }
  XSync(display, False);
  XCloseDisplay(display);
  XSetErrorHandler(previous);
  return outcome;
}

}  // namespace beaconry
