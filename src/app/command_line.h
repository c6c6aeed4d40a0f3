// The program's command line. It takes no arguments; only the two questions
// the desktop's conventions expect a program to answer are understood,
// "--version" and "--help" (also "-h"), and anything else is ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vz {

// What to print on standard output before ending with status 0 instead of
// starting: the answer to the first of the arguments (after the program's
// name) that is a question, or nullopt when the program is to start.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

}  // namespace vz
