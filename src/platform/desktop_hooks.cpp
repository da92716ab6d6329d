// The hooks a front end installs (its clipboard, its file picker), the same
// on every system.
#include <mutex>

#include "platform/desktop.h"
#include "platform/desktop_hooks.h"

namespace beaconry {

namespace {

std::mutex& clipboard_writer_mutex() {
  static std::mutex m;
  return m;
}

ClipboardWriter& clipboard_writer_slot() {
  static ClipboardWriter writer;
  return writer;
}

std::mutex& picker_mutex() {
  static std::mutex m;
  return m;
}

ImagePicker& installed_picker() {
  static ImagePicker picker;
  return picker;
}

}  // namespace

void set_clipboard_writer(ClipboardWriter writer) {
  std::lock_guard lock(clipboard_writer_mutex());
  clipboard_writer_slot() = std::move(writer);
}

ClipboardWriter installed_clipboard_writer() {
  std::lock_guard lock(clipboard_writer_mutex());
  return clipboard_writer_slot();
}

void set_image_picker(ImagePicker picker) {
  std::lock_guard lock(picker_mutex());
  installed_picker() = std::move(picker);
}

bool image_picker_installed() {
  std::lock_guard lock(picker_mutex());
  return static_cast<bool>(installed_picker());
}

std::string platform_pick_image_file() {
  ImagePicker picker;
  {
    std::lock_guard lock(picker_mutex());
    picker = installed_picker();
  }
  return picker ? picker() : std::string();
}

}  // namespace beaconry
