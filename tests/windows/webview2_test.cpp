// The WebView2 declarations against the interface reference, the host's
// behaviour where no runtime is installed (as under wine), and the host on
// our stand-in runtime: its failed starts, and a start that succeeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../temp_dir.h"
#include "core/base/paths.h"
#include "platform/chrome.h"
#include "platform/files.h"
#include "platform/webview.h"
#include "platform/windows/webview2.h"
#include "platform/windows/webview2_runtime.h"
#include "platform/windows/wide.h"
#include "platform/windows/window_geometry.h"

namespace yd {
namespace {

using namespace wv2;

// GCC's member pointer to a virtual function holds 1 + the byte offset of
// its vtable entry.
template <typename M>
long slotOf(M member) {
  // Under the Itanium C++ ABI a member function pointer is a pair: the function word and an
  // adjustment to the object pointer. Worked through with 8-byte pointers, a method in slot 3 sits
  // at byte offset 24, so its word holds 25, and (25 - 1) / 8 gives 3 again.
  struct {
    std::ptrdiff_t ptr, adjust;
  } raw;
  // Stops the build where member pointers are not laid out as this pair, instead of letting the
  // copy below read something else.
  static_assert(sizeof raw == sizeof member);
  // Copied byte by byte, because a member pointer cannot legally be read through a pointer to
  // another type.
  std::memcpy(&raw, &member, sizeof raw);
  // An even word is a plain function address. The -1 equals no slot in the table, so a method that
  // loses its virtual shows up as a failed row.
  if ((raw.ptr & 1) == 0) return -1;  // not virtual
  return long((raw.ptr - 1) / std::ptrdiff_t(sizeof(void*)));
}

// Calls through a COM interface go by vtable position alone, so a method declared out of order
// compiles and then calls a different function. Slots count from 0, and IUnknown takes 0 to 2,
// which is why an interface's own first method is expected at 3. A derived interface carries on
// after its base: the controller's last method here is 25, and Controller2's setter is 27. Add a
// row whenever the launcher starts calling another method.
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
      {"Controller2::put_DefaultBackgroundColor", slotOf(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27},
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
      {"Settings::put_IsZoomControlEnabled", slotOf(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18},
      {"Settings3::put_AreBrowserAcceleratorKeysEnabled",
       slotOf(&ICoreWebView2Settings3::put_AreBrowserAcceleratorKeysEnabled), 24},
      {"WebView::add_NavigationStarting", slotOf(&ICoreWebView2::add_NavigationStarting), 7},
      {"WebView::remove_NavigationStarting", slotOf(&ICoreWebView2::remove_NavigationStarting), 8},
      {"WebView::add_NewWindowRequested", slotOf(&ICoreWebView2::add_NewWindowRequested), 44},
      {"WebView::remove_NewWindowRequested", slotOf(&ICoreWebView2::remove_NewWindowRequested), 45},
      {"Controller::add_AcceleratorKeyPressed", slotOf(&ICoreWebView2Controller::add_AcceleratorKeyPressed), 19},
      {"Controller::remove_AcceleratorKeyPressed", slotOf(&ICoreWebView2Controller::remove_AcceleratorKeyPressed), 20},
      {"MessageArgs::get_Source", slotOf(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3},
      {"StartingArgs::get_Uri", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3},
      {"StartingArgs::put_Cancel", slotOf(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8},
      {"StartingArgs::get_NavigationId", slotOf(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId), 9},
      {"CompletedArgs::get_NavigationId", slotOf(&ICoreWebView2NavigationCompletedEventArgs::get_NavigationId), 5},
      {"NewWindowArgs::get_Uri", slotOf(&ICoreWebView2NewWindowRequestedEventArgs::get_Uri), 3},
      {"NewWindowArgs::put_Handled", slotOf(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6},
      {"KeyArgs::get_VirtualKey", slotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::get_VirtualKey), 4},
      {"KeyArgs::put_Handled", slotOf(&ICoreWebView2AcceleratorKeyPressedEventArgs::put_Handled), 8},
      {"NavigationStarting::Invoke", slotOf(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3},
      {"NewWindowRequested::Invoke", slotOf(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3},
      {"AcceleratorKeyPressed::Invoke", slotOf(&ICoreWebView2AcceleratorKeyPressedEventHandler::Invoke), 3},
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
  // EXPECT rather than ASSERT, so one run reports every wrong slot, each by its name.
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.want) << c.name;
}

// Writes an identifier in the usual registry form without braces, upper case so that it compares
// equal to the strings in the table.
std::string text(const IID& id) {
  // The text is 8 + 4 + 4 + 4 + 12 digits and 4 hyphens, 36 characters, so 40 leaves room for the
  // terminator.
  char s[40];
  std::snprintf(s, sizeof s, "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned long>(id.Data1),
                id.Data2, id.Data3, id.Data4[0], id.Data4[1], id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5],
                id.Data4[6], id.Data4[7]);
  return s;
}

// QueryInterface matches on the whole 128 bits, so a single mistyped digit makes two sides
// disagree about an interface without any complaint from the compiler.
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
      {ICoreWebView2Settings3::iid, "FDB5AB74-AF33-4854-84F0-0A631DEB5EBA"},
      {ICoreWebView2Controller2::iid, "C979903E-D4CA-4228-92EB-47EE3FA96EAB"},
      {ICoreWebView2NavigationStartingEventHandler::iid, "9ADBE429-F36D-432B-9DDC-F8881FBD76E3"},
      {ICoreWebView2NavigationStartingEventArgs::iid, "5B495469-E119-438A-9B18-7604F25F2E49"},
      {ICoreWebView2NavigationCompletedEventArgs::iid, "30D68B7D-20D9-4752-A9CA-EC8448FBB5C1"},
      {ICoreWebView2NewWindowRequestedEventHandler::iid, "D4C185FE-C81C-4989-97AF-2D3FA7AB5651"},
      {ICoreWebView2NewWindowRequestedEventArgs::iid, "34ACB11C-FC37-4418-9132-F9C21D1EAFB9"},
      {ICoreWebView2AcceleratorKeyPressedEventHandler::iid, "B29C7E28-FA79-41A8-8E44-65811C76DCB2"},
      {ICoreWebView2AcceleratorKeyPressedEventArgs::iid, "9F760F8A-FB79-42BE-9990-7B56900FA9C7"},
  };
  // Rows have no name of their own; the wanted text in the failure message tells which one it was.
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
    // Narrowed one character at a time for the failure message only, which is enough because the
    // table is plain ASCII.
    std::string shown(c.version, c.version + std::wcslen(c.version));
    EXPECT_EQ(runtimeVersionUsable(c.version), c.want) << shown;
  }
}

TEST(WebView2Host, ReturnsNothingCleanlyWhereNoRuntimeIsInstalled) {
  // With a real runtime present the next call could succeed and the test would mean nothing, so it
  // stops here.
  ASSERT_EQ(findWebview2Runtime(), L"") << "this machine has a WebView2 Runtime; the test expects none (wine)";
  webviewOptions options;
  options.userDataFolder = "YarrowduneLauncher";
  EXPECT_EQ(createWebview(options), nullptr);
  // No window was left behind on this thread.
  EXPECT_EQ(FindWindowW(L"YarrowduneWindow", nullptr), nullptr);
}

// Reads a variable of this process. The call returns the length without terminator when the value
// fits, the size needed when it does not, and 0 when there is none. So a missing value, an empty
// one and one too long for the buffer all come back as an empty string.
std::wstring environmentValue(const wchar_t* name) {
  wchar_t buf[1024];
  DWORD n = GetEnvironmentVariableW(name, buf, 1024);
  return n && n < 1024 ? std::wstring(buf, n) : L"";
}

// Plants the stand-in engine DLL as a per-user runtime install, seen through
// a private copy of HKEY_CURRENT_USER that disappears afterwards.
class FakeRuntime : public ::testing::Test {
protected:
  // The order matters: first the check that windows can be made, then the DLL, then the private
  // key, then the override, and the registry entry last so that it lands in the private copy.
  // GoogleTest runs TearDown even when this skips or fails part way, so each step leaves a mark
  // there to tell whether it was reached.
  void SetUp() override {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) {
      // Asked with no buffer, the call returns a non-zero size when the variable exists. Setting
      // it turns the skip into a failure, for machines where a display is expected and a silent
      // skip would hide lost coverage.
      if (GetEnvironmentVariableW(L"YD_REQUIRE_DISPLAY", nullptr, 0)) FAIL() << "no window can be made";
      GTEST_SKIP() << "windows cannot be made here (no display): run under Xvfb";
    }
    DestroyWindow(probe);
    // The folder's name is itself a version, one that the version test above accepts.
    std::string folder = dir_.at("120.0.2210.91");
    makeDirs(join(folder, "EBWebView", "x64"));
    ASSERT_TRUE(CopyFileW(widen(join(dirName(exePath()), "EmbeddedBrowserWebView.dll")).c_str(),
                          widen(join(folder, "EBWebView", "x64", "EmbeddedBrowserWebView.dll")).c_str(), FALSE));
    // The process id keeps test processes running side by side out of each other's keys.
    keyName_ = L"Software\\YarrowduneTest" + std::to_wstring(GetCurrentProcessId());
    // Created before the override, so the key lives in the real user hive and can be found there
    // again for deletion.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, keyName_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &user_,
                              nullptr),
              ERROR_SUCCESS);
    // From here on this process sees user_ as HKEY_CURRENT_USER; other processes are not affected.
    ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
    overridden_ = true;
    HKEY state;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER,
                              L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &state, nullptr),
              ERROR_SUCCESS);
    std::wstring value = widen(folder);
    // A REG_SZ size is given in bytes and includes the terminator, hence the + 1 before
    // multiplying. The result is kept and checked only after the key is closed, since a failed
    // ASSERT returns at once and would leak the handle.
    LONG set = RegSetValueExW(state, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(state);
    ASSERT_EQ(set, ERROR_SUCCESS);
  }
  void TearDown() override {
    // Has to come first: while the override stands, the delete below would look for the key inside
    // the private copy and not find it.
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (user_) RegCloseKey(user_);
    // keyName_ stays empty when SetUp stopped before choosing it, and then there is nothing to
    // delete. The whole tree goes, including the entry SetUp wrote through the override.
    if (!keyName_.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, keyName_.c_str());
    // The environment belongs to the process, so a mode or path left set would carry over into the
    // next test.
    SetEnvironmentVariableW(L"YD_STANDIN_MODE", nullptr);
    SetEnvironmentVariableW(L"YD_STANDIN_LOG", nullptr);
    SetEnvironmentVariableW(L"YD_STANDIN_SCRIPT", nullptr);
  }

  testing::tempDir dir_;
  std::wstring keyName_;
  // Null until the key is open; TearDown closes it only when it was set.
  HKEY user_ = nullptr;
  bool overridden_ = false;
};

TEST_F(FakeRuntime, EveryFailedStartReturnsNothingAndLeavesNoWindow) {
  // Shows first that the planted runtime is the one found. Otherwise a null host below could
  // merely mean that no runtime was there.
  ASSERT_EQ(findWebview2Runtime(), widen(join(dir_.at("120.0.2210.91"), "EBWebView", "x64", "EmbeddedBrowserWebView.dll")));
  for (const wchar_t* mode : {L"fail-export", L"fail-environment", L"fail-controller"}) {
    std::string shown(mode, mode + std::wcslen(mode));
    SetEnvironmentVariableW(L"YD_STANDIN_MODE", mode);
    // Cleared on each round, so that a value from the previous mode cannot satisfy the checks for
    // this one.
    SetEnvironmentVariableW(L"YD_STANDIN_SEEN", nullptr);
    SetEnvironmentVariableW(L"YD_STANDIN_PARENT", nullptr);
    webviewOptions options;
    options.userDataFolder = "relative profile";
    EXPECT_EQ(createWebview(options), nullptr) << shown;
    // The profile folder reached the engine made absolute.
    EXPECT_EQ(environmentValue(L"YD_STANDIN_SEEN"), widen(absolutePath("relative profile"))) << shown;
    // The parent window is handed over only when a controller is asked for, which is why the
    // earlier failures have nothing to check here.
    if (std::wstring(mode) == L"fail-controller") {
      EXPECT_EQ(environmentValue(L"YD_STANDIN_PARENT"), L"parent ok");
    }
    EXPECT_EQ(FindWindowW(L"YarrowduneWindow", nullptr), nullptr) << shown;
  }
}

// Runs this thread's messages until done() holds or ten seconds pass.
template <typename F>
bool pumpUntil(F done) {
  // The host's callbacks arrive while this thread handles its messages, so merely sleeping would
  // wait in vain. done() is tried before the clock, so a condition that already holds returns at
  // once. The deadline is looked at between rounds and does not interrupt a handler that is
  // running.
  DWORD until = GetTickCount() + 10000;
  while (!done()) {
    if (GetTickCount() > until) return false;
    MSG msg;
    // Empties the queue before done() is asked again; the short sleep afterwards keeps the wait
    // from spinning.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    Sleep(5);
  }
  return true;
}

// What the stand-in logged, one JSON object a line.
std::vector<nlohmann::json> logged(const std::string& path) {
  // The file is read from the start on each call, because it grows while the host runs.
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  // Parsing without exceptions turns a line caught half written into a discarded value instead of
  // ending the test; a later read gets it whole.
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line, nullptr, false));
  return lines;
}

std::vector<nlohmann::json> events(const std::string& path, const std::string& ev) {
  std::vector<nlohmann::json> found;
  // Discarded lines are not objects, and value() would throw on them, so that check comes first.
  // An object without "ev" counts as an empty name and matches none of the events asked for.
  for (auto& line : logged(path))
    if (line.is_object() && line.value("ev", "") == ev) found.push_back(line);
  return found;
}

// The host on a runtime that works: settings, the page's load, page calls
// held until it has loaded, messages only from the launcher's own document,
// the navigation guard, new windows, the browser's keys, a DPI change, and
// every reference given back when the host goes.
TEST_F(FakeRuntime, ShowsOnlyTheLauncherPageAndTakesTheSuggestedSizeOnADpiChange) {
  std::string log = dir_.at("standin.log"), script = dir_.at("script.jsonl");
  // Both paths are set before createWebview, so they are in place by the time the engine starts.
  SetEnvironmentVariableW(L"YD_STANDIN_LOG", widen(log).c_str());
  SetEnvironmentVariableW(L"YD_STANDIN_SCRIPT", widen(script).c_str());
  // Opening the stream creates the script file empty, before there is a host; commands are added
  // to it as the test goes on.
  std::ofstream commands(script);
  // Flushed after each command, as the reader uses the file through a handle of its own and would
  // not see buffered text.
  auto send = [&](const nlohmann::json& c) { commands << c.dump() << "\n" << std::flush; };
  // Builds a condition for pumpUntil: at least n events of this kind logged so far. The name and
  // count are captured by value because the returned lambda outlives the call that made it.
  auto seen = [&](const std::string& ev, size_t n = 1) { return [&, ev, n] { return events(log, ev).size() >= n; }; };

  // Declared outside the block because the host's callbacks hold references to them; they must
  // outlive the host.
  std::vector<std::string> opened, received;
  {
    webviewOptions options;
    options.userDataFolder = dir_.at("profile");
    options.openExternal = [&](const std::string& u) { opened.push_back(u); };
    // Given as RGB; the checks below expect it with an opaque alpha in front, so 0x0e1014 becomes
    // FF0E1014.
    options.background = 0x0e1014;
    auto host = createWebview(options);
    ASSERT_NE(host, nullptr);
    HWND hwnd = static_cast<HWND>(host->nativeHandle());
    // Without a frame the client area is as large as the window, which the bounds check at the end
    // relies on.
    borderless(hwnd);
    host->addInitScript("window[\"ping\"] = () => window.__yd.call('ping', []); /* window.__yd settle( */");
    host->onMessage([&](const std::string& m) { received.push_back(m); });
    // The page defines setStatus so that the early call has a function to reach.
    host->setHtml("<script>function setStatus(t) {}</script>");
    // Called before the page has loaded: held, not lost.
    host->evalScript("setStatus(\"early\")");
    ASSERT_TRUE(pumpUntil(seen("navigation-completed")));
    ASSERT_TRUE(pumpUntil(seen("page-call")));
    auto calls = events(log, "page-call");
    EXPECT_EQ(calls[0]["args"][0], "early");
    EXPECT_FALSE(calls[0]["lost"].get<bool>());

    // The page's background from the first frame on: through the runtime's
    // variable before the view exists, and the controller once it does.
    ASSERT_EQ(events(log, "create-environment").size(), 1u);
    EXPECT_EQ(events(log, "create-environment")[0]["defaultBackground"], "FF0E1014");
    ASSERT_EQ(events(log, "background").size(), 1u);
    EXPECT_EQ(events(log, "background")[0]["argb"], "FF0E1014");

    // A later write to the same setting replaces the earlier one. Comparing the whole map fails on
    // a missing setting as well as on one not listed here.
    std::map<std::string, bool> settings;
    for (auto& e : events(log, "setting")) settings[e["name"]] = e["value"];
    EXPECT_EQ(settings, (std::map<std::string, bool>{{"AreBrowserAcceleratorKeysEnabled", false},
                                                     {"AreDefaultContextMenusEnabled", false},
                                                     {"AreDevToolsEnabled", false},
                                                     {"IsZoomControlEnabled", false}}));

    // Only the launcher's own document reaches the host.
    send({{"do", "call"}, {"name", "ping"}, {"source", "https://elsewhere.example/"}});
    send({{"do", "message"}, {"text", "from a frame"}, {"source", "file:///C:/planted.html"}});
    // The genuine call goes last. Once it has arrived and all three commands are logged, a count
    // of one shows that the two foreign messages were dropped and not just late.
    send({{"do", "call"}, {"name", "ping"}});
    ASSERT_TRUE(pumpUntil([&] { return !received.empty(); }));
    ASSERT_TRUE(pumpUntil(seen("command", 3)));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("\"name\":\"ping\""), std::string::npos) << received[0];

    // Once loaded, the view goes nowhere else; new windows go to the browser
    // when they are web links and nowhere otherwise; the browser's keys are
    // the host's.
    send({{"do", "navigate"}, {"uri", "https://elsewhere.example/"}, {"why", "link"}});
    send({{"do", "navigate"}, {"uri", "file:///C:/dropped.html"}, {"why", "drop"}});
    send({{"do", "newWindow"}, {"uri", "https://realm.example/news"}});
    send({{"do", "newWindow"}, {"uri", "file:///C:/Windows/System32/calc.exe"}});
    // F5 and Ctrl+R would reload the page, so the host must take them; Ctrl+C has to pass through.
    // The keys are sent last, so waiting for three key events also waits for the navigations and
    // new windows before them.
    send({{"do", "key"}, {"vk", VK_F5}});
    send({{"do", "key"}, {"vk", 'R'}, {"control", true}});
    send({{"do", "key"}, {"vk", 'C'}, {"control", true}});
    ASSERT_TRUE(pumpUntil(seen("key", 3)));
    auto starts = events(log, "navigation-starting");
    // The page's own load, the link and the drop. ASSERT, because the lines below index all three.
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_FALSE(starts[0]["cancelled"].get<bool>()) << "the page itself";
    EXPECT_TRUE(starts[1]["cancelled"].get<bool>());
    EXPECT_TRUE(starts[2]["cancelled"].get<bool>());
    EXPECT_TRUE(events(log, "page-replaced").empty());
    // Only the web link may be passed on; the file address must not reach openExternal.
    EXPECT_EQ(opened, std::vector<std::string>{"https://realm.example/news"});
    // Both requests count as handled, including the refused one, so that the engine opens no
    // window of its own for either.
    for (auto& e : events(log, "new-window")) EXPECT_TRUE(e["handled"].get<bool>()) << e;
    auto keys = events(log, "key");
    EXPECT_TRUE(keys[0]["handled"].get<bool>());
    EXPECT_TRUE(keys[1]["handled"].get<bool>());
    EXPECT_FALSE(keys[2]["handled"].get<bool>()) << "copying stays the page's";

    // Moved to a monitor at 150 %: the system's suggestion is taken, and the
    // web view follows the window.
    RECT before;
    GetWindowRect(hwnd, &before);
    // The expected size comes from the same function with the real screen size, not from fixed
    // numbers, so the test does not depend on the display it runs on.
    windowGeometry at96 = centredWindow(96, 1240, 740, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    EXPECT_EQ(before.right - before.left, at96.width);
    // 96 is the 100 % setting, so 144 stands for 144 / 96 = 150 %.
    send({{"do", "dpi"}, {"dpi", 144}});
    ASSERT_TRUE(pumpUntil(seen("dpi")));
    windowGeometry at144 = centredWindow(144, 1240, 740, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    RECT after;
    GetWindowRect(hwnd, &after);
    // The corner stays put while the size grows: the window takes the suggested rectangle and is
    // not centred afresh.
    EXPECT_EQ(after.left, before.left);
    EXPECT_EQ(after.top, before.top);
    EXPECT_EQ(after.right - after.left, at144.width);
    EXPECT_EQ(after.bottom - after.top, at144.height);
    auto bounds = events(log, "bounds");
    ASSERT_FALSE(bounds.empty());
    // The last bounds logged are those that count. They start at 0, 0 because they are relative to
    // the parent window, and they span the full window size since there is no frame.
    EXPECT_EQ(bounds.back()["rect"], nlohmann::json({0, 0, at144.width, at144.height}));
  }
  // The host is gone: every object given back once, nothing over-released.
  EXPECT_EQ(events(log, "all-released").size(), 1u);
  for (auto& line : logged(log)) EXPECT_FALSE(line.value("violation", false)) << line;
}

}  // namespace
}  // namespace yd
