// Process-wide facilities on Linux (the atomic file replace lives in files.cpp).
#include "platform/system.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vz::platform {

std::optional<std::string> get_env(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path executable_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return path;
}

namespace {

// The home folder: $HOME, else the password database's entry, else "/".
std::string home_folder() {
  if (auto env_home = get_env("HOME"); env_home && !env_home->empty()) return *env_home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir) {
    return found->pw_dir;
  }
  return "/";
}

// XDG base directories: a variable that is unset, empty or not absolute is
// ignored and the default under the home folder applies.
std::filesystem::path xdg_folder(std::string_view variable, std::string_view fallback) {
  if (auto xdg = get_env(variable); xdg && !xdg->empty() && (*xdg)[0] == '/') {
    return std::filesystem::path(*xdg);
  }
  return std::filesystem::path(home_folder()) / fallback;
}

}  // namespace

std::filesystem::path user_config_home() { return xdg_folder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path user_state_home() { return xdg_folder("XDG_STATE_HOME", ".local/state"); }

void make_dpi_aware() {
  // X11 has no per-process DPI switch; the toolkit scales by itself.
}

// Termination requests: the signal handler only writes the signal number to
// a pipe; a watcher thread reads it and calls the handler, so the handler may
// do anything (take locks, talk to the GUI loop).
namespace {

std::atomic<void (*)()> g_termination_handler{nullptr};
int g_signal_pipe[2] = {-1, -1};

extern "C" void on_signal(int number) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] ssize_t ignored = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void watch_signals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (auto handler = g_termination_handler.load()) handler();
  }
}

}  // namespace

void on_termination_request(void (*handler)()) {
  g_termination_handler.store(handler);
  static std::once_flag installed;
  std::call_once(installed, [] {
    if (pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    // A full pipe (signals arriving faster than they are handled) loses the
    // extra bytes, never blocks the handler.
    fcntl(g_signal_pipe[1], F_SETFL, fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(watch_signals).detach();
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGINT, SIGTERM, SIGHUP}) sigaction(number, &action, nullptr);
  });
}

[[noreturn]] void exit_now(int code) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  _exit(code);
}

}  // namespace vz::platform
