/*
 * Reads the same argument list in up to three separate passes that share no state.
 * command_line_answer decides whether there is something to print, an answer or an error; the
 * other two skip what they do not know, so their results mean something only for arguments that it
 * let through. A profile is looked for before a plain switch, because the plain pass would also
 * find the --on that belongs to the profile.
 */
#include "app/command_line.h"

#include "update/update_check.h"

namespace vz {
namespace {

constexpr const char* kUsage =
    "Usage: vazizivivize [--toggle | --on | --off | --version | --help]\n"
    "       vazizivivize --profile NAME [--on]\n"
    "VazizIvivize, a configurable auto-clicker. Without arguments it opens its window,\n"
    "and starting it again brings the running window to the front.\n"
    "  --toggle   switch the running copy's output on or off, then end\n"
    "  --on       switch the running copy's output on (in hold mode: until --off)\n"
    "  --off      switch the running copy's output off\n"
    "             (bind these to keys in the desktop's keyboard settings where\n"
    "             the program's own hotkeys do not reach)\n"
    "  --profile NAME  make the running copy use the saved profile NAME (refused\n"
    "             while output is on); with --on, switch output on after it\n"
    "  --version  print the version and end\n"
    "  --help     print this text and end\n"
    "Exit status: 0 when done; 1 when no copy runs, it could not be reached or it\n"
    "refused (an unknown profile: the message names the profiles there are);\n"
    "2 for an argument it does not know.\n";

bool is_request(const std::string& arg) {
  return arg == "--toggle" || arg == "--on" || arg == "--off";
}

}  // namespace

// Order decides: "--toggle --version" prints the version, while "--bogus --version" is refused at
// the first word.
std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args) {
  bool profile = false;
  std::optional<std::string> other_request;  // a request besides --on
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--version") {
      return CommandLineAnswer{"VazizIvivize " + std::string(orvel_update::kAppVersion) + "\n"};
    }
    if (arg == "--help" || arg == "-h") return CommandLineAnswer{kUsage};
    // A second --profile fails this test and falls through to the refusal as an unknown argument.
    if (arg == "--profile" && !profile) {
      if (i + 1 == args.size()) {
        return CommandLineAnswer{
            std::string("vazizivivize: --profile needs the name of a profile\n") + kUsage, true};
      }
      profile = true;
      ++i;  // the name, whatever it is
      continue;
    }
    if (is_request(arg)) {
      // Handed on by command_line_request or command_line_profile.
      if (arg != "--on" && !other_request) other_request = arg;
      continue;
    }
    return CommandLineAnswer{"vazizivivize: unknown argument: " + arg + "\n" + kUsage, true};
  }
  // Tested after the loop, so the order of the two does not matter and a later --help is still
  // answered.
  if (profile && other_request) {
    return CommandLineAnswer{
        "vazizivivize: --profile goes with --on only, not " + *other_request + "\n" + kUsage, true};
  }
  return std::nullopt;
}

std::optional<ProfileRequest> command_line_profile(const std::vector<std::string>& args) {
  std::optional<ProfileRequest> profile;
  bool on = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // The name is consumed here, so "--profile --on" asks for a profile called "--on" and does not
    // switch output on.
    if (args[i] == "--profile" && !profile && i + 1 < args.size()) {
      profile = ProfileRequest{args[++i], false};  // the name, whatever it is
    } else if (args[i] == "--on") {
      on = true;
    }
  }
  // Applied at the end because --on may stand before --profile.
  if (profile) profile->on = on;
  return profile;
}

// The first match wins: "--on --off" gives On. Profile names are not skipped here.
std::optional<OutputSwitch> command_line_request(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--toggle") return OutputSwitch::Toggle;
    if (arg == "--on") return OutputSwitch::On;
    if (arg == "--off") return OutputSwitch::Off;
  }
  return std::nullopt;
}

}  // namespace vz
