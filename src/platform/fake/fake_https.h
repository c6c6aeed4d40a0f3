// FakeHttps: the HTTPS client for tests. It answers every request with the
// response the test set (a failure without one) and records each request; it
// can be told to break its word and throw.
//
// Thread safety: none; used from the test's thread only.
#pragma once

#include <optional>
#include <vector>

#include "platform/https.h"

namespace vz::platform {

class FakeHttps : public HttpsClient {
 public:
  Status get(const HttpsRequest& request, HttpsResponse& out) override;

  std::optional<HttpsResponse> response;  // nullopt: "no network"
  bool throws = false;                    // throws std::runtime_error
  std::vector<HttpsRequest> requests;
};

}  // namespace vz::platform
