// A deliberately tiny logger of our own: the program writes a handful of lines
// per run, and needs exactly three things a logging library would bring with
// far more weight: one lock, a size cap with one rotated file, and repeat
// suppression for failures that recur on every poll.
#include "log/log.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

namespace vz::log {
namespace {

struct Repeat {
  // The text's start and its size: two texts alike in both are a repeat.
  std::string text;
  std::size_t size = 0;
  std::uint64_t count = 0;  // repeats not yet written
};

struct State {
  std::mutex mutex;
  bool to_stderr = true;
  std::ofstream file;
  std::filesystem::path path;
  std::uintmax_t cap = 0;
  std::uintmax_t written = 0;
  std::map<std::string, Repeat, std::less<>> last_by_place;
  std::string last_line;
};

State& state() {
  // Never destroyed: threads may log while the process ends.
  static State* s = new State;
  return *s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Info:
      return "info";
    case Level::Warning:
      return "warning";
    case Level::Error:
      return "error";
  }
  return "?";
}

std::string time_stamp() {
  using namespace std::chrono;
  const auto now = floor<milliseconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day date{day};
  const hh_mm_ss time{now - day};
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(time.subseconds().count()));
  return buffer;
}

// The number of bytes of the UTF-8 sequence at `at`: 1 for a byte that does
// not start a well-formed sequence (it is then a character of its own).
std::size_t sequence_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  std::size_t length = 1;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
  }
  if (at + length > text.size()) return 1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 1;
  }
  return length;
}

// The character at `at` (of `length` bytes) as it is written: itself, or an
// escape for a control character or a line end.
void append_escaped(std::string& out, std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  char escape[12];
  if (length == 1 && (first < 0x20 || first == 0x7F)) {
    switch (first) {
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        std::snprintf(escape, sizeof escape, "\\x%02x", first);
        out += escape;
        return;
    }
  }
  // C1 controls (U+0080 to U+009F) and the line and paragraph separators.
  const bool c1 = length == 2 && first == 0xC2 && byte(at + 1) < 0xA0;
  const bool separator =
      length == 3 && first == 0xE2 && byte(at + 1) == 0x80 && (byte(at + 2) & 0xFE) == 0xA8;
  if (c1 || separator) {
    const unsigned code = c1 ? byte(at + 1) : (byte(at + 2) == 0xA8 ? 0x2028u : 0x2029u);
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
    return;
  }
  out.append(text.substr(at, length));
}

// Appends `text` escaped, character by character, while the result stays
// within `max_bytes` and `max_chars`. Returns the number of bytes of `text`
// taken (all of it unless cut).
std::size_t append_bounded(std::string& out, std::string_view text, std::size_t max_bytes,
                           std::size_t max_chars) {
  std::size_t at = 0, chars = 0;
  std::string piece;
  while (at < text.size() && chars < max_chars) {
    const std::size_t length = sequence_length(text, at);
    piece.clear();
    append_escaped(piece, text, at, length);
    if (out.size() + piece.size() > max_bytes) break;
    out += piece;
    at += length;
    ++chars;
  }
  return at;
}

std::string cut_note(std::size_t total) {
  return "... (" + std::to_string(total) + " bytes in all)";
}

// One line's text: every control character escaped, at most kMaxLineBytes.
std::string line_body(std::string_view head, std::string_view what) {
  std::string body;
  const std::size_t unbounded = std::string::npos;
  append_bounded(body, head, kMaxLineBytes / 2, unbounded);
  const std::string note = cut_note(what.size());
  const std::size_t room =
      kMaxLineBytes > body.size() + note.size() ? kMaxLineBytes - note.size() : body.size();
  if (append_bounded(body, what, room, unbounded) < what.size()) body += note;
  return body;
}

// Caller holds the lock.
void emit(State& s, const std::string& body) {
  s.last_line = body;
  std::string line = time_stamp() + " " + body + "\n";
  // Not even one line may pass the file's cap.
  if (s.cap > 0 && line.size() > s.cap) {
    std::size_t end = 0;
    while (end < line.size()) {
      const std::size_t length = sequence_length(line, end);
      if (end + length + 1 > s.cap) break;
      end += length;
    }
    line.resize(end);
    line += "\n";
  }
  if (s.to_stderr) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  if (!s.file.is_open()) return;
  if (s.cap > 0 && s.written + line.size() > s.cap) {
    s.file.close();
    std::error_code ignored;
    std::filesystem::path old = s.path;
    old += ".1";
    std::filesystem::rename(s.path, old, ignored);
    s.file.open(s.path, std::ios::out | std::ios::trunc | std::ios::binary);
    s.written = 0;
    if (!s.file.is_open()) return;
  }
  s.file << line;
  s.file.flush();
  s.written += line.size();
}

void emit_repeat(State& s, std::string_view where, Repeat& r) {
  if (r.count == 0) return;
  emit(s, std::string("info ") + std::string(where) + ": the previous message repeated " +
              std::to_string(r.count) + " more time" + (r.count == 1 ? "" : "s"));
  r.count = 0;
}

}  // namespace

void write(Level level, std::string_view where, std::string_view what) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.last_by_place.find(where);
  if (it == s.last_by_place.end()) {
    it = s.last_by_place.emplace(std::string(where), Repeat{}).first;
  } else if (it->second.size == what.size() && what.starts_with(it->second.text)) {
    ++it->second.count;
    return;
  } else {
    emit_repeat(s, where, it->second);
  }
  it->second.text = std::string(what.substr(0, kMaxLineBytes));
  it->second.size = what.size();
  emit(s, line_body(std::string(level_name(level)) + " " + std::string(where) + ": ", what));
}

std::string value(std::string_view text, std::size_t max_chars) {
  std::string out;
  if (append_bounded(out, text, std::string::npos, max_chars) < text.size()) {
    out += cut_note(text.size());
  }
  return out;
}

std::string describe(std::exception_ptr error) {
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void swallowed(std::string_view where, std::string_view context, std::exception_ptr error) {
  write(Level::Warning, where, std::string(context) + " failed: " + describe(error));
}

bool open_file(const std::filesystem::path& path, std::uintmax_t cap_bytes) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (s.file.is_open()) s.file.close();
  s.file.open(path, std::ios::out | std::ios::app | std::ios::binary);
  if (!s.file.is_open()) {
    const std::string line = time_stamp() + " warning log: cannot open the log file " +
                             value(path.string()) +
                             (error ? ": " + error.message() : std::string()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return false;
  }
  s.path = path;
  s.cap = cap_bytes;
  s.written = std::filesystem::file_size(path, error);
  if (error) s.written = 0;
  return true;
}

void close_file() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [where, r] : s.last_by_place) emit_repeat(s, where, r);
  if (s.file.is_open()) s.file.close();
}

void set_stderr(bool enabled) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.to_stderr = enabled;
}

void flush() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& [where, r] : s.last_by_place) emit_repeat(s, where, r);
  if (s.file.is_open()) s.file.flush();
}

std::string last_line_for_test() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.last_line;
}

void reset_for_test() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.last_by_place.clear();
  s.last_line.clear();
}

}  // namespace vz::log
