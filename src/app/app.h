// The program's entry: what happens at load, the program's start-up (the
// run's one routine, app/run.h, with the window as its front), one copy per
// user session, and the end of the process.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "engine/output_routes.h"
#include "platform/clock.h"
#include "platform/global_shortcuts.h"
#include "platform/input.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/status_icon.h"

namespace vz {

inline constexpr const char* kSingleInstanceName = "VazizIvivize_SingleInstance_5B93A0E7";
inline constexpr int kStartWidth = 880;
inline constexpr int kStartHeight = 640;
inline constexpr const char* kWindowBackground = "#eaf4fb";

// Folders that may hold the program's resources (the page's folder "ui"),
// in the order they are tried, for the executable at `exe`: beside it (the
// build folder, the Windows install folder and zip), then the installed
// share folder "<exe>/../share/vazizivivize". Only places relative to the
// executable count, never the working folder or the source tree.
std::vector<std::filesystem::path> base_dir_candidates(const std::filesystem::path& exe);
// The first candidate that holds ui/index.html; the executable's folder when
// none does.
std::filesystem::path find_base_dir(const std::filesystem::path& exe);

// What the start-up sequence needs from the platform. Each factory is called
// at its step of the sequence, at most once. make_dpi_aware and
// make_status_icon never throw (see platform/system.h and
// platform/status_icon.h); make_input and make_shell throw when the program
// cannot run (no display), which ends the sequence.
struct AppPlatform {
  std::function<void()> make_dpi_aware;
  std::function<std::unique_ptr<platform::SingleInstance>()> make_single_instance;
  std::function<std::unique_ptr<platform::InputFacility>()> make_input;
  // When set, used instead of make_input: the input of this session, with
  // its output route (engine/output_routes.h).
  std::function<InputChoice()> choose_input;
  // The desktop's shortcuts on a Wayland session (unset: none).
  std::function<platform::ShortcutsAttempt()> open_shortcuts;
  std::function<std::unique_ptr<platform::Shell>()> make_shell;
  // The status icon, shown while the window lives; missing: none.
  std::function<std::unique_ptr<platform::StatusIcon>(platform::StatusIconEvents&,
                                                      platform::GuiDispatch)>
      make_status_icon;
  // Installs a handler for the system's requests to end the process.
  std::function<void(void (*)())> on_termination_request;
  // Ends the process at once (used when asked to end before a window exists).
  std::function<void(int)> exit_now;
  platform::Clock* clock = nullptr;  // nullptr: the system clock
  std::filesystem::path base_dir;    // holds ui/index.html
  std::filesystem::path config_path;
  // Start-up registry, browser and update check; config_path and window are
  // filled in by the sequence.
  CommandServices services;
};

// The start-up sequence: start_run (app/run.h) with the window as the front,
// then the window's loop. Returns 0 when the program is to end: at once for a
// second copy (after bringing the first to the front), otherwise once the
// window has been destroyed and any output held down has been released (or
// kExitReleaseWait, 1 s, has passed). The objects it creates live until the
// process ends.
int run_app(AppPlatform& platform);

}  // namespace vz
