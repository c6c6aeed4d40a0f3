// The program's command line. Two kinds of arguments are understood: the two
// questions the desktop's conventions expect a program to answer, "--version"
// and "--help" (also "-h"), and the requests "--toggle", "--on", "--off" and
// "--profile NAME" (alone or with "--on"), which a start hands to the running
// copy instead of starting (app/output_requests.h). Anything else is refused the way the console
// refuses an unknown option: the usage on standard error and status 2,
// without opening a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/output_requests.h"
#include "engine/clicker.h"

namespace vz {

struct CommandLineAnswer {
  std::string text;    // to print, ending with a newline
  bool error = false;  // on standard error with status 2; else standard output, status 0
  int status() const { return error ? 2 : 0; }
};

// What to print instead of starting, for the arguments after the program's
// name, taken in order: the first question is answered, the first argument
// that is neither a question nor an output request is refused. nullopt when
// there is nothing to answer: the program starts, or hands its request on.
std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args);

// The first output request among the arguments, or nullopt. A question
// (command_line_answer) goes before it.
std::optional<OutputSwitch> command_line_request(const std::vector<std::string>& args);

// The profile of "--profile NAME" (with "--on": switched on after it), or
// nullopt. It goes before command_line_request, whose --on it takes along.
std::optional<ProfileRequest> command_line_profile(const std::vector<std::string>& args);

}  // namespace vz
