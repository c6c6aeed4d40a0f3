// The program's log: one line per event, to standard error and, once a file
// is opened, to a size-capped file in the user's state folder.
//
// Every failure the program swallows (a fall-back taken, a step skipped) is
// written here once with its reason; a failure that repeats at the same place
// with the same text (a key-state query failing on every poll, say) is
// written the first time and then counted, and the count is written when the
// text changes or the log is flushed.
//
// A line is always one line of bounded length, whatever it quotes: control
// characters and line ends (C0, DEL, C1, U+2028, U+2029) are written as
// escapes ("\n", "\x1b", "\u0085"), so a text read from a file cannot forge
// a line of its own, and a line longer than kMaxLineBytes is cut, with a
// note of its full length. Texts that come from outside (a file's content, a
// key name from the settings) are passed through value() first, which cuts
// each one to 200 characters.
//
// Thread safety: every function may be called from any thread at any time,
// also before open_file and after the process has started to end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vz::log {

enum class Level { Info, Warning, Error };

// The longest line written, in bytes (time stamp and line end aside).
inline constexpr std::size_t kMaxLineBytes = 4096;

// A text from outside as it is to be quoted in a line: its control
// characters escaped and, when it has more than `max_chars` characters
// (UTF-8 code points), its first `max_chars` followed by
// "... (N bytes in all)".
std::string value(std::string_view text, std::size_t max_chars = 200);

// Writes one line: time, level, where (a short name of the place, such as
// "config.load"), and what happened.
void write(Level level, std::string_view where, std::string_view what);
inline void info(std::string_view where, std::string_view what) { write(Level::Info, where, what); }
inline void warn(std::string_view where, std::string_view what) {
  write(Level::Warning, where, what);
}
inline void error(std::string_view where, std::string_view what) {
  write(Level::Error, where, what);
}

// The text of an exception: what() for std::exception, else "unknown error".
std::string describe(std::exception_ptr error);

// Logs a failure that the caller swallows, as a warning, with the text of
// `error` (by default the exception being handled): call it inside a catch
// block. `context` says what was being done ("reading the window state").
void swallowed(std::string_view where, std::string_view context,
               std::exception_ptr error = std::current_exception());

// Also writes to `path` from now on (its folder is created). When the file
// grows past `cap_bytes` it is moved to "<path>.1" (replacing an older one)
// and a new one is started, so the log never takes more than twice the cap.
// Returns false, and logs why to standard error, when the file cannot be opened.
bool open_file(const std::filesystem::path& path, std::uintmax_t cap_bytes = 512 * 1024);

// Stops writing to the file (pending repeat counts are written first).
void close_file();

// Whether lines also go to standard error (on by default).
void set_stderr(bool enabled);

// Writes pending repeat counts and flushes the file.
void flush();

// For tests: the last line written (without its time stamp), and a reset of
// the repeat bookkeeping.
std::string last_line_for_test();
void reset_for_test();

}  // namespace vz::log
