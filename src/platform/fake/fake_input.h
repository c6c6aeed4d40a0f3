// FakeInput: an input facility for tests. Key states are set by the test;
// names the key table does not know are refused, as by the real facilities;
// every output is recorded with the time it was made and where the pointer
// was; chosen key names (or the mouse) can be made to fail with InputError,
// and the mouse half can be removed. The pointer can be placed on the
// monitors the test gives (one of 1920 x 1080 at first); every move is
// recorded as an output of its own. A key's code is "#" and its name unless
// the test gives the name another (a keyboard layout changed); a press or
// release by code is recorded under the name the code now has, with the code
// beside it.
//
// Times come from the clock given at construction (a FakeClock in most
// tests), else from std::chrono::steady_clock.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/input.h"

namespace vz::platform {

class FakeInput : public InputFacility {
 public:
  enum class Kind { PressKey, ReleaseKey, TapKey, Click, PressButton, ReleaseButton, Move };
  struct Output {
    Kind kind;
    std::string name;  // the key name, or "left"/"right"/"middle" for the mouse kinds
    Clock::TimePoint time;
    ScreenPoint pointer{};  // where the pointer was (Move: where it went)
    std::string code;       // the key code, for a press or release by code
  };

  explicit FakeInput(Clock* clock = nullptr);

  // Scripted state.
  void set_down(std::string_view key, bool down);
  // Every call naming `key` (queries included) throws InputError.
  void fail_name(std::string_view key, bool fail = true);
  // Every mouse call throws InputError.
  void fail_mouse(bool fail = true);
  void set_has_mouse(bool present);
  // The pointer: whether it can be placed, where it is, the monitors, the
  // double-click time the facility reports (nullopt: none).
  void set_can_place_pointer(bool can);
  void set_pointer(ScreenPoint point);
  void set_monitors(std::vector<ScreenRect> monitors);
  void set_double_click_time(std::optional<std::chrono::milliseconds> time);
  // Every pointer call throws InputError.
  void fail_pointer(bool fail = true);
  // How many times the pointer's position has been asked for.
  std::size_t pointer_reads() const;
  // Whether the fake reports key events (off by default: it is polled). With
  // them on, every set_down that changes a key is the next key event.
  void set_key_events(bool on);
  // How many times a wait_for_key_event has begun (to tell a blocked waiter),
  // and the longest wait each one was given, in seconds (may be infinite).
  std::size_t key_waits() const;
  std::vector<double> key_wait_timeouts() const;
  // The code key_code gives for `key` from now on ("#" + the name by default).
  void set_key_code(std::string_view key, std::string code);
  // Runs after each recorded output, on the calling thread, outside the lock.
  void on_output(std::function<void(const Output&)> hook);
  // What keep_keys answers for a non-empty request (Kept unless set); the
  // names are checked and the request recorded either way.
  void set_keep_result(KeepResult result);

  // What happened.
  std::vector<Output> outputs() const;
  std::size_t output_count() const;
  bool wait_for_outputs(std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Key names asked about through is_key_down, in order (failed ones included).
  std::vector<std::string> queries() const;
  std::size_t query_count() const;
  // Every keep_keys request, in order, and the one in force.
  std::vector<std::vector<KeyCombination>> keep_requests() const;
  std::vector<KeyCombination> kept() const;
  bool wait_until_kept(const std::vector<KeyCombination>& combinations,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Keys and buttons pressed through the facility and not released since.
  std::set<std::string> held() const;
  bool wait_until_nothing_held(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool wait_until_held(std::string_view name,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_records();

  static const char* button_name(MouseButton button);

  // InputFacility.
  bool is_key_down(std::string_view key) override;
  void press_key(std::string_view key) override;
  void release_key(std::string_view key) override;
  void tap_key(std::string_view key) override;
  std::string key_code(std::string_view key) override;
  void press_code(std::string_view code) override;
  void release_code(std::string_view code) override;
  bool is_code_down(std::string_view code) override;
  bool has_mouse() const override;
  void click(MouseButton button) override;
  void press_button(MouseButton button) override;
  void release_button(MouseButton button) override;
  bool has_key_events() override;
  std::uint64_t last_key_event() override;
  std::uint64_t wait_for_key_event(std::uint64_t seen,
                                   std::chrono::duration<double> timeout) override;
  void wake_key_waiters() override;
  bool was_key_down(std::string_view key, std::uint64_t event) override;
  bool can_place_pointer() const override;
  ScreenPoint pointer_position() override;
  void move_pointer(ScreenPoint point) override;
  std::vector<ScreenRect> monitors() override;
  std::optional<std::chrono::milliseconds> double_click_time() override;
  KeepResult keep_keys(const std::vector<KeyCombination>& combinations) override;

 private:
  void check_name(std::string_view key) const;  // throws for unknown and failing names
  void key_output(Kind kind, std::string_view key);
  void code_output(Kind kind, std::string_view code);
  // The code of a name, and a name with a code (the lock is held).
  std::string code_of(std::string_view key) const;
  std::string name_of_code(std::string_view code) const;
  void mouse_output(Kind kind, MouseButton button);
  Clock::TimePoint stamp() const;
  void record(std::unique_lock<std::mutex>& lock, Output output);

  Clock* clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::map<std::string, bool, std::less<>> down_;
  std::set<std::string, std::less<>> failing_;
  bool mouse_fails_ = false;
  bool has_mouse_ = true;
  bool can_place_ = true;
  bool pointer_fails_ = false;
  std::size_t pointer_reads_ = 0;
  ScreenPoint pointer_{};
  std::vector<ScreenRect> monitors_{{0, 0, 1920, 1080}};
  std::optional<std::chrono::milliseconds> double_click_time_;
  std::vector<Output> outputs_;
  std::vector<std::string> queries_;
  std::multiset<std::string> held_;
  std::function<void(const Output&)> hook_;
  bool key_events_ = false;
  bool woken_ = false;
  std::size_t key_waits_ = 0;
  std::vector<double> key_wait_timeouts_;
  // The keys down after each key event; event n is events_[n - 1].
  std::vector<std::set<std::string, std::less<>>> events_;
  std::set<std::string, std::less<>> start_;               // the keys down before the first event
  std::map<std::string, std::string, std::less<>> codes_;  // set_key_code
  KeepResult keep_result_ = KeepResult::Kept;
  std::vector<std::vector<KeyCombination>> keep_requests_;
};

}  // namespace vz::platform
