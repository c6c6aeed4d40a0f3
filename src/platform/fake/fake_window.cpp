/*
 * Stands in for a real shell window by keeping its state in plain fields, all guarded by one
 * mutex. Methods that can be told to fail lock it and pass through enter, which notes the call and
 * throws before the method changes the window's state. Scripts, titles and resizes are stored
 * ahead of that check, so a failed attempt still shows in the records. Showing the window or
 * running a script signals changed_, which the two wait methods sleep on. Handlers are copied out
 * under the lock and run after it is released, so they may call back into the window.
 */
#include "platform/fake/fake_window.h"

#include <stdexcept>

#include "log/log.h"

namespace vz::platform {

// Records the call (when asked) and throws when the method was told to fail.
// Called with the lock held; the lock is released before throwing.
void FakeShellWindow::enter(std::unique_lock<std::mutex>& lock, const char* method, bool record) {
  if (record) calls_.emplace_back(method);
  if (failing_.count(method)) {
    // Unlocking through the caller's unique_lock leaves it owning nothing, so unwinding does not
    // unlock twice. The notify matters for run_script: its text is already stored, and a thread in
    // wait_for_scripts must see it although the call fails.
    lock.unlock();
    changed_.notify_all();
    throw std::runtime_error(std::string("FakeShellWindow: ") + method + " failed");
  }
}

void FakeShellWindow::run_script(const std::string& script) {
  std::unique_lock lock(mutex_);
  scripts_.push_back(script);
  enter(lock, "run_script", false);
  lock.unlock();
  changed_.notify_all();
}

void FakeShellWindow::show() {
  std::unique_lock lock(mutex_);
  enter(lock, "show", true);
  shown_ = true;
  lock.unlock();
  changed_.notify_all();
}

void FakeShellWindow::present() {
  std::unique_lock lock(mutex_);
  enter(lock, "present", true);
  // Sets the same flag as show, so either call satisfies wait_shown.
  shown_ = true;
  lock.unlock();
  changed_.notify_all();
}

void FakeShellWindow::set_title(const std::string& title) {
  std::unique_lock lock(mutex_);
  titles_.push_back(title);
  enter(lock, "set_title", false);
}

std::vector<std::string> FakeShellWindow::titles() const {
  std::lock_guard lock(mutex_);
  return titles_;
}

void FakeShellWindow::minimize() {
  std::unique_lock lock(mutex_);
  enter(lock, "minimize", true);
}

void FakeShellWindow::destroy() {
  std::unique_lock lock(mutex_);
  enter(lock, "destroy", true);
  destroyed_ = true;
}

void FakeShellWindow::resize(int width, int height, unsigned anchor_edges) {
  std::unique_lock lock(mutex_);
  // With a 900 by 700 window told to fail "resize", resize(500, 400, 0) leaves an entry here and
  // in calls_, while the size stays 900 by 700.
  resizes_.push_back({width, height, anchor_edges});
  enter(lock, "resize", true);
  width_ = width;
  height_ = height;
}

int FakeShellWindow::width() {
  std::unique_lock lock(mutex_);
  enter(lock, "width", false);
  return width_;
}

int FakeShellWindow::height() {
  std::unique_lock lock(mutex_);
  enter(lock, "height", false);
  return height_;
}

double FakeShellWindow::scale_factor() {
  std::unique_lock lock(mutex_);
  enter(lock, "scale_factor", false);
  return scale_;
}

void FakeShellWindow::set_scale(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

NativeForm* FakeShellWindow::native_form() {
  std::unique_lock lock(mutex_);
  enter(lock, "native_form", false);
  return form_;
}

bool FakeShellWindow::wait_shown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a window already shown returns true at once; on
  // timeout the result is the flag's value at that moment.
  return changed_.wait_for(lock, timeout, [&] { return shown_; });
}

void FakeShellWindow::on_closed(std::function<void()> handler) {
  std::unique_lock lock(mutex_);
  enter(lock, "on_closed", false);
  closed_handlers_.push_back(std::move(handler));
}

void FakeShellWindow::on_restored(std::function<void()> handler) {
  std::unique_lock lock(mutex_);
  enter(lock, "on_restored", false);
  restored_handlers_.push_back(std::move(handler));
}

void FakeShellWindow::on_close_requested(std::function<bool()> handler) {
  std::lock_guard lock(mutex_);
  // Replaces the previous handler, unlike on_closed and on_restored, which add to a list.
  close_request_handler_ = std::move(handler);
}

bool FakeShellWindow::pointer_over() {
  std::lock_guard lock(mutex_);
  ++pointer_queries_;
  return pointer_over_;
}

bool FakeShellWindow::has_focus() {
  std::lock_guard lock(mutex_);
  ++focus_queries_;
  return focused_;
}

bool FakeShellWindow::request_close() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mutex_);
    handler = close_request_handler_;
  }
  bool keep = false;
  try {
    // An empty handler gives false without being called, so a window with no handler set is
    // closed.
    keep = handler && handler();
  } catch (...) {
    // As the shells do: a failing handler never keeps the window open.
    log::swallowed("fake.window", "asking the close-request handler");
    keep = false;
  }
  if (keep) return false;
  // Must run without the lock, since destroy takes the non-recursive mutex itself. If "destroy"
  // was told to fail, its exception leaves request_close.
  destroy();
  return true;
}

void FakeShellWindow::set_pointer_over(bool over) {
  std::lock_guard lock(mutex_);
  pointer_over_ = over;
}

void FakeShellWindow::set_focus(bool focused) {
  std::lock_guard lock(mutex_);
  focused_ = focused;
}

std::size_t FakeShellWindow::pointer_queries() const {
  std::lock_guard lock(mutex_);
  return pointer_queries_;
}

std::size_t FakeShellWindow::focus_queries() const {
  std::lock_guard lock(mutex_);
  return focus_queries_;
}

void FakeShellWindow::fail(const std::string& method, bool fails) {
  std::lock_guard lock(mutex_);
  if (fails) {
    // A set holds each name once, so a single call with false undoes any number of earlier ones.
    // Only names passed to enter have an effect.
    failing_.insert(method);
  } else {
    failing_.erase(method);
  }
}

void FakeShellWindow::set_size(int width, int height) {
  std::lock_guard lock(mutex_);
  // Changes the size without leaving a trace in resizes_ or calls_.
  width_ = width;
  height_ = height;
}

void FakeShellWindow::set_native_form(NativeForm* form) {
  std::lock_guard lock(mutex_);
  form_ = form;
}

void FakeShellWindow::fire_closed() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = closed_handlers_;
  }
  // Walks the copy: a handler registered during the loop first runs at the next firing, and one
  // that throws stops those after it.
  for (auto& handler : handlers) handler();
}

void FakeShellWindow::fire_restored() {
  std::vector<std::function<void()>> handlers;
  {
    std::lock_guard lock(mutex_);
    handlers = restored_handlers_;
  }
  for (auto& handler : handlers) handler();
}

std::vector<std::string> FakeShellWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

std::size_t FakeShellWindow::script_count() const {
  std::lock_guard lock(mutex_);
  return scripts_.size();
}

bool FakeShellWindow::wait_for_scripts(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Counts the scripts held now, not those ever run: after clear_records, waiting for 1 needs a
  // new script.
  return changed_.wait_for(lock, timeout, [&] { return scripts_.size() >= n; });
}

std::vector<std::string> FakeShellWindow::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<FakeShellWindow::Resize> FakeShellWindow::resizes() const {
  std::lock_guard lock(mutex_);
  return resizes_;
}

bool FakeShellWindow::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

bool FakeShellWindow::destroyed() const {
  std::lock_guard lock(mutex_);
  return destroyed_;
}

void FakeShellWindow::clear_records() {
  std::lock_guard lock(mutex_);
  // Only the four lists are emptied; the shown and destroyed flags, size, told failures, handlers
  // and query counters stay.
  scripts_.clear();
  calls_.clear();
  resizes_.clear();
  titles_.clear();
}

}  // namespace vz::platform
