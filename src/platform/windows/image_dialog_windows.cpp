// The system's own file dialog (IFileOpenDialog) for a program with no
// window of its own, limited to the picture types a thumbnail may be.
#include <windows.h>

#include <shobjidl.h>

#include "platform/image_dialog.h"
#include "platform/windows/windows_text.h"

namespace beaconry {

std::optional<std::string> run_desktop_image_dialog() {
  // The dialog needs a single-threaded apartment of its own; the caller's
  // thread may be in any state, so the dialog runs on its own call to
  // CoInitializeEx and leaves it as it found it.
  const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(init) && init != RPC_E_CHANGED_MODE)
    return std::nullopt;
  std::optional<std::string> chosen;
  IFileOpenDialog* dialog = nullptr;
  if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&dialog)))) {
    const COMDLG_FILTERSPEC types[] = {{L"Pictures", L"*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp"}};
    dialog->SetFileTypes(1, types);
    dialog->SetTitle(L"Choose a thumbnail");
    DWORD options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
      dialog->SetOptions(options | FOS_FILEMUSTEXIST | FOS_FORCEFILESYSTEM);
    const HRESULT shown = dialog->Show(nullptr);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
      chosen = std::string();
    } else if (SUCCEEDED(shown)) {
      IShellItem* item = nullptr;
      PWSTR path = nullptr;
      if (SUCCEEDED(dialog->GetResult(&item)) &&
          SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path != nullptr) {
        chosen = windows::from_wide(path);
      } else {
        chosen = std::string();
      }
      ::CoTaskMemFree(path);
      if (item != nullptr)
        item->Release();
    }
    dialog->Release();
  }
  if (SUCCEEDED(init))
    ::CoUninitialize();
  return chosen;
}

}  // namespace beaconry
