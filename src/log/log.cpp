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
  std::string text;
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

// Caller holds the lock.
void emit(State& s, const std::string& body) {
  s.last_line = body;
  const std::string line = time_stamp() + " " + body + "\n";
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
  } else if (it->second.text == what) {
    ++it->second.count;
    return;
  } else {
    emit_repeat(s, where, it->second);
  }
  it->second.text = std::string(what);
  emit(s, std::string(level_name(level)) + " " + std::string(where) + ": " + std::string(what));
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
                             path.string() + (error ? ": " + error.message() : std::string()) +
                             "\n";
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
