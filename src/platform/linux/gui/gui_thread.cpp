// The GUI thread of the GTK backend: the toolkit started once, on the thread
// that becomes the GUI thread, and the one hand-over of work to it.
#include "platform/linux/gui/gui_thread.h"

#include <gtk/gtk.h>

#include <stdexcept>
#include <thread>

#include "log/log.h"
#include "platform/linux/x11_lost_display.h"

namespace vz::platform::gtkhost {
namespace {

std::once_flag toolkit_once;
std::thread::id gui_thread;
bool toolkit_ok = false;

// Runs one piece of dispatched work: every failure of work handed to the GUI
// thread ends up here.
gboolean run_dispatched(gpointer data) {
  auto* work = static_cast<std::function<void()>*>(data);
  try {
    (*work)();
  } catch (...) {
    log::swallowed("gtk.dispatch", "running work handed to the GUI thread");
  }
  return G_SOURCE_REMOVE;
}

void free_dispatched(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void ensure_toolkit() {
  std::call_once(toolkit_once, [] {
    gdk_set_allowed_backends("x11");
    // The window's class (WM_CLASS "vazizivivize", "VazizIvivize"), which the
    // desktop entry names as StartupWMClass so that docks group the window
    // with its launcher.
    g_set_prgname("vazizivivize");
    toolkit_ok = gtk_init_check(nullptr, nullptr);
    // The toolkit put in a handler of its own for a lost display: ours
    // again, which says what becomes of a held output.
    if (toolkit_ok) x11::end_on_lost_display();
    gdk_set_program_class("VazizIvivize");  // after the toolkit's own default
    if (toolkit_ok) gui_thread = std::this_thread::get_id();
  });
  if (!toolkit_ok) throw std::runtime_error("cannot open the display");
  if (std::this_thread::get_id() != gui_thread)
    throw std::runtime_error("the window shell must be used from the thread that started it");
}

bool on_gui_thread() { return toolkit_ok && std::this_thread::get_id() == gui_thread; }

bool dispatch(std::function<void()> work) {
  if (!toolkit_ok || !work) return false;
  // An idle source of the default context: always queued, whichever thread
  // asks, and run by the GUI loop in the order given.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_dispatched, new std::function<void()>(std::move(work)),
                  free_dispatched);
  return true;
}

}  // namespace vz::platform::gtkhost
