// The program's own window as far as the output goes: where the user's
// pointer and keyboard focus are, so that no output lands on the program
// itself (a click on its page, a key typed into it). The clicker knows no
// window: it only asks these.
//
// Thread safety: called on the output workers' threads, before each output
// and every 50 ms while an output is held; implementations answer without a
// round trip through the GUI thread and never throw (an answer that cannot
// be had is false).
#pragma once

namespace vz {

class OwnWindow {
 public:
  virtual ~OwnWindow() = default;
  // Whether the pointer is over the program's window (a click now lands on it).
  virtual bool pointer_over() = 0;
  // Whether the program's window has the keyboard focus (a key now goes to it).
  virtual bool has_focus() = 0;
};

}  // namespace vz
