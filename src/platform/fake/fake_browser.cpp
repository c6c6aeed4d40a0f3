/*
 * Answers each open from two flags, with throws checked before fails, and records only addresses
 * it accepted.
 */
#include "platform/fake/fake_browser.h"

#include <stdexcept>

namespace vz::platform {

Status FakeBrowser::open(const std::string& url) {
  if (throws) throw std::runtime_error("broken launcher");
  if (fails) return Status::not_found("no program handles web addresses");
  opened.push_back(url);
  return {};
}

}  // namespace vz::platform
