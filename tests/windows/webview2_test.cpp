// The WebView2 declarations against the interface reference, and the host's
// behaviour where no runtime is installed (as under wine).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "../temp_dir.h"
#include "core/base/paths.h"
#include "platform/files.h"
#include "platform/webview.h"
#include "platform/windows/webview2.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/wide.h"

namespace yd {
namespace {

using namespace wv2;

// GCC's member pointer to a virtual function holds 1 + the byte offset of
// its vtable entry.
template <typename M>
long slotOf(M member) {
  struct {
    std::ptrdiff_t ptr, adjust;
  } raw;
  static_assert(sizeof raw == sizeof member);
  std::memcpy(&raw, &member, sizeof raw);
  if ((raw.ptr & 1) == 0) return -1;  // not virtual
  return long((raw.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

TEST(WebView2Declarations, EveryCalledMethodSitsInItsDocumentedSlot) {
  struct {
    const char* name;
    long slot, want;
  } cases[] = {
      {"IUnknown::Release", slotOf(&IUnknown::Release), 2},
      {"Environment::CreateCoreWebView2Controller", slotOf(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3},
      {"Controller::put_IsVisible", slotOf(&ICoreWebView2Controller::put_IsVisible), 4},
      {"Controller::put_Bounds", slotOf(&ICoreWebView2Controller::put_Bounds), 6},
      {"Controller::MoveFocus", slotOf(&ICoreWebView2Controller::MoveFocus), 12},
      {"Controller::NotifyParentWindowPositionChanged",
       slotOf(&ICoreWebView2Controller::NotifyParentWindowPositionChanged), 23},
      {"Controller::Close", slotOf(&ICoreWebView2Controller::Close), 24},
      {"Controller::get_CoreWebView2", slotOf(&ICoreWebView2Controller::get_CoreWebView2), 25},
      {"WebView::get_Settings", slotOf(&ICoreWebView2::get_Settings), 3},
      {"WebView::NavigateToString", slotOf(&ICoreWebView2::NavigateToString), 6},
      {"WebView::AddScriptToExecuteOnDocumentCreated", slotOf(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27},
      {"WebView::ExecuteScript", slotOf(&ICoreWebView2::ExecuteScript), 29},
      {"WebView::add_NavigationCompleted", slotOf(&ICoreWebView2::add_NavigationCompleted), 15},
      {"WebView::remove_NavigationCompleted", slotOf(&ICoreWebView2::remove_NavigationCompleted), 16},
      {"WebView::add_WebMessageReceived", slotOf(&ICoreWebView2::add_WebMessageReceived), 34},
      {"WebView::remove_WebMessageReceived", slotOf(&ICoreWebView2::remove_WebMessageReceived), 35},
      {"Settings::put_AreDevToolsEnabled", slotOf(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12},
      {"Settings::put_AreDefaultContextMenusEnabled", slotOf(&ICoreWebView2Settings::put_AreDefaultContextMenusEnabled),
       14},
      {"MessageArgs::get_WebMessageAsJson", slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson), 4},
      {"MessageArgs::TryGetWebMessageAsString",
       slotOf(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString), 5},
      {"EnvironmentCompleted::Invoke", slotOf(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke), 3},
      {"ControllerCompleted::Invoke", slotOf(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke), 3},
      {"MessageReceived::Invoke", slotOf(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3},
      {"ExecuteScriptCompleted::Invoke", slotOf(&ICoreWebView2ExecuteScriptCompletedHandler::Invoke), 3},
      {"NavigationCompleted::Invoke", slotOf(&ICoreWebView2NavigationCompletedEventHandler::Invoke), 3},
      {"AddScriptCompleted::Invoke",
       slotOf(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::Invoke), 3},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.name;
}

std::string text(const IID& id) {
  char s[40];
  std::snprintf(s, sizeof s, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(id.Data1),
                id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                id.Data4[6], id.Data4[7]);
  return s;
}

TEST(WebView2Declarations, InterfaceIdentifiersMatchTheReference) {
  struct {
    IID id;
    const char* want;
  } cases[] = {
      {ICoreWebView2Environment::iid, "B96D755E-0319-4E92-A296-23436F46A1FC"},
      {ICoreWebView2Controller::iid, "4D00C0D1-9434-4EB6-8078-8697A560334F"},
      {ICoreWebView2::iid, "76ECEACB-0462-4D94-AC83-423A6793775E"},
      {ICoreWebView2Settings::iid, "E562E4F0-D7FA-43AC-8D71-C05150499F00"},
      {ICoreWebView2WebMessageReceivedEventArgs::iid, "0F99A40C-E962-4207-9E92-E3D542EFF849"},
      {ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::iid, "4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D"},
      {ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::iid, "6C4819F3-C9B7-4260-8127-C9F5BDE7F68C"},
      {ICoreWebView2WebMessageReceivedEventHandler::iid, "57213F19-00E6-49FA-8E07-898EA01ECBD2"},
      {ICoreWebView2ExecuteScriptCompletedHandler::iid, "49511172-CC67-4BCA-9923-137112F4C4CC"},
      {ICoreWebView2NavigationCompletedEventHandler::iid, "D33A35BF-1C49-4F98-93AB-006E0533FE1C"},
      {ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::iid, "B99369F3-9B11-47B5-BC6F-8E7895FCEA17"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.id), c.want);
}

TEST(WebView2Runtime, AcceptsOnlyFourPartVersionsFromTheFirstRelease) {
  struct {
    const wchar_t* version;
    bool want;
  } cases[] = {
      {L"120.0.2210.91", true}, {L"86.0.616.0", true},  {L"86.0.615.99", false}, {L"85.9.999.0", false},
      {L"0.0.0.0", false},      {L"100.0.1", false},    {L"100.0.1.2.3", false}, {L"100.0.x.1", false},
      {L"", false},             {L"100..1.2", false},   {L"1000.0.0.0", true},   {L"Application", false},
  };
  for (const auto& c : cases) {
    std::string shown(c.version, c.version + std::wcslen(c.version));
    EXPECT_EQ(runtimeVersionUsable(c.version), c.want) << shown;
  }
}

TEST(WebView2Host, ReturnsNothingCleanlyWhereNoRuntimeIsInstalled) {
  ASSERT_EQ(findWebview2Runtime(), L"") << "this machine has a WebView2 Runtime; the test expects none (wine)";
  webviewOptions options;
  options.userDataFolder = "YarrowduneLauncher";
  EXPECT_EQ(createWebview(options), nullptr);
  // No window was left behind on this thread.
  EXPECT_EQ(FindWindowW(L"YarrowduneWindow", nullptr), nullptr);
}

std::wstring environmentValue(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n && n < 1024 ? std::wstring(buf, n) : L"";
}

// Plants the stand-in engine DLL as a per-user runtime install, seen through
// a private copy of HKEY_CURRENT_USER that disappears afterwards.
class FakeRuntime : public ::testing::Test {
protected:
  void SetUp() override {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) {
      if (GetEnvironmentVariableW(L"YD_REQUIRE_DISPLAY", nullptr, 0)) FAIL() << "no window can be made";
      GTEST_SKIP() << "windows cannot be made here (no display): run under Xvfb";
    }
    DestroyWindow(probe);
    std::string folder = dir_.at("120.0.2210.91");
    makeDirs(join(folder, "EBWebView", "x64"));
    ASSERT_TRUE(CopyFileW(widen(join(dirName(exePath()), "EmbeddedBrowserWebView.dll")).c_str(),
                          widen(join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")).c_str(), FALSE));
    keyName_ = L"Software\\YarrowduneTest" + std::to_wstring(GetCurrentProcessId());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyName_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user_,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
    overridden_ = true;
    HKEY state;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &state, nullptr),
              ERROR_SUCCESS);
    std::wstring value = widen(folder);
    LONG set = RegSetValueExW(state, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(state);
    ASSERT_EQ(set, ERROR_SUCCESS);
  }
  void TearDown() override {
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (user_) RegCloseKey(user_);
    if (!keyName_.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, keyName_.c_str());
    SetEnvironmentVariableW(L"YD_FAKE_RUNTIME", nullptr);
  }

  testing::tempDir dir_;
  std::wstring keyName_;
  HKEY user_ = nullptr;
  bool overridden_ = false;
};

TEST_F(FakeRuntime, EveryFailedStartReturnsNothingAndLeavesNoWindow) {
  ASSERT_EQ(findWebview2Runtime(), widen(join(dir_.at("120.0.2210.91"), "EBWebView", "x64", "EmbeddedBrowserWebView.dll")));
  for (const wchar_t* mode : {L"fail-export", L"fail-environment", L"fail-controller"}) {
    std::string shown(mode, mode + std::wcslen(mode));
    SetEnvironmentVariableW(L"YD_FAKE_RUNTIME", mode);
    SetEnvironmentVariableW(L"YD_FAKE_SEEN", nullptr);
    SetEnvironmentVariableW(L"YD_FAKE_PARENT", nullptr);
    webviewOptions options;
    options.userDataFolder = "relative profile";
    EXPECT_EQ(createWebview(options), nullptr) << shown;
    // The profile folder reached the engine made absolute.
    EXPECT_EQ(environmentValue(L"YD_FAKE_SEEN"), widen(absolutePath("relative profile"))) << shown;
    if (std::wstring(mode) == L"fail-controller") {
      EXPECT_EQ(environmentValue(L"YD_FAKE_PARENT"), L"parent ok");
    }
    EXPECT_EQ(FindWindowW(L"YarrowduneWindow", nullptr), nullptr) << shown;
  }
}

}  // namespace
}  // namespace yd
