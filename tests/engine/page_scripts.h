// What the clicker tests expect the page to be sent, written out in full so
// that a change to the scripts fails the tests.
#pragma once

#include <string>

namespace vz::test {

inline const std::string kOn = "window.orvelUI && window.orvelUI.setActivated(true)";
inline const std::string kOff = "window.orvelUI && window.orvelUI.setActivated(false)";
inline const std::string kError =
    "window.orvelUI && window.orvelUI.showOutputError('VazizIvivize stopped - that output "
    "key/button could not be sent.')";
// Sent after kOff when the output stopped by itself.
inline std::string stopped(const std::string& reason) {
  return "window.orvelUI && window.orvelUI.showStopped(\"" + reason + "\")";
}

}  // namespace vz::test
