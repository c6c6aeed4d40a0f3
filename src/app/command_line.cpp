#include "app/command_line.h"

#include "update/update_check.h"

namespace vz {

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--version") return "VazizIvivize " + std::string(orvel_update::kAppVersion) + "\n";
    if (arg == "--help" || arg == "-h") {
      return "Usage: vazizivivize [--version | --help]\n"
             "VazizIvivize, a configurable auto-clicker. It takes no arguments: it opens its\n"
             "window, and starting it again brings the running window to the front.\n"
             "  --version  print the version and end\n"
             "  --help     print this text and end\n";
    }
  }
  return std::nullopt;
}

}  // namespace vz
