// The input of the program and the console on this machine: the session's
// output route chosen over the real backends (engine/output_routes.h), with
// the RemoteDesktop portal's restore token kept in the user's state folder
// so that the desktop does not ask again at the next start.
//
// Thread safety: called once, on the start-up thread; the token is written
// from the portal route's thread.
// Failures: choose_native_input throws InputError when nothing can send; a
// token that cannot be read or kept is logged and the user is asked again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/desktop_shortcuts.h"
#include "engine/output_routes.h"
#include "json/json.h"
#include "platform/global_shortcuts.h"

namespace vz {

// Where the portal's restore token is kept.
std::filesystem::path restore_token_path();

InputChoice choose_native_input();

// The hotkeys of a Wayland session as the desktop's shortcuts, when the
// desktop offers them (`open` is platform::open_global_shortcuts, or a
// test's): bound at once with the clicker's keys, and again when they
// change. nullptr, with the reason logged and kept in `facts`, elsewhere:
// the caller then starts the keyboard's hotkeys; where the desktop binds no
// trigger they are started here. The object lives until the process ends.
// `facts` gets the shortcuts either way.
DesktopShortcuts* start_desktop_shortcuts(const std::function<platform::ShortcutsAttempt()>& open,
                                          Clicker& clicker, InputPathFacts& facts);

// The facts of an input choice, for the page's line.
InputPathFacts facts_of(const InputChoice& choice);

// The page's line as the command get_input_path answers it: {"path", "hint"}.
json::Value input_path_json(const InputPathFacts& facts);

// What to tell the user when the program's window cannot be shown in this
// session (a Wayland session without XWayland), or nullopt.
std::optional<std::string> window_display_problem(const EnvReader& env);

}  // namespace vz
