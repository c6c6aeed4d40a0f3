// The page host on Windows: Microsoft Edge WebView2 inside the host window.
// A thin COM adapter: it loads WebView2Loader.dll from the program's folder,
// creates the environment and the controller, and translates between the
// control and the portable host (page/webview_host.h), which holds the
// logic (our page only, the bridge's token and source checks, answers, the
// start-up order, the ready hook, failures).
#include <WebView2.h>
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>

#include "log/log.h"
#include "page/page_scripts.h"
#include "page/webview_host.h"
#include "platform/browser.h"
#include "platform/system.h"
#include "platform/windows/gui/host_window.h"

namespace vz::platform::win {
namespace {

// A COM callback object around a std::function. COM interfaces have no
// virtual destructor by design; the object deletes itself as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // Only IUnknown and the one interface the object was made for are answered; anything else gets
    // a null pointer and E_NOINTERFACE.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      // COM hands out each interface pointer with a reference that the receiver must release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      // An exception must not cross into the COM caller, so whatever the function throws is logged
      // and becomes E_FAIL.
      return fn_(args...);
    } catch (...) {
      log::swallowed("webview", "handling an event of the browser control");
      return E_FAIL;
    }
  }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
  // Starts at one, the creator's own reference. start() and create_controller() give theirs up
  // after handing the object over.
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

// The caller names the interface and the argument types of its Invoke, and only F is deduced.
// Argument types that do not match the interface fail to compile, because Invoke would then
// override nothing. The result comes with one reference, owned by the caller.
template <typename Interface, typename... Args, typename F>
Interface* make_callback(const IID& iid, F fn) {
  return new Callback<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn)));
}

// A COM pointer that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  // Adopts the pointer without AddRef. A pointer that was only lent, such as a callback argument,
  // needs an AddRef before it is wrapped, or it would be released once too often.
  explicit Com(T* p) : p_(p) {}
  // Moves land here as well, since no move constructor is declared; they cost an extra AddRef and
  // Release but keep the count right.
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(const Com& o) {
    // Without this test, self-assignment could release the last reference and then copy a dead
    // pointer.
    if (this != &o) {
      reset();
      p_ = o.p_;
      if (p_) p_->AddRef();
    }
    return *this;
  }
  ~Com() { reset(); }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  // The pointer is lent: the caller must not release it or keep it longer than this object.
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For out parameters. The old pointer is released first, since the callee overwrites the slot
  // without looking at it.
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes over a string the control allocated: copies it, then frees it with the COM allocator it
// came from. Null gives an empty string.
std::wstring take_string(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return out;
}

std::string hresult_text(HRESULT hr) {
  // Ten characters and the terminator are needed, as in 0x80070002; the zero padding keeps the
  // width fixed.
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  std::string text = error_text(static_cast<DWORD>(hr));
  // The code is added even when the system has a text for it; without a text it stands alone.
  return text.empty() ? std::string(code) : text + ", " + code;
}

// Logs a call of the control that failed and goes on without it.
bool checked(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return true;
  log::warn("webview", std::string(what) + " failed: " + hresult_text(hr));
  return false;
}

// The control's own data (cache, cookies): under %LOCALAPPDATA% like the
// settings under %APPDATA%, else the shell's local application-data folder.
std::filesystem::path user_data_folder() {
  std::filesystem::path result;
  // A variable that is set but empty counts as missing; otherwise the folder would become relative
  // to the current directory.
  if (auto local = get_env("LOCALAPPDATA"); local && !local->empty()) {
    result = std::filesystem::path(widen(*local)) / L"VazizIvivize" / L"WebView2";
    return result;
  }
  PWSTR folder = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(std::wstring(folder)) / L"VazizIvivize" / L"WebView2";
  }
  // Needed whether or not the call succeeded; freeing null does nothing.
  CoTaskMemFree(folder);
  if (result.empty())
    log::warn("webview", "no local application-data folder: the control picks its own");
  return result;
}

std::wstring page_uri(const std::string& path) {
  // UrlCreateFromPathW expects a Windows path, so forward slashes become backslashes first.
  std::wstring wpath = std::filesystem::path(widen(path)).make_preferred().wstring();
  wchar_t buffer[4096];
  // Goes in as the buffer's capacity in characters and comes back as the length written.
  DWORD size = static_cast<DWORD>(std::size(buffer));
  // This also escapes characters that are not allowed in a URL, so a space becomes %20.
  if (SUCCEEDED(UrlCreateFromPathW(wpath.c_str(), buffer, &size, 0))) return buffer;
  std::wstring uri = L"file:///" + wpath;
  for (auto& c : uri) {
    if (c == L'\\') c = L'/';
  }
  return uri;
}

ViewBounds bounds_of(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// What the loader reports when no runtime is installed.
constexpr HRESULT kNoRuntime = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The failure that ended the page, told to the user once the GUI loop has
// ended (the page host is gone by then). GUI thread only.
std::optional<WebViewFailure>& pending_failure() {
  static auto* failure = new std::optional<WebViewFailure>();
  return *failure;
}

// The control, as the portable host drives it.
class ComView final : public WebView {
 public:
  ComView(Com<ICoreWebView2Controller> controller, Com<ICoreWebView2> webview)
      : controller_(std::move(controller)), webview_(std::move(webview)) {}

  void navigate(const std::string& uri) override {
    // Success means only that the navigation was accepted; the page loads later, on the message
    // loop.
    checked(webview_->Navigate(widen(uri).c_str()), "Navigate");
  }
  void run_script(const std::string& script) override {
    // The null handler means that the script's result is dropped. The call returns before the
    // script has run.
    checked(webview_->ExecuteScript(widen(script).c_str(), nullptr), "ExecuteScript");
  }
  void add_startup_script(const std::string& script) override {
    // The script runs in each document created from now on, before the page's own scripts, so it
    // must be added before navigating. An already loaded document is not affected.
    checked(webview_->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), nullptr),
            "AddScriptToExecuteOnDocumentCreated");
  }
  void set_bounds(const ViewBounds& b) override {
    // The rectangle is in client coordinates of the host window.
    checked(controller_->put_Bounds(RECT{b.left, b.top, b.right, b.bottom}), "put_Bounds");
  }
  void set_visible(bool visible) override {
    checked(controller_->put_IsVisible(visible ? TRUE : FALSE), "put_IsVisible");
  }
  // Unlike the calls above, this throws on failure instead of logging, so the caller can tell that
  // native dragging is not to be had.
  bool enable_native_drag() override {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(webview_->get_Settings(settings.put())) || !settings) {
      throw std::runtime_error("no browser settings");
    }
    Com<ICoreWebView2Settings9> settings9;
    // An older runtime lacks this interface and refuses the query, which is how missing support
    // shows.
    if (FAILED(settings->QueryInterface(IID_ICoreWebView2Settings9,
                                        reinterpret_cast<void**>(settings9.put())))) {
      throw std::runtime_error("the browser control has no non-client region support");
    }
    if (FAILED(settings9->put_IsNonClientRegionSupportEnabled(TRUE))) {
      throw std::runtime_error("cannot enable non-client region support");
    }
    BOOL enabled = FALSE;
    // The setting is read back, so the answer is what the control reports and not merely what was
    // asked for.
    if (FAILED(settings9->get_IsNonClientRegionSupportEnabled(&enabled))) {
      throw std::runtime_error("cannot read non-client region support");
    }
    return enabled != FALSE;
  }

  void focus() {
    checked(controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC), "MoveFocus");
  }
  // Shuts the browser control down at once; dropping the references alone would leave it running
  // while anything else still held one.
  void close() { checked(controller_->Close(), "Close"); }

 private:
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
};

class WebViewPage final : public PageHost {
 public:
  // Only prepares the host's setup; no browser object exists until loop_starting() calls start().
  WebViewPage(HostWindow& window, const WindowOptions& options, CommandTarget& commands,
              Shell::BrowserReadyHook ready_hook)
      : window_(window),
        background_(parse_color(options.background, RGB(255, 255, 255))),
        host_(commands, setup(window, options, std::move(ready_hook))) {}

  ~WebViewPage() override {
    // Runs before the members are destroyed, so the controller is still there to be closed. view_
    // is empty if start-up never got as far as set_up().
    if (view_) view_->close();
  }

  void client_resized(const RECT& client, bool minimized) override {
    host_.client_resized(bounds_of(client), minimized);
  }

  void focus() override {
    // Before the control exists there is nothing to focus, and the request is dropped.
    if (view_) view_->focus();
  }

  void run_script(const std::string& script) override { host_.run_script(script); }

  // The control is made once the loop runs: its steps complete on this
  // thread's message loop, and a failure can end the window cleanly.
  void loop_starting() override { start(); }

 private:
  // Static because it runs in the initialiser list, before host_ exists; the functions it builds
  // hold the window and not the page.
  static WebViewHost::Setup setup(HostWindow& window, const WindowOptions& options,
                                  Shell::BrowserReadyHook ready_hook) {
    WebViewHost::Setup s;
    s.page_uri = narrow(page_uri(options.page_path));
    s.post_function = kWebView2PostFunction;
    HostWindow* w = &window;  // lives until the process ends
    s.dispatch = [w](std::function<void()> work) { return w->dispatch(std::move(work)); };
    // The position from the page is ignored; the window starts the drag without it.
    s.begin_drag = [w](double, double) { w->begin_drag(); };
    s.fail = [w](const WebViewFailure& failure) {
      // Stored before the window goes, because report_page_failure() looks for it after the loop.
      pending_failure() = failure;
      // No window without its page stays on screen: it goes now, and the
      // message follows once the loop has ended.
      ShowWindow(w->hwnd(), SW_HIDE);
      // Destroyed, not closed: a close would be the user's, which may ask.
      HWND hwnd = w->hwnd();
      // DestroyWindow works only on the thread that created the window, so the call is handed to
      // it; if the work is refused, it is tried here directly.
      if (!w->dispatch([hwnd] { DestroyWindow(hwnd); })) DestroyWindow(hwnd);
    };
    s.ready_hook = std::move(ready_hook);
    return s;
  }

  // Begins a chain that continues in callbacks: loader, environment, controller, then set_up(). A
  // step that fails reports to host_ and starts no further step.
  void start() {
    std::filesystem::path loader_path = executable_path().parent_path() / L"WebView2Loader.dll";
    // The full path picks the copy beside the program, and the flag makes the loader's own
    // dependencies be searched for from that folder. The module is not freed, as its code is
    // needed for as long as the control lives.
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
      host_.failed({WebViewFailure::Kind::LoaderMissing, error_text(GetLastError())});
      return;
    }
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
      host_.failed({WebViewFailure::Kind::LoaderMissing,
                    "it has no CreateCoreWebView2EnvironmentWithOptions"});
      return;
    }
    // A named variable, because the pointer passed to create() below must stay valid during that
    // call.
    std::wstring data_folder = user_data_folder().wstring();
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                  HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || environment == nullptr) {
            // A success code with no environment is still a failure, so E_POINTER stands in for
            // the code and the report does not read as success.
            environment_failed(FAILED(result) ? result : E_POINTER);
            // The failure has already been reported through host_, so the control is told that the
            // callback itself went well.
            return S_OK;
          }
          // The argument is only lent for the duration of the callback; this reference is the one
          // the wrapper will release.
          environment->AddRef();
          environment_ = Com<ICoreWebView2Environment>(environment);
          create_controller();
          return S_OK;
        });
    HRESULT hr =
        create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr, handler);
    // Gives up the creator's reference. The control holds its own for as long as it still has to
    // call back.
    handler->Release();
    // Covers a call refused at once; a failure found later arrives in the handler instead.
    if (FAILED(hr)) environment_failed(hr);
  }

  void environment_failed(HRESULT hr) {
    // ERROR_FILE_NOT_FOUND arrives as 0x80070002 and is reported as a missing runtime; other codes
    // count as a failed environment.
    host_.failed({hr == kNoRuntime ? WebViewFailure::Kind::RuntimeMissing
                                   : WebViewFailure::Kind::EnvironmentFailed,
                  hresult_text(hr)});
  }

  // The controller ties the browser to the host window. It too is made asynchronously, so set_up()
  // runs from a later turn of the message loop.
  void create_controller() {
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                  HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          if (FAILED(result) || controller == nullptr) {
            host_.failed({WebViewFailure::Kind::ControllerFailed,
                          hresult_text(FAILED(result) ? result : E_POINTER)});
            return S_OK;
          }
          controller->AddRef();
          // The wrapper adopts the reference just added, and set_up() passes it on to view_.
          set_up(Com<ICoreWebView2Controller>(controller));
          return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), handler);
    handler->Release();
    if (FAILED(hr)) host_.failed({WebViewFailure::Kind::ControllerFailed, hresult_text(hr)});
  }

  void set_up(Com<ICoreWebView2Controller> controller) {
    Com<ICoreWebView2> webview;
    HRESULT hr = controller->get_CoreWebView2(webview.put());
    if (FAILED(hr) || !webview) {
      host_.failed(
          {WebViewFailure::Kind::ControllerFailed, hresult_text(FAILED(hr) ? hr : E_POINTER)});
      return;
    }
    Com<ICoreWebView2Controller2> controller2;
    // Optional: a runtime without this interface still shows the page, only without the window's
    // own colour behind it.
    if (SUCCEEDED(controller->QueryInterface(IID_ICoreWebView2Controller2,
                                             reinterpret_cast<void**>(controller2.put())))) {
      // An alpha of 255 makes the colour opaque; it is what shows until the page has painted.
      COREWEBVIEW2_COLOR color{255, GetRValue(background_), GetGValue(background_),
                               GetBValue(background_)};
      checked(controller2->put_DefaultBackgroundColor(color), "put_DefaultBackgroundColor");
    } else {
      log::info("webview", "the control has no default background colour");
    }

    // Changed before controller_ready() is called, because the control applies most settings only
    // from the next navigation.
    Com<ICoreWebView2Settings> settings;
    if (checked(webview->get_Settings(settings.put()), "get_Settings") && settings) {
      checked(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled");
      checked(settings->put_AreHostObjectsAllowed(FALSE), "put_AreHostObjectsAllowed");
      checked(settings->put_IsZoomControlEnabled(FALSE), "put_IsZoomControlEnabled");
      checked(settings->put_AreDefaultContextMenusEnabled(FALSE),
              "put_AreDefaultContextMenusEnabled");
#ifdef NDEBUG
      // Release builds only; debug builds keep the developer tools.
      checked(settings->put_AreDevToolsEnabled(FALSE), "put_AreDevToolsEnabled");
#endif
    }

    // A token serves only to remove a handler again. None is removed here, so one variable is
    // enough for all three registrations.
    EventRegistrationToken token;
    checked(
        webview->add_NavigationStarting(
            make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                          ICoreWebView2NavigationStartingEventArgs*>(
                IID_ICoreWebView2NavigationStartingEventHandler,
                [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                  LPWSTR raw = nullptr;
                  // A URI that cannot be read becomes an empty string, and the host still decides
                  // on it.
                  std::string uri = SUCCEEDED(args->get_Uri(&raw)) ? narrow(take_string(raw)) : "";
                  // The host answers whether the navigation may go on; a refusal is carried out by
                  // cancelling it before anything loads.
                  if (!host_.navigation_starting(uri))
                    checked(args->put_Cancel(TRUE), "put_Cancel");
                  return S_OK;
                }),
            &token),
        "add_NavigationStarting");
    checked(webview->add_NewWindowRequested(
                make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                              ICoreWebView2NewWindowRequestedEventArgs*>(
                    IID_ICoreWebView2NewWindowRequestedEventHandler,
                    [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                      // No new windows, in the view or outside it.
                      checked(args->put_Handled(TRUE), "put_Handled");
                      return S_OK;
                    }),
                &token),
            "add_NewWindowRequested");
    checked(
        webview->add_WebMessageReceived(
            make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                          ICoreWebView2WebMessageReceivedEventArgs*>(
                IID_ICoreWebView2WebMessageReceivedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                  LPWSTR raw_source = nullptr;
                  LPWSTR raw_json = nullptr;
                  // The host checks where a message came from, so one whose source cannot be read
                  // is dropped and never reaches it.
                  if (!checked(args->get_Source(&raw_source), "get_Source")) return S_OK;
                  std::string source = narrow(take_string(raw_source));
                  if (!checked(args->get_WebMessageAsJson(&raw_json), "get_WebMessageAsJson"))
                    return S_OK;
                  // The message is passed as JSON text, so a page that posts the string hi arrives
                  // as "hi" with its quotes.
                  host_.message_received(source, narrow(take_string(raw_json)));
                  return S_OK;
                }),
            &token),
        "add_WebMessageReceived");

    // Filled only after the handlers are registered, and before controller_ready(), which is given
    // a reference to it. Navigations and messages are therefore covered from the first one the
    // host causes.
    view_.emplace(controller, webview);
    RECT client{};
    // Read now and not remembered from earlier, since the window may have been resized while the
    // control was being made.
    GetClientRect(window_.hwnd(), &client);
    host_.controller_ready(*view_, bounds_of(client), IsIconic(window_.hwnd()) != FALSE);
  }

  HostWindow& window_;
  COLORREF background_;
  Com<ICoreWebView2Environment> environment_;
  std::optional<ComView> view_;
  // Declared last and so destroyed first, while the view it was given still exists.
  WebViewHost host_;
};

}  // namespace

std::unique_ptr<PageHost> attach_page(HostWindow& window, const WindowOptions& options,
                                      CommandTarget& commands, Shell::BrowserReadyHook ready_hook) {
  return std::make_unique<WebViewPage>(window, options, commands, std::move(ready_hook));
}

void report_page_failure() {
  // Takes the failure out as it reads it, so a second call finds nothing and returns quietly.
  std::optional<WebViewFailure> failure = std::exchange(pending_failure(), std::nullopt);
  if (!failure) return;
  std::wstring text = widen(failure->user_text());
  UINT style =
      MB_ICONERROR | MB_SETFOREGROUND | (failure->offers_runtime_page() ? MB_YESNO : MB_OK);
  // Only the Yes/No form can return IDYES, so the download page opens just when it was offered and
  // accepted.
  if (MessageBoxW(nullptr, text.c_str(), L"VazizIvivize", style) == IDYES) {
    const Status opened = make_native_browser_launcher()->open(kWebViewRuntimePage);
    if (!opened.ok()) {
      log::warn("webview", "opening the WebView2 Runtime's download page: " + opened.message());
    }
  }
  // Thrown after the user has seen the message, so Shell::run() ends with an exception instead of
  // looking like a normal exit.
  throw std::runtime_error(failure->log_text());
}

}  // namespace vz::platform::win
