// Small process-wide facilities: environment, paths, atomic file replace,
// the session's private files, DPI awareness, the end of the process.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The folders for this user's session files (the held-output record, the
// one-copy lock), best first. Each is a folder of this user's that nobody
// else may write to; one that is not is left out, and that is logged. On
// Linux: $XDG_RUNTIME_DIR when it passes that check, then always one fixed
// folder, /tmp/vazizivivize-<user id> (made, mode 0700, when missing), so a
// run started without XDG_RUNTIME_DIR finds there what a run with it left,
// and the other way round. On Windows: the local application-data folder.
std::vector<std::filesystem::path> user_runtime_folders();

// Where the one-copy lock and the request socket live; nullopt when there is
// no private folder for them (logged). On Linux, for an X display (DISPLAY
// without WAYLAND_DISPLAY) the user's own folder, whatever XDG_RUNTIME_DIR
// says, so every shell of the user on that display finds the running copy:
// /run/user/<user id> when it is a private folder of the user, else the fixed
// fallback of user_runtime_folders(); for a Wayland display or none, the
// first of user_runtime_folders() (another runtime folder is another
// session: the Wayland display's socket lives there). On Windows: the local
// application-data folder.
std::optional<std::filesystem::path> session_lock_folder();

// The graphical session in a form a file name may hold: on Wayland
// WAYLAND_DISPLAY after "wl_" (a long one shortened to its end and a hash),
// else the X display as x_display_name gives it (":56", "unix:56",
// ":56.0" are all "_56"); empty without a display, and on Windows, where the
// session's folders are its own.
// A display reached over the network keeps its host ("localhost:10" is
// "localhost_10": an ssh-forwarded display may share a local one's number).
std::string display_tag();

// This process's id.
std::uint64_t process_id();

// Where the process with the id `pid` is in its life: Running; Ending (it
// has begun to end and runs none of its own code any more, but the system
// has not yet closed all it holds); Gone (no such process, or one that has
// ended and waits only for its parent to take its exit status: a zombie).
enum class ProcessState { Running, Ending, Gone };
ProcessState process_state(std::uint64_t pid);
// Whether that process is Running or Ending: not Gone.
bool process_running(std::uint64_t pid);

// What is at a path, the path itself: a link is not followed.
enum class FileKind { Missing, Regular, Folder, Link, Other };
FileKind file_kind(const std::filesystem::path& path);

// Reads the regular file at `path` when it holds at most `max_bytes`. Never
// follows a symbolic link at the path, and never waits: the kind of what was
// opened is checked before anything is read, so a named pipe or a device
// only fails. NotFound when nothing is at the path; a failure saying what was
// found for a link, a folder, a pipe or anything else that is not a regular
// file, and for a file larger than `max_bytes` (of which nothing is read).
Status read_private_file(const std::filesystem::path& path, std::size_t max_bytes,
                         std::string& data);

// Makes `data` the content of the file at `path`, readable and writable by
// this user only, in one step: a new file, created beside it under the name
// `path` + ".new" (exclusively, never through a link), takes the name by a
// rename, so at every moment the old content or the new is there. A link at
// the path is replaced, never followed; a folder at the path fails. One
// writer per path at a time.
Status write_private_file(const std::filesystem::path& path, std::string_view data);

// Removes what is at `path` (a link itself, never what it names; a named
// pipe; a file). NotFound when nothing is there; a folder is not removed.
Status remove_private_file(const std::filesystem::path& path);

// Reads the whole file into `data` when it holds at most `max_bytes`.
// NotFound when nothing is at `path`; a failure (a folder at the path, no
// permission, a read error, a file larger than `max_bytes`, of which no more
// than that is read) carries the system's description, or says how large the
// file is. Never throws.
Status read_file(const std::filesystem::path& path, std::string& data,
                 std::size_t max_bytes = SIZE_MAX);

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
// Never throws.
void make_dpi_aware();

// Calls `handler` (on a thread of its own) when the process is asked to end
// by a signal (SIGINT, SIGTERM, SIGHUP) or a console close.
void on_termination_request(void (*handler)());

// Ends the process at once with `code`, without running static destructors
// (threads are never joined, so they may still be running). Flushes stdio first.
[[noreturn]] void exit_now(int code);

}  // namespace vz::platform
