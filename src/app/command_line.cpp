#include "app/command_line.h"

#include "update/update_check.h"

namespace vz {
namespace {

constexpr const char* kUsage =
    "Usage: vazizivivize [--toggle | --on | --off | --version | --help]\n"
    "VazizIvivize, a configurable auto-clicker. Without arguments it opens its window,\n"
    "and starting it again brings the running window to the front.\n"
    "  --toggle   switch the running copy's output on or off, then end\n"
    "  --on       switch the running copy's output on (in hold mode: until --off)\n"
    "  --off      switch the running copy's output off\n"
    "             (bind these to keys in the desktop's keyboard settings where\n"
    "             the program's own hotkeys do not reach)\n"
    "  --version  print the version and end\n"
    "  --help     print this text and end\n"
    "Exit status: 0 when done; 1 when no copy runs or it could not be reached;\n"
    "2 for an argument it does not know.\n";

bool is_request(const std::string& arg) {
  return arg == "--toggle" || arg == "--on" || arg == "--off";
}

}  // namespace

std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--version") {
      return CommandLineAnswer{"VazizIvivize " + std::string(orvel_update::kAppVersion) + "\n"};
    }
    if (arg == "--help" || arg == "-h") return CommandLineAnswer{kUsage};
    if (is_request(arg)) continue;  // handed on by command_line_request
    return CommandLineAnswer{"vazizivivize: unknown argument: " + arg + "\n" + kUsage, true};
  }
  return std::nullopt;
}

std::optional<OutputSwitch> command_line_request(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--toggle") return OutputSwitch::Toggle;
    if (arg == "--on") return OutputSwitch::On;
    if (arg == "--off") return OutputSwitch::Off;
  }
  return std::nullopt;
}

}  // namespace vz
