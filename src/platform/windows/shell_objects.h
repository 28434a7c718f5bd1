#pragma once
// Our own minimal declarations of the shell's COM objects we use: the common
// item dialog in folder mode, the shell item it answers with, and the
// taskbar list. The same rules as the WebView2 declarations: every slot from
// the first up to the last one we call, in vtable order, with its documented
// parameter types; nothing after it. Enumerations are 32-bit integers.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace yd::shobj {

struct IShellItemArray;
struct IFileDialogEvents;
struct COMDLG_FILTERSPEC;

using SIGDN = int32_t;
constexpr SIGDN SIGDN_FILESYSPATH = int32_t(0x80058000);
using FILEOPENDIALOGOPTIONS = DWORD;
constexpr FILEOPENDIALOGOPTIONS FOS_NOCHANGEDIR = 0x8, FOS_PICKFOLDERS = 0x20, FOS_FORCEFILESYSTEM = 0x40,
                                FOS_PATHMUSTEXIST = 0x800;
using SFGAOF = ULONG;
using SICHINTF = DWORD;
using FDAP = int32_t;

// Slots 3-7; we call 5.
struct IShellItem : IUnknown {
  static constexpr IID iid = {0x43826D1E, 0xE718, 0x42EE, {0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE}};
  virtual HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx* pbc, REFGUID bhid, REFIID riid, void** ppv) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE GetParent(IShellItem** ppsi) = 0;                                         // 4
  virtual HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN sigdnName, LPWSTR* ppszName) = 0;                    // 5
  virtual HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF sfgaoMask, SFGAOF* psfgaoAttribs) = 0;               // 6
  virtual HRESULT STDMETHODCALLTYPE Compare(IShellItem* psi, SICHINTF hint, int* piOrder) = 0;                // 7
};

// Slot 3; we call it.
struct IModalWindow : IUnknown {
  static constexpr IID iid = {0xB4DB1657, 0x70D7, 0x485E, {0x8E, 0x3E, 0x6F, 0xCB, 0x5A, 0x5C, 0x18, 0x02}};
  // HRESULT_FROM_WIN32(ERROR_CANCELLED) when the player closes it without choosing.
  virtual HRESULT STDMETHODCALLTYPE Show(HWND hwndOwner) = 0;  // 3
};

// Slots 4-20 of 4-26; we call 9, 10, 12, 17, 20.
struct IFileDialog : IModalWindow {
  static constexpr IID iid = {0x42F85136, 0xDB7E, 0x439C, {0x85, 0xF1, 0xE4, 0x07, 0x5D, 0x13, 0x5F, 0xC8}};
  virtual HRESULT STDMETHODCALLTYPE SetFileTypes(UINT cFileTypes, const COMDLG_FILTERSPEC* rgFilterSpec) = 0;  // 4
  virtual HRESULT STDMETHODCALLTYPE SetFileTypeIndex(UINT iFileType) = 0;                                     // 5
  virtual HRESULT STDMETHODCALLTYPE GetFileTypeIndex(UINT* piFileType) = 0;                                   // 6
  virtual HRESULT STDMETHODCALLTYPE Advise(IFileDialogEvents* pfde, DWORD* pdwCookie) = 0;                    // 7
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD dwCookie) = 0;                                             // 8
  virtual HRESULT STDMETHODCALLTYPE SetOptions(FILEOPENDIALOGOPTIONS fos) = 0;                                // 9
  virtual HRESULT STDMETHODCALLTYPE GetOptions(FILEOPENDIALOGOPTIONS* pfos) = 0;                              // 10
  virtual HRESULT STDMETHODCALLTYPE SetDefaultFolder(IShellItem* psi) = 0;                                    // 11
  virtual HRESULT STDMETHODCALLTYPE SetFolder(IShellItem* psi) = 0;                                           // 12
  virtual HRESULT STDMETHODCALLTYPE GetFolder(IShellItem** ppsi) = 0;                                         // 13
  virtual HRESULT STDMETHODCALLTYPE GetCurrentSelection(IShellItem** ppsi) = 0;                               // 14
  virtual HRESULT STDMETHODCALLTYPE SetFileName(LPCWSTR pszName) = 0;                                         // 15
  virtual HRESULT STDMETHODCALLTYPE GetFileName(LPWSTR* pszName) = 0;                                         // 16
  virtual HRESULT STDMETHODCALLTYPE SetTitle(LPCWSTR pszTitle) = 0;                                           // 17
  virtual HRESULT STDMETHODCALLTYPE SetOkButtonLabel(LPCWSTR pszText) = 0;                                    // 18
  virtual HRESULT STDMETHODCALLTYPE SetFileNameLabel(LPCWSTR pszLabel) = 0;                                   // 19
  virtual HRESULT STDMETHODCALLTYPE GetResult(IShellItem** ppsi) = 0;                                         // 20
};

// Slots 27-28 come after IFileDialog's; we call none of them.
struct IFileOpenDialog : IFileDialog {
  static constexpr IID iid = {0xD57C7288, 0xD4AD, 0x4768, {0xBE, 0x02, 0x9D, 0x96, 0x95, 0x32, 0xD9, 0x60}};
};
constexpr CLSID CLSID_FileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};

enum TBPFLAG : int32_t {
  TBPF_NOPROGRESS = 0,
  TBPF_INDETERMINATE = 0x1,
  TBPF_NORMAL = 0x2,
  TBPF_ERROR = 0x4,
  TBPF_PAUSED = 0x8,
};

// Slots 3-7; we call 3.
struct ITaskbarList : IUnknown {
  static constexpr IID iid = {0x56FDF342, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
  virtual HRESULT STDMETHODCALLTYPE HrInit() = 0;              // 3
  virtual HRESULT STDMETHODCALLTYPE AddTab(HWND hwnd) = 0;     // 4
  virtual HRESULT STDMETHODCALLTYPE DeleteTab(HWND hwnd) = 0;  // 5
  virtual HRESULT STDMETHODCALLTYPE ActivateTab(HWND hwnd) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND hwnd) = 0;  // 7
};

// Slot 8; we never call it.
struct ITaskbarList2 : ITaskbarList {
  static constexpr IID iid = {0x602D4995, 0xB13A, 0x429B, {0xA6, 0x6E, 0x19, 0x35, 0xE4, 0x4F, 0x43, 0x17}};
  virtual HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND hwnd, BOOL fFullscreen) = 0;  // 8
};

// Slots 9-10 of 9-20 (Windows 7 on); we call both.
struct ITaskbarList3 : ITaskbarList2 {
  static constexpr IID iid = {0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
  virtual HRESULT STDMETHODCALLTYPE SetProgressValue(HWND hwnd, ULONGLONG ullCompleted, ULONGLONG ullTotal) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE SetProgressState(HWND hwnd, TBPFLAG tbpFlags) = 0;                            // 10
};
constexpr CLSID CLSID_TaskbarList = {0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};

}  // namespace yd::shobj
