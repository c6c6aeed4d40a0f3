// The program's command line. It takes no arguments; only the two questions
// the desktop's conventions expect a program to answer are understood,
// "--version" and "--help" (also "-h"). Anything else is refused the way the
// console refuses an unknown option: the usage on standard error and status
// 2, without opening a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vz {

struct CommandLineAnswer {
  std::string text;    // to print, ending with a newline
  bool error = false;  // on standard error with status 2; else standard output, status 0
  int status() const { return error ? 2 : 0; }
};

// What to print instead of starting, for the arguments after the program's
// name, taken in order: the first question is answered, the first argument
// that is not one is refused. nullopt when there are none: the program starts.
std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args);

}  // namespace vz
