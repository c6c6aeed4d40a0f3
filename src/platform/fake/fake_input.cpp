/*
 * Plays a keyboard, mouse and pointer whose state the test scripts, and records what the code
 * under test does with them. Queries read the scripted key states in down_, while presses and
 * releases change held_ alone, so a key pressed through the facility does not read as down. Key,
 * mouse and pointer outputs take the time, lock, check for scripted failures and end in record,
 * which stores the output, unlocks, wakes waiting tests and runs the hook. One mutex guards the
 * state, and one condition variable serves the key-event waiters and the waiting tests.
 */
#include "platform/fake/fake_input.h"

#include <limits>

#include "platform/key_table.h"

namespace vz::platform {

FakeInput::FakeInput(Clock* clock) : clock_(clock) {}

const char* FakeInput::button_name(MouseButton button) {
  switch (button) {
    case MouseButton::Left:
      return "left";
    case MouseButton::Right:
      return "right";
    case MouseButton::Middle:
      return "middle";
  }
  return "?";
}

void FakeInput::set_down(std::string_view key, bool down) {
  {
    std::lock_guard lock(mutex_);
    bool& state = down_[std::string(key)];
    // A new key starts as up, so releasing one that was never pressed, or pressing one twice,
    // makes no second event.
    if (state == down) return;
    state = down;
    if (!key_events_) return;
    std::set<std::string, std::less<>> now;
    for (const auto& [name, is_down] : down_) {
      if (is_down) now.insert(name);
    }
    // Each event stores the whole set of keys down, so was_key_down can answer for a past moment.
    // Pressing w, pressing a and releasing w store {w}, {a, w} and {a}.
    events_.push_back(std::move(now));
  }
  changed_.notify_all();
}

void FakeInput::set_key_events(bool on) {
  std::lock_guard lock(mutex_);
  key_events_ = on;
  // Retakes the state that event 0 stands for. Events already recorded stay and keep their
  // numbers.
  start_.clear();
  for (const auto& [name, is_down] : down_) {
    if (is_down) start_.insert(name);
  }
}

std::size_t FakeInput::key_waits() const {
  std::lock_guard lock(mutex_);
  return key_waits_;
}

std::vector<double> FakeInput::key_wait_timeouts() const {
  std::lock_guard lock(mutex_);
  return key_wait_timeouts_;
}

bool FakeInput::has_key_events() {
  std::lock_guard lock(mutex_);
  return key_events_;
}

std::uint64_t FakeInput::last_key_event() {
  std::lock_guard lock(mutex_);
  return events_.size();
}

std::uint64_t FakeInput::wait_for_key_event(std::uint64_t seen,
                                            std::chrono::duration<double> timeout) {
  std::unique_lock lock(mutex_);
  ++key_waits_;
  key_wait_timeouts_.push_back(timeout.count());
  changed_.notify_all();
  // Comparing with the caller's last seen number means an event that came between last_key_event
  // and this wait ends it at once instead of being missed.
  const auto done = [&] { return !key_events_ || woken_ || events_.size() > seen; };
  // An infinite timeout cannot be turned into a deadline in clock ticks, so it needs the wait
  // without a time limit.
  if (timeout.count() == std::numeric_limits<double>::infinity()) {
    changed_.wait(lock, done);
  } else {
    changed_.wait_for(lock, timeout, done);
  }
  // The flag outlives the notification, so a wake sent while nobody waits ends the next wait;
  // clearing it here keeps it from ending the one after.
  woken_ = false;
  return events_.size();
}

void FakeInput::wake_key_waiters() {
  {
    std::lock_guard lock(mutex_);
    woken_ = true;
  }
  changed_.notify_all();
}

bool FakeInput::was_key_down(std::string_view key, std::uint64_t event) {
  std::lock_guard lock(mutex_);
  queries_.emplace_back(key);
  check_name(key);
  // A number past the last event asks for the present. With three events recorded, event 4 reads
  // down_, event 3 reads events_[2] and event 0 reads start_.
  if (event > events_.size()) {
    auto it = down_.find(key);
    return it != down_.end() && it->second;
  }
  return (event == 0 ? start_ : events_[event - 1]).count(key) > 0;
}

KeepResult FakeInput::keep_keys(const std::vector<KeyCombination>& combinations) {
  std::unique_lock lock(mutex_);
  // Every name is checked before the request is stored, so a bad one throws and leaves kept() at
  // the earlier request.
  for (const KeyCombination& combination : combinations) {
    check_name(combination.first);
    if (!combination.second.empty()) check_name(combination.second);
  }
  keep_requests_.push_back(combinations);
  const KeepResult result = combinations.empty() ? KeepResult::Kept : keep_result_;
  lock.unlock();
  changed_.notify_all();
  return result;
}

void FakeInput::set_keep_result(KeepResult result) {
  std::lock_guard lock(mutex_);
  keep_result_ = result;
}

std::vector<std::vector<KeyCombination>> FakeInput::keep_requests() const {
  std::lock_guard lock(mutex_);
  return keep_requests_;
}

std::vector<KeyCombination> FakeInput::kept() const {
  std::lock_guard lock(mutex_);
  // The latest request counts as the one in force whatever result keep_keys gave for it.
  return keep_requests_.empty() ? std::vector<KeyCombination>{} : keep_requests_.back();
}

bool FakeInput::wait_until_kept(const std::vector<KeyCombination>& combinations,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    const auto now = keep_requests_.empty() ? std::vector<KeyCombination>{} : keep_requests_.back();
    // The order of the combinations matters: the same ones listed differently do not match.
    return now == combinations;
  });
}

// Reads failing_ without locking, so the caller must hold mutex_.
void FakeInput::check_name(std::string_view key) const {
  if (!is_known_key(key) || failing_.count(key)) {
    throw InputError("unknown key name: " + std::string(key));
  }
}

void FakeInput::fail_name(std::string_view key, bool fail) {
  std::lock_guard lock(mutex_);
  if (fail) {
    failing_.insert(std::string(key));
  } else if (auto it = failing_.find(key); it != failing_.end()) {
    failing_.erase(it);
  }
}

void FakeInput::fail_mouse(bool fail) {
  std::lock_guard lock(mutex_);
  mouse_fails_ = fail;
}

void FakeInput::set_has_mouse(bool present) {
  std::lock_guard lock(mutex_);
  has_mouse_ = present;
}

void FakeInput::on_output(std::function<void(const Output&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<FakeInput::Output> FakeInput::outputs() const {
  std::lock_guard lock(mutex_);
  return outputs_;
}

std::size_t FakeInput::output_count() const {
  std::lock_guard lock(mutex_);
  return outputs_.size();
}

bool FakeInput::wait_for_outputs(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return outputs_.size() >= n; });
}

std::vector<std::string> FakeInput::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

std::size_t FakeInput::query_count() const {
  std::lock_guard lock(mutex_);
  return queries_.size();
}

std::set<std::string> FakeInput::held() const {
  std::lock_guard lock(mutex_);
  // held_ may hold a name several times; the set returned shows it once.
  return {held_.begin(), held_.end()};
}

bool FakeInput::wait_until_nothing_held(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_.empty(); });
}

bool FakeInput::wait_until_held(std::string_view name, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_.count(std::string(name)) > 0; });
}

// Leaves held_, the key events and the keep requests alone, so a key pressed before the call still
// counts as held after it.
void FakeInput::clear_records() {
  std::lock_guard lock(mutex_);
  outputs_.clear();
  queries_.clear();
}

bool FakeInput::is_key_down(std::string_view key) {
  std::lock_guard lock(mutex_);
  queries_.emplace_back(key);
  check_name(key);
  auto it = down_.find(key);
  return it != down_.end() && it->second;
}

Clock::TimePoint FakeInput::stamp() const {
  // The clock has a lock of its own: read it before taking ours.
  return clock_ ? clock_->now() : std::chrono::steady_clock::now();
}

// Expects the lock held and returns with it released, so a caller must not touch guarded state
// afterwards. The hook is copied under the lock and called without it, which lets it call back
// into this object, for instance to set a key down in answer to a press.
void FakeInput::record(std::unique_lock<std::mutex>& lock, Output output) {
  switch (output.kind) {
    case Kind::PressKey:
    case Kind::PressButton:
      held_.insert(output.name);
      break;
    case Kind::ReleaseKey:
    case Kind::ReleaseButton:
      // Removes one entry only, so a key pressed twice stays held until its second release. A
      // release without a press changes nothing here but is still recorded as an output.
      if (auto it = held_.find(output.name); it != held_.end()) held_.erase(it);
      break;
    default:
      break;
  }
  // A move carries its own target, which becomes the current position; other kinds are stamped
  // with the position left by the last move or set_pointer.
  if (output.kind == Kind::Move) {
    pointer_ = output.pointer;
  } else {
    output.pointer = pointer_;
  }
  outputs_.push_back(output);
  auto hook = hook_;
  lock.unlock();
  changed_.notify_all();
  if (hook) hook(output);
}

void FakeInput::key_output(Kind kind, std::string_view key) {
  const Clock::TimePoint time = stamp();
  std::unique_lock lock(mutex_);
  // Throws before record, so a refused key leaves no output and does not change held_.
  check_name(key);
  record(lock, {kind, std::string(key), time});
}

void FakeInput::mouse_output(Kind kind, MouseButton button) {
  const Clock::TimePoint time = stamp();
  std::unique_lock lock(mutex_);
  if (mouse_fails_) throw InputError("the mouse is not available");
  record(lock, {kind, button_name(button), time});
}

void FakeInput::set_key_code(std::string_view key, std::string code) {
  std::lock_guard lock(mutex_);
  codes_[std::string(key)] = std::move(code);
}

std::string FakeInput::code_of(std::string_view key) const {
  if (auto it = codes_.find(key); it != codes_.end()) return it->second;
  return "#" + std::string(key);
}

// Codes set by the test are searched first, in name order, so the first name wins when two share a
// code. The default form counts only while the name still has it: after set_key_code("a", "#b"),
// the code "#b" means a, and "#a" throws.
std::string FakeInput::name_of_code(std::string_view code) const {
  for (const auto& [name, its_code] : codes_) {
    if (its_code == code) return name;
  }
  if (code.starts_with("#") && is_known_key(code.substr(1))) {
    const std::string name(code.substr(1));
    if (code_of(name) == code) return name;
  }
  throw InputError("unknown key code: " + std::string(code));
}

std::string FakeInput::key_code(std::string_view key) {
  std::lock_guard lock(mutex_);
  check_name(key);
  return code_of(key);
}

bool FakeInput::is_code_down(std::string_view code) {
  std::lock_guard lock(mutex_);
  const std::string name = name_of_code(code);
  check_name(name);
  auto it = down_.find(name);
  return it != down_.end() && it->second;
}

void FakeInput::code_output(Kind kind, std::string_view code) {
  const Clock::TimePoint time = stamp();
  std::unique_lock lock(mutex_);
  const std::string name = name_of_code(code);
  check_name(name);
  // held_ follows names, not codes, so a press by code is balanced by a release by name as long as
  // the code still belongs to that name.
  record(lock, {kind, name, time, {}, std::string(code)});
}

void FakeInput::press_code(std::string_view code) { code_output(Kind::PressKey, code); }
void FakeInput::release_code(std::string_view code) { code_output(Kind::ReleaseKey, code); }

void FakeInput::press_key(std::string_view key) { key_output(Kind::PressKey, key); }
void FakeInput::release_key(std::string_view key) { key_output(Kind::ReleaseKey, key); }
void FakeInput::tap_key(std::string_view key) { key_output(Kind::TapKey, key); }

// Only reports the setting; the mouse outputs look at mouse_fails_ and are recorded even when this
// is false.
bool FakeInput::has_mouse() const {
  std::lock_guard lock(mutex_);
  return has_mouse_;
}

void FakeInput::click(MouseButton button) { mouse_output(Kind::Click, button); }
void FakeInput::press_button(MouseButton button) { mouse_output(Kind::PressButton, button); }
void FakeInput::release_button(MouseButton button) { mouse_output(Kind::ReleaseButton, button); }

void FakeInput::set_can_place_pointer(bool can) {
  std::lock_guard lock(mutex_);
  can_place_ = can;
}

// Moves the pointer without recording an output, as if the user had moved it.
void FakeInput::set_pointer(ScreenPoint point) {
  std::lock_guard lock(mutex_);
  pointer_ = point;
}

void FakeInput::set_monitors(std::vector<ScreenRect> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

void FakeInput::set_double_click_time(std::optional<std::chrono::milliseconds> time) {
  std::lock_guard lock(mutex_);
  double_click_time_ = time;
}

void FakeInput::fail_pointer(bool fail) {
  std::lock_guard lock(mutex_);
  pointer_fails_ = fail;
}

bool FakeInput::can_place_pointer() const {
  std::lock_guard lock(mutex_);
  return can_place_;
}

std::size_t FakeInput::pointer_reads() const {
  std::lock_guard lock(mutex_);
  return pointer_reads_;
}

ScreenPoint FakeInput::pointer_position() {
  std::lock_guard lock(mutex_);
  // Counted before the check, so reads that throw are included.
  ++pointer_reads_;
  if (!can_place_ || pointer_fails_) throw InputError("the pointer cannot be read");
  return pointer_;
}

void FakeInput::move_pointer(ScreenPoint point) {
  const Clock::TimePoint time = stamp();
  std::unique_lock lock(mutex_);
  if (!can_place_ || pointer_fails_) throw InputError("the pointer cannot be placed");
  // The point is taken as given and not limited to the monitors.
  record(lock, {Kind::Move, "pointer", time, point});
}

std::vector<ScreenRect> FakeInput::monitors() {
  std::lock_guard lock(mutex_);
  // Depends on can_place_ alone; fail_pointer does not empty the list.
  if (!can_place_) return {};
  return monitors_;
}

std::optional<std::chrono::milliseconds> FakeInput::double_click_time() {
  std::lock_guard lock(mutex_);
  return double_click_time_;
}

}  // namespace vz::platform
