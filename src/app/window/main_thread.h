#pragma once
// Work handed from other threads (API requests) to the window's main thread:
// the desktop's clipboard and its image picker both belong to it.
#include <QCoreApplication>
#include <QThread>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/desktop.h"

namespace beaconry {

// A caller waits until its work has run or the window loop has ended,
// whichever comes first; after end() nothing more is handed over.
class MainThreadCalls {
 public:
  template <typename T>
  std::optional<T> run(std::function<T()> work) {
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
      return work();
    struct Slot {
      std::optional<T> value;
      bool done = false;
    };
    auto slot = std::make_shared<Slot>();
    {
      std::lock_guard lock(mutex_);
      if (ended_)
        return std::nullopt;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, slot, work = std::move(work)] {
          std::optional<T> value = work();
          std::lock_guard lock(mutex_);
          slot->value = std::move(value);
          slot->done = true;
          changed_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot->done || ended_; });
    return slot->done ? std::move(slot->value) : std::nullopt;
  }

  void end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

// The desktop's clipboard through the toolkit: the text stays on offer
// after the copy, and the clipboard manager takes it over at exit.
ClipboardWriter desktop_clipboard_writer(MainThreadCalls& calls);
// The toolkit's file dialog for one image, on the main thread.
ImagePicker desktop_image_picker(MainThreadCalls& calls);

}  // namespace beaconry
