// The folder picker through the common item dialog in folder mode.
#include "platform/folder_picker.h"

#include <objbase.h>

#include "platform/windows/folder_dialog.h"
#include "platform/windows/user32.h"
#include "platform/windows/wide.h"

namespace yd {

namespace {

constinit boundLibrary shell32(L"shell32.dll");
constinit boundProc<HRESULT WINAPI(PCWSTR, IBindCtx*, REFIID, void**)> createItemFromParsingName(
    shell32, "SHCreateItemFromParsingName");

// Releases a COM pointer at the end of its scope.
template <typename T>
struct released {
  T* p = nullptr;
  ~released() {
    if (p) p->Release();
  }
};

}  // namespace

std::string runFolderDialog(shobj::IFileOpenDialog& dialog, HWND owner, const std::string& start) {
  using namespace shobj;
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog.GetOptions(&options))) options = 0;
  // The player's choice is a folder of the file system, and choosing leaves
  // the process's working folder as it was.
  if (FAILED(dialog.SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR)))
    return "";
  dialog.SetTitle(L"Choose the World of Warcraft folder");
  if (!start.empty() && createItemFromParsingName.get()) {
    released<IShellItem> folder;
    if (SUCCEEDED(createItemFromParsingName(widen(start).c_str(), nullptr, IShellItem::iid,
                                            reinterpret_cast<void**>(&folder.p))) &&
        folder.p)
      dialog.SetFolder(folder.p);
  }
  if (FAILED(dialog.Show(owner))) return "";  // cancelled, or no dialog could be shown
  released<IShellItem> chosen;
  if (FAILED(dialog.GetResult(&chosen.p)) || !chosen.p) return "";
  LPWSTR path = nullptr;
  if (FAILED(chosen.p->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return "";
  std::string utf8 = narrow(path);
  CoTaskMemFree(path);
  return utf8;
}

std::string pickFolder(void* window, const std::string& start) {
  released<shobj::IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(shobj::CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, shobj::IFileOpenDialog::iid,
                              reinterpret_cast<void**>(&dialog.p))) ||
      !dialog.p)
    return "";
  return runFolderDialog(*dialog.p, static_cast<HWND>(window), start);
}

}  // namespace yd
