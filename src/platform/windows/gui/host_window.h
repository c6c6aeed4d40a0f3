// The window shell's host window on Windows: a frameless top-level window
// with the shell window's operations, a GUI-thread dispatch, and the page
// host (the browser control, or the stand-in) attached to it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "platform/windows/win_util.h"

namespace vz::platform::win {

class HostWindow;

// What shows the page inside the host window (webview2/webview2_page.cpp, or
// standin/standin_page.cpp in a build without the WebView2 SDK). All methods
// run on the GUI thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void client_resized(const RECT& client, bool minimized) = 0;
  virtual void focus() = 0;
  virtual void run_script(const std::string& script) = 0;
  // Called once the GUI loop is about to run.
  virtual void loop_starting() {}
};

std::unique_ptr<PageHost> attach_page(HostWindow& window, const WindowOptions& options,
                                      CommandTarget& commands, Shell::BrowserReadyHook ready_hook);
// Once the GUI loop has ended: when the page could not be shown (its window
// was closed for that), tells the user what is missing and throws, so the
// program ends with a failure status.
void report_page_failure();

class HostWindow final : public ShellWindow {
 public:
  // Creates the window on the calling thread, which becomes its GUI thread.
  explicit HostWindow(const WindowOptions& options);

  HWND hwnd() const { return hwnd_; }
  void set_page(std::unique_ptr<PageHost> page) { page_ = std::move(page); }
  PageHost* page() { return page_.get(); }
  // Queues `work` to the GUI thread (also when called there) through the
  // form's dispatch, the backend's one hand-over; false when the window
  // is gone. What the work throws is logged there.
  bool dispatch(std::function<void()> work);
  // Starts moving the window with the pointer (script-driven title-bar drag).
  void begin_drag();

  // ShellWindow.
  void run_script(const std::string& script) override;
  void show() override;
  void present() override { show(); }  // show restores and brings forward
  void set_title(const std::string& title) override;
  void minimize() override;
  void destroy() override;
  void resize(int width, int height, unsigned anchor_edges) override;
  int width() override;
  int height() override;
  double scale_factor() override;
  NativeForm* native_form() override { return form_; }
  bool wait_shown(std::chrono::milliseconds timeout) override;
  void on_closed(std::function<void()> handler) override;
  void on_restored(std::function<void()> handler) override;
  void on_close_requested(std::function<bool()> handler) override;
  bool pointer_over() override;
  bool has_focus() override;

 private:
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void check_alive() const;
  void mark_shown();
  RECT outer_rect() const;

  HWND hwnd_ = nullptr;
  DWORD thread_ = 0;
  bool frameless_ = true;
  int min_width_ = 0, min_height_ = 0;  // logical pixels
  HBRUSH background_ = nullptr;
  NativeForm* form_ = nullptr;
  std::unique_ptr<PageHost> page_;
  std::atomic<bool> destroyed_{false};
  bool was_minimized_ = false;
  // The session is ending (the system asked whether it may end it): a close
  // then no longer asks the program (GUI thread).
  bool session_ending_ = false;

  std::mutex mutex_;
  std::condition_variable shown_cv_;
  bool shown_ = false;
  std::vector<std::function<void()>> closed_handlers_;
  std::vector<std::function<void()>> restored_handlers_;
  std::function<bool()> close_request_handler_;
  // Asks the close-request handler (GUI thread): true keeps the window open.
  bool keep_open_on_close();
};

// "#rrggbb" as a COLORREF; `fallback` when the text is not that form.
COLORREF parse_color(const std::string& text, COLORREF fallback);

}  // namespace vz::platform::win
