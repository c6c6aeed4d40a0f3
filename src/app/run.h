// The start of a run, one routine for the program and the console, so that
// the console is the program without its window: the same marker, input,
// clicker, settings, record, commands and hotkeys, in the same order. What
// differs is the front the run shows itself on (the program's window; the
// console's lines on standard output) and the rule for a copy that runs
// already.
//
// start_run, in this order:
//   1. the running-copy marker; when a copy runs already, the caller's rule
//      decides whether this one starts; the request channel is opened when
//      the marker is this copy's;
//   2. the input of this session with its output route;
//   3. the clicker, its saved settings, and the held-output record (a key or
//      button that a killed run left held is let go);
//   4. the front's preparation, then the commands;
//   5. the front shown, the clicker's reports sent to it, and a lost output
//      route made to switch output off and say so;
//   6. the handler of the system's requests to end;
//   7. the output requests of later starts (--toggle, --on, --off) answered;
//   8. the hotkeys: the desktop's shortcuts where it offers them, else the
//      keyboard listener (both would switch at one press).
// The caller then runs its own loop (the window's, or standard input's) and
// ends with end_run.
//
// Thread safety: start_run and end_run are called once each, on the thread
// that starts and ends the process. Everything start_run makes lives until
// the process ends: detached threads (listener, workers, bridge calls) may
// use it to the last.
// Failures: what the input facility or the front throws ends start_run with
// that exception; nothing else it does throws.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "commands/commands.h"
#include "engine/clicker.h"
#include "engine/clicker_events.h"
#include "engine/output_routes.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/input.h"
#include "platform/single_instance.h"

namespace vz {

// What a run is made of once started.
struct Run {
  platform::InputFacility* input = nullptr;
  Clicker* clicker = nullptr;
  Commands* commands = nullptr;
};

// What the run shows itself on.
class RunFront {
 public:
  // Before the commands exist: fills in what they act on beyond the clicker
  // (the program: its window's context).
  virtual void prepare(CommandServices& services) = 0;
  // Once the commands exist: shows the run (the program creates its window)
  // and answers where the clicker reports, which lives until the process
  // ends.
  virtual ClickerEvents& show(Run& run) = 0;

 protected:
  ~RunFront() = default;
};

// What start_run needs besides the front.
struct RunSetup {
  std::function<std::unique_ptr<platform::SingleInstance>()> make_single_instance;
  // Called when another copy holds the marker: the marker result this copy
  // runs with (another try may have taken it), or nullopt to start nothing.
  std::function<std::optional<platform::MarkerResult>(platform::SingleInstance&)> on_running_copy;
  // The input of this session and its output route; throws when nothing can
  // send.
  std::function<InputChoice()> choose_input;
  // The desktop's shortcuts on a Wayland session (unset: none).
  std::function<platform::ShortcutsAttempt()> open_shortcuts;
  // Installs `on_termination` for the system's requests to end (unset: none).
  std::function<void(void (*)())> on_termination_request;
  void (*on_termination)() = nullptr;
  platform::Clock* clock = nullptr;  // nullptr: the system clock
  std::filesystem::path config_path;
  // The commands' services; config_path and input_path are filled in here,
  // what the front acts on by the front.
  CommandServices services;
};

// Runs steps 1 to 8 above. nullptr when the rule for a running copy said not
// to start; otherwise the run, which lives until the process ends.
Run* start_run(RunSetup& setup, RunFront& front);

// Ends the run as a closed window does: the clicker stops, a held key or
// button is let go (waited for at most kExitReleaseWait) and the keyboard is
// left as it was found. True when nothing is held.
bool end_run(Run& run);

}  // namespace vz
