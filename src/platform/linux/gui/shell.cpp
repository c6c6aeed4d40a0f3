// The window shell on GTK 3 + WebKitGTK 4.1: the program's windows and the
// GUI loop.
#include "platform/shell.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

#include "platform/linux/gui/gui_thread.h"
#include "platform/linux/gui/host_window.h"
#include "platform/linux/gui/native_window.h"

namespace vz::platform {
namespace {

// Makes the program's windows and runs the GTK loop over them. Each new window is registered in
// the process-wide list, and run() looks through that list to decide whether to enter the loop. A
// window must therefore exist before run() is called. The startup task gets a detached thread of
// its own, so it may still be working when run() returns.
class GtkShell final : public Shell {
 public:
  GtkShell() { gtkhost::ensure_toolkit(); }

  ShellWindow& create_window(const WindowOptions& options, CommandTarget& commands) override {
    gtkhost::ensure_toolkit();
    auto* host = new gtkhost::HostWindow(options, commands);  // lives until the process ends
    gtkhost::register_window(host);
    if (!first_) first_ = host;
    return *host;
  }

  ShellWindow* first_window() override { return first_; }

  void run(std::function<void()> startup_task) override {
    gtkhost::ensure_toolkit();
    if (startup_task) std::thread(std::move(startup_task)).detach();
    bool any_live = false;
    for (auto* host : gtkhost::all_windows()) any_live = any_live || !host->destroyed();
    if (any_live) gtk_main();
  }

  NativeWindowSystem& native() override { return gtkhost::native_system(); }

 private:
  gtkhost::HostWindow* first_ = nullptr;
};

}  // namespace

std::unique_ptr<Shell> make_native_shell() { return std::make_unique<GtkShell>(); }

}  // namespace vz::platform
