// The page host on Windows: Microsoft Edge WebView2 inside the host window.
// Creates the environment and the controller, injects the page's bridge
// (window.orvelHost, window.orvelDrag, the "orvel:host-ready" event) before
// the page's own scripts, answers bridge calls, runs scripts handed over from
// any thread, keeps the view on our page only, and runs the program's ready
// hook after the controller's creation.
#include <objbase.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <thread>

#include "bridge/page_bridge.h"
#include "json/json.h"
#include "platform/system.h"
#include "platform/windows/gui_window.h"

namespace vz::platform::win {
namespace {

// A COM callback object around a std::function. COM interfaces have no
// virtual destructor by design; the object deletes itself as its own type.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <typename Interface, typename... Args>
class Callback final : public Interface {
 public:
  // The reference count begins at 1 for whoever called new. start() and create_controller() give
  // that reference up with Release() right after handing the object over, so from then on the
  // control's own references keep it alive.
  Callback(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    // COM's rules for a query: a null out pointer is an error, a known interface is returned with
    // a reference added for the caller, and an unknown one sets the out pointer to null. Only
    // IUnknown and the one interface id given at construction are known.
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself, and the caller still gets the number back.
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // A C++ exception must not cross the COM boundary into the control's code, so one thrown by
    // the function becomes E_FAIL here. Whatever the function had left to do is skipped.
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  IID iid_;
  std::function<HRESULT(Args...)> fn_;
  std::atomic<ULONG> refs_{1};
};
#pragma GCC diagnostic pop

// F is deduced from the argument, so callers spell out only the interface and the parameter types
// of its Invoke. Those types must match the interface exactly, or the override in Callback does
// not compile.
template <typename Interface, typename... Args, typename F>
Interface* make_callback(const IID& iid, F fn) {
  return new Callback<Interface, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn)));
}

// A COM pointer that releases what it holds.
template <typename T>
class Com {
 public:
  Com() = default;
  // Takes over a reference the caller already owns and adds none. A pointer that is merely lent,
  // such as a completion handler's argument, needs an AddRef() first.
  explicit Com(T* p) : p_(p) {}
  Com(const Com& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Com& operator=(const Com& o) {
    // Without this test a self-assignment would release the pointer and clear it before it could
    // be copied.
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
    // Clearing the pointer keeps the destructor, or a second reset(), from releasing the same
    // reference twice.
    p_ = nullptr;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  // For out parameters that hand over a reference. The old pointer is released first, because the
  // callee overwrites the field without looking at it.
  T** put() {
    reset();
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes ownership of a string the control allocated: it is copied, then freed with the COM
// allocator. Null gives an empty string, so a getter that left its pointer null needs no separate
// check.
std::wstring take_string(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return out;
}

// Cuts the address at its first '#', so that "page#top" and "page" compare equal and jumps inside
// the page still count as the same page.
std::wstring without_fragment(std::wstring uri) {
  auto hash = uri.find(L'#');
  if (hash != std::wstring::npos) uri.resize(hash);
  return uri;
}

std::filesystem::path user_data_folder() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder)) && folder) {
    result = std::filesystem::path(std::wstring(folder)) / L"VazizIvivize" / L"WebView2";
  }
  // The shell wants this buffer freed whether or not the call succeeded, and CoTaskMemFree accepts
  // null. After a failure the result stays empty, and start() then passes null so that WebView2
  // picks its default folder.
  CoTaskMemFree(folder);
  return result;
}

// How the injected bridge script reaches us: the control's web messages.
constexpr const char* kPostToHost =
    "(window.chrome && window.chrome.webview)"
    " ? (message) => window.chrome.webview.postMessage(message)"
    " : null";

using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Start-up is a chain of asynchronous steps: start() asks for the environment, its handler asks
// for the controller, and that handler sets up the view, reports ready and navigates. Until the
// chain gets that far controller_ and webview_ are null, and the public methods do nothing.
class WebViewPage final : public PageHost {
 public:
  WebViewPage(HostWindow& window, const WindowOptions& options, CommandTarget& commands,
              Shell::BrowserReadyHook ready_hook)
      : window_(window),
        commands_(commands),
        ready_hook_(std::move(ready_hook)),
        token_(new_bridge_token()),
        background_(parse_color(options.background, RGB(255, 255, 255))) {
    // Set before start(), because the chain begun there ends in navigate(), which reads it.
    page_uri_ = page_uri(options.page_path);
    start();
  }

  void client_resized(const RECT& client, bool minimized) override {
    // A size that arrives before the controller exists is dropped. Nothing is lost, since
    // setup_view() reads the client area itself.
    if (!controller_) return;
    controller_->put_IsVisible(minimized ? FALSE : TRUE);
    if (!minimized) controller_->put_Bounds(client);
  }

  void focus() override {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  void run_script(const std::string& script) override {
    // Before the page exists there is nothing to run it in.
    if (!webview_) return;
    std::wstring wscript = widen(script);
    // The null handler means that the script's result is discarded.
    webview_->ExecuteScript(wscript.c_str(), nullptr);
  }

 private:
  // Turns the page's path into a file address, with the shell function doing the escaping. If that
  // fails, for instance because the result does not fit the buffer, the address is put together by
  // hand with forward slashes and without escaping.
  static std::wstring page_uri(const std::string& path) {
    std::wstring wpath = std::filesystem::path(widen(path)).make_preferred().wstring();
    wchar_t buffer[4096];
    DWORD size = static_cast<DWORD>(std::size(buffer));
    if (SUCCEEDED(UrlCreateFromPathW(wpath.c_str(), buffer, &size, 0))) return buffer;
    std::wstring uri = L"file:///" + wpath;
    for (auto& c : uri) {
      if (c == L'\\') c = L'/';
    }
    return uri;
  }

  void fail(const std::wstring& text) {
    // The box is modal and returns only once the user closes it. Callers therefore run
    // report_ready(false) first, so the hook does not wait for that.
    MessageBoxW(window_.hwnd(), text.c_str(), L"VazizIvivize", MB_OK | MB_ICONERROR);
  }

  void start() {
    // The full path ties the load to the program's own folder, and LOAD_WITH_ALTERED_SEARCH_PATH,
    // which needs an absolute path, looks for the DLL's dependencies there too.
    std::filesystem::path loader_path = executable_path().parent_path() / L"WebView2Loader.dll";
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = loader ? reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
                               GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                         : nullptr;
    if (create == nullptr) {
      report_ready(false);
      fail(L"The page cannot be shown: WebView2Loader.dll is missing beside the program.");
      return;
    }
    std::wstring data_folder = user_data_folder().wstring();
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                                  ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          if (FAILED(result) || environment == nullptr) {
            report_ready(false);
            fail(L"The page cannot be shown: the Microsoft Edge WebView2 Runtime is not installed.");
            return S_OK;
          }
          // The environment is only lent for the call. AddRef() adds one reference for the
          // temporary, the assignment adds one for the field, and the temporary's destructor drops
          // one, which leaves exactly the field's own.
          environment->AddRef();
          environment_ = Com<ICoreWebView2Environment>(environment);
          create_controller();
          return S_OK;
        });
    HRESULT hr = create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr, handler);
    handler->Release();
    // This is a refusal at the call itself; a failure found later arrives in the handler above.
    // Should both happen, ready_reported_ still lets the hook run just once.
    if (FAILED(hr)) {
      report_ready(false);
      fail(L"The page cannot be shown: the Microsoft Edge WebView2 Runtime is not installed.");
    }
  }

  void create_controller() {
    auto* handler = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                                  ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
          bool success = SUCCEEDED(result) && controller != nullptr;
          if (success) {
            controller->AddRef();
            controller_ = Com<ICoreWebView2Controller>(controller);
            success = setup_view();
          }
          // The shell's own handling is done: the program's step follows.
          report_ready(success);
          // Navigation comes last on purpose: the event handlers and the bridge script must be
          // registered before the first document, and a change to non-client region support made
          // in the ready hook takes effect only with the next navigation.
          if (success) navigate();
          return S_OK;
        });
    HRESULT hr = environment_->CreateCoreWebView2Controller(window_.hwnd(), handler);
    handler->Release();
    if (FAILED(hr)) report_ready(false);
  }

  bool setup_view() {
    if (FAILED(controller_->get_CoreWebView2(webview_.put())) || !webview_) return false;
    // This interface is optional. A runtime without it keeps its default background, and setup
    // goes on.
    Com<ICoreWebView2Controller2> controller2;
    if (SUCCEEDED(controller_->QueryInterface(IID_ICoreWebView2Controller2,
                                              reinterpret_cast<void**>(controller2.put())))) {
      // The struct's order is alpha, red, green, blue, while a COLORREF keeps red in its lowest
      // byte, hence the macros. Alpha 255 makes the colour opaque; RGB(255, 128, 0) becomes {255,
      // 255, 128, 0}.
      COREWEBVIEW2_COLOR color{255, GetRValue(background_), GetGValue(background_), GetBValue(background_)};
      controller2->put_DefaultBackgroundColor(color);
    }
    RECT client;
    GetClientRect(window_.hwnd(), &client);
    controller_->put_Bounds(client);
    controller_->put_IsVisible(TRUE);

    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put())) && settings) {
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreHostObjectsAllowed(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
#ifdef NDEBUG
      // Compiled in only when NDEBUG is defined, so debug builds keep the developer tools.
      settings->put_AreDevToolsEnabled(FALSE);
#endif
    }

    // Each registration below overwrites this token and none is kept, so the handlers cannot be
    // removed one by one later.
    EventRegistrationToken token;
    // Only our page: every other navigation is refused. The first navigation
    // is our own (navigate() below) and fixes the address.
    webview_->add_NavigationStarting(
        make_callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                      ICoreWebView2NavigationStartingEventArgs*>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
              LPWSTR raw = nullptr;
              args->get_Uri(&raw);
              std::wstring uri = without_fragment(take_string(raw));
              // The allowed address is taken from what the control reports, not from page_uri_,
              // because the control may write the same address differently. A navigation before
              // navigate() has set navigating_ finds allowed_uri_ empty and is cancelled.
              if (allowed_uri_.empty() && navigating_) allowed_uri_ = uri;
              if (uri != allowed_uri_) args->put_Cancel(TRUE);
              return S_OK;
            }),
        &token);
    webview_->add_NewWindowRequested(
        make_callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                      ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
              args->put_Handled(TRUE);  // no new windows, in the view or outside it
              return S_OK;
            }),
        &token);
    webview_->add_WebMessageReceived(
        make_callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                      ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
              on_message(args);
              return S_OK;
            }),
        &token);

    std::wstring script = widen(page_bridge_script(commands_.command_names(), token_, kPostToHost));
    webview_->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);
    return true;
  }

  void navigate() {
    navigating_ = true;
    webview_->Navigate(page_uri_.c_str());
  }

  // Several failure paths can lead here for one start, and the flag lets only the first through.
  // An exception thrown by the hook inside a completion handler ends in Callback::Invoke as
  // E_FAIL, and navigate() is then not reached.
  void report_ready(bool success) {
    if (ready_reported_) return;
    ready_reported_ = true;
    if (!ready_hook_) return;
    // The hook also receives a function that turns on non-client region support. It throws when
    // the view or the needed settings interface is absent, which includes the case of a failed
    // start, and otherwise returns the value read back from the control. It captures this, so it
    // must not be called after the page is gone.
    ready_hook_(success, [this]() -> bool {
      Com<ICoreWebView2Settings> settings;
      if (!webview_ || FAILED(webview_->get_Settings(settings.put())) || !settings) {
        throw std::runtime_error("no browser settings");
      }
      Com<ICoreWebView2Settings9> settings9;
      if (FAILED(settings->QueryInterface(IID_ICoreWebView2Settings9,
                                          reinterpret_cast<void**>(settings9.put())))) {
        throw std::runtime_error("the browser control has no non-client region support");
      }
      if (FAILED(settings9->put_IsNonClientRegionSupportEnabled(TRUE))) {
        throw std::runtime_error("cannot enable non-client region support");
      }
      BOOL enabled = FALSE;
      if (FAILED(settings9->get_IsNonClientRegionSupportEnabled(&enabled))) {
        throw std::runtime_error("cannot read non-client region support");
      }
      return enabled != FALSE;
    });
  }

  void on_message(ICoreWebView2WebMessageReceivedEventArgs* args) {
    // Only our page's main frame speaks to the bridge.
    LPWSTR raw_source = nullptr;
    if (FAILED(args->get_Source(&raw_source))) return;
    // The sender's address is checked before the message is even read, with the same fragment rule
    // as in the navigation handler.
    if (without_fragment(take_string(raw_source)) != allowed_uri_) return;
    LPWSTR raw_json = nullptr;
    if (FAILED(args->get_WebMessageAsJson(&raw_json))) return;
    auto message = decode_page_message(narrow(take_string(raw_json)), token_);
    // A message that does not decode with this page's token is dropped without an answer.
    if (!message) return;
    if (message->kind == PageMessage::Kind::Drag) {
      window_.begin_drag();
      return;
    }
    // The answer goes back through the GUI thread, which settles the Promise.
    answer_page_call(commands_, std::move(*message), [this](std::string script) {
      // ExecuteScript belongs on the thread that created the view, so the answer is queued to the
      // window instead of being run in place.
      window_.dispatch([this, script = std::move(script)] { run_script(script); });
    });
  }

  // The window and the command target are held by reference and must outlive the page.
  HostWindow& window_;
  CommandTarget& commands_;
  Shell::BrowserReadyHook ready_hook_;
  std::string token_;
  COLORREF background_;
  std::wstring page_uri_;
  std::wstring allowed_uri_;
  bool navigating_ = false;
  bool ready_reported_ = false;
  // Fields are destroyed in reverse order, so the view is released first, then its controller,
  // then the environment.
  Com<ICoreWebView2Environment> environment_;
  Com<ICoreWebView2Controller> controller_;
  Com<ICoreWebView2> webview_;
};

}  // namespace

// Returns while creation may still be under way; the ready hook tells the outcome. The handlers
// capture the object's address, which stays the same when the unique_ptr is moved.
std::unique_ptr<PageHost> attach_page(HostWindow& window, const WindowOptions& options,
                                      CommandTarget& commands, Shell::BrowserReadyHook ready_hook) {
  return std::make_unique<WebViewPage>(window, options, commands, std::move(ready_hook));
}

}  // namespace vz::platform::win
