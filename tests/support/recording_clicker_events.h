// RecordingClickerEvents: a receiver of the clicker's reports for tests. It
// keeps every report in order, so that a test asserts on what the engine said
// (switched on or off, an output failed, stopped by itself and why, paused
// over the program's own window) rather than on how the page shows it.
//
// Thread safety: reports may come from any thread; the queries take the same
// lock and may be called from any thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <compare>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/clicker_events.h"

namespace vz::test {

// One report of the clicker.
struct Report {
  enum class Kind { On, Off, OutputFailed, OutputStopped, StoppedByItself, Paused, Resumed };
  Kind kind;
  std::string text;  // the reason or what happened; empty for the others
  auto operator<=>(const Report&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Report& report) {
  static const char* const kNames[] = {
      "on", "off", "output failed", "output stopped", "stopped by itself", "paused", "resumed"};
  out << kNames[static_cast<int>(report.kind)];
  if (!report.text.empty()) out << " (" << report.text << ")";
  return out;
}

inline const Report kOn{Report::Kind::On, {}};
inline const Report kOff{Report::Kind::Off, {}};
inline const Report kFailed{Report::Kind::OutputFailed, {}};
inline const Report kPaused{Report::Kind::Paused, {}};
inline const Report kResumed{Report::Kind::Resumed, {}};
// Reported after kOff when the output stopped by itself.
inline Report stopped(const std::string& reason) { return {Report::Kind::StoppedByItself, reason}; }
inline Report output_stopped(const std::string& what) {
  return {Report::Kind::OutputStopped, what};
}

class RecordingClickerEvents final : public ClickerEvents {
 public:
  void activation_changed(bool on) override { add({on ? kOn : kOff}); }
  void output_failed() override { add(kFailed); }
  void output_stopped(const std::string& what) override { add(test::output_stopped(what)); }
  void stopped_by_itself(const std::string& reason) override { add(stopped(reason)); }
  void output_paused(bool paused) override { add(paused ? kPaused : kResumed); }

  std::vector<Report> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return reports_.size();
  }
  std::size_t count_of(const Report& report) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(reports_.begin(), reports_.end(), report));
  }
  // Waits until at least `n` reports have come, at most `limit`.
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return added_.wait_for(lock, limit, [&] { return reports_.size() >= n; });
  }
  // Calls `hook` with each report as it comes, before it is kept (on the
  // reporting thread, under no lock of this object).
  void on_report(std::function<void(const Report&)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }

 private:
  void add(const Report& report) {
    std::function<void(const Report&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    if (hook) hook(report);
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(report);
    }
    added_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<Report> reports_;
  std::function<void(const Report&)> hook_;
};

}  // namespace vz::test
