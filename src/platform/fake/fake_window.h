// FakeShellWindow: a shell window for tests. It records every script run in
// the page and every call that changes the window, in order; any method can
// be told to throw; the size and the native form are set by the test; the
// closed and restored handlers are called when the test fires them, and a
// user's close request when the test makes one; where the pointer and the
// focus are is set by the test.
//
// Thread safety: every method may be called from any thread. Handlers given
// to on_closed/on_restored run on the thread that calls fire_closed/fire_restored.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vz::platform {

class FakeShellWindow : public ShellWindow {
 public:
  struct Resize {
    int width, height;
    unsigned anchor_edges;
    bool operator==(const Resize&) const = default;
  };

  FakeShellWindow(int width = 900, int height = 700) : width_(width), height_(height) {}

  // ScriptTarget / ShellWindow.
  void run_script(const std::string& script) override;
  void show() override;
  void present() override;
  void set_title(const std::string& title) override;
  void minimize() override;
  void destroy() override;
  void resize(int width, int height, unsigned anchor_edges) override;
  int width() override;
  int height() override;
  double scale_factor() override;
  NativeForm* native_form() override;
  bool wait_shown(std::chrono::milliseconds timeout) override;
  void on_closed(std::function<void()> handler) override;
  void on_restored(std::function<void()> handler) override;
  void on_close_requested(std::function<bool()> handler) override;
  bool pointer_over() override;
  bool has_focus() override;

  // Makes the named method ("run_script", "show", "present", "set_title",
  // "minimize", "destroy",
  // "resize", "width", "height", "scale_factor", "native_form", "on_closed",
  // "on_restored")
  // throw std::runtime_error, or stop doing so. A failing call is still recorded.
  void fail(const std::string& method, bool fails = true);
  void set_size(int width, int height);
  void set_scale(double scale);  // what scale_factor answers (1 unless set)
  void set_native_form(NativeForm* form);
  // Calls every handler given to on_closed / on_restored.
  void fire_closed();
  void fire_restored();
  // A close the user asks for: runs the close-request handler the way a
  // shell does and destroys the window unless the handler keeps it open.
  // True when the window was destroyed.
  bool request_close();
  // What pointer_over and has_focus answer (false unless set).
  void set_pointer_over(bool over);
  void set_focus(bool focused);
  // How many times pointer_over / has_focus were asked.
  std::size_t pointer_queries() const;
  std::size_t focus_queries() const;

  // What happened.
  std::vector<std::string> scripts() const;
  std::size_t script_count() const;
  bool wait_for_scripts(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Every title given, in order.
  std::vector<std::string> titles() const;
  // Every call of show, present, minimize, destroy and resize by name, in order.
  std::vector<std::string> calls() const;
  std::vector<Resize> resizes() const;
  bool shown() const;
  bool destroyed() const;
  void clear_records();

 private:
  void enter(std::unique_lock<std::mutex>& lock, const char* method, bool record);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int width_, height_;
  double scale_ = 1.0;
  NativeForm* form_ = nullptr;
  bool shown_ = false;
  bool destroyed_ = false;
  std::set<std::string> failing_;
  std::vector<std::string> scripts_;
  std::vector<std::string> calls_;
  std::vector<std::string> titles_;
  std::vector<Resize> resizes_;
  std::vector<std::function<void()>> closed_handlers_;
  std::vector<std::function<void()>> restored_handlers_;
  std::function<bool()> close_request_handler_;
  bool pointer_over_ = false;
  bool focused_ = false;
  std::size_t pointer_queries_ = 0;
  std::size_t focus_queries_ = 0;
};

}  // namespace vz::platform
