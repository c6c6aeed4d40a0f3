// The shell's window as the clicker's own window (engine/own_window.h): the
// clicker asks it where the pointer and the focus are, so that no output
// lands on the program's page.
//
// Thread safety: as OwnWindow; the shell window answers from any thread
// without its GUI thread, and never throws.
#pragma once

#include "engine/own_window.h"
#include "platform/shell.h"

namespace vz {

class ShellOwnWindow final : public OwnWindow {
 public:
  // `window` must outlive this object.
  explicit ShellOwnWindow(platform::ShellWindow& window) : window_(window) {}
  bool pointer_over() override { return window_.pointer_over(); }
  bool has_focus() override { return window_.has_focus(); }

 private:
  platform::ShellWindow& window_;
};

}  // namespace vz
