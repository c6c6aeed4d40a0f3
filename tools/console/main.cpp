// vazizivivize-console: the host without a window, for scripting and
// debugging the engine.
//
// It starts through the program's own start-up routine (app/run.h), so the
// clicker is set up exactly as the program sets it up (real input facility,
// settings file, held-output record, hotkeys), with standard output in place
// of the window; then it reads standard input, one JSON array per line:
//   ["set_key", "main", "F6"]
// For each line it prints exactly one line: the command's compact JSON result
// (null when empty), or {"error": "..."}. Every script the host would run in
// the page is printed as its own line {"script": "..."} as it happens. End of
// input (or close_window, or SIGINT/SIGTERM) ends it like a closed window:
// output off, any held key or button released, exit status 0. Launch at
// sign-in registers the program beside the console, never the console.
//
// One copy runs at a time, the program and the console together: the console
// takes the program's running-copy marker and, when a copy runs already,
// says so and ends with status 1 (both would send every output). With
// --second-copy it runs beside that copy anyway. Holding the marker, it
// answers "vazizivivize --toggle" (--on, --off, --profile NAME) from later
// starts; with "--toggle", "--on", "--off" or "--profile NAME" itself it
// hands that request to the running copy and ends (0 when handed over, 1 when
// no copy runs or it refused).

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/input_setup.h"
#include "app/output_requests.h"
#include "app/run.h"
#include "commands/commands.h"
#include "engine/clicker.h"
#include "json/json.h"
#include "log/log.h"
#include "page/page_scripts.h"
#include "platform/browser.h"
#include "platform/global_shortcuts.h"
#include "platform/https.h"
#include "platform/input.h"
#include "platform/single_instance.h"
#include "platform/startup_registry.h"
#include "platform/system.h"
#include "settings/config.h"
#include "settings/launch_at_sign_in.h"
#include "update/update_check.h"

namespace {

struct ConsoleOptions {
  std::string update_url;                   // --update-url: where the update check asks
  std::string ca_file;                      // --ca-file: certificates the update check trusts
  bool second_copy = false;                 // --second-copy: run beside a running copy
  std::optional<vz::OutputSwitch> request;  // --toggle, --on, --off
  std::optional<std::string> profile;       // --profile NAME (with --on or alone)
};

constexpr const char* kUsage =
    "usage: vazizivivize-console [--update-url URL] [--ca-file FILE] [--second-copy]\n"
    "       vazizivivize-console --toggle | --on | --off | --profile NAME [--on]\n"
    "Reads one JSON array per line from standard input, [\"command\", args...],\n"
    "and prints one JSON line per command; page scripts appear as {\"script\": ...}.\n"
    "It does not start while VazizIvivize or another console runs, unless given\n"
    "--second-copy (both then send their outputs).\n"
    "--toggle, --on, --off and --profile hand that request to the running copy and end.\n";

// Whole lines on standard output, one writer at a time, flushed at once.
class LineWriter {
 public:
  void write(const vz::json::Value& value) {
    const std::string line = vz::json::write_compact(value) + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

LineWriter& out() {
  static LineWriter* writer = new LineWriter;  // lives until the process ends
  return *writer;
}

void write_error(const std::string& message) { out().write(vz::json::Object{{"error", message}}); }

// Stands where the page would be: what the clicker reports is printed as the
// script the page would be sent.
class ConsoleEvents final : public vz::ClickerEvents {
 public:
  void activation_changed(bool on) override { print(vz::activated_script(on)); }
  void output_failed() override { print(vz::output_error_script()); }
  void output_stopped(const std::string& what) override { print(vz::output_stopped_script(what)); }
  void stopped_by_itself(const std::string& reason) override { print(vz::stopped_script(reason)); }
  void output_paused(bool paused) override { print(vz::paused_script(paused)); }

 private:
  static void print(const std::string& script) {
    out().write(vz::json::Object{{"script", script}});
  }
};

std::atomic<vz::Run*> g_run{nullptr};
std::atomic_flag g_finishing = ATOMIC_FLAG_INIT;

// Ends like a closed window: the engine's loops stop, a held output is
// released (waited for, briefly), and the process ends with status 0.
[[noreturn]] void finish() {
  if (g_finishing.test_and_set()) {
    // Someone else is already ending the process.
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (vz::Run* run = g_run.load()) vz::end_run(*run);
  vz::platform::exit_now(0);
}

void on_termination() { finish(); }

// The console's front: no window; the run is known to the ending path, and
// what the clicker reports is printed.
class ConsoleFront final : public vz::RunFront {
 public:
  void prepare(vz::CommandServices& services) override {
    services.settings_replaced = [] {
      out().write(vz::json::Object{{"script", vz::settings_replaced_script()}});
    };
  }
  vz::ClickerEvents& show(vz::Run& run) override {
    g_run.store(&run);
    return *new ConsoleEvents;  // lives until the process ends
  }
};

// Launch at sign-in starts the program (the "vazizivivize" executable beside
// this one), never the console, which would run with no window and read
// standard input. Without the program there, turning it on is refused.
std::optional<std::filesystem::path> g_program;

bool refuses_startup(const std::string& command, const vz::json::Array& params) {
  if (g_program || command != "set_launch_at_startup" || params.size() != 1) return false;
  if (!vz::json::truthy(params[0])) return false;
  const std::filesystem::path folder = vz::platform::executable_path().parent_path();
  write_error("launch at sign-in starts the program vazizivivize, which is not in " +
              folder.string() + " beside vazizivivize-console; nothing was registered");
  return true;
}

// Runs one input line: a JSON array whose first member names the command.
// False once the line asked to close the window: the console then ends.
bool run_line(vz::Commands& commands, const std::string& line) {
  const std::optional<vz::json::Value> parsed = vz::json::parse(line);
  if (!parsed || !parsed->is_array()) {
    write_error("each line must be one JSON array: [\"command\", arguments...]");
    return true;
  }
  const vz::json::Array& items = parsed->as_array();
  if (items.empty() || !items.front().is_string()) {
    write_error("the array must start with the command's name");
    return true;
  }
  const vz::json::Array params(items.begin() + 1, items.end());
  if (refuses_startup(items.front().as_string(), params)) return true;
  // There is no window: closing it is ending the console.
  if (items.front().as_string() == "close_window") {
    out().write(nullptr);
    return false;
  }
  try {
    const vz::CommandResult result = commands.call(items.front().as_string(), params);
    if (result.ok()) {
      out().write(result.value());
    } else {
      write_error(result.failure_text());
    }
  } catch (const std::exception& e) {
    // A call the commands cannot make (unknown, wrong arguments).
    write_error(e.what());
  } catch (...) {
    write_error("the command failed");
  }
  return true;
}

// False (after printing why) when the command line is not understood.
bool parse_options(int argc, char** argv, ConsoleOptions& options) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string* target = nullptr;
    std::string name = arg;
    std::string value;
    bool has_value = false;
    if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      vz::platform::exit_now(0);
    } else if (!has_value && (name == "--toggle" || name == "--on" || name == "--off")) {
      options.request = name == "--toggle" ? vz::OutputSwitch::Toggle
                        : name == "--on"   ? vz::OutputSwitch::On
                                           : vz::OutputSwitch::Off;
      continue;
    } else if (name == "--second-copy" && !has_value) {
      options.second_copy = true;
      continue;
    } else if (name == "--profile") {
      options.profile.emplace();
      target = &*options.profile;
    } else if (name == "--update-url") {
      target = &options.update_url;
    } else if (name == "--ca-file") {
      target = &options.ca_file;
    } else {
      std::fprintf(stderr, "unknown option: %s\n%s", arg.c_str(), kUsage);
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "%s needs a value\n%s", name.c_str(), kUsage);
        return false;
      }
      value = args[++i];
    }
    *target = value;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Standard input is read without the C library's stream lock, so that the
  // ending path (which flushes every C stream) never waits on a blocked read.
  std::ios::sync_with_stdio(false);
  ConsoleOptions options;
  if (!parse_options(argc, argv, options)) return 2;
  if (options.profile) {
    if (options.request && *options.request != vz::OutputSwitch::On) {
      std::fprintf(stderr, "--profile goes with --on only\n%s", kUsage);
      return 2;
    }
    const vz::HandOverResult result =
        vz::hand_over_profile(*vz::platform::make_native_single_instance(), vz::kSingleInstanceName,
                              vz::ProfileRequest{*options.profile, options.request.has_value()},
                              vz::platform::system_clock());
    std::fputs((result.message + "\n").c_str(), result.status == 0 ? stdout : stderr);
    vz::platform::exit_now(result.status);
  }
  if (options.request) {
    const vz::HandOverResult result =
        vz::hand_over(*vz::platform::make_native_single_instance(), vz::kSingleInstanceName,
                      *options.request, vz::platform::system_clock());
    std::fputs((result.message + "\n").c_str(), result.status == 0 ? stdout : stderr);
    vz::platform::exit_now(result.status);
  }

  // Set up as the program does, without its window (app/run.h).
  vz::RunSetup setup;
  setup.make_single_instance = [] { return vz::platform::make_native_single_instance(); };
  // Beside a running copy only when asked to: both would send every output.
  setup.on_running_copy =
      [&options](vz::platform::SingleInstance&) -> std::optional<vz::platform::MarkerResult> {
    if (options.second_copy) return vz::platform::MarkerResult::AlreadyExists;
    write_error(
        "VazizIvivize is running already (the program or another console): close it first, or "
        "start the console with --second-copy to run beside it (both then send their outputs)");
    return std::nullopt;
  };
  // The session's output route (X11, or on Wayland the wlroots devices, the
  // RemoteDesktop portal or XWayland), as the program chooses it.
  setup.choose_input = [] {
    try {
      return vz::choose_native_input();
    } catch (const std::exception& e) {
      write_error(std::string("no input facility: ") + e.what());
      vz::platform::exit_now(1);
    }
  };
  setup.open_shortcuts = [] { return vz::platform::open_global_shortcuts(); };
  setup.on_termination_request = [](void (*handler)()) {
    vz::platform::on_termination_request(handler);
  };
  setup.on_termination = &on_termination;
  setup.config_path = vz::config_path();

  // The services live until the process ends.
  g_program = vz::program_beside(vz::platform::executable_path());
  setup.services.startup =
      vz::registry_starting(*vz::platform::make_native_startup_registry().release(), g_program)
          .release();
  setup.services.browser = vz::platform::make_native_browser_launcher().release();
  vz::orvel_update::CheckOptions update;
  if (!options.update_url.empty()) update.url = options.update_url;  // else the build's address
  update.ca_file = options.ca_file;
  std::shared_ptr<vz::platform::HttpsClient> https = vz::platform::make_native_https_client();
  setup.services.check_update = [https, update] {
    return vz::orvel_update::check(*https, vz::orvel_update::kAppId, vz::orvel_update::kAppVersion,
                                   update);
  };

  static ConsoleFront front;
  vz::Run* run = vz::start_run(setup, front);
  if (run == nullptr) vz::platform::exit_now(1);
  vz::Commands& commands = *run->commands;

  std::string line;
  while (std::getline(std::cin, line) && run_line(commands, line)) {
  }
  finish();
}
