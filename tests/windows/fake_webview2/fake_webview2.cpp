// A test double of WebView2Loader.dll, for the program's tests under Wine
// (which has no WebView2 runtime). Never shipped: it is built into the
// build tree's fake_webview2 folder only.
//
// It implements the calls the program makes (the environment, the
// controller, the web view, its settings and the event arguments; every
// other slot of the interfaces answers E_NOTIMPL and is recorded), completes
// the environment's and the controller's creation asynchronously on the
// caller's message loop as the real loader does, and emulates a navigation.
//
// Driven by the test through:
//   VZ_FAKE_WEBVIEW2_RECORD     file that every call is appended to, one line
//                               each: "<gui|other> <call> <arguments>"
//   VZ_FAKE_WEBVIEW2_FAIL       "runtime" (no runtime: the creation call
//                               fails at once), "environment" (the
//                               environment's completion fails), "controller"
//                               (the controller's completion fails)
//   VZ_FAKE_WEBVIEW2_NO_SETTINGS9=1  the settings lack ICoreWebView2Settings9
//   WM_COPYDATA to the message-only window of class "VzFakeWebView2" (the
//   page's events, delivered on the GUI thread):
//     "navigate\t<uri>"                 the page starts a navigation
//     "message\t<source>\t<json>"       the document at <source> posts <json>
//     "newwindow\t<uri>"                the page asks for a new window
//
// Written here rather than taken from a library: it stands in for one
// closed-source DLL, through the C form of the SDK's own header.
#define CINTERFACE
#define COBJMACROS
#include <WebView2.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// The record.

DWORD g_gui_thread = 0;
// Stays invalid until a call to record() finds a path and opens the file, after which the handle
// is kept for the rest of the process. A failed open leaves it invalid, so the next line recorded
// tries again.
HANDLE g_record = INVALID_HANDLE_VALUE;

// Null becomes "(null)", so callers can put optional arguments straight into a line of the record.
// The length passed is -1, so n counts the terminator: L"ab" gives n = 3 and a string of 2. A
// failed conversion gives n = 0 and an empty string.
std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The way back from utf8(), with the same count: the terminator is in n but not in the string's
// size. Text after an embedded NUL is dropped, since the conversion reads from c_str().
std::wstring wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n - 1) : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
  return out;
}

// One line of the record: control characters escaped.
std::string escaped(const std::string& text) {
  // Commands and scripts may hold tabs and line breaks; left raw, they would split one call over
  // several lines of the record.
  std::string out;
  for (char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// Without the variable the line is dropped silently, so the double also runs with no record asked
// for.
void record(const std::string& line) {
  if (g_record == INVALID_HANDLE_VALUE) {
    wchar_t path[MAX_PATH];
    if (GetEnvironmentVariableW(L"VZ_FAKE_WEBVIEW2_RECORD", path, MAX_PATH) == 0) return;
    // Append access puts each write at the end of the file, and OPEN_ALWAYS keeps the lines
    // already there. The sharing flags let the test read or delete the file while this handle is
    // open.
    g_record =
        CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (g_record == INVALID_HANDLE_VALUE) return;
  }
  // g_gui_thread is 0 until make_loop_window() has run, so a line written before that would count
  // as "other". The line goes out in a single write, break included.
  std::string text =
      (GetCurrentThreadId() == g_gui_thread ? "gui " : "other ") + escaped(line) + "\n";
  DWORD written = 0;
  WriteFile(g_record, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Unset, empty and too long all give an empty string. For a value that does not fit, n is the size
// needed, terminator included, so 255 characters is the longest value accepted. The environment is
// read anew on each call, not cached.
std::string setting(const wchar_t* name) {
  wchar_t value[256];
  DWORD n = GetEnvironmentVariableW(name, value, 256);
  return n > 0 && n < 256 ? utf8(value) : std::string();
}

// ---------------------------------------------------------------------------
// Completion on the caller's message loop, and the test's commands.

constexpr UINT kRunPosted = WM_APP + 1;
// Serves two senders: post() for completions, and the test for its commands. Both are handled on
// the thread that created the window, which therefore has to pump messages.
HWND g_loop_window = nullptr;
void on_command(const std::wstring& command);

LRESULT CALLBACK loop_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunPosted) {
    // The message owns the function object that post() allocated; it is run once and freed here.
    auto* work = reinterpret_cast<std::function<void()>*>(lparam);
    (*work)();
    delete work;
    return 0;
  }
  // WM_COPYDATA is sent, not posted: the sender waits until on_command() returns, so by then the
  // program's event handlers have run and their lines are in the record.
  if (message == WM_COPYDATA) {
    auto* data = reinterpret_cast<COPYDATASTRUCT*>(lparam);
    // The data is valid only while the message is handled, hence the copy. Its length comes from
    // the byte count, so no terminator is needed: 10 bytes make 5 characters.
    on_command(
        std::wstring(static_cast<const wchar_t*>(data->lpData), data->cbData / sizeof(wchar_t)));
    return TRUE;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// The thread of the first call becomes the GUI thread, because a window's messages go to the
// thread that created it. Later calls change nothing, from whichever thread they come.
void make_loop_window() {
  if (g_loop_window != nullptr) return;
  g_gui_thread = GetCurrentThreadId();
  WNDCLASSW wc{};
  wc.lpfnWndProc = loop_procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VzFakeWebView2";
  RegisterClassW(&wc);
  // A message-only window is not found by ordinary enumeration; the test has to look for it under
  // HWND_MESSAGE by its class name.
  g_loop_window = CreateWindowExW(0, L"VzFakeWebView2", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
}

// Defers work until the message loop next runs, so that a callback does not run inside the call
// that asked for it. Ownership passes to the message; if posting fails, the work is freed here and
// does not run.
void post(std::function<void()> work) {
  // std::function needs a copyable callable, so the callers capture raw handler pointers and pair
  // AddRef and Release by hand.
  auto* carried = new std::function<void()>(std::move(work));
  if (!PostMessageW(g_loop_window, kRunPosted, 0, reinterpret_cast<LPARAM>(carried)))
    delete carried;
}

// ---------------------------------------------------------------------------
// Interfaces: every slot answers E_NOTIMPL (and is recorded) until set.

template <int Table, std::size_t Slot>
HRESULT STDMETHODCALLTYPE not_implemented() {
  // Indexed by the Table number given to unimplemented(), so this order and the numbers 0 to 6
  // used by the table functions must change together.
  static const char* const kNames[] = {"environment",    "controller",      "webview",
                                       "settings",       "navigation args", "message args",
                                       "new window args"};
  // Slots count from 0 and include the three of IUnknown, so slot 3 is the first method of an
  // interface derived directly from it. The function declares no parameters though callers pass
  // some, which relies on a calling convention where the caller cleans the stack, as on 64-bit
  // Windows.
  record(std::string("E_NOTIMPL ") + kNames[Table] + " slot " + std::to_string(Slot));
  return E_NOTIMPL;
}

// Each slot gets its own instantiation, which is how a call knows its slot number without looking
// at any argument.
template <int Table, std::size_t... Slots>
void fill(void** slots, std::index_sequence<Slots...>) {
  ((slots[Slots] = reinterpret_cast<void*>(&not_implemented<Table, Slots>)), ...);
}

// The counts are constants and free nothing. The event arguments share these functions but live on
// the stack of the function raising the event, so a reference to them does not outlast the
// handler's call.
ULONG STDMETHODCALLTYPE add_ref(void*) { return 2; }  // the objects live as long as the process
ULONG STDMETHODCALLTYPE release(void*) { return 1; }

// A table whose every slot answers E_NOTIMPL, but AddRef and Release.
template <int Table, typename Vtbl>
Vtbl unimplemented() {
  // The C form of a table is a plain struct of function pointers, which lets it be filled as an
  // array. Its size must be a whole number of pointers.
  static_assert(sizeof(Vtbl) % sizeof(void*) == 0);
  // 256 is the size of the scratch array below; a larger interface would make the copy read past
  // its end.
  static_assert(sizeof(Vtbl) / sizeof(void*) <= 256);
  Vtbl table;
  void* slots[256];
  fill<Table>(slots, std::make_index_sequence<256>());
  // Copies just the first slots, as many as this interface has. QueryInterface is still
  // unimplemented afterwards, so each table function must set it.
  std::memcpy(&table, slots, sizeof(Vtbl));
  table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&add_ref);
  table.Release = reinterpret_cast<decltype(table.Release)>(&release);
  return table;
}

bool same(REFIID a, REFIID b) { return IsEqualIID(a, b) != FALSE; }

// QueryInterface of an object with one interface.
template <typename Interface, const IID* Iid>
HRESULT STDMETHODCALLTYPE query(Interface* self, REFIID riid, void** out) {
  // Other interface ids, later versions of the same interface included, get a null pointer and
  // E_NOINTERFACE. No reference is added, since these objects are not counted.
  if (same(riid, IID_IUnknown) || same(riid, *Iid)) {
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// One object per interface: the process has one window and one view.
struct Environment {
  ICoreWebView2Environment iface;
};
struct Controller {
  // The table of the second version begins with the slots of the first, so this one object can be
  // handed out as either.
  ICoreWebView2Controller2 iface;
  RECT bounds{};
  BOOL visible = FALSE;
};
struct View {
  ICoreWebView2 iface;
  // Each handler in these lists holds a reference taken by add_handler(). The remove methods are
  // left unimplemented, so the lists only grow.
  std::vector<ICoreWebView2NavigationStartingEventHandler*> navigation_starting;
  std::vector<ICoreWebView2NewWindowRequestedEventHandler*> new_window;
  std::vector<ICoreWebView2WebMessageReceivedEventHandler*> message;
  // Empty until a navigation is allowed; a cancelled one leaves it as it was.
  std::string source;  // the document shown
};
struct Settings {
  ICoreWebView2Settings9 iface;
  // The one setting whose value is kept, because its getter is implemented too; the other setters
  // just record.
  BOOL non_client = FALSE;
};

// These objects have no usable table until set_up_objects() has run, which the exported function
// does before it hands any of them out.
Environment g_environment;
Controller g_controller;
View g_view;
Settings g_settings;

// The caller owns the result and frees it with CoTaskMemFree, as is the rule for strings returned
// by WebView2. On failure the output is left untouched.
HRESULT copy_string(const std::string& text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  std::wstring w = wide(text);
  // One extra character for the terminator: "ab" takes 3 characters, 6 bytes.
  auto* memory = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
  if (memory == nullptr) return E_OUTOFMEMORY;
  std::memcpy(memory, w.c_str(), (w.size() + 1) * sizeof(wchar_t));
  *out = memory;
  return S_OK;
}

// --- Settings ----------------------------------------------------------------

HRESULT STDMETHODCALLTYPE settings_query(ICoreWebView2Settings9* self, REFIID riid, void** out) {
  // ICoreWebView2Settings9 extends the base interface, so the same pointer serves both. The
  // versions in between are refused.
  if (same(riid, IID_IUnknown) || same(riid, IID_ICoreWebView2Settings)) {
    *out = self;
    return S_OK;
  }
  if (same(riid, IID_ICoreWebView2Settings9)) {
    // Looked up at each query and recorded either way, so the test can see that the program asked
    // and what it was told.
    bool lacking = setting(L"VZ_FAKE_WEBVIEW2_NO_SETTINGS9") == "1";
    record(std::string("QueryInterface ICoreWebView2Settings9 ") +
           (lacking ? "E_NOINTERFACE" : "S_OK"));
    if (!lacking) {
      *out = self;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

// Makes a setter that records its name and value and keeps nothing: put_IsScriptEnabled with FALSE
// gives "put_IsScriptEnabled 0", and any nonzero value gives 1. Having no capture, the lambda
// converts to the plain function pointer the table needs.
#define VZ_FAKE_SETTER(name)                              \
  [](ICoreWebView2Settings9*, BOOL value) -> HRESULT {    \
    record(std::string(#name " ") + (value ? "1" : "0")); \
    return S_OK;                                          \
  }

const ICoreWebView2Settings9Vtbl* settings_table() {
  // Built once, on the first call, and shared by all later ones. The other table functions work
  // the same way.
  static const ICoreWebView2Settings9Vtbl table = [] {
    auto t = unimplemented<3, ICoreWebView2Settings9Vtbl>();
    t.QueryInterface = settings_query;
    t.put_IsScriptEnabled = VZ_FAKE_SETTER(put_IsScriptEnabled);
    t.put_IsWebMessageEnabled = VZ_FAKE_SETTER(put_IsWebMessageEnabled);
    t.put_AreDefaultScriptDialogsEnabled = VZ_FAKE_SETTER(put_AreDefaultScriptDialogsEnabled);
    t.put_IsStatusBarEnabled = VZ_FAKE_SETTER(put_IsStatusBarEnabled);
    t.put_AreDevToolsEnabled = VZ_FAKE_SETTER(put_AreDevToolsEnabled);
    t.put_AreDefaultContextMenusEnabled = VZ_FAKE_SETTER(put_AreDefaultContextMenusEnabled);
    t.put_AreHostObjectsAllowed = VZ_FAKE_SETTER(put_AreHostObjectsAllowed);
    t.put_IsZoomControlEnabled = VZ_FAKE_SETTER(put_IsZoomControlEnabled);
    t.put_IsBuiltInErrorPageEnabled = VZ_FAKE_SETTER(put_IsBuiltInErrorPageEnabled);
    t.put_IsNonClientRegionSupportEnabled = [](ICoreWebView2Settings9*, BOOL value) -> HRESULT {
      record(std::string("put_IsNonClientRegionSupportEnabled ") + (value ? "1" : "0"));
      g_settings.non_client = value;
      return S_OK;
    };
    t.get_IsNonClientRegionSupportEnabled = [](ICoreWebView2Settings9*, BOOL* value) -> HRESULT {
      record("get_IsNonClientRegionSupportEnabled");
      *value = g_settings.non_client;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// --- Event arguments -----------------------------------------------------------

struct NavigationArgs {
  // Must stay the first member: the methods receive a pointer to it and cast that back to the
  // whole struct. The same holds for MessageArgs and NewWindowArgs.
  ICoreWebView2NavigationStartingEventArgs iface;
  std::string uri;
  BOOL cancel = FALSE;
};

const ICoreWebView2NavigationStartingEventArgsVtbl* navigation_args_table() {
  static const ICoreWebView2NavigationStartingEventArgsVtbl table = [] {
    auto t = unimplemented<4, ICoreWebView2NavigationStartingEventArgsVtbl>();
    t.QueryInterface = query<ICoreWebView2NavigationStartingEventArgs,
                             &IID_ICoreWebView2NavigationStartingEventArgs>;
    t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) -> HRESULT {
      return copy_string(reinterpret_cast<NavigationArgs*>(self)->uri, uri);
    };
    t.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* value) -> HRESULT {
      *value = FALSE;
      return S_OK;
    };
    t.get_IsRedirected = [](ICoreWebView2NavigationStartingEventArgs*, BOOL* value) -> HRESULT {
      *value = FALSE;
      return S_OK;
    };
    // Stores the verdict for start_navigation(), which reads it after all handlers have run; with
    // several handlers, the last one to set it decides.
    t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
      reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
      return S_OK;
    };
    t.get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) -> HRESULT {
      *cancel = reinterpret_cast<NavigationArgs*>(self)->cancel;
      return S_OK;
    };
    // The same id for every navigation, so it cannot be used to tell them apart.
    t.get_NavigationId = [](ICoreWebView2NavigationStartingEventArgs*, UINT64* id) -> HRESULT {
      *id = 1;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

struct MessageArgs {
  ICoreWebView2WebMessageReceivedEventArgs iface;
  std::string source;
  std::string json;
};

const ICoreWebView2WebMessageReceivedEventArgsVtbl* message_args_table() {
  static const ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
    auto t = unimplemented<5, ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    t.QueryInterface = query<ICoreWebView2WebMessageReceivedEventArgs,
                             &IID_ICoreWebView2WebMessageReceivedEventArgs>;
    t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) -> HRESULT {
      return copy_string(reinterpret_cast<MessageArgs*>(self)->source, source);
    };
    // The text comes back exactly as the test sent it; it is not checked to be JSON.
    t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                LPWSTR* json) -> HRESULT {
      return copy_string(reinterpret_cast<MessageArgs*>(self)->json, json);
    };
    t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                    LPWSTR* text) -> HRESULT {
      const std::string& json = reinterpret_cast<MessageArgs*>(self)->json;
      // Only a JSON string has a text form; an object, a number or empty input is refused.
      if (json.empty() || json.front() != '"') return E_INVALIDARG;
      // Drops the first and last character, the quotes: "hi" with its quotes is 4 long, so 2
      // characters are taken from position 1. Escapes inside stay as written.
      return copy_string(json.substr(1, json.size() - 2), text);
    };
    return t;
  }();
  return &table;
}

struct NewWindowArgs {
  ICoreWebView2NewWindowRequestedEventArgs iface;
  std::string uri;
  BOOL handled = FALSE;
};

const ICoreWebView2NewWindowRequestedEventArgsVtbl* new_window_args_table() {
  static const ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
    auto t = unimplemented<6, ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    t.QueryInterface = query<ICoreWebView2NewWindowRequestedEventArgs,
                             &IID_ICoreWebView2NewWindowRequestedEventArgs>;
    t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
      return copy_string(reinterpret_cast<NewWindowArgs*>(self)->uri, uri);
    };
    t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
      reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
      return S_OK;
    };
    t.get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled) -> HRESULT {
      *handled = reinterpret_cast<NewWindowArgs*>(self)->handled;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// --- The web view --------------------------------------------------------------

// A navigation as the control runs it: the event first, then the document.
void start_navigation(const std::string& uri) {
  // Reached both from Navigate, through post(), and directly from the test's "navigate" command,
  // so either way the program's handlers can cancel. The arguments live on this stack frame and
  // are gone once it returns.
  NavigationArgs args;
  args.iface.lpVtbl =
      const_cast<ICoreWebView2NavigationStartingEventArgsVtbl*>(navigation_args_table());
  args.uri = uri;
  // Works on a copy, since a handler may register another during the event and so reallocate the
  // list. The new one is first called for the next event.
  auto handlers = g_view.navigation_starting;
  for (auto* h : handlers) h->lpVtbl->Invoke(h, &g_view.iface, &args.iface);
  record("NavigationStarting " + uri + (args.cancel ? " cancelled" : " allowed"));
  if (!args.cancel) {
    g_view.source = uri;
    record("navigated " + uri);
  }
}

template <typename Handler>
HRESULT add_handler(std::vector<Handler*>& list, Handler* handler, EventRegistrationToken* token,
                    const char* name) {
  // Recorded before the arguments are checked, so a refused registration shows up as well.
  record(name);
  if (handler == nullptr || token == nullptr) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  list.push_back(handler);
  // The token is the handler's position counted from 1: the first gets 1, the second 2. Each event
  // has its own list, so tokens of different events can be equal.
  token->value = static_cast<INT64>(list.size());
  return S_OK;
}

const ICoreWebView2Vtbl* view_table() {
  static const ICoreWebView2Vtbl table = [] {
    auto t = unimplemented<2, ICoreWebView2Vtbl>();
    t.QueryInterface = query<ICoreWebView2, &IID_ICoreWebView2>;
    // Hands out the base interface; the program must query it for ICoreWebView2Settings9, which is
    // where that version can be refused.
    t.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** settings) -> HRESULT {
      record("get_Settings");
      *settings = reinterpret_cast<ICoreWebView2Settings*>(&g_settings.iface);
      return S_OK;
    };
    t.get_Source = [](ICoreWebView2*, LPWSTR* uri) -> HRESULT {
      return copy_string(g_view.source, uri);
    };
    t.Navigate = [](ICoreWebView2*, LPCWSTR uri) -> HRESULT {
      // Copied now, because the caller's string need not outlive this call while the navigation
      // runs later from the message loop. The record thus shows "Navigate", then
      // "NavigationStarting", then "navigated" if it was allowed.
      std::string target = utf8(uri);
      record("Navigate " + target);
      post([target] { start_navigation(target); });
      return S_OK;
    };
    t.add_NavigationStarting = [](ICoreWebView2*,
                                  ICoreWebView2NavigationStartingEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return add_handler(g_view.navigation_starting, handler, token, "add_NavigationStarting");
    };
    t.add_NewWindowRequested = [](ICoreWebView2*,
                                  ICoreWebView2NewWindowRequestedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return add_handler(g_view.new_window, handler, token, "add_NewWindowRequested");
    };
    t.add_WebMessageReceived = [](ICoreWebView2*,
                                  ICoreWebView2WebMessageReceivedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
      return add_handler(g_view.message, handler, token, "add_WebMessageReceived");
    };
    t.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2*, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
      // The script is recorded but not run; the completion below reports success with a fixed id.
      record("AddScriptToExecuteOnDocumentCreated " + utf8(script));
      if (handler != nullptr) {
        // The caller may drop its own reference as soon as this call returns, so one is held until
        // the posted completion has run.
        handler->lpVtbl->AddRef(handler);
        post([handler] {
          handler->lpVtbl->Invoke(handler, S_OK, L"script-1");
          handler->lpVtbl->Release(handler);
        });
      }
      return S_OK;
    };
    t.ExecuteScript = [](ICoreWebView2*, LPCWSTR script,
                         ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
      record("ExecuteScript " + utf8(script));
      if (handler != nullptr) {
        handler->lpVtbl->AddRef(handler);
        post([handler] {
          // Scripts are not run here either, so the result is the JSON text null, which WebView2
          // gives for a script without a value.
          handler->lpVtbl->Invoke(handler, S_OK, L"null");
          handler->lpVtbl->Release(handler);
        });
      }
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// --- The controller ----------------------------------------------------------

const ICoreWebView2Controller2Vtbl* controller_table() {
  static const ICoreWebView2Controller2Vtbl table = [] {
    auto t = unimplemented<1, ICoreWebView2Controller2Vtbl>();
    // Has its own function because query() knows one interface besides IUnknown, and this object
    // answers to two.
    t.QueryInterface = [](ICoreWebView2Controller2* self, REFIID riid, void** out) -> HRESULT {
      if (same(riid, IID_IUnknown) || same(riid, IID_ICoreWebView2Controller) ||
          same(riid, IID_ICoreWebView2Controller2)) {
        *out = self;
        return S_OK;
      }
      *out = nullptr;
      return E_NOINTERFACE;
    };
    t.get_CoreWebView2 = [](ICoreWebView2Controller2*, ICoreWebView2** view) -> HRESULT {
      record("get_CoreWebView2");
      *view = &g_view.iface;
      return S_OK;
    };
    t.put_Bounds = [](ICoreWebView2Controller2*, RECT r) -> HRESULT {
      char text[96];
      // Records the edges, not a width and height. Four numbers of up to 11 characters, the name
      // and the spaces come to 58 at most, well within the buffer.
      std::snprintf(text, sizeof(text), "put_Bounds %ld %ld %ld %ld", r.left, r.top, r.right,
                    r.bottom);
      record(text);
      g_controller.bounds = r;
      return S_OK;
    };
    t.get_Bounds = [](ICoreWebView2Controller2*, RECT* r) -> HRESULT {
      *r = g_controller.bounds;
      return S_OK;
    };
    t.put_IsVisible = [](ICoreWebView2Controller2*, BOOL visible) -> HRESULT {
      record(std::string("put_IsVisible ") + (visible ? "1" : "0"));
      g_controller.visible = visible;
      return S_OK;
    };
    t.get_IsVisible = [](ICoreWebView2Controller2*, BOOL* visible) -> HRESULT {
      *visible = g_controller.visible;
      return S_OK;
    };
    t.MoveFocus = [](ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      record("MoveFocus " + std::to_string(static_cast<int>(reason)));
      return S_OK;
    };
    // Just recorded: the view, its handlers and the loop window stay, so events sent later still
    // reach the program's handlers.
    t.Close = [](ICoreWebView2Controller2*) -> HRESULT {
      record("Close");
      return S_OK;
    };
    t.put_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR c) -> HRESULT {
      char text[96];
      // Alpha comes first: opaque red is recorded as 255 255 0 0.
      std::snprintf(text, sizeof(text), "put_DefaultBackgroundColor %d %d %d %d", c.A, c.R, c.G,
                    c.B);
      record(text);
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// --- The environment -----------------------------------------------------------

const ICoreWebView2EnvironmentVtbl* environment_table() {
  static const ICoreWebView2EnvironmentVtbl table = [] {
    auto t = unimplemented<0, ICoreWebView2EnvironmentVtbl>();
    t.QueryInterface = query<ICoreWebView2Environment, &IID_ICoreWebView2Environment>;
    t.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment*, HWND parent,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
      // Stays 0 if the window does not exist, which matches no process of the program's own.
      DWORD process = 0;
      GetWindowThreadProcessId(parent, &process);
      // Says whether the parent is a live window of this process. This affects the record alone;
      // creation goes on in both cases.
      record(std::string("CreateCoreWebView2Controller ") +
             (IsWindow(parent) && process == GetCurrentProcessId() ? "own-window" : "no-window"));
      if (handler == nullptr) return E_POINTER;
      handler->lpVtbl->AddRef(handler);
      // Decided at the time of the call, so a change to the variable before the completion runs
      // has no effect on it.
      bool fail = setting(L"VZ_FAKE_WEBVIEW2_FAIL") == "controller";
      post([handler, fail] {
        // Written before the handler is invoked, so whatever the handler calls appears after this
        // line.
        record(fail ? "controller completed E_FAIL" : "controller completed S_OK");
        handler->lpVtbl->Invoke(
            handler, fail ? E_FAIL : S_OK,
            fail ? nullptr : reinterpret_cast<ICoreWebView2Controller*>(&g_controller.iface));
        handler->lpVtbl->Release(handler);
      });
      return S_OK;
    };
    return t;
  }();
  return &table;
}

void set_up_objects() {
  // Runs at each creation of an environment but sets only the tables; handlers, the document shown
  // and stored values carry over from an earlier one. The casts are needed because lpVtbl is not a
  // pointer to const; nothing writes to the tables through it.
  g_environment.iface.lpVtbl = const_cast<ICoreWebView2EnvironmentVtbl*>(environment_table());
  g_controller.iface.lpVtbl = const_cast<ICoreWebView2Controller2Vtbl*>(controller_table());
  g_view.iface.lpVtbl = const_cast<ICoreWebView2Vtbl*>(view_table());
  g_settings.iface.lpVtbl = const_cast<ICoreWebView2Settings9Vtbl*>(settings_table());
}

// --- The test's commands ---------------------------------------------------------

std::vector<std::string> split_tabs(const std::string& text, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Cuts at most parts - 1 times, so the last piece keeps any further tabs. With 3 parts, the JSON
  // of a "message" command may itself contain tabs.
  while (out.size() + 1 < parts) {
    std::size_t tab = text.find('\t', start);
    if (tab == std::string::npos) break;
    out.push_back(text.substr(start, tab - start));
    start = tab + 1;
  }
  // Runs even for empty text, so the result has at least one piece and the caller can read
  // parts[0] unchecked.
  out.push_back(text.substr(start));
  return out;
}

void on_command(const std::wstring& command) {
  std::string text = utf8(command.c_str());
  auto parts = split_tabs(text, 3);
  if (parts[0] == "navigate" && parts.size() >= 2) {
    start_navigation(parts[1]);
  } else if (parts[0] == "message" && parts.size() == 3) {
    MessageArgs args;
    args.iface.lpVtbl =
        const_cast<ICoreWebView2WebMessageReceivedEventArgsVtbl*>(message_args_table());
    args.source = parts[1];
    args.json = parts[2];
    // Recorded ahead of the handlers, as a message has no verdict to wait for; the other two
    // events are recorded afterwards, with their outcome.
    record("WebMessageReceived " + parts[1] + " " + parts[2]);
    auto handlers = g_view.message;
    for (auto* h : handlers) h->lpVtbl->Invoke(h, &g_view.iface, &args.iface);
  } else if (parts[0] == "newwindow" && parts.size() >= 2) {
    NewWindowArgs args;
    args.iface.lpVtbl =
        const_cast<ICoreWebView2NewWindowRequestedEventArgsVtbl*>(new_window_args_table());
    args.uri = parts[1];
    auto handlers = g_view.new_window;
    for (auto* h : handlers) h->lpVtbl->Invoke(h, &g_view.iface, &args.iface);
    // No window is opened whatever the answer; the line just tells whether a handler claimed the
    // request.
    record("NewWindowRequested " + parts[1] + (args.handled ? " handled" : " unhandled"));
  } else {
    record("unknown command " + text);
  }
}

}  // namespace

// The entry point the program looks up in the loader. The returned value covers immediate failures
// only; the environment or a later error reaches the handler through the message loop of the
// thread that made the first call.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Must come first: record() needs the GUI thread's id to label its lines, and post() needs the
  // window.
  make_loop_window();
  set_up_objects();
  record("CreateCoreWebView2EnvironmentWithOptions browser=" + utf8(browser_folder) +
         " data=" + utf8(user_data_folder) + (options ? " options" : " no-options"));
  std::string fail = setting(L"VZ_FAKE_WEBVIEW2_FAIL");
  // A missing runtime is reported by the return value and the handler is not called, so the
  // program has to check both paths. This test precedes the null check, so it applies even without
  // a handler.
  if (fail == "runtime") {
    record("environment failed at once: no runtime");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  if (handler == nullptr) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  bool failing = fail == "environment";
  post([handler, failing] {
    record(failing ? "environment completed E_FAIL" : "environment completed S_OK");
    handler->lpVtbl->Invoke(handler, failing ? HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED) : S_OK,
                            failing ? nullptr : &g_environment.iface);
    handler->lpVtbl->Release(handler);
  });
  // On the GUI thread this line comes before "environment completed", since the posted work waits
  // for the message loop. That order in the record shows the completion was asynchronous.
  record("CreateCoreWebView2EnvironmentWithOptions returned S_OK");
  return S_OK;
}
