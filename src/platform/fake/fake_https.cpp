/*
 * Records every request before choosing its outcome, so one that throws or fails is listed too.
 */
#include "platform/fake/fake_https.h"

#include <stdexcept>

namespace vz::platform {

Status FakeHttps::get(const HttpsRequest& request, HttpsResponse& out) {
  requests.push_back(request);
  if (throws) throw std::runtime_error("no network");
  if (!response) return Status::failure("no network");
  out = *response;
  return {};
}

}  // namespace vz::platform
