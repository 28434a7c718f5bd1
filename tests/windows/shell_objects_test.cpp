// The shell object declarations against the system's, and the folder picker
// and the taskbar progress on recording stand-ins of the dialog and the
// taskbar list.
#include <gtest/gtest.h>

#include <shobjidl.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "platform/windows/folder_dialog.h"
#include "platform/windows/shell_objects.h"
#include "platform/windows/taskbar_button.h"
#include "platform/windows/wide.h"

namespace yd {
namespace {

// GCC's member pointer to a virtual function holds 1 + the byte offset of
// its vtable entry.
template <typename M>
long slotOf(M member) {
  // Two pointer-sized words, laid out as this compiler stores a member function pointer: the
  // function or vtable part first, then the adjustment to `this`, which is not needed here.
  struct {
    std::ptrdiff_t ptr, adjust;
  } raw;
  // Stops the build where member pointers have another size, since the copy below would then read
  // the wrong bytes.
  static_assert(sizeof raw == sizeof member);
  // Copied bytewise because the language has no cast from a member pointer to an integer.
  std::memcpy(&raw, &member, sizeof raw);
  // An even first word is the plain address of a non-virtual function, which has no slot, so -1
  // marks a method that lost its `virtual`.
  if ((raw.ptr & 1) == 0) return -1;
  // With 8-byte pointers, the fourth entry of a vtable is held as 25, and (25 - 1) / 8 gives slot
  // 3.
  return long((raw.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

// A GUID is 16 bytes without padding, so equal bytes mean equal ids.
bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Ours are written from the interface reference; the toolchain's headers are
// a second, independent reading of it.
TEST(ShellObjectDeclarations, AgreeWithTheSystemsOnEveryCalledSlotAndId) {
  // A COM call goes by slot number alone, so a method left out, added or moved in our declarations
  // would still compile but call a different function. Slots count the inherited methods too,
  // which ties each row to the base interfaces as well.
  const struct {
    const char* name;
    long ours, system;
  } slots[] = {
      {"IModalWindow::Show", slotOf(&shobj::IModalWindow::Show), slotOf(&::IModalWindow::Show)},
      {"IFileDialog::SetOptions", slotOf(&shobj::IFileDialog::SetOptions), slotOf(&::IFileDialog::SetOptions)},
      {"IFileDialog::GetOptions", slotOf(&shobj::IFileDialog::GetOptions), slotOf(&::IFileDialog::GetOptions)},
      {"IFileDialog::SetFolder", slotOf(&shobj::IFileDialog::SetFolder), slotOf(&::IFileDialog::SetFolder)},
      {"IFileDialog::SetTitle", slotOf(&shobj::IFileDialog::SetTitle), slotOf(&::IFileDialog::SetTitle)},
      {"IFileDialog::GetResult", slotOf(&shobj::IFileDialog::GetResult), slotOf(&::IFileDialog::GetResult)},
      {"IShellItem::GetDisplayName", slotOf(&shobj::IShellItem::GetDisplayName),
       slotOf(&::IShellItem::GetDisplayName)},
      {"ITaskbarList::HrInit", slotOf(&shobj::ITaskbarList::HrInit), slotOf(&::ITaskbarList::HrInit)},
      {"ITaskbarList3::SetProgressValue", slotOf(&shobj::ITaskbarList3::SetProgressValue),
       slotOf(&::ITaskbarList3::SetProgressValue)},
      {"ITaskbarList3::SetProgressState", slotOf(&shobj::ITaskbarList3::SetProgressState),
       slotOf(&::ITaskbarList3::SetProgressState)},
  };
  for (const auto& s : slots) EXPECT_EQ(s.ours, s.system) << s.name;
  // Fixed numbers guard slotOf itself: if it gave -1 for both sides, the comparisons above would
  // still pass. Here IUnknown takes slots 0 to 2, ITaskbarList 3 to 7, MarkFullscreenWindow 8 and
  // SetProgressValue 9.
  EXPECT_EQ(slotOf(&shobj::ITaskbarList3::SetProgressState), 10);
  // Counted the same way: IUnknown takes 0 to 2, Show 3, and GetResult closes the IFileDialog
  // methods, in the order in which standinDialog overrides them below.
  EXPECT_EQ(slotOf(&shobj::IFileDialog::GetResult), 20);

  // A mistyped id also compiles, and would show only when an object is asked for at run time.
  const struct {
    const char* name;
    GUID ours, system;
  } ids[] = {
      {"IShellItem", shobj::IShellItem::iid, IID_IShellItem},
      {"IModalWindow", shobj::IModalWindow::iid, IID_IModalWindow},
      {"IFileDialog", shobj::IFileDialog::iid, IID_IFileDialog},
      {"IFileOpenDialog", shobj::IFileOpenDialog::iid, IID_IFileOpenDialog},
      {"CLSID_FileOpenDialog", shobj::CLSID_FileOpenDialog, CLSID_FileOpenDialog},
      {"ITaskbarList", shobj::ITaskbarList::iid, IID_ITaskbarList},
      {"ITaskbarList2", shobj::ITaskbarList2::iid, IID_ITaskbarList2},
      {"ITaskbarList3", shobj::ITaskbarList3::iid, IID_ITaskbarList3},
      {"CLSID_TaskbarList", shobj::CLSID_TaskbarList, CLSID_TaskbarList},
  };
  for (const auto& i : ids) EXPECT_TRUE(sameId(i.ours, i.system)) << i.name;
  // Our constants and the system's have different types, so both sides are cast to one type before
  // they are compared.
  EXPECT_EQ(shobj::FOS_PICKFOLDERS, DWORD(::FOS_PICKFOLDERS));
  EXPECT_EQ(shobj::SIGDN_FILESYSPATH, int32_t(::SIGDN_FILESYSPATH));
  EXPECT_EQ(int(shobj::TBPF_PAUSED), int(::TBPF_PAUSED));
  EXPECT_EQ(int(shobj::TBPF_ERROR), int(::TBPF_ERROR));
}

// A shell item that names one path.
struct standinItem : shobj::IShellItem {
  std::wstring path;
  explicit standinItem(std::wstring p) : path(std::move(p)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The counts are fixed and nothing is ever deleted: the item is a member of a standinDialog,
  // which lives on the test's stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetDisplayName(shobj::SIGDN kind, LPWSTR* name) override {
    // Other name forms are refused, so code that asked for a display name instead of a file system
    // path would get no answer.
    if (kind != shobj::SIGDN_FILESYSPATH) return E_INVALIDARG;
    // Bytes, not characters, with room for the terminator: "C:\Games" has 8 characters and takes 9
    // * 2 = 18 bytes. The caller owns the buffer and releases it with CoTaskMemFree.
    size_t bytes = (path.size() + 1) * sizeof(wchar_t);
    *name = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    std::memcpy(*name, path.c_str(), bytes);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(shobj::SFGAOF, shobj::SFGAOF*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Compare(IShellItem*, shobj::SICHINTF, int*) override { return E_NOTIMPL; }
};

// The common item dialog's stand-in: records each call, with the folder it
// was opened in as the shell item given names it, and answers with `answer`
// (or as cancelled).
struct standinDialog : shobj::IFileOpenDialog {
  // Calls in the order they came, so that a test can check the sequence as well as the arguments.
  std::vector<std::string> calls;
  // GetResult hands out this member's address, so the dialog must outlive any use of the result.
  standinItem answer{L""};
  bool cancel = false;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Show(HWND owner) override {
    calls.push_back("Show " + std::to_string(reinterpret_cast<uintptr_t>(owner)));
    // The code the system's dialog returns when the user dismisses it; it is a failure HRESULT, so
    // SUCCEEDED is false for it.
    return cancel ? HRESULT_FROM_WIN32(ERROR_CANCELLED) : S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetFileTypes(UINT, const shobj::COMDLG_FILTERSPEC*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(shobj::IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOptions(shobj::FILEOPENDIALOGOPTIONS fos) override {
    // A 32-bit value has at most 8 hex digits, so the text and its terminator fit.
    char hex[16];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(fos));
    calls.push_back(std::string("SetOptions ") + hex);
    return S_OK;
  }
  // Not recorded, so reading the options leaves no entry in the expected lists. The flag given
  // here must turn up again in SetOptions, which shows that the defaults are extended and not
  // replaced.
  HRESULT STDMETHODCALLTYPE GetOptions(shobj::FILEOPENDIALOGOPTIONS* fos) override {
    *fos = 0x1000;  // FOS_FILEMUSTEXIST, as a fresh open dialog has it
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetDefaultFolder(shobj::IShellItem*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFolder(shobj::IShellItem* item) override {
    LPWSTR name = nullptr;
    std::string where = "(unnamed)";
    // Asks the item for its path as the real dialog might, so the record shows the folder the
    // shell resolved, not the string the test passed in.
    if (SUCCEEDED(item->GetDisplayName(shobj::SIGDN_FILESYSPATH, &name))) {
      where = narrow(name);
      CoTaskMemFree(name);
    }
    calls.push_back("SetFolder " + where);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetFolder(shobj::IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentSelection(shobj::IShellItem**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR title) override {
    calls.push_back("SetTitle " + narrow(title));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResult(shobj::IShellItem** item) override {
    calls.push_back("GetResult");
    *item = &answer;
    return S_OK;
  }
};

using texts = std::vector<std::string>;

TEST(FolderDialog, PicksFoldersOnlyOpensWhereAskedAndAnswersInUtf8) {
  // Shell items are COM objects, so COM has to be started on this thread before a start folder can
  // become one.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  testing::tempDir dir;
  // A start folder with letters beyond ASCII, which the shell must be given as UTF-16.
  const std::string start = dir.at("Spiele \xC3\x84rger");
  // Widened first, because a narrow path would be read in the process's code page and not as
  // UTF-8. The folder has to exist for the shell to make an item of it.
  std::filesystem::create_directories(std::filesystem::path(widen(start)));
  HWND owner = reinterpret_cast<HWND>(uintptr_t(0x1234));
  const std::string title = "SetTitle Choose the World of Warcraft folder";
  // In hex, 1000 from GetOptions + 20 + 40 + 800 + 8 = 1868, in the order of the flags named here.
  const std::string options = "SetOptions 1868";  // kept, plus PICKFOLDERS, FORCEFILESYSTEM, PATHMUSTEXIST, NOCHANGEDIR

  standinDialog chosen;
  chosen.answer.path = widen("D:\\Spiele\\World of Warcraft \xE2\x80\x93 Legion");
  EXPECT_EQ(runFolderDialog(chosen, owner, start), "D:\\Spiele\\World of Warcraft \xE2\x80\x93 Legion");
  // Compared as a whole list: options, title and folder must come before Show to have an effect,
  // and the result exists only after it.
  EXPECT_EQ(chosen.calls, (texts{options, title, "SetFolder " + start, "Show 4660", "GetResult"}));

  // This folder is never created, so SetFolder must be skipped while the dialog still runs and
  // returns its answer.
  standinDialog unknownStart;
  unknownStart.answer.path = L"C:\\Games";
  EXPECT_EQ(runFolderDialog(unknownStart, owner, dir.at("missing")), "C:\\Games");
  EXPECT_EQ(unknownStart.calls, (texts{options, title, "Show 4660", "GetResult"})) << "no folder the shell does not know";

  standinDialog cancelled;
  cancelled.cancel = true;
  // An empty start folder also means no SetFolder. The answer's path is empty here too, so only
  // the call list below proves that the cancelled dialog was not asked for a result.
  EXPECT_EQ(runFolderDialog(cancelled, owner, ""), "");
  EXPECT_EQ(cancelled.calls, (texts{options, title, "Show 4660"})) << "no result asked of a cancelled dialog";
}

// The taskbar list's stand-in: records each progress call.
struct standinTaskbar : shobj::ITaskbarList3 {
  std::vector<std::string> calls;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND w, ULONGLONG done, ULONGLONG total) override {
    calls.push_back(window(w) + " value " + std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  // Recorded as the flag's number: 0 no progress, 2 normal, 4 error, 8 paused.
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND w, shobj::TBPFLAG flag) override {
    calls.push_back(window(w) + " state " + std::to_string(int(flag)));
    return S_OK;
  }
  static std::string window(HWND w) { return std::to_string(reinterpret_cast<uintptr_t>(w)); }
};

TEST(TaskbarButton, SetsTheStateThenTheValue) {
  HWND window = reinterpret_cast<HWND>(uintptr_t(77));
  standinTaskbar list;
  // The percentage is sent in thousandths of the whole: 37.25 is 372.5 of 1000, expected as 373,
  // so it is rounded and not cut off.
  showProgressOn(list, window, taskbarState::normal, 37.25);
  showProgressOn(list, window, taskbarState::paused, 40);
  showProgressOn(list, window, taskbarState::normal, 140);  // beyond the whole: the whole
  showProgressOn(list, window, taskbarState::error, 100);
  // Clearing the state sends no value, although 100 is passed: on a real taskbar, setting a value
  // would bring the bar back.
  showProgressOn(list, window, taskbarState::none, 100);
  EXPECT_EQ(list.calls, (texts{"77 state 2", "77 value 373/1000", "77 state 8", "77 value 400/1000", "77 state 2",
                               "77 value 1000/1000", "77 state 4", "77 value 1000/1000", "77 state 0"}));
}

}  // namespace
}  // namespace yd
