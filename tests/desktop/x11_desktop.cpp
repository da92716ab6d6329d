#include "x11_desktop.h"

#include <X11/Xlib.h>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <cairo.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace beaconry::testing {

namespace {
// Windows come and go while we look: a vanished one is no error here.
int x11_ignore_error(Display*, XErrorEvent*) {
  return 0;
}
}  // namespace

X11Desktop::X11Desktop() : display_(XOpenDisplay(nullptr)) {
  XSetErrorHandler(x11_ignore_error);
}

X11Desktop::~X11Desktop() {
  if (display_)
    XCloseDisplay(display_);
}

void X11Desktop::walk(::Window window, std::vector<::Window>& out) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, window, &root, &parent, &children, &count))
    return;
  for (unsigned i = 0; i < count; ++i) {
    out.push_back(children[i]);
    walk(children[i], out);
  }
  if (children)
    XFree(children);
}

void X11Desktop::walk_children(::Window window, std::vector<::Window>& out) {
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, window, &root, &parent, &children, &count))
    return;
  out.insert(out.end(), children, children + count);
  if (children)
    XFree(children);
}

std::optional<int> X11Desktop::pid_of(::Window window) {
  const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", True);
  if (pid_atom == None)
    return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<int> pid;
  if (XGetWindowProperty(display_, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data && items == 1 && format == 32)
    pid = static_cast<int>(*reinterpret_cast<unsigned long*>(data));
  if (data)
    XFree(data);
  return pid;
}

std::string X11Desktop::name_of(::Window window) {
  const Atom net_name = XInternAtom(display_, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display_, window, net_name, 0, 256, False, utf8, &type, &format, &items,
                         &after, &data) == Success &&
      data && format == 8)
    name.assign(reinterpret_cast<char*>(data), items);
  if (data)
    XFree(data);
  return name;
}

std::vector<::Window> X11Desktop::windows_named(int pid, const std::string& title) {
  std::vector<::Window> all;
  std::vector<::Window> found;
  if (!display_)
    return found;
  // Top-level only: the tray icon's embedded window carries the name too.
  walk_children(DefaultRootWindow(display_), all);
  for (const ::Window window : all) {
    if (pid_of(window) == pid && name_of(window) == title)
      found.push_back(window);
  }
  return found;
}

bool X11Desktop::viewable(::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

bool X11Desktop::any_viewable(int pid, const std::string& title) {
  for (const ::Window window : windows_named(pid, title)) {
    if (viewable(window))
      return true;
  }
  return false;
}

void X11Desktop::request_close(::Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

std::optional<::Window> X11Desktop::tray_icon(int pid) {
  std::vector<::Window> all;
  walk(DefaultRootWindow(display_), all);
  const ::Window root_window = DefaultRootWindow(display_);
  for (const ::Window window : all) {
    if (pid_of(window) != pid || !viewable(window))
      continue;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, window, &root, &parent, &children, &count))
      continue;
    if (children)
      XFree(children);
    int width = 0;
    int height = 0;
    size_of(window, width, height);
    // Embedded: its parent is the tray host's socket, not the root window.
    if (parent != root_window && pid_of(parent) != pid && width <= 64 && height <= 64)
      return window;
  }
  return std::nullopt;
}

std::vector<::Window> X11Desktop::popups(int pid) {
  std::vector<::Window> all;
  std::vector<::Window> found;
  walk(DefaultRootWindow(display_), all);
  for (const ::Window window : all) {
    XWindowAttributes attributes{};
    if (pid_of(window) == pid && XGetWindowAttributes(display_, window, &attributes) &&
        attributes.map_state == IsViewable && attributes.override_redirect)
      found.push_back(window);
  }
  return found;
}

void X11Desktop::size_of(::Window window, int& width, int& height) {
  XWindowAttributes attributes{};
  width = height = 0;
  if (XGetWindowAttributes(display_, window, &attributes)) {
    width = attributes.width;
    height = attributes.height;
  }
}

void X11Desktop::click(::Window window, unsigned button, int x, int y) {
  int root_x = 0;
  int root_y = 0;
  ::Window child = 0;
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), x, y, &root_x, &root_y,
                        &child);
  for (const int type : {ButtonPress, ButtonRelease}) {
    XEvent event{};
    event.xbutton.type = type;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display_);
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.x_root = root_x;
    event.xbutton.y_root = root_y;
    event.xbutton.button = button;
    event.xbutton.state = type == ButtonRelease ? (Button1Mask << (button - 1)) : 0;
    event.xbutton.same_screen = True;
    XSendEvent(display_, window, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask,
               &event);
  }
  XFlush(display_);
}

int X11Desktop::screenshot(::Window window, const std::string& png_path) {
  int width = 0;
  int height = 0;
  size_of(window, width, height);
  if (width <= 0 || height <= 0)
    return 0;
  XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image)
    return 0;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* pixels = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::set<unsigned long> colours;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * stride);
    for (int x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      row[x] = static_cast<std::uint32_t>(pixel & 0xFFFFFF);
      if (colours.size() < 4096)
        colours.insert(pixel & 0xFFFFFF);
    }
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_write_to_png(surface, png_path.c_str());
  cairo_surface_destroy(surface);
  XDestroyImage(image);
  return static_cast<int>(colours.size());
}

std::optional<std::string> X11Desktop::clipboard_text() {
  const Atom clipboard = XInternAtom(display_, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
  const Atom target = XInternAtom(display_, "ORVANE_TEST_PASTE", False);
  const ::Window requestor =
      XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XConvertSelection(display_, clipboard, utf8, target, requestor, CurrentTime);
  XFlush(display_);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event{};
    if (XCheckTypedWindowEvent(display_, requestor, SelectionNotify, &event)) {
      if (event.xselection.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, requestor, target, 0, 1 << 20, True, AnyPropertyType,
                               &type, &format, &items, &after, &data) == Success &&
            data)
          text = std::string(reinterpret_cast<char*>(data), items);
        if (data)
          XFree(data);
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(display_, requestor);
  XFlush(display_);
  return text;
}

}  // namespace beaconry::testing
