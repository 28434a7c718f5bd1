/*
 * Lets the host talk to the WebView2 runtime through vtables laid out by hand. Control starts at
 * the function pointer type at the end: its handler receives an environment, the environment
 * creates a controller through a second handler, the controller hands out the ICoreWebView2, and
 * that hands out the settings. Events flow the other way: the host passes a handler object to an
 * add_ slot, and the runtime calls its Invoke with an args object to query. A method is found by
 * its position alone, so a line moved or dropped still compiles but makes later calls land on a
 * different function.
 */
#pragma once
// Our own minimal declarations of the WebView2 COM interfaces the host calls.
// Each interface lists every slot from the first up to the last one we use,
// in vtable order, and nothing after it; slots we never call keep their
// documented parameter types so the table can be read against the interface
// reference. Rules of the form (GCC, x64): a struct deriving from IUnknown
// with only pure virtual STDMETHODCALLTYPE methods, no data members, no
// virtual destructor. Enumerations are 32-bit integers.
#include <windows.h>
#include <eventtoken.h>
#include <unknwn.h>

#include <cstdint>

namespace yd::wv2 {

// Interfaces that only appear as parameters of slots we never call.
struct ICoreWebView2;
// A forward name lets a signature mention a type before its layout is given:
// ICoreWebView2Environment takes the controller handler, whose Invoke in turn takes the
// controller. Many of these names are completed further down.
struct ICoreWebView2Controller;
struct ICoreWebView2Settings;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2ZoomFactorChangedEventHandler;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2ContentLoadingEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2NewWindowRequestedEventHandler;
// This type, the deferral and the window features stay incomplete in this header. A pointer to one
// can be passed along, but no method can be called through it, not even Release, so a getter that
// returns one needs the full interface declared first.
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2Deferral;
struct ICoreWebView2WindowFeatures;

// Tells MoveFocus how focus arrives. NEXT and PREVIOUS carry the Tab direction, so the page can
// start at its first or last focusable element; PROGRAMMATIC has no direction.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int32_t {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};
using COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT = int32_t;
// The SYSTEM kinds are for keys pressed with Alt held, as with WM_SYSKEYDOWN. Alt+F4 therefore
// arrives as 2, not 0, and a test for KEY_DOWN alone misses it. Even values are presses and odd
// values are releases.
enum COREWEBVIEW2_KEY_EVENT_KIND : int32_t {
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN = 0,
  COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP = 1,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN = 2,
  COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP = 3,
};
using COREWEBVIEW2_WEB_ERROR_STATUS = int32_t;
// Filled in by the runtime through a pointer, so the size has to agree: six 4-byte fields, 24
// bytes, with WasKeyDown at offset 16. BOOL is a 32-bit integer; a one-byte bool in its place
// would shift the fields after it.
struct COREWEBVIEW2_PHYSICAL_KEY_STATUS {
  UINT32 RepeatCount;
  UINT32 ScanCode;
  BOOL IsExtendedKey;
  BOOL IsMenuKeyDown;
  BOOL WasKeyDown;
  BOOL IsKeyReleased;
};

// Slots 3-3 of 3-7; we call 3.
struct ICoreWebView2Environment : IUnknown {
  // The braces follow the text form of the GUID, here B96D755E-0319-4E92-A296-23436F46A1FC: one
  // 32-bit value, two 16-bit values, then eight single bytes. Being static, iid adds nothing to
  // the object, which still holds just its vtable pointer.
  static constexpr IID iid = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
  // Creation is asynchronous. The HRESULT returned here says whether the request was started; the
  // controller or a later failure comes to the handler's Invoke, so the calling thread has to keep
  // pumping messages. Cutting the table off after this slot works because the runtime builds the
  // object and the host only indexes into it.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

// Slots 3-25; we call 4, 6, 12, 19, 20, 23, 24, 25.
struct ICoreWebView2Controller : IUnknown {
  // The list runs without a gap up to slot 25 because ICoreWebView2Controller2 derives from this
  // struct and continues the same table. A method added or removed here would move the derived
  // slots too.
  static constexpr IID iid = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
  // Slots count from zero, and IUnknown's QueryInterface, AddRef and Release take 0 to 2, hence
  // the 3. With 8-byte pointers slot n lies n * 8 bytes into the table: this one at 24,
  // get_CoreWebView2 at 200.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;                       // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;                        // 4
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                             // 5
  // The rectangle holds edges, not a width and height, in the parent window's client coordinates:
  // an 800 by 600 area at (10, 20) is {10, 20, 810, 620}. The control does not follow its parent's
  // size by itself, so the host has to set this again after a resize.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                              // 6: by value
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;                   // 7
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;                    // 8
  // The pattern of the add_ methods: the runtime keeps a reference to the handler and writes a
  // token, which the caller stores because the matching remove_ slot needs it. A token means
  // something only to the event and object that issued it.
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* eventHandler,
                                                          EventRegistrationToken* token) = 0;  // 9
  // The token goes by value. It is a struct around one 64-bit integer, so x64 passes it in a
  // register; passing its address instead would make the runtime look up the pointer's value as a
  // token.
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;        // 12
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                 EventRegistrationToken* token) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;  // 16
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* eventHandler,
                                                  EventRegistrationToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;  // 18
  // Registered on the controller rather than on the ICoreWebView2, so the token has to go back to
  // slot 20 of the same controller.
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(ICoreWebView2AcceleratorKeyPressedEventHandler* eventHandler,
                                                              EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;                       // 21
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;                        // 22
  // Needed when the parent window moves without changing size: the bounds are relative to the
  // parent and stay the same, so put_Bounds would not tell the runtime that its screen position
  // changed, and popups could open in the old place.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;                        // 23
  // Shuts the control down whatever references are still held. Work that needs a live control,
  // such as removing event handlers, belongs before this call; the pointers must still be released
  // afterwards.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                                    // 24
  // The returned pointer carries its own reference, as COM out parameters do, so the caller
  // releases it separately from the controller.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;             // 25
};

// Four bytes in the order alpha, red, green, blue; passed by value.
struct COREWEBVIEW2_COLOR {
  // Memory order differs from a COLORREF, which keeps red in its lowest byte. Here A is lowest:
  // {0xFF, 0x10, 0x20, 0x30} reads as the 32-bit value 0x302010FF on x64, and that value travels
  // in one register.
  BYTE A, R, G, B;
};

// Runtimes from 1.0.774 on; QueryInterface from the controller.
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  // An older runtime answers QueryInterface for this IID with E_NOINTERFACE, so the caller has to
  // be able to carry on with the plain controller. On success the new pointer has its own
  // reference to release.
  static constexpr IID iid = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;  // 26
  // Alpha is either 0 for transparent or 255 for opaque. A value between them, such as 128, makes
  // the call fail and leaves the colour as it was.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;   // 27
};

// Slots 3-45 of 3-60; we call 3, 6, 7, 8, 15, 16, 27, 29, 34, 35, 44, 45.
struct ICoreWebView2 : IUnknown {
  // The table stops at slot 45 although the interface goes on to 60. A later interface that
  // derives from this one would first need slots 46 to 60 filled in here, or its own first method
  // would land on 46 instead of 61.
  static constexpr IID iid = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
  // Changed settings take effect from the next navigation, so this belongs before the first page
  // load.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;  // 3
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                         // 4
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                           // 5
  // Returns before the page has loaded; the end is reported through slot 15. The load raises
  // NavigationStarting like others do, so a handler that cancels navigations has to let this one
  // through.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;           // 6
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;  // 9
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;  // 10
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;  // 11
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;  // 12
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* eventHandler,
                                                       EventRegistrationToken* token) = 0;  // 13
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;  // 14
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;  // 15
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
  // Takes the same handler type as slot 7, but for frames. Swapping the two declarations would
  // compile without a warning and attach the host's handler to the wrong event.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* eventHandler,
                                                                EventRegistrationToken* token) = 0;  // 17
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;  // 18
  // Shares its handler type with slot 15 in the same way, so order is again the one thing that
  // tells the two apart.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* eventHandler,
                                                                 EventRegistrationToken* token) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;  // 20
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;  // 22
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* eventHandler,
                                                            EventRegistrationToken* token) = 0;  // 23
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;  // 24
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* eventHandler,
                                                      EventRegistrationToken* token) = 0;  // 25
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;  // 26
  // The script runs in documents created after it is registered, before the page's own scripts;
  // the document already loaded is untouched. Registration completes asynchronously, so a
  // navigation that depends on the script should wait for the handler, whose id argument is what
  // slot 28 takes to remove it.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR javaScript, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;  // 27
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;               // 28
  // Runs once in the document loaded at that moment, unlike slot 27, and is lost with that
  // document on the next navigation. The result comes to the handler later, not through the
  // returned HRESULT.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;  // 29
  virtual HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT imageFormat,
                                                   IStream* imageStream,
                                                   ICoreWebView2CapturePreviewCompletedHandler* handler) = 0;  // 30
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                                              // 31
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;                        // 32
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;                    // 33
  // Delivers what the page sends with window.chrome.webview.postMessage. Messages are not kept for
  // late subscribers, so the handler has to be attached before the navigation whose scripts post
  // them.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;  // 34
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR methodName, LPCWSTR parametersAsJson,
      ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;  // 36
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;  // 37
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;        // 38
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;  // 39
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                              // 40
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                           // 41
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR eventName, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;  // 42
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                     // 43
  // Raised when the page asks for another window, for example with window.open or a link with
  // target=_blank. If the handler leaves the request unhandled, the runtime opens a window of its
  // own.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* eventHandler,
                                                           EventRegistrationToken* token) = 0;  // 44
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
};

// Slots 3-20; we call 12, 14, 18.
struct ICoreWebView2Settings : IUnknown {
  // Like the controller, this list has to reach its true last slot, 20, because
  // ICoreWebView2Settings2 appends to it.
  static constexpr IID iid = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
  // Getters and setters alternate, so in this interface odd slots read and even slots write. A
  // pair in the wrong order would call a getter with a BOOL where it expects an address to write
  // to.
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* isScriptEnabled) = 0;                             // 3
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL isScriptEnabled) = 0;                              // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* isWebMessageEnabled) = 0;                     // 5
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL isWebMessageEnabled) = 0;                      // 6
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* areDefaultScriptDialogsEnabled) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL areDefaultScriptDialogsEnabled) = 0;   // 8
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* isStatusBarEnabled) = 0;                       // 9
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL isStatusBarEnabled) = 0;                        // 10
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* areDevToolsEnabled) = 0;                       // 11
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL areDevToolsEnabled) = 0;                        // 12
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* enabled) = 0;                       // 13
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL enabled) = 0;                        // 14
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* allowed) = 0;                               // 15
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL allowed) = 0;                                // 16
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* enabled) = 0;                                // 17
  // Covers zooming by the user, such as Ctrl with the wheel or with plus and minus. The host can
  // still change the zoom through the controller's put_ZoomFactor.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) = 0;                                 // 18
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* enabled) = 0;                           // 19
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) = 0;                            // 20
};

// Runtimes from build 864 on; asked for with QueryInterface. Slots 21-24; we call 24.
struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  // This level has to be declared although the host wants the one after it: its two methods hold
  // slots 21 and 22, and without them Settings3 would begin at 21 and its setter would reach
  // put_UserAgent in slot 22.
  static constexpr IID iid = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* userAgent) = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR userAgent) = 0;  // 22
};
// Reached by QueryInterface with its own iid, which hides the one inherited from Settings2.
// Without that member the name would quietly resolve to the base's IID, and the pointer returned
// would promise just the slots up to 22.
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  static constexpr IID iid = {0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* enabled) = 0;  // 23
  // Turns off browser shortcuts such as Ctrl+F, Ctrl+P and F5, while editing keys like Ctrl+C keep
  // working. AcceleratorKeyPressed is still raised for them, so the host can give those keys its
  // own meaning.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL enabled) = 0;   // 24
};

// Slots 3-5; we call 4, 5.
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  static constexpr IID iid = {0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
  // String getters in this header that return LPWSTR allocate the text with the COM task
  // allocator. The caller owns it and frees it with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                       // 3
  // Works for whatever value the page posted, but a string comes back in JSON form: posting abc
  // gives "abc" with the quotes included.
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;    // 4
  // Gives the bare text without quotes, and fails when the page posted something other than a
  // string. Check the HRESULT before reading the output; slot 4 serves for objects and numbers.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;  // 5
};

// Handlers the host implements: one Invoke in slot 3 each.
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  static constexpr IID iid = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
  // Check errorCode before using the pointer, since a failed start brings no environment. The
  // pointer is borrowed for the length of the call, so keeping it for later takes an AddRef. This
  // is the place to go on to CreateCoreWebView2Controller.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment) = 0;
};

// Second step of the start-up chain. The host's object must answer QueryInterface for this iid and
// for IUnknown, and it is destroyed through Release: with no virtual destructor here, deleting
// through this pointer would skip the implementing class's destructor.
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  static constexpr IID iid = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
  // The controller is borrowed as well: without an AddRef it can go away once Invoke returns.
  // Bounds, settings and event handlers can be set from here, before the first navigation.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* createdController) = 0;
};

// Both arguments belong to the caller. Text needed after Invoke returns has to be read from args
// during the call, or args kept alive with an AddRef.
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  static constexpr IID iid = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

// Slots 3-5; we call none (the host needs only the event).
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
  static constexpr IID iid = {0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
  // The event also arrives for navigations that failed, so its arrival alone does not mean that
  // the page loaded; this value tells the two apart.
  virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;                                  // 3
  virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* webErrorStatus) = 0;  // 4
  // The same number that NavigationStarting gave in its slot 9, which lets a completion be matched
  // to its start when navigations overlap.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;                          // 5
};

// Slots 3-9; we call 3, 8.
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  static constexpr IID iid = {0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                                        // 3
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;                  // 4
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;                        // 5
  virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;  // 6
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;                                    // 7
  // Has to be set before Invoke returns, because the runtime reads the decision then. TRUE stops
  // the navigation and the current page stays.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;                                     // 8
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;                      // 9
};

// Slots 3-10; we call 3, 6.
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  static constexpr IID iid = {0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                              // 3
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;           // 4
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;          // 5
  // TRUE with no window supplied through slot 4 means that no popup opens, which leaves the host
  // free to deal with the address from slot 3 itself.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;                         // 6
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;                        // 7
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;        // 8
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;     // 9
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** value) = 0;  // 10
};

// Slots 3-8; we call 3, 4, 8.
struct ICoreWebView2AcceleratorKeyPressedEventArgs : IUnknown {
  static constexpr IID iid = {0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* keyEventKind) = 0;          // 3
  virtual HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* virtualKey) = 0;                                     // 4
  // INT here, not LPARAM, which is 64 bits wide on x64: the runtime writes four bytes. Slot 6
  // gives the same bits already split into fields.
  virtual HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* lParam) = 0;                                      // 5
  virtual HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* status) = 0;      // 6
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;                                           // 7
  // Has to be called inside Invoke. TRUE keeps the key from the page and the browser, so set it
  // just for keys the host acts on; the rest should pass through.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;                                            // 8
};

// Passed to slot 7 for the main page and slot 17 for frames. Its Invoke is where put_Cancel takes
// effect.
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  static constexpr IID iid = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

// Its Invoke decides the fate of the requested window by calling put_Handled on args before it
// returns.
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  static constexpr IID iid = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// The sender is the controller, unlike the other event handlers here, which get the ICoreWebView2,
// because the event is registered on the controller.
struct ICoreWebView2AcceleratorKeyPressedEventHandler : IUnknown {
  static constexpr IID iid = {0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender,
                                           ICoreWebView2AcceleratorKeyPressedEventArgs* args) = 0;
};

// A handler that needs just the moment of completion can ignore args, as the pointer requires no
// release by the receiver.
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  static constexpr IID iid = {0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};

struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  static constexpr IID iid = {0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
  // The result is JSON text: a script ending in 1 + 1 gives 2, a string comes with its quotes, and
  // undefined gives null as a word. The buffer belongs to the caller, so copy it to keep it and do
  // not free it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR resultObjectAsJson) = 0;
};

struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  static constexpr IID iid = {0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
  // The id is likewise valid just for the call; copy it if the script is to be removed later
  // through slot 28.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, LPCWSTR id) = 0;
};

// The runtime's own export in EmbeddedBrowserWebView.dll, used instead of the
// SDK's loader library. checkRunningInstance is a one-byte C++ bool;
// runtimeType 0 is an installed (Evergreen) runtime.
using CreateWebViewEnvironmentWithOptionsInternalFn = HRESULT(STDMETHODCALLTYPE*)(
    bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environmentCreatedHandler);

}  // namespace yd::wv2
