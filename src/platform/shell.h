// The web-view window shell: one frameless window showing our page, its GUI
// loop, and the bridge from the page's script to the program's commands.
//
// Thread safety: ShellWindow methods may be called from any thread: the
// backend hands work to its GUI thread itself, always through its one
// dispatch primitive (the one behind NativeForm::dispatch), which also
// logs a failure of the work it runs. Shell::create_window and Shell::run are
// called on the main thread.
// Failures: a ShellWindow method that cannot do its work (the window has been
// closed, the GUI thread cannot be reached) throws std::runtime_error.
// Ownership: the Shell owns its windows; they live until the process ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"
#include "page/command_target.h"
#include "platform/native_window.h"
#include "platform/page.h"

namespace vz::platform {

using page::CommandTarget;

// Sizes here are logical pixels (see platform/native_window.h): the window
// has the same size for the user at every display scale.
struct WindowOptions {
  std::string title;
  std::string page_path;  // absolute path of the page to load
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool frameless = true;
  bool hidden = true;
  std::string background = "#ffffff";
};

class ShellWindow : public ScriptTarget {
 public:
  virtual void show() = 0;
  // Shows the window, restored if it was minimised, and brings it to the
  // front. A window that is never on a display (the console's) keeps the
  // default, which only shows it.
  virtual void present() { show(); }
  // The title the task bar and the window list show. A window that is never
  // on a display keeps the default, which has no title to change.
  virtual void set_title(const std::string& title) { (void)title; }
  virtual void minimize() = 0;
  virtual void destroy() = 0;
  // The running window's size is in physical pixels, like the native
  // window's rectangles: resize keeps the given edges (a mask of Edge) in
  // place, never going below the window's minimum size; width and height
  // read the size back. scale_factor converts the page's logical (CSS)
  // pixels: physical pixels per logical pixel where the window is now.
  virtual void resize(int width, int height, unsigned anchor_edges) = 0;
  virtual int width() = 0;
  virtual int height() = 0;
  // A window that is never on a display (the console's) keeps 1.
  virtual double scale_factor() { return 1.0; }
  // The toolkit's form for the window, or nullptr when there is none yet.
  virtual NativeForm* native_form() = 0;
  // Waits until the window has been shown; false on timeout.
  virtual bool wait_shown(std::chrono::milliseconds timeout) = 0;
  // Notifications. Handlers are called on the GUI thread.
  virtual void on_closed(std::function<void()> handler) = 0;
  virtual void on_restored(std::function<void()> handler) = 0;
  // A close the user asks of the window system (its close button, Alt+F4,
  // the task bar, the window menu): `handler` runs on the GUI thread first,
  // and returns true to keep the window open (the program then closes it
  // itself through destroy, or not at all). Without a handler, or when it
  // returns false or throws, the window closes. destroy() and a close because
  // the session ends never ask. One handler; a later one replaces it.
  virtual void on_close_requested(std::function<bool()> handler) { (void)handler; }
  // The page's own process ended without being asked to (it crashed, or the
  // system ended it, short of memory): `handler` runs on the GUI thread with
  // the reason in words, and the page is then loaded again. One handler; a
  // later one replaces it. A shell whose page has no process of its own
  // never calls it.
  virtual void on_page_lost(std::function<void(const std::string& why)> handler) { (void)handler; }

  // Where the user's attention is, for outputs that must not land on the
  // program itself: whether the pointer is over this window now (and not
  // over another window above it), and whether this window has the keyboard
  // focus. Any thread; cheap enough to ask before every output (no GUI
  // thread round trip). False when unknown, and for a window never shown.
  virtual bool pointer_over() { return false; }
  virtual bool has_focus() { return false; }
};

class Shell {
 public:
  virtual ~Shell() = default;
  // Creates the window (hidden when options.hidden) and binds `commands` to
  // the page as window.orvelHost.<name>(...). Throws std::runtime_error when
  // it cannot.
  virtual ShellWindow& create_window(const WindowOptions& options, CommandTarget& commands) = 0;
  // The first window created, or nullptr.
  virtual ShellWindow* first_window() = 0;
  // Runs the GUI loop on this thread; starts `startup_task` on a thread of its
  // own as the loop starts. Returns when the window has been destroyed; throws
  // (after telling the user) when the window's page could not be shown.
  virtual void run(std::function<void()> startup_task) = 0;
  // The native side of the windows this shell makes.
  virtual NativeWindowSystem& native() = 0;

  // The program's step after the browser control's initialisation (see
  // page::BrowserReadyHook). Set before create_window. Shells whose browser
  // control has no such notification never call it.
  using BrowserReadyHook = page::BrowserReadyHook;
  virtual void set_browser_ready_hook(BrowserReadyHook hook) { (void)hook; }
};

// The real shell of this platform (GTK 3 + WebKitGTK, or Win32 + WebView2).
std::unique_ptr<Shell> make_native_shell();

}  // namespace vz::platform
