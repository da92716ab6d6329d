#include "app/window/main_thread.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>

namespace beaconry {

ClipboardWriter desktop_clipboard_writer(MainThreadCalls& calls) {
  return [&calls](const std::string& text) {
    return calls
        .run<bool>([text] {
          QClipboard* clipboard = QGuiApplication::clipboard();
          if (!clipboard)
            return false;
          clipboard->setText(QString::fromStdString(text), QClipboard::Clipboard);
          return true;
        })
        .value_or(false);
  };
}

ImagePicker desktop_image_picker(MainThreadCalls& calls) {
  return [&calls] {
    return calls
        .run<std::string>([] {
          const QString chosen = QFileDialog::getOpenFileName(
              nullptr, QStringLiteral("Choose YouTube Thumbnail"), QString(),
              QStringLiteral("Images (*.jpg *.jpeg *.png);;All Files (*)"));
          return chosen.toStdString();
        })
        .value_or(std::string());
  };
}

}  // namespace beaconry
