// What the clicker reports as it runs, to whoever shows it (the page, or the
// console's standard output). The clicker knows no window: it only calls
// these.
//
// Thread safety: called on the clicker's threads (the listener, an output
// worker) and on the threads of the commands that switch the output; several
// calls may overlap. Implementations return soon and never throw: a report
// that cannot be delivered is theirs to log.
#pragma once

#include <string>

namespace vz {

class ClickerEvents {
 public:
  virtual ~ClickerEvents() = default;
  // The output was switched on (`on`) or off, by a hotkey or a command.
  virtual void activation_changed(bool on) = 0;
  // An output could not be sent; the clicker has switched itself off (and
  // reported that first through activation_changed(false)).
  virtual void output_failed() = 0;
  // The way output leaves the program stopped working (the desktop refused
  // or ended the session, the connection to it was lost): output is off and
  // nothing is held. `what` says what happened and what the user can do.
  virtual void output_stopped(const std::string& what) = 0;
  // The output switched itself off (a limit reached, the pointer in a
  // corner), reported after activation_changed(false). `reason` is for the
  // user: "Stopped after 500 clicks", "Stopped: pointer in a corner".
  virtual void stopped_by_itself(const std::string& reason) = 0;
  // Output is on but held back (`paused`) because it would land on the
  // program's own window, or it goes out again. Only while output is on;
  // switching off ends a pause without a report.
  virtual void output_paused(bool paused) { (void)paused; }
};

}  // namespace vz
