// A stand-in for the WebView2 Runtime's engine, EmbeddedBrowserWebView.dll,
// for running the Windows host without the real runtime (wine has none).
//
// It is written from the interface reference alone and on purpose shares
// nothing with the host's declarations: every object is a C-style table of
// entries placed at the slot numbers the reference gives, so a host that
// calls a method through the wrong slot lands in an entry that reports it.
// The rules it holds the host to:
//   - every call comes on the thread that called the export (the window
//     thread), and completions and events are delivered there, later,
//     through that thread's message loop;
//   - strings handed out are allocated with CoTaskMemAlloc;
//   - reference counts are counted: an object released below zero, a host
//     handler found released before we let go of it, and whatever is still
//     alive when the process ends are reported;
//   - init scripts are active only once their completion has run, script
//     run before the page has loaded is lost, and after Close most methods
//     fail.
//
// It cannot run script, so it plays the page: it records every script the
// host adds or runs (the bridge, each page call, each answer to a host call)
// and, on commands a test appends to the file named by YD_STANDIN_SCRIPT
// (one JSON object a line), sends what a page would send and does what a
// player or the system would do. Everything it sees goes, one JSON object a
// line, to the file named by YD_STANDIN_LOG.
//
// YD_STANDIN_DOCUMENT names the document that NavigateToString makes as
// runtimes differ in naming it: unset, "about:blank" (with NavigationStarting
// for it); "data", a data: address, or "none", an empty name, both without
// NavigationStarting for it.
//
// YD_STANDIN_MODE picks a failure instead: fail-export, fail-environment or
// fail-controller (the controller's completion reports E_ABORT). It leaves
// the user data folder it was given in YD_STANDIN_SEEN and "parent ok" in
// YD_STANDIN_PARENT when the controller's parent was a window.
#include <eventtoken.h>
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using json = nlohmann::json;

// ---- Interface identifiers, from the reference.

constexpr GUID iidUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
constexpr GUID iidEnvironment = {0xB96D755E, 0x0319, 0x4E92, {0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC}};
constexpr GUID iidController = {0x4D00C0D1, 0x9434, 0x4EB6, {0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F}};
constexpr GUID iidWebView = {0x76ECEACB, 0x0462, 0x4D94, {0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E}};
constexpr GUID iidSettings = {0xE562E4F0, 0xD7FA, 0x43AC, {0x8D, 0x71, 0xC0, 0x51, 0x50, 0x49, 0x9F, 0x00}};
constexpr GUID iidController2 = {0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
constexpr GUID iidSettings2 = {0xEE9A0F68, 0xF46C, 0x4E32, {0xAC, 0x23, 0xEF, 0x8C, 0xAC, 0x22, 0x4D, 0x2A}};
constexpr GUID iidSettings3 = {0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
constexpr GUID iidMessageArgs = {0x0F99A40C, 0xE962, 0x4207, {0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49}};
constexpr GUID iidStartingArgs = {0x5B495469, 0xE119, 0x438A, {0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49}};
constexpr GUID iidCompletedArgs = {0x30D68B7D, 0x20D9, 0x4752, {0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1}};
constexpr GUID iidNewWindowArgs = {0x34ACB11C, 0xFC37, 0x4418, {0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9}};
constexpr GUID iidKeyArgs = {0x9F760F8A, 0xFB79, 0x42BE, {0x99, 0x90, 0x7B, 0x56, 0x90, 0x0F, 0xA9, 0xC7}};
// Handlers the host implements; the runtime asks each for its own interface.
constexpr GUID iidEnvironmentCompleted = {0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
constexpr GUID iidControllerCompleted = {0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
constexpr GUID iidMessageReceived = {0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
constexpr GUID iidExecuteScriptCompleted = {
    0x49511172, 0xCC67, 0x4BCA, {0x99, 0x23, 0x13, 0x71, 0x12, 0xF4, 0xC4, 0xCC}};
constexpr GUID iidAddScriptCompleted = {0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};
constexpr GUID iidNavigationStarting = {0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
constexpr GUID iidNavigationCompleted = {0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
constexpr GUID iidNewWindowRequested = {0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
constexpr GUID iidAcceleratorKeyPressed = {
    0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};

constexpr HRESULT invalidState = HRESULT(0x8007139F);  // HRESULT_FROM_WIN32(ERROR_INVALID_STATE)
// What webErrorStatus answers for a navigation that did not succeed.
constexpr int errorOperationCanceled = 14;             // COREWEBVIEW2_WEB_ERROR_STATUS

// ---- Text.

std::string utf8(const std::wstring& w) {
  // WideCharToMultiByte fails on a length of 0, so empty text is answered here. The length is
  // given explicitly below, so no terminator is counted and n is exactly the size of the result.
  if (w.empty()) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  // As in utf8: a length of 0 is an error to MultiByteToWideChar.
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// Unset, empty and too long all come back as "". The longest value that fits is 2047 characters:
// one of 2048 makes the call return 2049, the size it needs, which the test below turns away.
std::wstring environment(const wchar_t* name) {
  wchar_t buf[2048];
  DWORD n = GetEnvironmentVariableW(name, buf, DWORD(std::size(buf)));
  return n && n < std::size(buf) ? std::wstring(buf, n) : L"";
}

// An out-string as the runtime hands it over: the caller frees it with CoTaskMemFree.
HRESULT handOut(const std::wstring& s, LPWSTR* out) {
  if (!out) return E_POINTER;
  // One more character than the text, for the terminator: "about:blank" has 11 and takes 12 * 2 =
  // 24 bytes.
  auto* p = static_cast<wchar_t*>(CoTaskMemAlloc((s.size() + 1) * sizeof(wchar_t)));
  if (!p) return E_OUTOFMEMORY;
  std::copy(s.begin(), s.end(), p);
  p[s.size()] = L'\0';
  *out = p;
  return S_OK;
}

// ---- Objects.

enum kind : int {
  environmentKind,
  controllerKind,
  webviewKind,
  settingsKind,
  messageArgsKind,
  startingArgsKind,
  completedArgsKind,
  newWindowArgsKind,
  keyArgsKind,
  kindCount
};
// Indexed by kind, so the order must follow the enum. The names go into the log through
// object::name and unexpected.
const char* const kindNames[kindCount] = {"Environment",
                                          "Controller",
                                          "WebView",
                                          "Settings",
                                          "WebMessageReceivedEventArgs",
                                          "NavigationStartingEventArgs",
                                          "NavigationCompletedEventArgs",
                                          "NewWindowRequestedEventArgs",
                                          "AcceleratorKeyPressedEventArgs"};

// One struct serves every interface we hand out. The host holds a pointer to it as a COM pointer,
// and the slot functions get the same pointer back as their first argument. Fields that a kind
// does not use keep their defaults.
struct object {
  void* const* vtbl;  // first, as COM requires
  kind k;
  // Counted over all kinds by create, so a name such as "Settings#2" means one object in the whole
  // log.
  int serial;
  long refs = 1;  // the creator's reference
  // Set when the count reaches 0. The object is not freed, so every later call on it can still
  // read this.
  bool dead = false;
  // Takes over the creator's reference instead of adding one: the controller owns the view and the
  // view owns the settings.
  std::vector<object*> owned;  // released when this one dies
  // What the event arguments carry.
  std::wstring source, message, text, uri;
  // Decides whether TryGetWebMessageAsString gives text or fails.
  bool isString = false;
  BOOL flag = FALSE;  // Cancel or Handled
  BOOL success = TRUE;
  UINT virtualKey = 0;
  UINT64 navigationId = 0;
  std::string name() const { return std::string(kindNames[k]) + "#" + std::to_string(serial); }
};

// An entry holds one reference to its handler, taken by addEvent and given back by removeEvent or
// closeController.
struct registration {
  std::string event;
  void* handler;
  INT64 token;
};

// Scripts are known by their position in state::scripts, which only grows until start clears it
// for a new environment.
struct initScript {
  std::string text;
  bool active = false;  // its completion has run
};

// Everything this copy of the DLL knows. start resets what belongs to one environment. The
// objects, registered events, tokens and the two counters of faults carry over, so that the report
// at exit covers all environments of the process.
struct state {
  // 0 until the export is first called. The export and report both use that to tell whether the
  // runtime was ever started.
  DWORD thread = 0;
  HANDLE log = INVALID_HANDLE_VALUE;
  DWORD started = GetTickCount();
  std::wstring mode;
  std::wstring documentMode;  // YD_STANDIN_DOCUMENT
  HWND pump = nullptr;    // our message-only window on the window thread
  HWND parent = nullptr;  // the host's window
  HWND child = nullptr;   // the view's window inside it
  // Every object ever created, dead ones too. release walks it to see whether anything is still
  // alive, and report lists what is.
  std::vector<object*> objects;
  // This and the next two are plain pointers without a reference of their own. They are set
  // together when the controller is delivered and stay readable after death, since objects are not
  // freed.
  object* controller = nullptr;
  object* view = nullptr;
  object* settings = nullptr;
  bool closed = false;
  std::map<std::string, BOOL> settingValues;
  std::vector<registration> events;
  INT64 nextToken = 1;
  std::vector<initScript> scripts;
  // The document: none, loading (a navigation has started) or loaded.
  std::string document = "none";
  std::wstring documentUri;
  std::set<std::string> hostFunctions;  // what the init scripts defined in it
  bool bridge = false;                  // the bridge's prelude ran in it
  std::set<std::string> pageFunctions;  // what the page's own script defines
  UINT64 nextNavigation = 0;
  long nextCall = 0;
  // The DPI the window was last told of, from which changeDpi scales.
  unsigned dpi = 96;
  // Work waiting for the window thread, oldest first. Completions, messages and commands share
  // this one queue, so they run in the order in which they were posted.
  std::deque<std::function<void()>> posted;
  bool delivering = false;
  // One-shot waits by timer id. The first id is 101, well away from timer 1, which polls the
  // command file.
  std::map<UINT_PTR, std::function<void()>> timers;
  UINT_PTR nextTimer = 100;
  std::wstring scriptPath;
  // Bytes of the command file read so far, whether or not they made a whole line yet.
  LONGLONG scriptOffset = 0;
  // The end of the last read that had no newline yet. The next poll continues it.
  std::string scriptPartial;
  int violations = 0;
  int overReleases = 0;
  std::string status, pageState = "starting";
};

HINSTANCE self = nullptr;  // this DLL; a test may load several copies of it

state& st() {
  static state* s = new state;  // never destroyed: the exit report needs it
  return *s;
}

// Writes one line with a single WriteFile to a handle opened for appending, so lines land at the
// end of the file even when something else has the log open. Without a log the line is dropped,
// but callers count and decide as usual.
void note(json line) {
  state& s = st();
  // The unsigned difference stays right when the tick count wraps round to 0.
  line["t"] = GetTickCount() - s.started;
  if (s.log == INVALID_HANDLE_VALUE) return;
  // Bytes that are not valid UTF-8 are replaced, since dump would otherwise throw in the middle of
  // a call from the host.
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  DWORD written = 0;
  WriteFile(s.log, text.data(), DWORD(text.size()), &written, nullptr);
}

// Logs a breach of the rules and counts it for the exit report. It stops nothing: the caller
// decides how the call goes on.
void violation(json line) {
  ++st().violations;
  line["violation"] = true;
  note(std::move(line));
}

// Every call into the runtime must come from the window thread.
void onThread(const char* call) {
  // The call is only reported and then carried out all the same, so that one mistake does not hide
  // the ones after it.
  if (GetCurrentThreadId() != st().thread) violation({{"ev", "wrong-thread"}, {"call", call}});
}

// After Close most methods fail.
bool closed(const char* call) {
  // Callers return invalidState when this is true. A late call is logged but is not a violation,
  // since the failure code is the answer the host has to cope with.
  if (!st().closed) return false;
  note({{"ev", "after-close"}, {"call", call}});
  return true;
}

// The new object's single reference belongs to the caller, who either gives it up with release or
// moves it into another object's owned list.
object* create(kind k, void* const* vtbl) {
  static int serial = 0;
  auto* o = new object;
  o->vtbl = vtbl;
  o->k = k;
  // On a plain first start the environment is #1, the settings #2, the view #3 and the controller
  // #4.
  o->serial = ++serial;
  st().objects.push_back(o);
  return o;
}

// Also used inside the runtime when an out-parameter hands an object to the host.
ULONG addRef(object* o) {
  onThread("AddRef");
  if (o->dead) violation({{"ev", "addref-after-death"}, {"object", o->name()}});
  return ULONG(++o->refs);
}

// Drops one reference and returns what is left. At 0 the object is marked dead and its owned
// objects lose one reference each, so a dead controller releases the view, which releases the
// settings unless the host still holds them.
ULONG release(object* o) {
  onThread("Release");
  if (o->dead) {
    ++st().overReleases;
    violation({{"ev", "over-release"}, {"object", o->name()}});
    // The count is left at 0, so each release too many is reported in the same way.
    return 0;
  }
  long n = --o->refs;
  if (n > 0) return ULONG(n);
  // Kept in memory, so that a later release is seen instead of corrupting the heap.
  o->dead = true;
  // The parent is marked dead before its children are released, so the search for live objects
  // inside the nested call no longer counts it.
  for (object* child : o->owned) release(child);
  bool all = true;
  // This runs at every death, so "all-released" can appear more than once in a log: whenever
  // nothing is alive for a moment, and again for each owner in a chain that dies together.
  for (object* x : st().objects) all = all && x->dead;
  if (all) note({{"ev", "all-released"}});
  return 0;
}

// Which interfaces a kind admits to. Later versions of an interface extend the earlier table, so a
// controller or settings object answers for all its versions with the same pointer.
bool answers(kind k, REFIID riid) {
  if (IsEqualGUID(riid, iidUnknown)) return true;
  switch (k) {
    case environmentKind:
      return IsEqualGUID(riid, iidEnvironment);
    case controllerKind:
      return IsEqualGUID(riid, iidController) || IsEqualGUID(riid, iidController2);
    case webviewKind:
      return IsEqualGUID(riid, iidWebView);
    case settingsKind:
      return IsEqualGUID(riid, iidSettings) || IsEqualGUID(riid, iidSettings2) || IsEqualGUID(riid, iidSettings3);
    case messageArgsKind:
      return IsEqualGUID(riid, iidMessageArgs);
    case startingArgsKind:
      return IsEqualGUID(riid, iidStartingArgs);
    case completedArgsKind:
      return IsEqualGUID(riid, iidCompletedArgs);
    case newWindowArgsKind:
      return IsEqualGUID(riid, iidNewWindowArgs);
    case keyArgsKind:
      return IsEqualGUID(riid, iidKeyArgs);
    default:
      return false;
  }
}

// Success adds a reference that the host must release. On refusal the out-pointer is cleared, as
// COM requires, so the host cannot go on with a stale one.
HRESULT STDMETHODCALLTYPE queryInterface(object* o, REFIID riid, void** out) {
  onThread("QueryInterface");
  if (!out) return E_POINTER;
  if (!answers(o->k, riid)) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  addRef(o);
  *out = o;
  return S_OK;
}
// This and releaseSlot give the counting functions the calling convention of a table entry.
ULONG STDMETHODCALLTYPE addRefSlot(object* o) { return addRef(o); }
ULONG STDMETHODCALLTYPE releaseSlot(object* o) { return release(o); }

// Every slot we do not implement: a host that calls it called the wrong slot
// (or a method we were not told it uses).
template <int K, int N>
HRESULT STDMETHODCALLTYPE unexpected(object*) {
  // K and N are part of the function itself, so the entry knows where it sits without being told:
  // a call through slot 5 of the environment's table logs interface "Environment" and slot 5.
  violation({{"ev", "unexpected-slot"}, {"interface", kindNames[K]}, {"slot", N}});
  return E_NOTIMPL;
}

template <typename F>
void* entry(F f) {
  return reinterpret_cast<void*>(f);
}

// A table of `slots` entries for kind K: IUnknown in 0-2, the given entries
// at their slots, and `unexpected` everywhere else.
template <int K, size_t... I>
std::vector<void*> table(std::index_sequence<I...>, std::initializer_list<std::pair<int, void*>> known) {
  // Expands to one instance of unexpected for each slot, 0 up to the sequence's length less one.
  std::vector<void*> t = {entry(&unexpected<K, int(I)>)...};
  t[0] = entry(&queryInterface);
  t[1] = entry(&addRefSlot);
  t[2] = entry(&releaseSlot);
  // Written last, over the defaults. A slot number must be below the length of the sequence,
  // because nothing checks the index.
  for (auto& [slot, fn] : known) t[size_t(slot)] = fn;
  return t;
}

// The tables, defined at the end.
extern std::vector<void*> environmentTable, controllerTable, webviewTable, settingsTable, messageTable, startingTable,
    completedTable, newWindowTable, keyTable;

// ---- The host's handlers, called through their slots.

template <typename... A>
HRESULT callInvoke(void* handler, A... a) {
  using invoke = HRESULT(STDMETHODCALLTYPE*)(void*, A...);
  // Slot 3 is Invoke, the first entry after the three of IUnknown. The signature is made from the
  // arguments as they are passed, so callers cast them to the types Invoke takes; a bare nullptr
  // would not be deduced as a pointer.
  return reinterpret_cast<invoke>((*static_cast<void***>(handler))[3])(handler, a...);
}
ULONG handlerAddRef(void* h) {
  using fn = ULONG(STDMETHODCALLTYPE*)(void*);
  return reinterpret_cast<fn>((*static_cast<void***>(h))[1])(h);
}
ULONG handlerRelease(void* h) {
  using fn = ULONG(STDMETHODCALLTYPE*)(void*);
  return reinterpret_cast<fn>((*static_cast<void***>(h))[2])(h);
}
HRESULT handlerQuery(void* h, const GUID& iid, void** out) {
  using fn = HRESULT(STDMETHODCALLTYPE*)(void*, const GUID&, void**);
  return reinterpret_cast<fn>((*static_cast<void***>(h))[0])(h, iid, out);
}

// The runtime asks a handler for its own interface before it keeps it.
bool handlerAnswers(void* h, const GUID& iid, const char* what) {
  // Leaves the handler's count as it was, because the reference that the query adds is released
  // again. Only the export refuses a handler for a false answer; the other callers go on after the
  // violation is logged.
  void* asked = nullptr;
  if (FAILED(handlerQuery(h, iid, &asked)) || asked == nullptr) {
    violation({{"ev", "handler-refuses-its-interface"}, {"handler", what}});
    return false;
  }
  handlerRelease(asked);
  return true;
}

// We hold one reference while a handler waits for its call. A live handler
// then counts at least 2 once more is added; less means the host released
// it below our reference, and calling it would use freed memory.
bool executable(const void* p) {
  MEMORY_BASIC_INFORMATION m;
  // VirtualQuery looks at the page's state without touching the memory, so a stale pointer can be
  // tested without a fault.
  if (!p || VirtualQuery(p, &m, sizeof m) != sizeof m || m.State != MEM_COMMIT) return false;
  return (m.Protect & (PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

bool readable(const void* p, size_t n) {
  MEMORY_BASIC_INFORMATION m;
  if (!p || VirtualQuery(p, &m, sizeof m) != sizeof m || m.State != MEM_COMMIT) return false;
  // Touching either kind of page would raise an exception, even though the memory is committed.
  if (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)) return false;
  // The n bytes must end within the one region that VirtualQuery described. A range that runs on
  // into another region counts as unreadable.
  return static_cast<const char*>(p) + n <= static_cast<const char*>(m.BaseAddress) + m.RegionSize;
}

bool handlerAlive(void* h, const char* what) {
  // A freed handler's memory is the heap's again: its table no longer
  // points at code, and calling through it would crash the host.
  void** table = readable(h, sizeof(void*)) ? *static_cast<void***>(h) : nullptr;
  // A handler's table needs four entries: QueryInterface, AddRef, Release and Invoke. The last
  // three are the ones called from here on, so each must point at executable memory.
  if (!table || !readable(table, 4 * sizeof(void*)) || !executable(table[1]) || !executable(table[2]) ||
      !executable(table[3])) {
    ++st().overReleases;
    violation({{"ev", "handler-over-released"}, {"handler", what}, {"table", "gone"}});
    return false;
  }
  // AddRef returns the count with the new reference in it: our waiting one and this one make at
  // least 2.
  ULONG n = handlerAddRef(h);
  handlerRelease(h);
  // The upper bound catches a count that was taken below zero and wrapped: one below 0 reads as
  // 4294967295 in a ULONG.
  if (n >= 2 && n < 1000000) return true;
  ++st().overReleases;
  violation({{"ev", "handler-over-released"}, {"handler", what}, {"count", n}});
  return false;
}

// Gives back the reference we held. A huge result means that the count was already 0 before our
// release and has wrapped, so the host released once too often.
void letGo(void* h, const char* what) {
  ULONG n = handlerRelease(h);
  if (n >= 1000000) {
    ++st().overReleases;
    violation({{"ev", "handler-over-released"}, {"handler", what}, {"count", n}});
  }
}

// ---- Delivery through the window thread's message loop.

constexpr UINT deliverMessage = WM_APP + 0x57;

// Runs fn from the window thread's message loop and not inside the current call. The queue holds
// the work; the message only wakes pumpProc, which empties the whole queue at once, so a message
// may find nothing left to do.
void post(std::function<void()> fn) {
  st().posted.push_back(std::move(fn));
  PostMessageW(st().pump, deliverMessage, 0, 0);
}

// Runs fn once after about ms milliseconds. When the time is up the work goes through post, behind
// whatever is already queued.
void later(UINT ms, std::function<void()> fn) {
  UINT_PTR id = ++st().nextTimer;
  st().timers[id] = std::move(fn);
  SetTimer(st().pump, id, ms, nullptr);
}

void pollScript();

LRESULT CALLBACK pumpProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  state& s = st();
  if (msg == deliverMessage) {
    // One at a time and never nested: the runtime does not re-enter a handler.
    if (s.delivering) return 0;
    // A handler may run a message loop of its own, for instance in a dialog, and a delivery
    // message that arrives there is dropped. Nothing is lost by that, because the loop below goes
    // on until the queue is empty, including work added meanwhile.
    s.delivering = true;
    while (!s.posted.empty()) {
      // Taken out of the queue before it runs, because fn may itself post and so change the queue.
      auto fn = std::move(s.posted.front());
      s.posted.pop_front();
      fn();
    }
    s.delivering = false;
    return 0;
  }
  if (msg == WM_TIMER) {
    // Timer 1 comes round again and again to read the command file. All other ids are one-shot
    // waits from later.
    if (wp == 1) {
      pollScript();
      return 0;
    }
    // A window timer repeats until it is killed, and this work must run once.
    KillTimer(hwnd, wp);
    auto found = s.timers.find(wp);
    if (found != s.timers.end()) {
      auto fn = std::move(found->second);
      s.timers.erase(found);
      // Posted instead of called, since the timer can fire in a message loop nested inside a
      // handler, where running it would break the rule of one at a time.
      post(std::move(fn));
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// ---- Events.

INT64 addEvent(const char* event, void* handler, EventRegistrationToken* token, const GUID& iid) {
  // 0 means refused, which the add methods turn into E_INVALIDARG. Real tokens start at 1, so the
  // two cannot be confused.
  if (!handler || !token) return 0;
  handlerAnswers(handler, iid, event);
  // The reference held for as long as the handler is registered.
  handlerAddRef(handler);
  INT64 t = st().nextToken++;
  st().events.push_back({event, handler, t});
  token->value = t;
  note({{"ev", "add-event"}, {"event", event}});
  return t;
}

HRESULT removeEvent(const char* event, EventRegistrationToken token) {
  auto& events = st().events;
  for (auto it = events.begin(); it != events.end(); ++it) {
    // Both must match, so a valid token given to the wrong event's remove method is reported as
    // unknown.
    if (it->token == token.value && it->event == event) {
      // Copied out because erase invalidates the iterator. The entry goes first and our reference
      // after it, so the list does not name a handler that we have let go.
      void* h = it->handler;
      events.erase(it);
      letGo(h, event);
      note({{"ev", "remove-event"}, {"event", event}});
      return S_OK;
    }
  }
  violation({{"ev", "remove-unknown-token"}, {"event", event}, {"token", token.value}});
  return E_INVALIDARG;
}

// Calls every handler of an event, in registration order, with sender and args.
void fire(const char* event, object* sender, object* args) {
  // A copy, because a handler may add or remove registrations while it runs, which would upset a
  // loop over the list itself. A handler removed by an earlier one is therefore still called this
  // time.
  std::vector<void*> handlers;
  for (auto& r : st().events)
    if (r.event == event) handlers.push_back(r.handler);
  // One more reference each for the length of the call, so that removing a handler during the
  // event does not take away the last one.
  for (void* h : handlers) handlerAddRef(h);
  for (void* h : handlers) {
    if (handlerAlive(h, event)) callInvoke(h, static_cast<void*>(sender), static_cast<void*>(args));
    letGo(h, event);
  }
}

// ---- The page, played.

void showPage() {
  // The child window is gone after Close, and there is nothing to show before the controller was
  // asked for.
  if (!st().child) return;
  std::string text = "Yarrowdune (stand-in web view) - " + st().pageState + ": " + st().status;
  SetWindowTextW(st().child, wide(text).c_str());
}

// Starts a new document as the runtime would: functions and bridge belong to a document, so they
// are forgotten and then defined anew by the init scripts. hostCall relies on the result to tell
// which host functions the page could call.
void documentCreated(const std::wstring& uri) {
  state& s = st();
  s.document = "loaded";
  s.documentUri = uri;
  s.hostFunctions.clear();
  s.bridge = false;
  // What the init scripts define: the bridge's prelude and one global per
  // host function. A script whose completion has not run yet is not active.
  for (auto& script : s.scripts) {
    if (!script.active) {
      violation({{"ev", "init-script-not-active"}, {"script", script.text.substr(0, 80)}});
      // An inactive script defines nothing, so host calls that depend on it will be reported as
      // missing from this document.
      continue;
    }
    if (script.text.find("window.__yd") != std::string::npos && script.text.find("settle(") != std::string::npos)
      s.bridge = true;
    const std::string prefix = "window[\"";
    if (script.text.rfind(prefix, 0) == 0) {
      // For a script that begins window["play"] the prefix is 8 characters long, the closing quote
      // is found at 12, and the 4 characters between them, play, are the function's name.
      size_t end = script.text.find('"', prefix.size());
      if (end != std::string::npos) s.hostFunctions.insert(script.text.substr(prefix.size(), end - prefix.size()));
    }
  }
  s.pageState = "starting";
  s.status = "Starting...";
  showPage();
  note({{"ev", "document"}, {"uri", utf8(uri)}, {"bridge", s.bridge}, {"hostFunctions", s.hostFunctions}});
}

// Ends a navigation with the id it began with, so that the host can pair the two events. With ok
// false the arguments give errorOperationCanceled as their error.
void completeNavigation(UINT64 id, bool ok) {
  object* args = create(completedArgsKind, completedTable.data());
  args->success = ok ? TRUE : FALSE;
  args->navigationId = id;
  note({{"ev", "navigation-completed"}, {"id", id}, {"success", ok}});
  fire("NavigationCompleted", st().view, args);
  // Our own reference. Arguments that a handler kept with AddRef live on and show up as alive
  // until it releases them.
  release(args);
}

// A navigation: NavigationStarting, and unless a handler cancels it, a new
// document after a moment, then NavigationCompleted.
void navigate(const std::wstring& uri, const std::string& why, bool raiseStarting = true) {
  // The events are raised directly from here, so callers must already be in a delivery. Only the
  // loading is put off.
  state& s = st();
  UINT64 id = ++s.nextNavigation;
  bool cancelled = false;
  if (raiseStarting) {
    object* args = create(startingArgsKind, startingTable.data());
    args->uri = uri;
    args->navigationId = id;
    fire("NavigationStarting", s.view, args);
    // Cancel as the handlers left it. With several handlers the last one to set it wins.
    cancelled = args->flag != FALSE;
    release(args);
  }
  note({{"ev", "navigation-starting"}, {"id", id}, {"uri", utf8(uri)}, {"why", why}, {"cancelled", cancelled},
        {"raised", raiseStarting}});
  if (cancelled) {
    // The present document stays as it is, and the host still gets a completion, with success
    // false.
    completeNavigation(id, false);
    return;
  }
  // The host's own page arrives with the reason "page". Anything else that gets this far has taken
  // the page away, and the log says so.
  if (why != "page") note({{"ev", "page-replaced"}, {"uri", utf8(uri)}, {"why", why}});
  // From here until documentCreated runs, scripts from the host are logged as lost and calls from
  // the page are refused.
  s.document = "loading";
  DWORD ms = 300;
  // Read for each navigation, so a test can change the time between two of them. It must be a
  // decimal number of milliseconds, as std::stoul throws on other text.
  std::wstring given = environment(L"YD_STANDIN_LOAD_MS");
  if (!given.empty()) ms = DWORD(std::stoul(given));
  later(ms, [uri, id] {
    // The host may have closed the controller while the page was loading; then no document and no
    // completion follow.
    if (st().closed) return;
    documentCreated(uri);
    completeNavigation(id, true);
  });
}

// A message as the page's postMessage sends it.
void sendMessage(const std::wstring& source, const std::string& asJson, bool isString, const std::string& text) {
  // The arguments carry both forms of the message: asJson for get_WebMessageAsJson, and for a
  // string also the plain text for TryGetWebMessageAsString.
  object* args = create(messageArgsKind, messageTable.data());
  args->source = source;
  args->message = wide(asJson);
  args->isString = isString;
  if (isString) args->text = wide(text);
  // The waiting delivery holds the creator's reference to args and gives it up once the handlers
  // have run.
  post([args] {
    fire("WebMessageReceived", st().view, args);
    release(args);
  });
}

// Plays a page calling one of the functions that the host defined in it. The call leaves as a text
// message in the form of the bridge, and the host's answer comes back later through executed.
void hostCall(const json& cmd) {
  state& s = st();
  std::string name = cmd.value("name", "");
  json args = cmd.contains("args") ? cmd["args"] : json::array();
  // Without an id in the command the calls are numbered 1, 2, 3 and so on. An id given by the test
  // does not move that counter.
  long id = cmd.contains("id") ? cmd["id"].get<long>() : ++s.nextCall;
  // A command may name another source, to see how the host treats a message from a different
  // address.
  std::wstring source = cmd.contains("source") ? wide(cmd["source"].get<std::string>()) : s.documentUri;
  if (s.document != "loaded" || !s.bridge || !s.hostFunctions.count(name)) {
    // The page has no such function: the call never leaves it.
    violation({{"ev", "host-function-missing"}, {"name", name}, {"document", s.document}, {"bridge", s.bridge}});
    return;
  }
  std::string text = json{{"id", id}, {"name", name}, {"args", args}}.dump();
  note({{"ev", "call"}, {"id", id}, {"name", name}, {"args", args}, {"source", utf8(source)}});
  // Encoded twice on purpose: the message is a string that itself holds JSON. A first call of play
  // gives the text {"args":[],"id":1,"name":"play"}, and the JSON form is that text in quotes with
  // its own quotes escaped.
  sendMessage(source, json(text).dump(), true, text);
}

// Scripts the host runs: an answer to a host call, or a call of one of the
// page's functions with JSON arguments.
void executed(const std::string& js) {
  // Recognises two shapes of script by their text alone: the settling of a host call, and fn(args)
  // with a function of the page. Anything else is a violation, as nothing here can run it.
  state& s = st();
  bool lost = s.document != "loaded";
  const std::string settle = "window.__yd.settle(";
  if (js.rfind(settle, 0) == 0 && js.back() == ')') {
    // With window.__yd.settle(7,true,{"a":1}) inner is 7,true,{"a":1}. The commas at 1 and 6 give
    // the id 7 and the word true, and the rest is the value. Only the first two commas split, so
    // the value may hold more.
    std::string inner = js.substr(settle.size(), js.size() - settle.size() - 1);
    size_t a = inner.find(','), b = inner.find(',', a + 1);
    json value = json::parse(inner.substr(b + 1), nullptr, false);
    json line = {
        {"ev", "settle"}, {"id", inner.substr(0, a)}, {"ok", inner.substr(a + 1, b - a - 1) == "true"}, {"lost", lost}};
    if (value.is_discarded())
      violation({{"ev", "settle-unreadable"}, {"script", js}});
    else
      line["value"] = value;
    note(line);
    return;
  }
  // For setStatus("a") the bracket is at 9 and the script is 14 long, so 14 - 9 - 2 = 3
  // characters, "a", are the arguments. Put between square brackets they parse as one JSON array,
  // whatever their number.
  size_t open = js.find('(');
  std::string fn = open == std::string::npos ? "" : js.substr(0, open);
  json args = open == std::string::npos || js.back() != ')'
                  ? json(nullptr)
                  : json::parse("[" + js.substr(open + 1, js.size() - open - 2) + "]", nullptr, false);
  // pageFunctions comes from the text last given to navigateToString, so a call of a function that
  // the page does not define is caught here.
  if (fn.empty() || args.is_discarded() || !s.pageFunctions.count(fn)) {
    violation({{"ev", "script-unknown"}, {"script", js.substr(0, 200)}, {"lost", lost}});
    return;
  }
  note({{"ev", "page-call"}, {"fn", fn}, {"args", args}, {"lost", lost}});
  // The call is in the log, marked as lost, but must not change what the page shows.
  if (lost) return;
  if (fn == "setStatus" && !args.empty() && args[0].is_string()) s.status = args[0];
  // An empty text leaves the status line as it was.
  if (fn == "setProgress" && !args.empty() && args[0].is_string() && !args[0].get<std::string>().empty())
    s.status = args[0];
  if (fn == "setBusy") s.pageState = "busy";
  if (fn == "setReady") s.pageState = "ready";
  if (fn == "setError") {
    s.pageState = "error";
    if (!args.empty() && args[0].is_string()) s.status = args[0];
  }
  showPage();
}

// Plays a key press in the view: the host's handlers see it first, and the browser acts on it only
// if none of them handled it and its accelerator keys are still on.
void pressKey(UINT vk, bool control) {
  state& s = st();
  BYTE keys[256] = {};
  BYTE saved[256] = {};
  // A handler learns about Control from the thread's keyboard state, not from the event. The state
  // is changed for the length of the event only and then put back.
  GetKeyboardState(saved);
  std::copy(std::begin(saved), std::end(saved), keys);
  // The high bit, 0x80, marks a key as held down.
  keys[VK_CONTROL] = control ? 0x80 : 0;
  SetKeyboardState(keys);
  object* args = create(keyArgsKind, keyTable.data());
  args->virtualKey = vk;
  fire("AcceleratorKeyPressed", s.controller, args);
  bool handled = args->flag != FALSE;
  release(args);
  SetKeyboardState(saved);
  // A setting that the host never wrote has no entry and counts as on, as in getSetting.
  auto enabled = s.settingValues.find("AreBrowserAcceleratorKeysEnabled");
  bool browserActs = !handled && (enabled == s.settingValues.end() || enabled->second);
  note({{"ev", "key"}, {"vk", vk}, {"control", control}, {"handled", handled}, {"browserActs", browserActs}});
  bool reload = vk == VK_F5 || (control && vk == 'R');
  // A reload is an ordinary navigation, which the host can still cancel in NavigationStarting.
  if (browserActs && reload) navigate(s.documentUri, "reload");
}

void changeDpi(unsigned dpi) {
  state& s = st();
  RECT r;
  GetWindowRect(s.parent, &r);
  // The system suggests the window's size scaled to the new monitor's DPI.
  RECT suggested = {r.left, r.top, r.left + LONG((r.right - r.left) * LONG(dpi) / LONG(s.dpi)),
                    r.top + LONG((r.bottom - r.top) * LONG(dpi) / LONG(s.dpi))};
  // Sent, not posted, so the host has dealt with it before the window is measured again. From 96
  // to 144 DPI a window 1240 by 740 is offered 1240 * 144 / 96 = 1860 by 1110. The log then shows
  // whether the host took the suggestion.
  SendMessageW(s.parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
  RECT after;
  GetWindowRect(s.parent, &after);
  // Stored only now, because the scaling above needed the old value.
  s.dpi = dpi;
  note({{"ev", "dpi"},
        {"dpi", dpi},
        {"suggested", {suggested.left, suggested.top, suggested.right, suggested.bottom}},
        {"window", {after.left, after.top, after.right, after.bottom}}});
}

// Carries out one command from the test's file, in a delivery of its own. "do" selects it, and
// fields that are left out fall back to defaults where one is given.
void command(const json& cmd) {
  state& s = st();
  std::string what = cmd.value("do", "");
  note({{"ev", "command"}, {"do", what}});
  if (what == "call") return hostCall(cmd);
  if (what == "message") {
    // Whatever a page may post: a text (the bridge's way) or another value.
    std::wstring source = cmd.contains("source") ? wide(cmd["source"].get<std::string>()) : s.documentUri;
    if (cmd.contains("text")) {
      std::string text = cmd["text"];
      // Arrives as a string, so TryGetWebMessageAsString succeeds for it.
      return sendMessage(source, json(text).dump(), true, text);
    }
    // Any other value has only a JSON form, and asking for it as a string fails.
    return sendMessage(source, cmd["value"].dump(), false, "");
  }
  if (what == "navigate") return navigate(wide(cmd.value("uri", "")), cmd.value("why", "link"));
  if (what == "newWindow") {
    object* args = create(newWindowArgsKind, newWindowTable.data());
    args->uri = wide(cmd.value("uri", ""));
    fire("NewWindowRequested", s.view, args);
    // The same field that serves as Cancel for a navigation holds Handled here.
    bool handled = args->flag != FALSE;
    release(args);
    note({{"ev", "new-window"}, {"uri", cmd.value("uri", "")}, {"handled", handled}});
    // Not handled: the runtime would open the link in a popup of its own.
    if (!handled) note({{"ev", "popup-opened"}, {"uri", cmd.value("uri", "")}});
    return;
  }
  if (what == "key") return pressKey(cmd.value("vk", 0u), cmd.value("control", false));
  if (what == "dpi") return changeDpi(cmd.value("dpi", 96u));
  if (what == "close") {
    // Posted, so the command does not wait for the host to close. WM_CLOSE reaches the host's
    // window through the message loop, as a click on the close button would.
    PostMessageW(s.parent, WM_CLOSE, 0, 0);
    return;
  }
  if (what == "restore") {
    ShowWindow(s.parent, SW_RESTORE);
    return;
  }
  if (what == "window") {
    RECT r;
    GetWindowRect(s.parent, &r);
    note({{"ev", "window"},
          {"rect", {r.left, r.top, r.right, r.bottom}},
          {"minimized", IsIconic(s.parent) != FALSE},
          {"style", GetWindowLongPtrW(s.parent, GWL_STYLE)}});
    return;
  }
  violation({{"ev", "unknown-command"}, {"command", cmd}});
}

void pollScript() {
  state& s = st();
  if (s.scriptPath.empty()) return;
  // Opened afresh at each poll and shared in every way, so the test can append to the file, or
  // replace it, at any time. A file that does not exist yet is simply tried again at the next
  // poll.
  HANDLE f = CreateFileW(s.scriptPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER at;
  at.QuadPart = s.scriptOffset;
  std::string got;
  if (SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) {
    char buf[4096];
    DWORD n = 0;
    while (ReadFile(f, buf, sizeof buf, &n, nullptr) && n > 0) got.append(buf, n);
  }
  CloseHandle(f);
  // Moves on by all the bytes read, also those of an unfinished line, which wait in scriptPartial
  // and must not be read twice.
  s.scriptOffset += LONGLONG(got.size());
  s.scriptPartial += got;
  size_t end;
  // Only whole lines are taken. If a read ends in the middle of the second command, the first is
  // posted and the rest stays until its newline arrives. A blank line is not JSON and counts as
  // unreadable.
  while ((end = s.scriptPartial.find('\n')) != std::string::npos) {
    std::string line = s.scriptPartial.substr(0, end);
    s.scriptPartial.erase(0, end + 1);
    json cmd = json::parse(line, nullptr, false);
    if (cmd.is_discarded()) {
      violation({{"ev", "unreadable-command"}, {"line", line}});
      continue;
    }
    // Each command in a delivery of its own, as input arrives.
    post([cmd] {
      // Tested at delivery, since an earlier command of the same read may have led to Close.
      if (!st().closed) command(cmd);
    });
  }
}

// ---- Environment: slot 3 CreateCoreWebView2Controller.

HRESULT STDMETHODCALLTYPE createController(object*, HWND parent, void* handler) {
  onThread("Environment::CreateCoreWebView2Controller");
  state& s = st();
  SetEnvironmentVariableW(L"YD_STANDIN_PARENT", IsWindow(parent) ? L"parent ok" : L"no window");
  if (!handler) return E_INVALIDARG;
  // A refusal is logged, and the handler is kept all the same.
  handlerAnswers(handler, iidControllerCompleted, "ControllerCompleted");
  handlerAddRef(handler);
  note({{"ev", "create-controller"}, {"parentIsWindow", IsWindow(parent) != FALSE}});
  s.parent = parent;
  // The view's window is in the parent before this returns.
  s.child = CreateWindowExW(0, L"STATIC", L"Yarrowdune (stand-in web view)", WS_CHILD | WS_VISIBLE | SS_CENTER, 0, 0, 0,
                            0, parent, nullptr, nullptr, nullptr);
  post([handler] {
    state& s2 = st();
    if (!handlerAlive(handler, "ControllerCompleted")) return;
    // The window is tested again at delivery, because the host may have destroyed it since the
    // call.
    if (s2.mode == L"fail-controller" || !IsWindow(s2.parent)) {
      callInvoke(handler, E_ABORT, static_cast<void*>(nullptr));
      letGo(handler, "ControllerCompleted");
      return;
    }
    object* settings = create(settingsKind, settingsTable.data());
    object* view = create(webviewKind, webviewTable.data());
    object* controller = create(controllerKind, controllerTable.data());
    // The creators' references move into the owners, so from here the controller's death brings
    // down the view and then the settings.
    view->owned.push_back(settings);
    controller->owned.push_back(view);
    // All three must be in place before the handler is called: it will usually ask for the view,
    // and then the settings, straight away, and those getters read these fields.
    s2.settings = settings;
    s2.view = view;
    s2.controller = controller;
    callInvoke(handler, S_OK, static_cast<void*>(controller));
    letGo(handler, "ControllerCompleted");
    release(controller);  // the host keeps what it wants with AddRef
  });
  return S_OK;
}

// ---- Controller.

HRESULT STDMETHODCALLTYPE getIsVisible(object*, BOOL* v) {
  onThread("Controller::get_IsVisible");
  if (!v) return E_POINTER;
  *v = st().child && IsWindowVisible(st().child);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putIsVisible(object*, BOOL v) {
  onThread("Controller::put_IsVisible");
  if (closed("Controller::put_IsVisible")) return invalidState;
  note({{"ev", "visible"}, {"value", v != FALSE}});
  // SW_SHOWNA shows the view without activating it.
  ShowWindow(st().child, v ? SW_SHOWNA : SW_HIDE);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getBounds(object*, RECT* r) {
  onThread("Controller::get_Bounds");
  if (!r) return E_POINTER;
  GetWindowRect(st().child, r);
  // GetWindowRect gives screen coordinates. They are turned into the parent's, the ones putBounds
  // takes; the 2 stands for the two corner points of the rectangle.
  MapWindowPoints(nullptr, st().parent, reinterpret_cast<POINT*>(r), 2);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putBounds(object*, RECT r) {
  onThread("Controller::put_Bounds");
  if (closed("Controller::put_Bounds")) return invalidState;
  note({{"ev", "bounds"}, {"rect", {r.left, r.top, r.right, r.bottom}}});
  // MoveWindow wants a width and a height, so the rectangle's corners are subtracted.
  MoveWindow(st().child, r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE moveFocus(object*, int32_t reason) {
  onThread("Controller::MoveFocus");
  if (closed("Controller::MoveFocus")) return invalidState;
  // Reasons run from 0 to 2. Another value is reported, yet the call succeeds.
  if (reason < 0 || reason > 2) violation({{"ev", "bad-focus-reason"}, {"reason", reason}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addKey(object*, void* h, EventRegistrationToken* t) {
  onThread("Controller::add_AcceleratorKeyPressed");
  if (closed("Controller::add_AcceleratorKeyPressed")) return invalidState;
  return addEvent("AcceleratorKeyPressed", h, t, iidAcceleratorKeyPressed) ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE removeKey(object*, EventRegistrationToken t) {
  onThread("Controller::remove_AcceleratorKeyPressed");
  if (closed("Controller::remove_AcceleratorKeyPressed")) return invalidState;
  return removeEvent("AcceleratorKeyPressed", t);
}
HRESULT STDMETHODCALLTYPE parentMoved(object*) {
  onThread("Controller::NotifyParentWindowPositionChanged");
  if (closed("Controller::NotifyParentWindowPositionChanged")) return invalidState;
  return S_OK;
}
// Controller2 slot 27: COREWEBVIEW2_COLOR by value, the bytes A, R, G, B.
HRESULT STDMETHODCALLTYPE putBackground(object*, uint32_t color) {
  onThread("Controller2::put_DefaultBackgroundColor");
  if (closed("Controller2::put_DefaultBackgroundColor")) return invalidState;
  // Read byte by byte in memory order, so the log does not depend on how the number is laid out:
  // the bytes FF 11 22 33 give "FF112233". The buffer's 9 characters are eight digits and the
  // terminator.
  const unsigned char* b = reinterpret_cast<const unsigned char*>(&color);
  char argb[9];
  std::snprintf(argb, sizeof argb, "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
  note({{"ev", "background"}, {"argb", argb}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE closeController(object*) {
  onThread("Controller::Close");
  state& s = st();
  // Closing a second time does nothing and is no fault.
  if (s.closed) return S_OK;
  // Set before the handlers are let go, so that a handler whose release calls back into the
  // runtime already finds it closed.
  s.closed = true;
  // Close lets go of every event handler still registered.
  std::vector<registration> left = std::move(s.events);
  // A vector that was moved from is valid but need not be empty, and report reads this list at
  // exit.
  s.events.clear();
  json names = json::array();
  for (auto& r : left) {
    names.push_back(r.event);
    letGo(r.handler, r.event.c_str());
  }
  if (s.child) DestroyWindow(s.child);
  // showPage tests this, so no later change of status touches the destroyed window.
  s.child = nullptr;
  note({{"ev", "close"}, {"handlersStillRegistered", names}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getCoreWebView2(object*, object** out) {
  onThread("Controller::get_CoreWebView2");
  if (!out) return E_POINTER;
  // The host gets a reference of its own to the view, besides the one the controller owns. This
  // getter has no test for Close.
  addRef(st().view);
  *out = st().view;
  return S_OK;
}

// ---- WebView.

HRESULT STDMETHODCALLTYPE getSettings(object*, object** out) {
  onThread("WebView::get_Settings");
  if (closed("WebView::get_Settings")) return invalidState;
  if (!out) return E_POINTER;
  addRef(st().settings);
  *out = st().settings;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getSource(object*, LPWSTR* out) {
  onThread("WebView::get_Source");
  // While a navigation is loading this still names the document before it, since documentUri
  // changes only in documentCreated.
  return handOut(st().document == "none" ? L"about:blank" : st().documentUri, out);
}
HRESULT STDMETHODCALLTYPE navigateToString(object*, LPCWSTR html) {
  onThread("WebView::NavigateToString");
  if (closed("WebView::NavigateToString")) return invalidState;
  if (!html) return E_INVALIDARG;
  std::string text = utf8(html);
  note({{"ev", "navigate-to-string"}, {"bytes", text.size()}});
  // The limit is on the UTF-8 size, and exactly 2097152 bytes still pass.
  if (text.size() > 2 * 1024 * 1024) {
    violation({{"ev", "page-too-large"}, {"bytes", text.size()}});
    return E_INVALIDARG;
  }
  // The page's own functions, for telling its calls from unknown script.
  std::set<std::string> functions;
  // Looks for "function ", 9 characters, and takes the text up to the next bracket: "function
  // setStatus(text)" gives setStatus. Names with other characters, a space for instance, are words
  // in running text and are dropped, as is the empty name of a function without one.
  for (size_t at = 0; (at = text.find("function ", at)) != std::string::npos;) {
    at += 9;
    size_t end = text.find('(', at);
    if (end == std::string::npos) break;
    std::string name = text.substr(at, end - at);
    if (!name.empty() &&
        name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_$") == std::string::npos)
      functions.insert(name);
  }
  st().pageFunctions = std::move(functions);
  // Queued behind the completions of init scripts added before this call, so those scripts are
  // active by the time the document is made. One added later, while the page loads, has until
  // documentCreated to complete.
  post([] {
    const std::wstring& m = st().documentMode;
    if (m == L"data")
      navigate(L"data:text/html;charset=utf-8;base64,PCFkb2N0eXBlIGh0bWw+", "page", false);
    else if (m == L"none")
      navigate(L"", "page", false);
    else
      navigate(L"about:blank", "page");
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addStarting(object*, void* h, EventRegistrationToken* t) {
  onThread("WebView::add_NavigationStarting");
  if (closed("WebView::add_NavigationStarting")) return invalidState;
  return addEvent("NavigationStarting", h, t, iidNavigationStarting) ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE removeStarting(object*, EventRegistrationToken t) {
  onThread("WebView::remove_NavigationStarting");
  if (closed("WebView::remove_NavigationStarting")) return invalidState;
  return removeEvent("NavigationStarting", t);
}
HRESULT STDMETHODCALLTYPE addCompleted(object*, void* h, EventRegistrationToken* t) {
  onThread("WebView::add_NavigationCompleted");
  if (closed("WebView::add_NavigationCompleted")) return invalidState;
  return addEvent("NavigationCompleted", h, t, iidNavigationCompleted) ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE removeCompleted(object*, EventRegistrationToken t) {
  onThread("WebView::remove_NavigationCompleted");
  if (closed("WebView::remove_NavigationCompleted")) return invalidState;
  return removeEvent("NavigationCompleted", t);
}
HRESULT STDMETHODCALLTYPE addScript(object*, LPCWSTR js, void* handler) {
  onThread("WebView::AddScriptToExecuteOnDocumentCreated");
  if (closed("WebView::AddScriptToExecuteOnDocumentCreated")) return invalidState;
  if (!js) return E_INVALIDARG;
  // The delivery below keeps the position and not a pointer, because the vector may move its
  // elements when another script is added.
  size_t index = st().scripts.size();
  st().scripts.push_back({utf8(js)});
  note({{"ev", "init-script"}, {"script", st().scripts.back().text}});
  if (handler) {
    handlerAnswers(handler, iidAddScriptCompleted, "AddScriptCompleted");
    handlerAddRef(handler);
  }
  post([index, handler] {
    // Active before the handler hears of it, and also when the host passed no handler.
    st().scripts[index].active = true;
    if (!handler) return;
    if (!handlerAlive(handler, "AddScriptCompleted")) return;
    std::wstring id = L"script-" + std::to_wstring(index + 1);
    // The id, "script-1" for the first script, lives only until this call returns; a host that
    // wants to keep it must copy it.
    callInvoke(handler, S_OK, id.c_str());
    letGo(handler, "AddScriptCompleted");
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE executeScript(object*, LPCWSTR js, void* handler) {
  onThread("WebView::ExecuteScript");
  if (closed("WebView::ExecuteScript")) return invalidState;
  if (!js) return E_INVALIDARG;
  // Read at once, so the log and the page's state follow the order of the host's calls. Only the
  // completion waits for the message loop.
  executed(utf8(js));
  if (handler) {
    handlerAnswers(handler, iidExecuteScriptCompleted, "ExecuteScriptCompleted");
    handlerAddRef(handler);
    post([handler] {
      if (!handlerAlive(handler, "ExecuteScriptCompleted")) return;
      // Our page functions return nothing: undefined comes back as null.
      callInvoke(handler, S_OK, L"null");
      letGo(handler, "ExecuteScriptCompleted");
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE addMessage(object*, void* h, EventRegistrationToken* t) {
  onThread("WebView::add_WebMessageReceived");
  if (closed("WebView::add_WebMessageReceived")) return invalidState;
  return addEvent("WebMessageReceived", h, t, iidMessageReceived) ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE removeMessage(object*, EventRegistrationToken t) {
  onThread("WebView::remove_WebMessageReceived");
  if (closed("WebView::remove_WebMessageReceived")) return invalidState;
  return removeEvent("WebMessageReceived", t);
}
HRESULT STDMETHODCALLTYPE addNewWindow(object*, void* h, EventRegistrationToken* t) {
  onThread("WebView::add_NewWindowRequested");
  if (closed("WebView::add_NewWindowRequested")) return invalidState;
  return addEvent("NewWindowRequested", h, t, iidNewWindowRequested) ? S_OK : E_INVALIDARG;
}
HRESULT STDMETHODCALLTYPE removeNewWindow(object*, EventRegistrationToken t) {
  onThread("WebView::remove_NewWindowRequested");
  if (closed("WebView::remove_NewWindowRequested")) return invalidState;
  return removeEvent("NewWindowRequested", t);
}

// ---- Settings: slots 3-20 are nine get/put pairs; 21-22 the user agent
// (Settings2); 23-24 the browser's keys (Settings3).

const char* const settingNames[] = {"IsScriptEnabled",
                                    "IsWebMessageEnabled",
                                    "AreDefaultScriptDialogsEnabled",
                                    "IsStatusBarEnabled",
                                    "AreDevToolsEnabled",
                                    "AreDefaultContextMenusEnabled",
                                    "AreHostObjectsAllowed",
                                    "IsZoomControlEnabled",
                                    "IsBuiltInErrorPageEnabled",
                                    "",
                                    "AreBrowserAcceleratorKeysEnabled"};

template <int I>
HRESULT STDMETHODCALLTYPE getSetting(object*, BOOL* v) {
  onThread("Settings::get");
  if (!v) return E_POINTER;
  // Every setting counts as on until the host writes it.
  auto found = st().settingValues.find(settingNames[I]);
  *v = found == st().settingValues.end() ? TRUE : found->second;
  return S_OK;
}
template <int I>
HRESULT STDMETHODCALLTYPE putSetting(object*, BOOL v) {
  onThread("Settings::put");
  if (closed(settingNames[I])) return invalidState;
  st().settingValues[settingNames[I]] = v;
  // Each write is logged, also one that changes nothing, so a test can see which settings the host
  // made sure of.
  note({{"ev", "setting"}, {"name", settingNames[I]}, {"value", v != FALSE}});
  return S_OK;
}

// ---- Event arguments.

HRESULT STDMETHODCALLTYPE messageSource(object* o, LPWSTR* out) {
  onThread("WebMessageReceivedEventArgs::get_Source");
  return handOut(o->source, out);
}
HRESULT STDMETHODCALLTYPE messageJson(object* o, LPWSTR* out) {
  onThread("WebMessageReceivedEventArgs::get_WebMessageAsJson");
  return handOut(o->message, out);
}
HRESULT STDMETHODCALLTYPE messageString(object* o, LPWSTR* out) {
  onThread("WebMessageReceivedEventArgs::TryGetWebMessageAsString");
  if (!out) return E_POINTER;
  // A message that is not text fails here with a cleared out-pointer, and the host must not read
  // or free it.
  if (!o->isString) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  return handOut(o->text, out);
}
HRESULT STDMETHODCALLTYPE argsUri(object* o, LPWSTR* out) {
  onThread("EventArgs::get_Uri");
  return handOut(o->uri, out);
}
// Shared by the yes-or-no properties of the event arguments that are constantly false here.
HRESULT STDMETHODCALLTYPE argsFalse(object*, BOOL* v) {
  if (!v) return E_POINTER;
  *v = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE getFlag(object* o, BOOL* v) {
  onThread("EventArgs::get_Cancel/Handled");
  if (!v) return E_POINTER;
  *v = o->flag;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE putFlag(object* o, BOOL v) {
  onThread("EventArgs::put_Cancel/Handled");
  // The handler's verdict. navigate, command and pressKey read it from the object after fire
  // returns.
  o->flag = v;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigationId(object* o, UINT64* v) {
  onThread("EventArgs::get_NavigationId");
  if (!v) return E_POINTER;
  *v = o->navigationId;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE isSuccess(object* o, BOOL* v) {
  onThread("NavigationCompletedEventArgs::get_IsSuccess");
  if (!v) return E_POINTER;
  *v = o->success;
  return S_OK;
}
// The only navigations that fail here are the ones a handler cancelled, hence the single error
// code.
HRESULT STDMETHODCALLTYPE webErrorStatus(object* o, int32_t* v) {
  if (!v) return E_POINTER;
  *v = o->success ? 0 : errorOperationCanceled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE keyKind(object*, int32_t* v) {
  onThread("AcceleratorKeyPressedEventArgs::get_KeyEventKind");
  if (!v) return E_POINTER;
  *v = 0;  // KEY_DOWN
  return S_OK;
}
HRESULT STDMETHODCALLTYPE virtualKey(object* o, UINT* v) {
  onThread("AcceleratorKeyPressedEventArgs::get_VirtualKey");
  if (!v) return E_POINTER;
  *v = o->virtualKey;
  return S_OK;
}

// ---- The tables, slot by slot as the reference numbers them.

std::vector<void*> environmentTable =
    table<environmentKind>(std::make_index_sequence<8>(), {{3, entry(&createController)}});
// 28 entries are slots 0 to 27, which covers Controller2 as well. Slots left out of this list,
// such as 7 to 11, keep the entry that reports the call.
std::vector<void*> controllerTable =
    table<controllerKind>(std::make_index_sequence<28>(), {{3, entry(&getIsVisible)},
                                                           {4, entry(&putIsVisible)},
                                                           {5, entry(&getBounds)},
                                                           {6, entry(&putBounds)},
                                                           {12, entry(&moveFocus)},
                                                           {19, entry(&addKey)},
                                                           {20, entry(&removeKey)},
                                                           {23, entry(&parentMoved)},
                                                           {24, entry(&closeController)},
                                                           {25, entry(&getCoreWebView2)},
                                                           {27, entry(&putBackground)}});
// Longer than the highest slot filled in, 45, so a call through a slot up to 60 is still reported
// instead of reading past the table.
std::vector<void*> webviewTable = table<webviewKind>(std::make_index_sequence<61>(), {{3, entry(&getSettings)},
                                                                                      {4, entry(&getSource)},
                                                                                      {6, entry(&navigateToString)},
                                                                                      {7, entry(&addStarting)},
                                                                                      {8, entry(&removeStarting)},
                                                                                      {15, entry(&addCompleted)},
                                                                                      {16, entry(&removeCompleted)},
                                                                                      {27, entry(&addScript)},
                                                                                      {29, entry(&executeScript)},
                                                                                      {34, entry(&addMessage)},
                                                                                      {35, entry(&removeMessage)},
                                                                                      {44, entry(&addNewWindow)},
                                                                                      {45, entry(&removeNewWindow)}});
// Every pair follows 3 + 2 * I. Index 9, the user agent at 21 and 22, is left out, so a host that
// uses it is reported.
std::vector<void*> settingsTable =
    table<settingsKind>(std::make_index_sequence<25>(),
                        {{3, entry(&getSetting<0>)},   {4, entry(&putSetting<0>)},  {5, entry(&getSetting<1>)},
                         {6, entry(&putSetting<1>)},   {7, entry(&getSetting<2>)},  {8, entry(&putSetting<2>)},
                         {9, entry(&getSetting<3>)},   {10, entry(&putSetting<3>)}, {11, entry(&getSetting<4>)},
                         {12, entry(&putSetting<4>)},  {13, entry(&getSetting<5>)}, {14, entry(&putSetting<5>)},
                         {15, entry(&getSetting<6>)},  {16, entry(&putSetting<6>)}, {17, entry(&getSetting<7>)},
                         {18, entry(&putSetting<7>)},  {19, entry(&getSetting<8>)}, {20, entry(&putSetting<8>)},
                         {23, entry(&getSetting<10>)}, {24, entry(&putSetting<10>)}});
std::vector<void*> messageTable = table<messageArgsKind>(
    std::make_index_sequence<6>(), {{3, entry(&messageSource)}, {4, entry(&messageJson)}, {5, entry(&messageString)}});
std::vector<void*> startingTable = table<startingArgsKind>(std::make_index_sequence<10>(), {{3, entry(&argsUri)},
                                                                                            {4, entry(&argsFalse)},
                                                                                            {5, entry(&argsFalse)},
                                                                                            {7, entry(&getFlag)},
                                                                                            {8, entry(&putFlag)},
                                                                                            {9, entry(&navigationId)}});
std::vector<void*> completedTable = table<completedArgsKind>(
    std::make_index_sequence<6>(), {{3, entry(&isSuccess)}, {4, entry(&webErrorStatus)}, {5, entry(&navigationId)}});
// Here Handled is written through slot 6 and read through 7. In the starting and key tables the
// getter comes first.
std::vector<void*> newWindowTable = table<newWindowArgsKind>(
    std::make_index_sequence<11>(),
    {{3, entry(&argsUri)}, {6, entry(&putFlag)}, {7, entry(&getFlag)}, {8, entry(&argsFalse)}});
std::vector<void*> keyTable =
    table<keyArgsKind>(std::make_index_sequence<9>(),
                       {{3, entry(&keyKind)}, {4, entry(&virtualKey)}, {7, entry(&getFlag)}, {8, entry(&putFlag)}});

// Each environment starts a new browser: a test process may make several.
void start() {
  // Objects and registrations from an earlier environment stay listed, as the report at exit must
  // still account for them.
  state& s = st();
  s.thread = GetCurrentThreadId();
  s.mode = environment(L"YD_STANDIN_MODE");
  s.documentMode = environment(L"YD_STANDIN_DOCUMENT");
  s.scriptPath = environment(L"YD_STANDIN_SCRIPT");
  s.scriptOffset = 0;
  s.scriptPartial.clear();
  s.closed = false;
  s.settingValues.clear();
  s.scripts.clear();
  s.document = "none";
  s.documentUri.clear();
  s.dpi = 96;
  s.child = s.parent = nullptr;
  // Opened again because the path may differ from one environment to the next. With the same path
  // new lines are appended, and the earlier ones stay.
  if (s.log != INVALID_HANDLE_VALUE) CloseHandle(s.log);
  s.log = INVALID_HANDLE_VALUE;
  std::wstring logPath = environment(L"YD_STANDIN_LOG");
  if (!logPath.empty())
    s.log = CreateFileW(logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // The pump window is made once and kept. Only its polling timer is set again, as there may now
  // be a command file where there was none, or the other way round.
  if (s.pump) {
    KillTimer(s.pump, 1);
    if (!s.scriptPath.empty()) SetTimer(s.pump, 1, 50, nullptr);
    return;
  }
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = pumpProc;
  // Window classes belong to a module: each copy of us has its own.
  wc.hInstance = self;
  wc.lpszClassName = L"YarrowduneStandInRuntime";
  RegisterClassExW(&wc);
  // A message-only window is never seen and only serves to receive our posted messages and timers.
  // It belongs to the thread that creates it, so everything is delivered there.
  s.pump = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
  if (!s.scriptPath.empty()) SetTimer(s.pump, 1, 50, nullptr);
}

// The report at the end of the process: what is still alive.
void report() {
  state& s = st();
  // A copy of the DLL that was loaded but never asked for an environment has nothing to report.
  if (s.thread == 0) return;
  json live = json::array();
  for (object* o : s.objects)
    if (!o->dead) live.push_back({{"object", o->name()}, {"refs", o->refs}});
  json handlers = json::array();
  // Handlers still registered now were neither removed by the host nor let go by Close.
  for (auto& r : s.events) handlers.push_back(r.event);
  note({{"ev", "exit"},
        {"live", live},
        {"handlersHeld", handlers},
        {"overReleases", s.overReleases},
        {"violations", s.violations}});
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
                                                IUnknown* options, void* handler) {
  // Must come before start, which makes the calling thread the window thread. On the first call
  // there is no thread to compare with yet.
  if (st().thread != 0) onThread("CreateWebViewEnvironmentWithOptionsInternal");
  start();
  state& s = st();
  SetEnvironmentVariableW(L"YD_STANDIN_SEEN", userDataFolder ? userDataFolder : L"(null)");
  note({{"ev", "create-environment"},
        {"checkRunningInstance", checkRunningInstance},
        {"runtimeType", runtimeType},
        {"userDataFolder", userDataFolder ? utf8(userDataFolder) : "(null)"},
        {"options", options != nullptr},
        {"defaultBackground", [] {
           // The default background that the host may set through the environment is logged, with
           // "" for unset or for 64 characters and more.
           wchar_t v[64];
           DWORD n = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", v, 64);
           return n && n < 64 ? utf8(std::wstring(v, n)) : std::string();
         }()}});
  // Refused only after the line above was logged, so a test of a failure can still see what the
  // host asked for.
  if (s.mode == L"fail-export" || runtimeType != 0 || !handler) return E_FAIL;
  if (!handlerAnswers(handler, iidEnvironmentCompleted, "EnvironmentCompleted")) return E_NOINTERFACE;
  // The one completion that runs inside the call itself. Its result becomes the export's, and no
  // reference is needed, as the handler is not kept.
  if (s.mode == L"fail-environment") return callInvoke(handler, E_FAIL, static_cast<void*>(nullptr));
  handlerAddRef(handler);
  post([handler] {
    if (!handlerAlive(handler, "EnvironmentCompleted")) return;
    object* env = create(environmentKind, environmentTable.data());
    callInvoke(handler, S_OK, static_cast<void*>(env));
    letGo(handler, "EnvironmentCompleted");
    // Our own reference: the environment stays alive only if the host added one during Invoke.
    release(env);
  });
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Kept for start, which registers the window class under this module.
  if (reason == DLL_PROCESS_ATTACH) self = instance;
  // At the end of the process, or when this copy is unloaded before that.
  if (reason == DLL_PROCESS_DETACH) report();
  return TRUE;
}
