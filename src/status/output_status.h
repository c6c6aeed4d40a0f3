// OutputStatus: what the program shows of its output outside the page, and
// what the status icon's menu does. The icon's picture, tooltip and menu
// and the window's title follow each activation change as it is made (no
// timer looks at anything: nothing runs while nothing changes), and the
// count of outputs in the tooltip changes at most once a second.
//
// The menu starts output the way the hotkey does (Clicker::set_activation,
// after which the listener's rules hold as for any start); Stop output
// switches off and returns once a held output has been let go; Quit does
// what the program gives it (on_quit: with unsaved changes the window is
// shown and asks first), or closes the window, which ends the program as any
// close does. Activating the icon brings the window to the front. While
// the menu is open no click is sent (the output stays on, held back as over
// the program's own window), for at most kMenuHold.
//
// Thread rules: the clicker's reports, refresh and output_counted may be
// called from any thread; the events of the icon and window_closed come on the GUI
// thread. The clicker, the window and the clock must outlive this object,
// which lives until the process ends.
//
// Failures: a window or icon call that fails is logged once and the status
// goes on; where the desktop has no place for the icon, that is logged and
// the program runs without one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/clicker.h"
#include "engine/clicker_events.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "platform/status_icon.h"

namespace vz::status {

class OutputStatus final : public platform::StatusIconEvents, public ClickerEvents {
 public:
  // The tooltip's count changes at most this often.
  static constexpr std::chrono::seconds kCountPeriod{1};
  // How long Stop output waits for a held output to be let go.
  static constexpr std::chrono::milliseconds kReleaseWait{1000};
  // While the icon's menu is open no click is sent (one would land on the
  // menu at the pointer), until it closes, an entry is chosen, or this long
  // has passed (a panel that never says the menu closed).
  static constexpr std::chrono::milliseconds kMenuHold{10000};

  // `base_title` is the window's title while output is off, and the one it
  // was made with.
  OutputStatus(Clicker& clicker, platform::ShellWindow& window, platform::Clock& clock,
               std::string base_title);
  OutputStatus(const OutputStatus&) = delete;
  OutputStatus& operator=(const OutputStatus&) = delete;

  // What Quit in the menu does (unset: the window is destroyed). Set before
  // start; runs on the GUI thread.
  void on_quit(std::function<void()> quit) { quit_ = std::move(quit); }
  // Shows the present state on `icon` (nullptr: no icon, the title alone)
  // and in the window's title, from any thread. Called once, before the
  // icon's events can come; the clicker's reports (ClickerEvents) count from
  // then on. After the window's close it shows nothing.
  void start(platform::StatusIcon* icon);
  // Shows the present state again where it changed (the words use the
  // settings: keys, output, pace).
  void refresh();
  // The output counter's figure for the present activation. The tooltip
  // takes it at once when a second has passed since it last took one,
  // otherwise it is kept for the next change.
  void output_counted(std::uint64_t sent);
  // The window has closed: the icon is taken off the desktop, and nothing
  // is shown any more (GUI thread).
  void window_closed();

  // ClickerEvents: the state is shown again at each switch; a failed output
  // has already been reported as a switch off. Why the output's route
  // stopped (the desktop ended it: output stays off until the user acts) is a
  // second line of the tooltip until output is switched on again.
  void activation_changed(bool on) override;
  void output_failed() override {}
  // The icon and title follow activation_changed; why output stopped by
  // itself is the page's to say.
  void stopped_by_itself(const std::string& reason) override { (void)reason; }
  void output_stopped(const std::string& what) override;
  // StatusIconEvents (GUI thread).
  void icon_activated() override;
  void menu_chosen(int id) override;
  void menu_shown(bool open) override;
  void placement_changed(bool shown, const std::string& reason) override;

  // Whether the window has closed.
  bool closed() const;

 private:
  // Composes the look and title of the present state and hands over what
  // differs from what was last handed over. Called with mutex_ held.
  void update_locked();
  platform::StatusIconLook compose_locked(bool& on) const;
  // Runs a step of a public entry point; a std::runtime_error it throws is
  // logged.
  template <typename Step>
  void guarded(const char* what, Step step);

  Clicker& clicker_;
  platform::ShellWindow& window_;
  platform::Clock& clock_;
  const std::string base_title_;
  const std::shared_ptr<const std::vector<platform::IconImage>> off_images_, on_images_;
  std::function<void()> quit_;  // set before start, then only read

  mutable std::mutex mutex_;
  platform::StatusIcon* icon_ = nullptr;
  bool started_ = false;
  bool closed_ = false;
  std::optional<std::uint64_t> sent_;     // the latest count of this activation
  std::optional<std::string> stop_note_;  // why the output route last stopped
  std::optional<platform::Clock::TimePoint> count_shown_at_;
  std::optional<platform::StatusIconLook> last_look_;
  std::optional<std::string> last_title_;
  std::optional<bool> placed_;  // the icon's placement as last reported
};

}  // namespace vz::status
