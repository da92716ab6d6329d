#pragma once
// For each system's desktop.cpp: the writer a front end installed, if any.
#include "platform/desktop.h"

namespace beaconry {

ClipboardWriter installed_clipboard_writer();

}  // namespace beaconry
