// The program's command line. Two kinds of arguments are understood: the two
// questions the desktop's conventions expect a program to answer, "--version"
// and "--help" (also "-h"), and the three output requests "--toggle", "--on"
// and "--off", which a start hands to the running copy instead of starting
// (app/output_requests.h). Anything else is ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/clicker.h"

namespace vz {

// What to print on standard output before ending with status 0 instead of
// starting: the answer to the first of the arguments (after the program's
// name) that is a question, or nullopt when the program is to start.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// The first output request among the arguments, or nullopt. A question
// (command_line_answer) goes before it.
std::optional<OutputSwitch> command_line_request(const std::vector<std::string>& args);

}  // namespace vz
