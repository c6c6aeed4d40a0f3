// Small process-wide facilities: environment, paths, atomic file replace,
// DPI awareness, the end of the process.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace vz::platform {

// The environment variable, or nullopt when it is not set.
std::optional<std::string> get_env(std::string_view name);

// Full path of the running executable.
std::filesystem::path executable_path();

// The per-user configuration folder used when APPDATA is not set
// ($XDG_CONFIG_HOME, else ~/.config on Linux).
std::filesystem::path user_config_home();

// The per-user folder for state that is not settings, such as the log
// ($XDG_STATE_HOME, else ~/.local/state on Linux; the local application-data
// folder on Windows).
std::filesystem::path user_state_home();

// The per-user folder for files that last only as long as the session, such
// as the record of a held output ($XDG_RUNTIME_DIR, else user_state_home() on
// Linux; the local application-data folder on Windows).
std::filesystem::path user_runtime_folder();

// Reads the whole file into `data`. NotFound when nothing is at `path`; a
// failure (a folder at the path, no permission, a read error) carries the
// system's description. Never throws.
Status read_file(const std::filesystem::path& path, std::string& data);

// Replaces `target` in one step: `data` goes to a new file beside the file
// that will hold it, is flushed to disk, and takes the target's name in one
// rename. A failure carries the operating system's description of it;
// `target` is then unchanged.
//
// A target that is a symbolic link is followed to its final file (which need
// not exist yet): the link stays as it is and that file is replaced, with the
// temporary file beside it. A target marked read-only is refused. Temporary
// files that an earlier, interrupted replace of the same target left behind
// are removed first, so they cannot pile up.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view data);

// SetProcessDpiAwarenessContext(-4) where it exists; nothing elsewhere.
void make_dpi_aware();

// Calls `handler` (on a thread of its own) when the process is asked to end
// by a signal (SIGINT, SIGTERM, SIGHUP) or a console close.
void on_termination_request(void (*handler)());

// Ends the process at once with `code`, without running static destructors
// (threads are never joined, so they may still be running). Flushes stdio first.
[[noreturn]] void exit_now(int code);

}  // namespace vz::platform
